/*
 * Runs all tests after setting up the process, SHA-256 and the shared signing context.
 */
#include "crypto/sha256.h"
#include "platform/process.h"
#include "unit/support/signing_context.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    platform::SetUpProcess();
    testing::InitGoogleTest(&argc, argv);
    SHA256AutoDetect();
    g_signing_context.emplace();
    return RUN_ALL_TESTS();
}
