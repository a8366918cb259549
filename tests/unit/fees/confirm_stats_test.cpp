/*
 * Tests the statistics behind the fee estimates on tables small enough to follow by hand. Confirm
 * records transactions that took a given number of blocks; EstimateMedianVal then joins buckets
 * from the highest rate downwards until a range holds enough transactions, and judges the share
 * confirmed in time. Other tests cover transactions still waiting, bucket boundaries and heights
 * near the start of a chain.
 */
#include "fees/confirm_stats.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

/// Four buckets, and four periods of two blocks. With this decay, `SUFFICIENT` asks for ten transactions in a range.
TxConfirmStats SmallStats()
{
    return {{1000, 2000, 3000, 1e99}, /*periods=*/4, /*decay=*/0.5, /*scale=*/2};
}
// An average per block: with decay 0.5 it is divided by 1 - 0.5, which gives the ten.
constexpr double SUFFICIENT{5};

void Confirm(TxConfirmStats& stats, int count, int blocks, double rate)
{
    for (int i{0}; i < count; ++i)
        stats.RecordConfirmation(blocks, rate);
}

TEST(ConfirmStats, AnswersWithTheMiddleBucketOfTheCheapestPassingRange)
{
    TxConfirmStats stats{SmallStats()};
    EstimationResult result;
    // With no data nothing passes, and the failing range spans all the buckets.
    EXPECT_EQ(stats.EstimateMedianVal(2, SUFFICIENT, 0.9, 100, &result), -1);
    EXPECT_EQ(result.fail.start, 0);
    EXPECT_EQ(result.fail.end, 1e99);

    // The top bucket passes alone with ten. The next two pass together with 4 + 6, and their
    // middle transaction lies in the lower one, whose average is (3 * 1400 + 3 * 1800) / 6 = 1600.
    // The ten at 500 took five blocks, so they fail target 2 but pass target 5.
    Confirm(stats, 10, 1, 5000);
    Confirm(stats, 4, 2, 3000);
    Confirm(stats, 3, 2, 1400);
    Confirm(stats, 3, 2, 1800);
    Confirm(stats, 10, 5, 500);
    EXPECT_EQ(stats.EstimateMedianVal(2, SUFFICIENT, 0.9, 100, &result), 1600);
    EXPECT_EQ(result.pass.ToString(), "(1000 - 3000) 100.00% 10.0/(10.0 0 mem 0.0 out)");
    EXPECT_EQ(result.fail.ToString(), "(0 - 1000) 0.00% 0.0/(10.0 0 mem 0.0 out)");
    EXPECT_EQ(stats.EstimateMedianVal(5, SUFFICIENT, 0.9, 100), 500);

    // At half their weight the upper three buckets are enough for only one range.
    stats.DecayAverages();
    // Now the counts are 5, 2 and 3 from the top, which reach ten only together. Counted from the
    // cheap end, the middle is 3 + 2 = 5, in the bucket of 3000.
    EXPECT_EQ(stats.EstimateMedianVal(2, SUFFICIENT, 0.9, 100), 3000);
}

TEST(ConfirmStats, AFailingRangeCanStillPassTogetherWithCheaperBuckets)
{
    TxConfirmStats stats{SmallStats()};
    // Alone these ten fail, none being confirmed within two blocks. Joined with the next bucket,
    // 90 of 100 meet the threshold of 0.9 exactly, and the range still reported as failing is the
    // one below 1000.
    Confirm(stats, 10, 8, 2500);
    Confirm(stats, 90, 1, 1500);
    EstimationResult result;
    EXPECT_EQ(stats.EstimateMedianVal(2, SUFFICIENT, 0.9, 100, &result), 1500);
    EXPECT_EQ(result.pass.totalConfirmed, 100);
    EXPECT_EQ(result.fail.end, 1000);
}

TEST(ConfirmStats, WaitingAndAbandonedTransactionsCountAgainstTheirBucket)
{
    TxConfirmStats stats{SmallStats()};
    Confirm(stats, 10, 1, 5000);
    const unsigned int bucket{stats.AddUnconfirmedTx(100, 5000)};
    stats.AddUnconfirmedTx(100, 5000);
    // The threshold of 0 lets any sufficient range pass, so its counters can be read whatever they
    // are.
    const auto passing{[&](int target, unsigned int height) {
        EstimationResult result;
        stats.EstimateMedianVal(target, SUFFICIENT, 0, height, &result);
        return result.pass;
    }};
    EXPECT_EQ(passing(2, 101).inMempool, 0);
    EXPECT_EQ(passing(2, 102).inMempool, 2);

    // It leaves after three blocks, which is one full period of two: a failure for target 2, but
    // not for target 3, which belongs to the second period.
    stats.removeTx(100, 103, bucket, /*in_block=*/false);
    EXPECT_EQ(passing(2, 103).leftMempool, 1);
    EXPECT_EQ(passing(3, 103).leftMempool, 0);

    // The other one outlives the ring, and is then mined.
    stats.RollUnconfirmedSlot(108);
    EXPECT_EQ(passing(8, 108).inMempool, 1);
    stats.removeTx(100, 109, bucket, /*in_block=*/true);
    EXPECT_EQ(passing(8, 109).inMempool, 0);
    EXPECT_EQ(passing(8, 109).leftMempool, 0);
}

TEST(ConfirmStats, ARateFallsIntoTheBucketOfTheFirstBoundaryAtLeastAsHighAndTheLastOfEqualOnes)
{
    // Boundaries as an estimates file may give them: 2000 twice.
    TxConfirmStats stats{{1000, 2000, 2000, 1e99}, /*periods=*/1, /*decay=*/0.5, /*scale=*/1};
    // Index 1, the first of the equal boundaries, is never chosen, so 1000.5 goes to 2.
    const std::vector<std::pair<double, unsigned int>> cases{
        {0, 0}, {1000, 0}, {1000.5, 2}, {2000, 2}, {2001, 3}, {1e12, 3},
    };
    for (const auto& [rate, bucket] : cases) {
        EXPECT_EQ(stats.AddUnconfirmedTx(7, rate), bucket) << rate;
    }
}

TEST(ConfirmStats, ANewTransactionIsNotOverdueOnAYoungChain)
{
    // The ring spans 42 * 24 = 1008 blocks, more than the height of 100. If looking back 256
    // blocks wrapped in 32 bits, 2^32 - 156 modulo 1008 would be 100, the new transaction's own
    // slot.
    TxConfirmStats stats{{1000, 1e99}, /*periods=*/42, /*decay=*/0.5, /*scale=*/24};
    stats.AddUnconfirmedTx(100, 5000);
    EstimationResult result;
    stats.EstimateMedianVal(24, SUFFICIENT, 0.9, 100, &result);
    EXPECT_EQ(result.fail.inMempool, 0);
}

} // namespace
