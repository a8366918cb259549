// How the block policy estimator turns its statistics into a fee rate.

#include "fees/block_policy_estimator.h"
#include "logging/log.h"

#include <algorithm>
#include <cassert>
#include <cmath>

using enum FeeEstimateHorizon;

namespace {

constexpr double HALF_TARGET_SUCCESS{0.6};
constexpr double FULL_TARGET_SUCCESS{0.85};
constexpr double DOUBLE_TARGET_SUCCESS{0.95};
/// The statistics cannot tell how to get into the very next block.
constexpr int LOWEST_SMART_TARGET{2};

/// The transactions a block that a range of buckets needs to be judged. The short horizon averages over fewer blocks.
constexpr double SufficientTxsPerBlock(FeeEstimateHorizon horizon)
{
    // EstimateMedianVal divides this by 1 - decay, which with the built-in decays asks about 13
    // transactions of a range on the short horizon, 21 on the medium and 145 on the long.
    return horizon == SHORT ? 0.5 : 0.1;
}

CFeeRate ToFeeRate(double median)
{
    return CFeeRate{median < 0 ? 0 : std::llround(median)};
}

} // namespace

std::string StringForFeeEstimateHorizon(FeeEstimateHorizon horizon)
{
    switch (horizon) {
    case SHORT: return "short";
    case MEDIUM: return "medium";
    case LONG: return "long";
    }
    assert(false);
}

std::string StringForFeeReason(FeeEstimateReason reason)
{
    switch (reason) {
    case FeeEstimateReason::NONE: return "None";
    case FeeEstimateReason::HALF_TARGET: return "Half Target 60% Threshold";
    case FeeEstimateReason::FULL_TARGET: return "Target 85% Threshold";
    case FeeEstimateReason::DOUBLE_TARGET: return "Double Target 95% Threshold";
    case FeeEstimateReason::CONSERVATIVE: return "Conservative Double Target longer horizon";
    }
    assert(false);
}

unsigned int CBlockPolicyEstimator::HighestTargetTracked(FeeEstimateHorizon horizon) const
{
    // Members that hold the mutex already must ask Stats directly, as this would lock it again.
    LOCK(m_estimator_mutex);
    return Stats(horizon).GetMaxConfirmTarget();
}

CBlockPolicyEstimator::Median CBlockPolicyEstimator::EstimateOnHorizon(FeeEstimateHorizon horizon, unsigned int target,
                                                                       double success_threshold) const
{
    const TxConfirmStats& stats{Stats(horizon)};
    Median median;
    // A target beyond the reach would index past the rows of the averages. The caller gets
    // NO_ESTIMATE with empty details instead.
    if (target == 0 || target > stats.GetMaxConfirmTarget()) return median;
    median.rate = stats.EstimateMedianVal(target, SufficientTxsPerBlock(horizon), success_threshold, nBestSeenHeight,
                                          &median.details);
    return median;
}

CBlockPolicyEstimator::Median
CBlockPolicyEstimator::estimateAcrossHorizons(unsigned int target, double success_threshold, bool try_shorter) const
{
    if (target == 0 || target > Stats(LONG).GetMaxConfirmTarget()) return {};

    FeeEstimateHorizon shortest{LONG};
    // The last horizon that fits wins, so with the built-in statistics a target of 10 ends at
    // short, 30 at medium and 100 at long.
    for (const FeeEstimateHorizon horizon : {MEDIUM, SHORT}) {
        if (target <= Stats(horizon).GetMaxConfirmTarget()) shortest = horizon;
    }
    Median best{EstimateOnHorizon(shortest, target, success_threshold)};
    if (!try_shorter) return best;

    for (const FeeEstimateHorizon horizon : {MEDIUM, SHORT}) {
        const unsigned int reach{Stats(horizon).GetMaxConfirmTarget()};
        // Horizons that reach the target are passed over; for 30 only the short one is asked, at
        // its own limit of 12.
        if (target <= reach) continue;
        const Median sooner{EstimateOnHorizon(horizon, reach, success_threshold)};
        // NO_ESTIMATE is below every real rate, so it must be kept from winning as the lowest and,
        // when held in best, must give way to any positive rate.
        if (sooner.rate > 0 && (best.rate == TxConfirmStats::NO_ESTIMATE || sooner.rate < best.rate)) best = sooner;
    }
    return best;
}

CBlockPolicyEstimator::Median CBlockPolicyEstimator::estimateConservativeFeeRate(unsigned int double_target) const
{
    Median highest;
    // With the built-in reaches of 12 and 48, a doubled target of 10 asks medium and long, 30 asks
    // long alone, and 100 asks neither and yields no estimate.
    if (double_target <= Stats(SHORT).GetMaxConfirmTarget()) {
        highest = EstimateOnHorizon(MEDIUM, double_target, DOUBLE_TARGET_SUCCESS);
    }
    if (double_target <= Stats(MEDIUM).GetMaxConfirmTarget()) {
        const Median long_run{EstimateOnHorizon(LONG, double_target, DOUBLE_TARGET_SUCCESS)};
        if (long_run.rate > highest.rate) highest = long_run;
    }
    return highest;
}

CFeeRate CBlockPolicyEstimator::estimateSmartFee(int target, FeeCalculation* calculation, bool conservative) const
{
    LOCK(m_estimator_mutex);
    FeeCalculation unreported;
    FeeCalculation& report{calculation ? *calculation : unreported};
    // Filled in before the first return, so that a caller without an estimate still learns these.
    report.requestedTarget = target;
    report.usedTarget = target;
    report.bestHeight = nBestSeenHeight;
    // A target past the long horizon is refused, while one within it that the data cannot support
    // yet is lowered below.
    if (target <= 0 || static_cast<unsigned int>(target) > Stats(LONG).GetMaxConfirmTarget()) return {};

    // Raising comes before lowering, so that the data have the last word. With 60 blocks of data a
    // target of 100 becomes 30; with 3 blocks every target becomes 1 and there is no estimate.
    target = std::min<int>(std::max(target, LOWEST_SMART_TARGET), MaxUsableTarget());
    report.usedTarget = target;
    if (target < LOWEST_SMART_TARGET) return {};

    // For a target of 6 this asks for 60% within 3 blocks, and the next two for 85% within 6 and
    // 95% within 12. The target is at least 2 here, so the half is at least 1.
    Median highest{estimateAcrossHorizons(target / 2, HALF_TARGET_SUCCESS, /*try_shorter=*/true)};
    report.reason = FeeEstimateReason::HALF_TARGET;
    // Only a strictly higher rate takes over, so a tie keeps the earlier reason, and a missing
    // estimate never displaces a real one.
    const auto consider{[&](FeeEstimateReason reason, const Median& median) {
        if (median.rate <= highest.rate) return;
        highest = median;
        report.reason = reason;
    }};
    consider(FeeEstimateReason::FULL_TARGET, estimateAcrossHorizons(target, FULL_TARGET_SUCCESS, /*try_shorter=*/true));
    // Twice a target above 504 lies beyond the 1008 blocks of the built-in long horizon; that
    // gives no estimate, and the other rules decide.
    consider(FeeEstimateReason::DOUBLE_TARGET,
             estimateAcrossHorizons(2 * target, DOUBLE_TARGET_SUCCESS, /*try_shorter=*/!conservative));
    if (conservative || highest.rate == TxConfirmStats::NO_ESTIMATE) {
        consider(FeeEstimateReason::CONSERVATIVE, estimateConservativeFeeRate(2 * target));
    }
    report.estimate = highest.details;
    if (highest.rate < 0) return {};

    LogDebug(QZLog::ESTIMATEFEE,
             "estimateSmartFee Selected feerate: %g Tgt: %d (requested %d) Reason: \"%s\" Decay %.5f: "
             "Estimation: %s Fail: %s",
             highest.rate, report.usedTarget, report.requestedTarget, StringForFeeReason(report.reason),
             report.estimate.decay, report.estimate.pass.ToString(), report.estimate.fail.ToString());
    return ToFeeRate(highest.rate);
}

FeeRateEstimate CBlockPolicyEstimator::EstimateFeeRate(int target, bool conservative) const
{
    FeeCalculation calculation;
    const CFeeRate rate{estimateSmartFee(target, &calculation, conservative)};
    if (rate == CFeeRate{}) {
        return util::Unexpected{FeeRateEstimationError{FeeSource::BLOCK_POLICY, calculation.usedTarget,
                                                       "Insufficient data or no feerate found"}};
    }
    return FeeRateEstimation{FeeSource::BLOCK_POLICY, rate, calculation.usedTarget};
}

CFeeRate CBlockPolicyEstimator::estimateRawFeeRate(int target, double success_threshold, FeeEstimateHorizon horizon,
                                                   EstimationResult* result) const
{
    // The sign is checked before the target turns into an unsigned number, where -1 would be huge.
    // On this return the caller's result is left untouched.
    if (target <= 0 || success_threshold > 1) return {};
    LOCK(m_estimator_mutex);
    const Median median{EstimateOnHorizon(horizon, target, success_threshold)};
    if (result) *result = median.details;
    return ToFeeRate(median.rate);
}

CFeeRate CBlockPolicyEstimator::estimateMediumFee(int target) const
{
    if (target < LOWEST_SMART_TARGET) return {};
    return estimateRawFeeRate(target, DOUBLE_TARGET_SUCCESS, MEDIUM);
}
