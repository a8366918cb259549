/*
 * Keeps, for one horizon, fading averages per fee bucket of how many transactions confirmed within
 * each number of periods, and derives a median fee rate from them. An arrival is counted in a ring
 * of rows by entry height; its departure takes it out again, and a confirmation or, if unmined, a
 * failure goes into the averages. For each new block the caller must roll the ring and decay the
 * averages before it reports the block's transactions. EstimateMedianVal weighs confirmed, failed
 * and overdue transactions from the dearest bucket down.
 */
#include "fees/confirm_stats.h"

#include "logging/log.h"
#include "util/format.h"

#include <algorithm>
#include <cassert>
#include <numeric>
#include <optional>
#include <utility>

double EstimationRange::SuccessRate() const
{
    const double all{totalConfirmed + inMempool + leftMempool};
    // With 80 confirmed in time out of 90, 5 still waiting and 5 gone, the rate is 80%. No data
    // counts as no success.
    return all > 0 ? withinTarget / all : 0;
}

std::string EstimationRange::ToString() const
{
    return strprintf("(%g - %g) %.2f%% %.1f/(%.1f %d mem %.1f out)", start, end, 100 * SuccessRate(), withinTarget,
                     totalConfirmed, inMempool, leftMempool);
}

// The tables take their size from buckets, so it must be declared before them in the class.
TxConfirmStats::TxConfirmStats(std::vector<double> boundaries, unsigned int periods, double decay_in,
                               unsigned int scale_in)
    : buckets{std::move(boundaries)},
      decay{decay_in},
      scale{scale_in},
      txCountAvg(buckets.size()),
      feeRateSumAvg(buckets.size()),
      confAvg(periods, txCountAvg),
      failAvg(periods, txCountAvg)
{
    assert(scale != 0 && "_scale must be non-zero");
    resizeUnconfirmedCounters();
}

void TxConfirmStats::resizeUnconfirmedCounters()
{
    oldUnconfirmedTxs.resize(buckets.size());
    unconfirmedTxs.resize(GetMaxConfirmTarget(), std::vector<int32_t>(buckets.size()));
}

unsigned int TxConfirmStats::BucketOf(double fee_rate) const
{
    // Each bucket includes its upper boundary: with 100 and 105 at the start, a rate of 100 goes
    // to bucket 0 and 103 to bucket 1.
    const auto boundary{std::ranges::lower_bound(buckets, fee_rate)};
    assert(boundary != buckets.end());
    // A boundary that a file repeats belongs to the last of its buckets, which is what the file means by it.
    return std::ranges::upper_bound(boundary, buckets.end(), *boundary) - buckets.begin() - 1;
}

unsigned int TxConfirmStats::AddUnconfirmedTx(unsigned int height, double fee_rate)
{
    const unsigned int bucket{BucketOf(fee_rate)};
    // Rows are reused in turn: with 12 of them, heights 100 and 112 share row 4, which
    // RollUnconfirmedSlot empties in between.
    ++unconfirmedTxs[height % unconfirmedTxs.size()][bucket];
    return bucket;
}

void TxConfirmStats::removeTx(unsigned int entry_height, unsigned int best_height, unsigned int bucket, bool in_block)
{
    if (best_height != 0 && best_height < entry_height) {
        LogDebug(QZLog::ESTIMATEFEE, "Blockpolicy error, blocks ago is negative for mempool tx\n");
        return;
    }
    const unsigned int blocks_waited{best_height == 0 ? 0 : best_height - entry_height};

    const size_t row{entry_height % unconfirmedTxs.size()};
    // After that many blocks the roll has moved the count to the old ones, so it has to be taken
    // from there.
    const bool is_old{blocks_waited >= unconfirmedTxs.size()};
    int32_t& waiting{is_old ? oldUnconfirmedTxs[bucket] : unconfirmedTxs[row][bucket]};
    if (waiting > 0) {
        --waiting;
    } else if (is_old) {
        LogDebug(QZLog::ESTIMATEFEE, "Blockpolicy error, mempool tx removed from >25 blocks,bucketIndex=%u already\n",
                 bucket);
    } else {
        LogDebug(QZLog::ESTIMATEFEE,
                 "Blockpolicy error, mempool tx removed from blockIndex=%u,bucketIndex=%u already\n", row, bucket);
    }

    if (in_block) return;
    // Only periods waited in full have failed: with a scale of 2, leaving after 5 blocks marks the
    // first two, and leaving after 1 block marks none.
    const size_t periods_failed{std::min<size_t>(blocks_waited / scale, failAvg.size())};
    for (size_t period{0}; period < periods_failed; ++period)
        ++failAvg[period][bucket];
}

void TxConfirmStats::RollUnconfirmedSlot(unsigned int height)
{
    auto& slot{unconfirmedTxs[height % unconfirmedTxs.size()]};
    for (size_t bucket{0}; bucket < buckets.size(); ++bucket)
        oldUnconfirmedTxs[bucket] += std::exchange(slot[bucket], 0);
}

void TxConfirmStats::DecayAverages()
{
    assert(confAvg.size() == failAvg.size());
    const auto fade{[factor = decay](std::vector<double>& averages) {
        for (double& average : averages)
            average *= factor;
    }};
    std::ranges::for_each(confAvg, fade);
    std::ranges::for_each(failAvg, fade);
    fade(feeRateSumAvg);
    fade(txCountAvg);
}

void TxConfirmStats::RecordConfirmation(int blocks_to_confirm, double fee_rate)
{
    if (blocks_to_confirm < 1) return;
    const unsigned int bucket{BucketOf(fee_rate)};
    // A confirmation counts for its own period and all longer ones. At a scale of 1, 3 blocks mark
    // rows 2 and up; one slower than the last period marks none but still adds to txCountAvg,
    // which lowers the success rate.
    for (size_t period{PeriodsFor(blocks_to_confirm) - 1}; period < confAvg.size(); ++period)
        ++confAvg[period][bucket];
    ++txCountAvg[bucket];
    feeRateSumAvg[bucket] += fee_rate;
}

int TxConfirmStats::CountOverdue(size_t bucket, unsigned int target, unsigned int height) const
{
    const unsigned int rows{GetMaxConfirmTarget()};
    // At height 200 with target 3 and 12 rows, the entries of heights 197 down to 189 are added to
    // the old ones.
    int count{oldUnconfirmedTxs[bucket]};
    // On a chain shorter than the ring, an age beyond the height would wrap around to the row of younger transactions.
    for (unsigned int age{target}; age < rows && age <= height; ++age)
        count += unconfirmedTxs[(height - age) % rows][bucket];
    return count;
}

EstimationRange TxConfirmStats::WithEdges(EstimationRange counts, BucketSpan span) const
{
    counts.start = span.low > 0 ? buckets[span.low - 1] : 0;
    counts.end = buckets[span.high];
    return counts;
}

double TxConfirmStats::MedianRate(BucketSpan span) const
{
    double remaining{std::accumulate(txCountAvg.begin() + span.low, txCountAvg.begin() + span.high + 1, 0.0) / 2};
    if (remaining == 0) return NO_ESTIMATE;
    // Walks to the bucket that holds the middle transaction and returns its mean rate. With counts
    // of 2, 5 and 3 the half is 5; the first bucket leaves 3, which the second covers.
    for (size_t bucket{span.low}; bucket <= span.high; ++bucket) {
        if (txCountAvg[bucket] >= remaining) return feeRateSumAvg[bucket] / txCountAvg[bucket];
        remaining -= txCountAvg[bucket];
    }
    return NO_ESTIMATE;
}

double TxConfirmStats::EstimateMedianVal(int target, double sufficient_per_block, double success_threshold,
                                         unsigned int height, EstimationResult* result) const
{
    const size_t period{PeriodsFor(target) - 1};
    // One transaction per block adds up to 1 / (1 - decay) in the long run, about 26 at a decay of
    // 0.962, so the demand per block is scaled by the same factor.
    const double sufficient{sufficient_per_block / (1 - decay)};

    EstimationResult found{.pass = {}, .fail = {}, .decay = decay, .scale = scale};
    std::optional<BucketSpan> cheapest_passing;
    // A range grows downwards from below `range_end` until it passes, and is judged each time it has gained enough
    // data.
    size_t range_end{buckets.size()};
    EstimationRange counts;
    double gained{0};
    bool has_failed{false};
    for (size_t bucket{buckets.size()}; bucket-- > 0;) {
        counts.withinTarget += confAvg[period][bucket];
        counts.totalConfirmed += txCountAvg[bucket];
        counts.leftMempool += failAvg[period][bucket];
        counts.inMempool += CountOverdue(bucket, target, height);
        gained += txCountAvg[bucket];
        if (gained < sufficient) continue;
        // A failed range must gain as much data again before it is judged anew, with its earlier
        // counts kept.
        gained = 0;

        const BucketSpan span{bucket, range_end - 1};
        if (counts.SuccessRate() < success_threshold) {
            if (!std::exchange(has_failed, true)) found.fail = WithEdges(counts, span);
            continue;
        }
        // The counts start afresh for the next range. An earlier failure is wiped, because its
        // buckets are now part of a range that passed.
        found.pass = WithEdges(std::exchange(counts, {}), span);
        found.fail = {};
        cheapest_passing = span;
        range_end = bucket;
        has_failed = false;
    }
    // What is left at the bottom never had enough data to be judged, and is reported as the
    // failure. If the last pass took in bucket 0, range_end is 0 and nothing is left.
    if (range_end > 0 && !has_failed) found.fail = WithEdges(counts, {0, range_end - 1});

    const double median{cheapest_passing ? MedianRate(*cheapest_passing) : NO_ESTIMATE};
    LogDebug(QZLog::ESTIMATEFEE, "FeeEst: %d > %.0f%% decay %.5f: feerate: %g from %s Fail: %s", target,
             100 * success_threshold, decay, median, found.pass.ToString(), found.fail.ToString());
    if (result) *result = found;
    return median;
}
