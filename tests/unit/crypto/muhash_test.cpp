/*
 * Checks a set hash that multiplies elements in and divides them out modulo a prime just below
 * 2^3072, and the big-number type beneath it. The set tests compare digests of hashes that reach
 * the same contents by different routes. The number tests aim at values near the prime, where a
 * result may still need reducing.
 */
#include "crypto/muhash.h"
#include "serialize/streams.h"
#include "unit/crypto/byte_helpers.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Takes a copy, so finalizing here does not change the caller's hash.
std::string Digest(MuHash3072 hash)
{
    uint256 digest;
    hash.Finalize(digest);
    return HexStr(digest);
}

/// 2^3072 - `distance`.
Num3072 BelowTop(uint64_t distance)
{
    Num3072 number;
    number.limbs.fill(~uint64_t{0});
    // Unsigned wraparound gives 2^64 - `distance`, so `distance` must be at least 1; BelowTop(1)
    // is all ones.
    number.limbs[0] = 0 - distance;
    return number;
}

Num3072 Small(uint64_t value)
{
    // Relies on a default number having zeros above its lowest limb.
    Num3072 number;
    number.limbs[0] = value;
    return number;
}

const auto A{Counting(1)};
const auto B{Counting(40)};
const auto C{Counting(100, 7)};

TEST(MuHash, MatchesBigIntegerArithmetic)
{
    EXPECT_EQ(Digest({}), "c85525462fdcf30a2c18d6f4b92923000974355c2477f59594d2c205a1d25add");
    EXPECT_EQ(Digest(MuHash3072{A}.Insert(B).Remove(C)),
              "8f7dece9fad3fa5b4ee40432c44fdd7ec7d15ace42b56653ff28dac27c0d5e7c");
}

TEST(MuHash, IgnoresOrder)
{
    const std::string expected{Digest(MuHash3072{A}.Insert(B))};
    // C is removed before it is inserted, so an element may be missing for a while as long as the
    // two cancel in the end.
    EXPECT_EQ(Digest(MuHash3072{}.Remove(C).Insert(B).Insert(C).Insert(A)), expected);
    EXPECT_EQ(Digest((MuHash3072{B}.Insert(C) *= MuHash3072{A}) /= MuHash3072{C}), expected);
    // Repeats count: B twice is not the same set as B once.
    EXPECT_NE(Digest(MuHash3072{A}.Insert(B).Insert(B)), expected);

    MuHash3072 hash{A};
    // Dividing by itself must read the operand before overwriting it, and leaves the empty set.
    EXPECT_EQ(Digest(hash /= hash), Digest({}));
}

TEST(MuHash, SurvivesFinalizingAndItsSerializedForm)
{
    MuHash3072 hash{A};
    uint256 digest;
    hash.Remove(C).Finalize(digest);
    // The hash must stay usable after Finalize, so this removal adds to the earlier one.
    hash.Remove(B);

    DataStream stream;
    stream << hash;
    // Numerator and denominator are stored separately, 384 bytes each, so pending removals survive
    // the round trip.
    EXPECT_EQ(stream.size(), 768U);
    MuHash3072 restored;
    stream >> restored;
    EXPECT_EQ(Digest(restored.Insert(B).Insert(C)), Digest(MuHash3072{A}));
}

TEST(Num3072, ReducesValuesAroundThePrime)
{
    // The prime is 2^3072 - PRIME_DIFF: one less is already reduced, while the prime itself is
    // not.
    EXPECT_FALSE(BelowTop(Num3072::PRIME_DIFF + 1).IsOverflow());
    EXPECT_TRUE(BelowTop(Num3072::PRIME_DIFF).IsOverflow());

    // All ones exceeds the prime by 1,103,716, so its square must reduce to the square of that
    // excess.
    Num3072 top{BelowTop(1)};
    top.Multiply(top);
    EXPECT_EQ(top.limbs, Small(uint64_t{1103716} * 1103716).limbs);

    Num3072 quotient{BelowTop(1)};
    // The divisor is the prime plus 2, so this divides 1,103,716 by 2 and gives 551,858.
    quotient.Divide(BelowTop(Num3072::PRIME_DIFF - 2));
    EXPECT_EQ(quotient.limbs, Small(1103716 / 2).limbs);
}

TEST(Num3072, InvertsNumbersOfEverySizeAndShape)
{
    // Zero has no inverse, and the result for it is zero.
    EXPECT_EQ(Small(0).GetInverse().limbs, Small(0).limbs);

    // The default seed gives the same numbers on each run, so a failure can be repeated.
    std::mt19937_64 random;
    std::vector<Num3072> numbers{Small(1), Small(2), BelowTop(Num3072::PRIME_DIFF + 1),
                                 BelowTop(Num3072::PRIME_DIFF + 2)};
    // Each length from one limb up gets a random number and a single set bit, beside the prime
    // minus 1 and minus 2.
    for (size_t top = 0; top < Num3072::LIMBS; ++top) {
        Num3072 dense;
        for (size_t i = 0; i <= top; ++i)
            dense.limbs[i] = random();
        Num3072 power_of_two{Small(0)};
        power_of_two.limbs[top] = uint64_t{1} << (random() % 64);
        numbers.insert(numbers.end(), {dense, power_of_two});
    }
    for (const Num3072& number : numbers) {
        Num3072 product{number.GetInverse()};
        // The inverse itself must come back fully reduced; multiplying it by the number then has
        // to give exactly 1.
        EXPECT_FALSE(product.IsOverflow());
        product.Multiply(number);
        EXPECT_EQ(product.limbs, Small(1).limbs);
    }
}

} // namespace
