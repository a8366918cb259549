#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CBlockIndex;

/// Where a deployment stands. All blocks of one signalling period share a state, and it only ever moves forward.
enum class DeploymentState : uint8_t {
    DEFINED,   ///< The signalling window has not begun.
    STARTED,   ///< The blocks of this period are counted.
    LOCKED_IN, ///< A period has reached the threshold.
    ACTIVE,    ///< The rules apply.
    FAILED,    ///< The window ended without a lock-in.
};

std::string DeploymentStateName(DeploymentState state);

/// From the last block of a period, or null for the parent of the genesis block, to the state of the period after it.
/// A state depends on the ancestors of its key alone, so no reorganisation outdates an entry.
using ThresholdConditionCache = std::map<const CBlockIndex*, DeploymentState>;

/// How a period stands at one of its blocks.
struct SignallingStatistics {
    uint32_t period{0};
    uint32_t threshold{0};
    /// The blocks of the period so far, and how many of them signal.
    uint32_t elapsed{0};
    uint32_t count{0};
    /// Whether the period can still reach the threshold.
    bool possible{false};
};

/// The state machine of a rule that miners switch on by signalling. A derived class supplies its parameters.
class AbstractThresholdConditionChecker
{
public:
    virtual ~AbstractThresholdConditionChecker() = default;

    /// The state of the block after `prev`, which is null for the genesis block.
    DeploymentState GetStateFor(const CBlockIndex* prev, ThresholdConditionCache& cache) const;
    /// The height of the first block that has that state.
    int GetStateSinceHeightFor(const CBlockIndex* prev, ThresholdConditionCache& cache) const;
    /// `signalling`, if given, receives a flag for each block of the period up to `entry`, which may be null.
    SignallingStatistics GetStatisticsFor(const CBlockIndex* entry, std::vector<bool>* signalling = nullptr) const;

protected:
    virtual bool BlockSignals(const CBlockIndex* entry) const = 0;
    /// The median time past at which the window opens, or one of the special start times.
    virtual int64_t StartTime() const = 0;
    virtual int64_t Timeout() const = 0;
    virtual int MinActivationHeight() const { return 0; }
    virtual int Period() const = 0;
    virtual int Threshold() const = 0;

private:
    /// The last block of the period before that of the block after `prev`; null in the first period.
    const CBlockIndex* PreviousPeriodEnd(const CBlockIndex* prev) const;
    /// The state that follows a period which had `state` and ended with `last`.
    DeploymentState NextState(DeploymentState state, const CBlockIndex& last) const;
};
