#include "platform/entropy.h"

#include <gtest/gtest.h>

namespace {

using platform::CpuidRegisters;

uint32_t g_highest_leaf{0};

/// A processor that reports every feature bit, and answers a leaf above its highest with the data of the highest.
CpuidRegisters FakeCpuid(uint32_t leaf, uint32_t)
{
    if (leaf == 0) return {.eax = g_highest_leaf, .ebx = 0, .ecx = 0, .edx = 0};
    return {.eax = ~0U, .ebx = ~0U, .ecx = ~0U, .edx = ~0U};
}

TEST(HardwareGenerators, RdSeedIsTrustedOnlyWhereItsLeafExists)
{
    for (const auto& [highest_leaf, rdseed] : {std::pair{1U, false}, {6U, false}, {7U, true}, {13U, true}}) {
        g_highest_leaf = highest_leaf;
        const platform::HardwareGenerators found{platform::DetectHardwareGenerators(FakeCpuid)};
        EXPECT_TRUE(found.rdrand) << highest_leaf;
        EXPECT_EQ(found.rdseed, rdseed) << highest_leaf;
    }
}

} // namespace
