#include "crypto/sha256.h"
#include "platform/process.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    platform::SetUpProcess();
    testing::InitGoogleTest(&argc, argv);
    SHA256AutoDetect();
    return RUN_ALL_TESTS();
}
