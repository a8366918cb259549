/*
 * Compares the random sources with a known keystream where the seed is fixed, and otherwise checks
 * just that their output does not repeat. The tests that make the process-wide generator
 * deterministic or abort the process do so in a death test's child, so the other tests are
 * unaffected.
 */
#include "util/random.h"

#include "util/salted_hasher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace std::chrono_literals;

namespace {

// The ChaCha20 keystream of the all-zero key (RFC 8439, A.1), as little-endian words.
constexpr uint64_t FIRST_WORD{0x903df1a0ade0b876};
constexpr uint64_t SECOND_WORD{0x28bd8653e56a5d40};
constexpr uint64_t THIRD_WORD{0x1aed8da0b819d2bd};

uint64_t DrawWord(void (*generator)(std::span<unsigned char>))
{
    std::array<unsigned char, 8> bytes{};
    generator(bytes);
    return ReadLE64(bytes.data());
}

TEST(FastRandom, SmallDrawsShareAWordThatFullDrawsLeaveAlone)
{
    FastRandomContext rng{/*deterministic=*/true};
    // Zero is the sole possible answer and costs no bits, as the next draw still gets the first
    // byte.
    EXPECT_EQ(rng.UniformBelow(1), 0);
    EXPECT_EQ(rng.DrawBits(8), FIRST_WORD & 0xff);
    EXPECT_EQ(rng.DrawBits(64), SECOND_WORD);
    // These are the next 48 bits of the first word, whose low 8 are spent; its top byte, 0x90,
    // remains.
    EXPECT_EQ(rng.DrawBits(48), 0x3df1a0ade0b8U);
    // The remaining 8 bits become the low half, and a fresh word supplies the high half.
    EXPECT_EQ(rng.DrawBits(16), (THIRD_WORD & 0xff) << 8 | FIRST_WORD >> 56);
    EXPECT_EQ(rng.DrawBits(56), THIRD_WORD >> 8);
}

TEST(FastRandom, UniformDrawsRejectInsteadOfReducing)
{
    // The stream begins with the groups of four bits 6, 7, 8, b, 0, e, d, a, 0.
    FastRandomContext rng{uint256{}};
    // A bound of 11 takes four bits a draw; the groups b, e and d are 11 or more and are skipped.
    for (const int expected : {6, 7, 8, 0, 10, 0})
        EXPECT_EQ(rng.UniformBelow(11), expected);

    rng.SetSeed(uint256{});
    // The first word equals the bound and is rejected, so the second is returned.
    EXPECT_EQ(rng.UniformBelow(FIRST_WORD), SECOND_WORD);
}

TEST(FastRandom, ExponentialDelaysHaveTheirMean)
{
    EXPECT_EQ(RandomExponentialFactor(0), 0.0);
    EXPECT_DOUBLE_EQ(RandomExponentialFactor(uint64_t{1} << 63), std::log(2.0));
    EXPECT_DOUBLE_EQ(RandomExponentialFactor(UINT64_MAX), 53 * std::log(2.0));

    FastRandomContext rng{/*deterministic=*/true};
    std::chrono::microseconds total{0};
    for (int i{0}; i < 40'000; ++i)
        total += rng.DrawExponentialDuration(1ms);
    // The sum of 40,000 such delays has a standard deviation of 200 ms, so the tolerance is five
    // of them.
    EXPECT_NEAR(total / 1ms, 40'000, 1000);
}

TEST(Randomness, NoSourceRepeatsItself)
{
    ASSERT_TRUE(RandomSanityCheck());
    const std::vector<unsigned char> key{1, 2, 3};
    std::set<uint64_t> seen;
    for (int round{0}; round < 5; ++round) {
        AddRandomEvent(7);
        AddPeriodicEntropy();
        // The key stays the same, so only a new salt can change the hash.
        seen.insert({DrawWord(GetRandomBytes), DrawWord(GetStrongRandomBytes), FastRandomContext{}.NextUInt64(),
                     SaltedSipHasher{}.Hash(key)});
    }
    EXPECT_EQ(seen.size(), 20U);
}

TEST(RandomnessDeathTest, DeterministicModeSparesStrongRequests)
{
    const auto draws_as_expected{[] {
        MakeRandomnessDeterministic(uint256{});
        return DrawWord(GetRandomBytes) == FIRST_WORD && DrawWord(GetStrongRandomBytes) != SECOND_WORD &&
               DrawWord(GetRandomBytes) == SECOND_WORD;
    }};
    EXPECT_EXIT(std::_Exit(draws_as_expected() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(RandomnessDeathTest, OversizedRequestStopsTheProcess)
{
    std::array<unsigned char, 33> bytes;
    EXPECT_DEATH(GetRandomBytes(bytes), "Assertion");
}

} // namespace
