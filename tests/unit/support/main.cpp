#include "crypto/sha256.h"
#include "keys/ecc_context.h"
#include "platform/process.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    platform::SetUpProcess();
    testing::InitGoogleTest(&argc, argv);
    SHA256AutoDetect();
    const ECC_Context ecc_context;
    return RUN_ALL_TESTS();
}
