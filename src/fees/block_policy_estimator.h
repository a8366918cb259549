#pragma once

#include "fees/confirm_stats.h"
#include "fees/estimate.h"
#include "kernel/mempool_events.h"
#include "policy/fee_rate.h"
#include "primitives/txid.h"
#include "util/fs.h"
#include "util/sync.h"

#include <array>
#include <map>
#include <string>
#include <vector>

class AutoFile;

/// How far back a set of statistics looks, and how far ahead it can answer.
enum class FeeEstimateHorizon : unsigned int { SHORT, MEDIUM, LONG };

inline constexpr std::array ALL_FEE_ESTIMATE_HORIZONS{FeeEstimateHorizon::SHORT, FeeEstimateHorizon::MEDIUM,
                                                      FeeEstimateHorizon::LONG};

std::string StringForFeeEstimateHorizon(FeeEstimateHorizon horizon);

/// The rule that set a smart estimate.
enum class FeeEstimateReason { NONE, HALF_TARGET, FULL_TARGET, DOUBLE_TARGET, CONSERVATIVE };

std::string StringForFeeReason(FeeEstimateReason reason);

/// The reasoning behind a smart estimate.
struct FeeCalculation {
    EstimationResult estimate;
    FeeEstimateReason reason{FeeEstimateReason::NONE};
    int requestedTarget{0};
    int usedTarget{0};
    unsigned int bestHeight{0};
};

/// Estimates fee rates from how long the transactions of our mempool took to be mined.
///
/// It watches only transactions whose own rate decides their fate: those that arrive alone, with confirmed inputs,
/// while the node is in sync. Any thread may call any member.
class CBlockPolicyEstimator
{
public:
    /// The upper end of the last bucket.
    static constexpr double INFINITE_FEE_RATE{1e99};

    /// Starts from the file at `estimates_path`, unless that is missing, damaged or (without `accept_stale`) stale.
    CBlockPolicyEstimator(fs::path estimates_path, bool accept_stale);
    virtual ~CBlockPolicyEstimator() = default;

    void processTransaction(const NewMempoolTransactionInfo& info) LOCKS_EXCLUDED(m_estimator_mutex);
    /// Ignores a block that is no higher than one seen before.
    void processBlock(const std::vector<RemovedMempoolTransactionInfo>& confirmed, unsigned int height)
        LOCKS_EXCLUDED(m_estimator_mutex);
    /// Notes that a transaction has left the mempool unmined, and returns whether it was being watched.
    bool forgetTx(const Txid& txid) LOCKS_EXCLUDED(m_estimator_mutex);
    /// Does so for all that are being watched.
    void FlushUnconfirmed() LOCKS_EXCLUDED(m_estimator_mutex);

    /// The highest of the rates that succeeded 60% of the time in half the target, 85% in the target and 95% in twice
    /// the target. `conservative` also holds the last against a longer history. The target is raised to 2 and lowered
    /// to what the data can support. Zero if there is no estimate; `calculation` may be null.
    virtual CFeeRate estimateSmartFee(int target, FeeCalculation* calculation, bool conservative) const
        LOCKS_EXCLUDED(m_estimator_mutex);
    /// The same, with an error in place of zero.
    FeeRateEstimate EstimateFeeRate(int target, bool conservative) const LOCKS_EXCLUDED(m_estimator_mutex);
    /// The rate at which `success_threshold` of one horizon's transactions confirmed within `target`, or zero.
    CFeeRate estimateRawFeeRate(int target, double success_threshold, FeeEstimateHorizon horizon,
                                EstimationResult* result = nullptr) const LOCKS_EXCLUDED(m_estimator_mutex);
    /// That of the medium horizon at 95%, for a target above 1.
    CFeeRate estimateMediumFee(int target) const LOCKS_EXCLUDED(m_estimator_mutex);

    virtual unsigned int HighestTargetTracked(FeeEstimateHorizon horizon) const LOCKS_EXCLUDED(m_estimator_mutex);
    unsigned int MaxConfirmTarget() const { return HighestTargetTracked(FeeEstimateHorizon::LONG); }

    /// These two log a failure and return false. A failed `Read` changes nothing.
    [[nodiscard]] bool Write(AutoFile& file) const LOCKS_EXCLUDED(m_estimator_mutex);
    [[nodiscard]] bool Read(AutoFile& file) LOCKS_EXCLUDED(m_estimator_mutex);
    /// Writes the estimates file. A failure is only logged.
    void FlushFeeEstimates() const LOCKS_EXCLUDED(m_estimator_mutex);
    /// For shutdown: `FlushUnconfirmed`, and then that.
    void Flush() LOCKS_EXCLUDED(m_estimator_mutex);

private:
    struct TrackedTxInfo {
        unsigned int entryHeight;
        unsigned int bucketIndex;
    };
    /// A fee rate, or `TxConfirmStats::NO_ESTIMATE`, and how it came about.
    struct Median {
        double rate{TxConfirmStats::NO_ESTIMATE};
        EstimationResult details;
    };

    void LoadFile(bool accept_stale) LOCKS_EXCLUDED(m_estimator_mutex);

    bool untrackTx(const Txid& txid, bool in_block) EXCLUSIVE_LOCKS_REQUIRED(m_estimator_mutex);
    bool processBlockTx(unsigned int height, const RemovedMempoolTransactionInfo& info)
        EXCLUSIVE_LOCKS_REQUIRED(m_estimator_mutex);

    /// The number of blocks behind the data of this run, and behind those of the file while they still count.
    unsigned int RecordedBlockSpan() const EXCLUSIVE_LOCKS_REQUIRED(m_estimator_mutex);
    unsigned int HistoricalSpan() const EXCLUSIVE_LOCKS_REQUIRED(m_estimator_mutex);
    unsigned int MaxUsableTarget() const EXCLUSIVE_LOCKS_REQUIRED(m_estimator_mutex);

    const TxConfirmStats& Stats(FeeEstimateHorizon horizon) const EXCLUSIVE_LOCKS_REQUIRED(m_estimator_mutex)
    {
        return m_stats.at(static_cast<size_t>(horizon));
    }
    /// No estimate for a target that the horizon does not track.
    Median EstimateOnHorizon(FeeEstimateHorizon horizon, unsigned int target, double success_threshold) const
        EXCLUSIVE_LOCKS_REQUIRED(m_estimator_mutex);
    /// Asks the shortest horizon that reaches `target`. With `try_shorter`, a lower rate for the highest target of a
    /// still shorter one wins, so that waiting longer never costs more.
    Median estimateAcrossHorizons(unsigned int target, double success_threshold, bool try_shorter) const
        EXCLUSIVE_LOCKS_REQUIRED(m_estimator_mutex);
    /// The highest rate among the horizons that are longer than `double_target` needs.
    Median estimateConservativeFeeRate(unsigned int double_target) const EXCLUSIVE_LOCKS_REQUIRED(m_estimator_mutex);

    const fs::path m_estimates_path;
    mutable Mutex m_estimator_mutex;

    unsigned int nBestSeenHeight GUARDED_BY(m_estimator_mutex){0};
    /// The first block of this run that confirmed a watched transaction; 0 until then.
    unsigned int firstRecordedHeight GUARDED_BY(m_estimator_mutex){0};
    /// The blocks behind the data that came from the file.
    unsigned int historicalFirst GUARDED_BY(m_estimator_mutex){0};
    unsigned int historicalBest GUARDED_BY(m_estimator_mutex){0};

    std::map<Txid, TrackedTxInfo> trackedMempoolTxs GUARDED_BY(m_estimator_mutex);
    /// By horizon. All have the same buckets.
    std::array<TxConfirmStats, ALL_FEE_ESTIMATE_HORIZONS.size()> m_stats GUARDED_BY(m_estimator_mutex);
    /// The arrivals since the last block, for the log.
    unsigned int trackedTxCount GUARDED_BY(m_estimator_mutex){0};
    unsigned int untrackedTxCount GUARDED_BY(m_estimator_mutex){0};
};
