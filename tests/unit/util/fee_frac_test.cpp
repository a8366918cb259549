/*
 * Tests fee rates held as fractions and the diagrams built from them. The limits of the fee and
 * size types are used because products of the two outgrow 64 bits, where rounding or overflow
 * would show.
 */
#include "util/fee_frac.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

constexpr int64_t MAX_FEE{std::numeric_limits<int64_t>::max()};
constexpr int32_t MAX_SIZE{std::numeric_limits<int32_t>::max()};

TEST(FeeFrac, ComparesRatiosExactlyAndBreaksTiesBySize)
{
    // As doubles both fees would round to 2^63 and compare equal. The extra parentheses keep the
    // macro from splitting its argument at the commas.
    EXPECT_TRUE((ByRatio{{MAX_FEE - 1, MAX_SIZE}} < ByRatio{{MAX_FEE, MAX_SIZE}}));
    EXPECT_TRUE((ByRatio{{-MAX_FEE, MAX_SIZE}} > ByRatio{{-MAX_FEE, MAX_SIZE - 1}}));
    EXPECT_TRUE((ByRatio{{2, 4}} == ByRatio{{1, 2}}));
    // At equal ratios the larger size ranks lower.
    EXPECT_TRUE((ByRatioThenSize{{2, 4}} < ByRatioThenSize{{1, 2}}));
    EXPECT_TRUE((ByRatioThenSize{{3, 4}} > ByRatioThenSize{{1, 2}}));
}

TEST(FeeFrac, RoundsTowardTheNamedInfinity)
{
    // A fee of 1 per size 3 gives 2/3 at size 2, so 0 down and 1 up; negative fees round by
    // direction too, not toward zero.
    const struct {
        FeeFrac rate;
        int32_t size;
        int64_t down, up;
    } cases[]{
        {{1, 3}, 2, 0, 1},
        {{-1, 3}, 2, -1, 0},
        {{-6, 3}, 2, -4, -4},
        {{0x1ffffffff, MAX_SIZE}, MAX_SIZE, 0x1ffffffff, 0x1ffffffff},
        {{MAX_FEE, 4}, 2, MAX_FEE / 2, MAX_FEE / 2 + 1},
    };
    for (const auto& [rate, size, down, up] : cases) {
        EXPECT_EQ(rate.EvaluateFeeDown(size), down) << rate.fee;
        EXPECT_EQ(rate.EvaluateFeeUp(size), up) << rate.fee;
    }
}

TEST(FeeDiagrams, CompareTheSameFromEitherSide)
{
    using Order = std::partial_ordering;
    // The shorter diagram runs on flat. {10, 5} leads {11, 10} at size 5, by 10 to 5.5, but trails
    // at size 10, by 10 to 11, so neither wins.
    const struct {
        std::vector<FeeFrac> a, b;
        Order expected;
    } cases[]{
        {{}, {}, Order::equivalent},
        {{{10, 10}}, {{5, 5}, {5, 5}}, Order::equivalent},
        {{{10, 10}, {0, 5}}, {{10, 10}}, Order::equivalent},
        {{{12, 10}}, {{10, 10}}, Order::greater},
        {{{10, 10}}, {}, Order::greater},
        {{{10, 10}, {-1, 5}}, {{10, 10}}, Order::less},
        {{{10, 10}}, {{8, 5}, {1, 5}}, Order::unordered},
        {{{10, 5}}, {{11, 10}}, Order::unordered},
    };
    for (const auto& [a, b, expected] : cases) {
        EXPECT_EQ(CompareFeeDiagrams(a, b), expected);
        // Comparing 0 with the ordering swaps less and greater and leaves equivalent and unordered
        // unchanged.
        EXPECT_EQ(CompareFeeDiagrams(b, a), 0 <=> expected);
    }
}

} // namespace
