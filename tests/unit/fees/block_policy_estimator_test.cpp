/*
 * Feeds the fee estimator simulated traffic and compares its answers with rates worked out by
 * hand. Run files each arrival in m_due under the height at which it is to be mined, then raises
 * m_height and hands that height's list to processBlock, so estimator and fixture advance
 * together. The later tests turn to the estimates file: one flushes and reloads it at different
 * ages, another writes it by hand through EstimatesFile with one field damaged at a time.
 */
#include "fees/block_policy_estimator.h"

#include "serialize/file_streams.h"
#include "unit/support/log_capture.h"
#include "unit/support/temp_directory.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <optional>

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

class BlockPolicy : public testing::Test
{
protected:
    NewMempoolTransactionInfo Arrival(CAmount rate)
    {
        CMutableTransaction tx;
        // The serial number gives every transaction its own hash, by which the estimator tells
        // them apart.
        tx.nLockTime = ++m_serial;
        // With a virtual size of 1000 the fee in satoshis equals the rate per 1000 virtual bytes,
        // so `rate` serves as both.
        return {.tx = MakeTransactionRef(std::move(tx)),
                .fee = rate,
                .virtual_size = 1000,
                .entry_height = m_height,
                .chainstate_is_current = true,
                .has_no_mempool_parents = true};
    }

    /// For each block, ten transactions arrive at every rate of `delays`, to be mined that many blocks later.
    void Run(int blocks, const std::map<CAmount, unsigned int>& delays)
    {
        // A delay of 1 means the next block: what arrives at height 0 is filed under 1, and the
        // height becomes 1 before the block is processed. A delay of 0 would be filed under a
        // height already passed and never be mined. Since m_due outlives the call, transactions
        // still waiting are mined by a later Run.
        for (int block{0}; block < blocks; ++block) {
            for (const auto& [rate, delay] : delays) {
                for (int i{0}; i < 10; ++i) {
                    const auto info{Arrival(rate)};
                    m_estimator.processTransaction(info);
                    m_due[m_height + delay].push_back({info.tx, info.fee, info.virtual_size, info.entry_height});
                }
            }
            ++m_height;
            m_estimator.processBlock(m_due[m_height], m_height);
        }
    }

    CAmount Smart(int target, bool conservative = false) const
    {
        // A result of 0 means that there is no estimate.
        return m_estimator.estimateSmartFee(target, nullptr, conservative).GetFeePerK();
    }

    const TempDirectory m_dir;
    // Depends on m_dir, and m_estimator depends on this path, so the three must stay declared in
    // this order.
    const fs::path m_path{m_dir / "fees/estimates.dat"};
    CBlockPolicyEstimator m_estimator{m_path, /*accept_stale=*/false};
    unsigned int m_height{0};
    uint32_t m_serial{0};
    std::map<unsigned int, std::vector<RemovedMempoolTransactionInfo>> m_due;
};

TEST_F(BlockPolicy, TheTargetIsLimitedToHalfTheBlocksSeen)
{
    // The expected limits count from the first block, at height 1: after four blocks (4 - 1) / 2
    // gives 1, too short for an answer, and after nine (9 - 1) / 2 gives 4.
    Run(4, {{5000, 1}});
    const FeeRateEstimate early{m_estimator.EstimateFeeRate(6, false)};
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().target, 1);

    Run(5, {{5000, 1}});
    // A target of 1 is raised to 2, the shortest that gets an answer.
    EXPECT_EQ(m_estimator.EstimateFeeRate(1, false)->target, 2);
    EXPECT_EQ(m_estimator.EstimateFeeRate(1008, false)->target, 4);
    EXPECT_EQ(Smart(1008), 5000);
    // Targets outside 1 to 1008 are refused rather than clamped.
    for (const int target : {-1, 0, 1009})
        EXPECT_EQ(Smart(target), 0);
}

TEST_F(BlockPolicy, ARateQualifiesOnceItConfirmsWithinHalfTheTarget)
{
    // 200 blocks of history keep even the target of 90 below the limit of half the blocks seen.
    Run(200, {{30'000, 1}, {20'000, 3}, {10'000, 10}});
    // The rate 20'000 confirms in 3 blocks, so it first qualifies at target 6; at 5, half is 2 and
    // only 30'000 is fast enough. Likewise 10'000, with its 10 blocks, needs target 20, not 19.
    for (const auto& [target, rate] :
         std::map<int, CAmount>{{2, 30'000}, {5, 30'000}, {6, 20'000}, {19, 20'000}, {20, 10'000}, {90, 10'000}}) {
        EXPECT_EQ(Smart(target), rate) << target;
    }
    // The raw estimate doesn't halve the target, so 3 blocks suffice for 20'000. An unanswerable
    // question yields a zero rate: target 13 lies beyond the short horizon, and no share of
    // confirmations reaches 1.01.
    EXPECT_EQ(m_estimator.estimateRawFeeRate(3, 0.95, FeeEstimateHorizon::SHORT), CFeeRate{20'000});
    EXPECT_EQ(m_estimator.estimateRawFeeRate(13, 0.95, FeeEstimateHorizon::SHORT), CFeeRate{});
    EXPECT_EQ(m_estimator.estimateRawFeeRate(3, 1.01, FeeEstimateHorizon::SHORT), CFeeRate{});
}

TEST_F(BlockPolicy, OnlyTheConservativeModeRemembersPastCongestion)
{
    Run(100, {{30'000, 1}, {10'000, 30}});
    // The last slow arrivals, at height 99, are mined at 129, early in this second run. From then
    // on the cheap rate confirms at once, which leaves the congestion to the longer memory that
    // the conservative mode consults.
    Run(150, {{30'000, 1}, {10'000, 1}});
    EXPECT_EQ(Smart(2), 10'000);
    FeeCalculation calculation;
    EXPECT_EQ(m_estimator.estimateSmartFee(2, &calculation, /*conservative=*/true), CFeeRate{30'000});
    EXPECT_EQ(calculation.reason, FeeEstimateReason::CONSERVATIVE);
}

TEST_F(BlockPolicy, WatchesOnlyTransactionsWhoseOwnRateDecides)
{
    using Info = NewMempoolTransactionInfo;
    // forgetTx tells whether the transaction was tracked, and drops it, so the cases don't affect
    // one another. No block has been processed yet, which makes 0 the one entry height that
    // matches.
    const auto is_watched{[&](const std::function<void(Info&)>& change) {
        Info info{Arrival(5000)};
        change(info);
        m_estimator.processTransaction(info);
        return m_estimator.forgetTx(info.tx->GetHash());
    }};
    EXPECT_TRUE(is_watched([](Info&) {}));
    EXPECT_FALSE(is_watched([](Info& info) { ++info.entry_height; }));
    EXPECT_FALSE(is_watched([](Info& info) { info.limits_bypassed = true; }));
    EXPECT_FALSE(is_watched([](Info& info) { info.submitted_in_package = true; }));
    EXPECT_FALSE(is_watched([](Info& info) { info.chainstate_is_current = false; }));
    EXPECT_FALSE(is_watched([](Info& info) { info.has_no_mempool_parents = false; }));
}

TEST_F(BlockPolicy, ABlockNoHigherThanTheLastOneSeenChangesNothing)
{
    Run(20, {{5000, 1}});
    const NewMempoolTransactionInfo info{Arrival(5000)};
    m_estimator.processTransaction(info);
    // The estimates themselves are ignored; the calls are made for the bucket figures they leave
    // in the calculation, which would shift if the block were counted or the averages decayed.
    FeeCalculation before;
    m_estimator.estimateSmartFee(4, &before, false);

    // As when a reorganisation connects a block at a height already seen.
    m_estimator.processBlock({{info.tx, info.fee, info.virtual_size, info.entry_height}}, m_height);
    FeeCalculation after;
    m_estimator.estimateSmartFee(4, &after, false);
    EXPECT_EQ(after.estimate.pass.ToString(), before.estimate.pass.ToString());
    EXPECT_EQ(after.estimate.fail.ToString(), before.estimate.fail.ToString());
    // Still watched, although the block contained it. This check comes last because it removes the
    // transaction.
    EXPECT_TRUE(m_estimator.forgetTx(info.tx->GetHash()));
}

TEST_F(BlockPolicy, TheFileIsUsedUntilItIsStale)
{
    Run(20, {{5000, 1}});
    m_estimator.Flush();
    // Sets the file's modification time back by `age`, then asks a new estimator that has nothing
    // but the file to go by. A negative age puts the time in the future, which is accepted.
    const auto reloaded{[&](std::chrono::minutes age, bool accept_stale) {
        fs::last_write_time(m_path, fs::file_time_type::clock::now() - age);
        return CBlockPolicyEstimator{m_path, accept_stale}.estimateSmartFee(2, nullptr, false).GetFeePerK();
    }};
    EXPECT_EQ(reloaded(-100h, false), 5000);
    // The last minute before the limit: 60 hours and 59 minutes pass, 61 hours don't. The spare
    // minute covers the time between setting the file's age and reading it.
    EXPECT_EQ(reloaded(60h + 59min, false), 5000);
    EXPECT_EQ(reloaded(61h, false), 0);
    EXPECT_EQ(reloaded(61h, true), 5000);
}

/// A small valid file, in which every horizon has ten transactions at the rate 1500.
struct EstimatesFile {
    int32_t version{309900};
    uint32_t last_height{100};
    // Three buckets; the last boundary has to be huge so that every rate finds a bucket.
    std::vector<double> boundaries{1000, 2000, 1e99};
    double decay{0.5};
    // Blocks per period. Four rows of two blocks make the highest target 8.
    uint32_t scale{2};
    // Sums of rates, not averages: 15'000 over the ten transactions of the middle bucket gives
    // 1500.
    std::vector<double> rate_sums{0, 15'000, 0};
    // One row for each period and one column for each bucket; here four equal rows.
    std::vector<std::vector<double>> confirmed{4, {0, 10, 0}};
    std::vector<std::vector<double>> failed{4, {0, 0, 0}};
    /// When set, the file ends after this count of periods, which stands in place of the first table of confirmations
    /// or of failures.
    std::optional<uint64_t> last_confirmed_count;
    std::optional<uint64_t> last_failed_count;

    void WriteTo(const fs::path& path) const
    {
        using List = EachElementFormatter<DoubleBitsFormatter>;
        AutoFile file{OpenFile(path, "wb")};
        // `last_height` ends the range that begins at 1. The case with 101 fails because it lies
        // above the height of 100 written before it.
        file << version << uint32_t{100} << uint32_t{1} << last_height << WithFormatter<List>(boundaries);
        for (int horizon{0}; horizon < 3; ++horizon) {
            // The first row of confirmations doubles as the count of transactions in each bucket,
            // so all ten count as confirmed within the first period. `confirmed` must therefore
            // have at least one row.
            file << WithFormatter<DoubleBitsFormatter>(decay) << scale << WithFormatter<List>(rate_sums)
                 << WithFormatter<List>(confirmed.front());
            if (last_confirmed_count) return WriteCompactSize(file, *last_confirmed_count);
            file << WithFormatter<EachElementFormatter<List>>(confirmed);
            if (last_failed_count) return WriteCompactSize(file, *last_failed_count);
            file << WithFormatter<EachElementFormatter<List>>(failed);
        }
    }
};

TEST_F(BlockPolicy, ADamagedFileIsRefusedWhole)
{
    using File = EstimatesFile;
    const fs::path path{m_dir / "made.dat"};
    File{}.WriteTo(path);
    // Shows first that the undamaged file is accepted. Its highest target of 8 differs from the
    // 1008 of an estimator without a file, which is how the loop below recognises that nothing was
    // adopted.
    const CBlockPolicyEstimator sound{path, false};
    EXPECT_EQ(sound.MaxConfirmTarget(), 8U);
    EXPECT_EQ(sound.estimateSmartFee(2, nullptr, false), CFeeRate{1500});

    constexpr double NOT_A_NUMBER{std::numeric_limits<double>::quiet_NaN()};
    // Each case damages one field, and the text is part of the expected log message. With four
    // periods a scale of 252 would reach exactly 1008 blocks, and 253 gives 1012. The scale 2^30 +
    // 1 gives 2^32 + 4, which would wrap to a harmless-looking 4 if multiplied in 32 bits.
    const std::vector<std::pair<File, std::string>> cases{
        {{.version = 309901}, "too high"},
        {{.version = 309899}, "Too old"},
        {{.last_height = 101}, "Historical block range"},
        {{.boundaries = {1e99}}, "between 2 and 1000"},
        {{.boundaries = {2000, 1000, 1e99}}, "in order"},
        {{.boundaries = {1000, NOT_A_NUMBER, 1e99}}, "finite"},
        {{.boundaries = {1000, 2000, 3000}}, "infinite bucket"},
        {{.decay = 1}, "Decay"},
        {{.decay = NOT_A_NUMBER}, "Decay"},
        {{.scale = 0}, "Scale"},
        {{.scale = 253}, "1008"},
        {{.scale = (1U << 30) + 1}, "1008"},
        {{.rate_sums = {0, 0}}, "feerate average bucket count"},
        {{.rate_sums = {0, NOT_A_NUMBER, 0}}, "Averages"},
        {{.confirmed = {{0, 10, 0}, {0}}}, "conf average bucket count"},
        {{.failed = {}}, "confirms tracked for failures"},
        {{.failed = {{0}, {0}, {0}, {0}}}, "failure average bucket counts"},
        // The counts of periods are judged before the rows that they announce are read.
        {{.last_confirmed_count = 20'000'000}, "1008"},
        {{.last_failed_count = 20'000'000}, "confirms tracked for failures"},
    };
    for (const auto& [file, complaint] : cases) {
        file.WriteTo(path);
        // Must exist before the estimator is built, since the file is read and the complaint
        // logged in the constructor.
        const LogCapture log;
        EXPECT_EQ(CBlockPolicyEstimator(path, false).MaxConfirmTarget(), 1008U) << complaint;
        EXPECT_THAT(log.Text(), HasSubstr(complaint));
    }
}

} // namespace
