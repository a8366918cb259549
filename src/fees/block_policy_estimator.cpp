// How the block policy estimator learns from the mempool and the chain.

#include "fees/block_policy_estimator.h"

#include "logging/log.h"
#include "util/time.h"

#include <algorithm>
#include <cassert>

namespace {

// The finite boundaries run 100, 105, 110.25 and so on, which makes 236 of them up to 1e7; the
// infinite one brings the count to 237.
constexpr double LOWEST_BUCKET_RATE{100};
constexpr double HIGHEST_BUCKET_RATE{1e7};
constexpr double BUCKET_SPACING{1.05};
/// The file's data count towards the usable target until the chain has moved this many blocks past them.
constexpr unsigned int MAX_HISTORY_AGE{6048};

std::vector<double> BuiltInBoundaries()
{
    std::vector<double> boundaries;
    for (double rate{LOWEST_BUCKET_RATE}; rate <= HIGHEST_BUCKET_RATE; rate *= BUCKET_SPACING)
        boundaries.push_back(rate);
    // TxConfirmStats::BucketOf asserts that some boundary is not below the rate it is given, so a
    // rate above the last finite boundary needs this one.
    boundaries.push_back(CBlockPolicyEstimator::INFINITE_FEE_RATE);
    return boundaries;
}

/// The horizons reach 12, 48 and 1008 blocks ahead, and their data lose half their weight in 18, 144 and 1004 blocks.
auto EmptyStats()
{
    const std::vector<double> boundaries{BuiltInBoundaries()};
    // Stats() indexes this array by the value of FeeEstimateHorizon, so the order must stay short,
    // medium, long.
    return std::array{
        TxConfirmStats{boundaries, /*periods=*/12, /*decay=*/0.962, /*scale=*/1},
        TxConfirmStats{boundaries, /*periods=*/24, /*decay=*/0.9952, /*scale=*/2},
        TxConfirmStats{boundaries, /*periods=*/42, /*decay=*/0.99931, /*scale=*/24},
    };
}

double RateOf(CAmount fee, int64_t virtual_size)
{
    return CFeeRate{fee, static_cast<int32_t>(virtual_size)}.GetFeePerK();
}

bool SaysSomethingAboutFees(const NewMempoolTransactionInfo& info)
{
    return !info.limits_bypassed && !info.submitted_in_package && info.chainstate_is_current &&
           info.has_no_mempool_parents;
}

} // namespace

CBlockPolicyEstimator::CBlockPolicyEstimator(fs::path estimates_path, bool accept_stale)
    : m_estimates_path{std::move(estimates_path)}, m_stats{EmptyStats()}
{
    LoadFile(accept_stale);
}

void CBlockPolicyEstimator::processTransaction(const NewMempoolTransactionInfo& info)
{
    LOCK(m_estimator_mutex);
    const Txid& txid{info.tx->GetHash()};
    // A second entry would raise the unconfirmed counts twice, while untrackTx lowers them once.
    if (trackedMempoolTxs.contains(txid)) {
        LogDebug(QZLog::ESTIMATEFEE, "Blockpolicy error mempool tx %s already being tracked\n", txid.ToString());
        return;
    }
    // At another height than ours, as during a reorganisation, its waiting time could not be measured.
    if (info.entry_height != nBestSeenHeight) return;
    if (!SaysSomethingAboutFees(info)) {
        ++untrackedTxCount;
        return;
    }

    ++trackedTxCount;
    const double rate{RateOf(info.fee, info.virtual_size)};
    TrackedTxInfo& tracked{trackedMempoolTxs[txid]};
    tracked.entryHeight = info.entry_height;
    // Every pass returns the same bucket number, since the horizons share their boundaries, so
    // keeping the last is enough.
    for (TxConfirmStats& stats : m_stats)
        tracked.bucketIndex = stats.AddUnconfirmedTx(info.entry_height, rate);
}

bool CBlockPolicyEstimator::untrackTx(const Txid& txid, bool in_block)
{
    // extract takes the entry out of the map but keeps its values alive in the node, which is
    // empty if the transaction was not being watched.
    const auto tracked{trackedMempoolTxs.extract(txid)};
    if (!tracked) return false;
    const auto [entry_height, bucket]{tracked.mapped()};
    for (TxConfirmStats& stats : m_stats)
        stats.removeTx(entry_height, nBestSeenHeight, bucket, in_block);
    return true;
}

bool CBlockPolicyEstimator::forgetTx(const Txid& txid)
{
    LOCK(m_estimator_mutex);
    return untrackTx(txid, /*in_block=*/false);
}

bool CBlockPolicyEstimator::processBlockTx(unsigned int height, const RemovedMempoolTransactionInfo& info)
{
    // The transaction stops being watched even if the height check below then rejects it. One that
    // entered at 100 and is mined in 103 is recorded with 3 blocks; one mined at 100 is not
    // recorded.
    if (!untrackTx(info.tx->GetHash(), /*in_block=*/true)) return false;
    if (height <= info.entry_height) {
        LogDebug(QZLog::ESTIMATEFEE, "Blockpolicy error Transaction had negative blocksToConfirm\n");
        return false;
    }
    const double rate{RateOf(info.fee, info.virtual_size)};
    for (TxConfirmStats& stats : m_stats)
        stats.RecordConfirmation(height - info.entry_height, rate);
    return true;
}

void CBlockPolicyEstimator::processBlock(const std::vector<RemovedMempoolTransactionInfo>& confirmed,
                                         unsigned int height)
{
    LOCK(m_estimator_mutex);
    // Another block at a height already handled would age the averages a second time.
    if (height <= nBestSeenHeight) return;
    // The height and the roll come before the transactions: removeTx looks for one that has waited
    // 12 blocks among the short horizon's old ones, where only this roll puts it. Decay comes
    // first too, so that this block's confirmations enter at full weight.
    nBestSeenHeight = height;
    for (TxConfirmStats& stats : m_stats) {
        stats.RollUnconfirmedSlot(height);
        stats.DecayAverages();
    }

    unsigned int counted{0};
    for (const RemovedMempoolTransactionInfo& info : confirmed) {
        if (processBlockTx(height, info)) ++counted;
    }
    if (firstRecordedHeight == 0 && counted > 0) {
        firstRecordedHeight = height;
        LogDebug(QZLog::ESTIMATEFEE, "Blockpolicy first recorded height %u\n", firstRecordedHeight);
    }

    LogDebug(QZLog::ESTIMATEFEE,
             "Blockpolicy estimates updated by %u of %u block txs, since last block %u of %u tracked, "
             "mempool map size %u, max target %u from %s\n",
             counted, confirmed.size(), trackedTxCount, trackedTxCount + untrackedTxCount, trackedMempoolTxs.size(),
             MaxUsableTarget(), HistoricalSpan() > RecordedBlockSpan() ? "historical" : "current");
    trackedTxCount = 0;
    untrackedTxCount = 0;
}

void CBlockPolicyEstimator::FlushUnconfirmed()
{
    LOCK(m_estimator_mutex);
    const auto start{SteadyClock::now()};
    const size_t count{trackedMempoolTxs.size()};
    // The id is copied because untrackTx removes the map node that holds it. Each transaction
    // counts as a failure for the periods it has waited in full.
    while (!trackedMempoolTxs.empty())
        untrackTx(Txid{trackedMempoolTxs.begin()->first}, /*in_block=*/false);
    LogDebug(QZLog::ESTIMATEFEE, "Recorded %u unconfirmed txs from mempool in %.3fs\n", count,
             Ticks<SecondsDouble>(SteadyClock::now() - start));
}

void CBlockPolicyEstimator::Flush()
{
    // Unmined transactions must be turned into failures first, or the file would lack them. Both
    // calls take the mutex themselves, so it must not be held here.
    FlushUnconfirmed();
    FlushFeeEstimates();
}

unsigned int CBlockPolicyEstimator::RecordedBlockSpan() const
{
    if (firstRecordedHeight == 0) return 0;
    assert(nBestSeenHeight >= firstRecordedHeight);
    return nBestSeenHeight - firstRecordedHeight;
}

unsigned int CBlockPolicyEstimator::HistoricalSpan() const
{
    // The subtraction cannot wrap: Read demands that the range ends no higher than the best
    // height, and processBlock only raises that height.
    if (historicalFirst == 0 || nBestSeenHeight - historicalBest > MAX_HISTORY_AGE) return 0;
    assert(historicalBest >= historicalFirst);
    return historicalBest - historicalFirst;
}

// With 100 blocks recorded in this run and 60 from the file, the limit is 50. With no data it is
// 0, and estimateSmartFee then gives no rate.
unsigned int CBlockPolicyEstimator::MaxUsableTarget() const
{
    // Half the span, since a smart estimate also looks at twice its target.
    return std::min(Stats(FeeEstimateHorizon::LONG).GetMaxConfirmTarget(),
                    std::max(RecordedBlockSpan(), HistoricalSpan()) / 2);
}
