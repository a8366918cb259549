#include "platform/process.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    platform::SetUpProcess();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
