#include "crypto/hash.h"
#include "crypto/sha256.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using namespace sha256_implementation;
using Bytes = std::vector<unsigned char>;

class Sha256Selection : public testing::Test
{
    void TearDown() override { SHA256AutoDetect(); }
};

TEST_F(Sha256Selection, EveryChoiceAgreesWithThePortableCode)
{
    std::mt19937 random;
    for (size_t count = 0; count <= 17; ++count) {
        // The inputs start at an odd address.
        Bytes buffer(1 + 64 * count);
        for (unsigned char& byte : buffer)
            byte = random();
        const auto input{std::span{buffer}.subspan(1)};

        SHA256AutoDetect(STANDARD);
        const uint256 expected_whole{Hash(input)};
        Bytes expected{buffer};
        for (size_t i = 0; i < count; ++i)
            std::ranges::copy(Hash(input.subspan(64 * i, 64)), &expected[1 + 32 * i]);

        for (const auto allowed : {STANDARD, USE_SSE4, USE_SSE4_AND_AVX2, USE_SSE4_AND_SHANI}) {
            SCOPED_TRACE(SHA256AutoDetect(allowed) + ", blocks: " + std::to_string(count));
            EXPECT_EQ(Hash(input), expected_whole);

            Bytes apart{buffer};
            SHA256D64(apart.data() + 1, input.data(), count);
            EXPECT_EQ(apart, expected);

            Bytes in_place{buffer};
            SHA256D64(in_place.data() + 1, in_place.data() + 1, count);
            EXPECT_EQ(in_place, expected);
        }
    }
}

TEST_F(Sha256Selection, InstallsOnlyWhatIsAllowed)
{
    EXPECT_EQ(SHA256AutoDetect(static_cast<UseImplementation>(USE_AVX2 | USE_SHANI)), "standard");
    if (!__builtin_cpu_supports("sse4.1")) GTEST_SKIP() << "the processor lacks SSE4.1";

    const std::string sse4{"sse4(1way);sse41(4way)"};
    EXPECT_EQ(SHA256AutoDetect(USE_SSE4), sse4);
    EXPECT_EQ(SHA256AutoDetect(USE_SSE4_AND_AVX2), __builtin_cpu_supports("avx2") ? sse4 + ";avx2(8way)" : sse4);
}

} // namespace
