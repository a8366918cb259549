/*
 * Checks the rounding of fee filters by drawing many times for one fee and counting the results,
 * with a fixed random sequence so that the counts repeat.
 */
#include "fees/fee_filter.h"

#include "util/random.h"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(FeeFilter, SnapsToTheGridAndStepsDownTwoTimesInThree)
{
    constexpr int DRAWS{3000};
    FastRandomContext random{/*deterministic=*/true};
    // The grid is 0, 50, 55, 60.5 and so on, up to 50 * 1.1^128.
    FeeFilterQuantizer quantizer{CFeeRate{100}, random};

    // A fee on the grid counts as the upper step, so 50 may still drop to 0. Steps are cut to
    // whole satoshis: 60.5 gives 60.
    const struct {
        CAmount fee, lower, upper;
    } cases[]{{0, 0, 0}, {1, 0, 50}, {50, 0, 50}, {51, 50, 55}, {56, 55, 60}, {MAX_MONEY, 9'936'506, 9'936'506}};
    for (const auto& [fee, lower, upper] : cases) {
        SCOPED_TRACE(fee);
        std::map<CAmount, int> counts;
        for (int draw{0}; draw < DRAWS; ++draw)
            ++counts[quantizer.Quantize(fee)];
        if (lower == upper) {
            EXPECT_EQ(counts[lower], DRAWS);
        } else {
            EXPECT_EQ(counts[lower] + counts[upper], DRAWS);
            EXPECT_NEAR(counts[upper], DRAWS / 3, 100);
        }
    }
}

} // namespace
