/*
 * Works out the state of a deployment one signalling period at a time, from parameters that a
 * derived class supplies. A query is reduced to the last block of the preceding period, which is
 * the cache key; the search goes back from there to a known state and then replays the transitions
 * forward, storing each. Counting signals drives the step out of the started state and also serves
 * callers that want the figures. Because the key holds only a block, a cache must be used with one
 * set of parameters.
 */
#include "validation/threshold_checker.h"

#include "consensus/block_index.h"
#include "consensus/params.h"
#include "util/check.h"

using Consensus::VersionBitsDeployment;

std::string DeploymentStateName(DeploymentState state)
{
    switch (state) {
    case DeploymentState::DEFINED: return "defined";
    case DeploymentState::STARTED: return "started";
    case DeploymentState::LOCKED_IN: return "locked_in";
    case DeploymentState::ACTIVE: return "active";
    case DeploymentState::FAILED: return "failed";
    }
    // Reached only by a value outside the enumeration; leaving out a default case lets the
    // compiler point out an enumerator that has no name here.
    return "invalid";
}

const CBlockIndex* AbstractThresholdConditionChecker::PreviousPeriodEnd(const CBlockIndex* prev) const
{
    // With a period of 2016, a `prev` at 4031 ends its period and is returned itself, while one at
    // 4035 gives 4035 - 4036 % 2016 = 4031. In the first period the height comes out as -1, which
    // has no ancestor.
    return prev ? prev->GetAncestor(prev->nHeight - (prev->nHeight + 1) % Period()) : nullptr;
}

DeploymentState AbstractThresholdConditionChecker::NextState(DeploymentState state, const CBlockIndex& last) const
{
    switch (state) {
    case DeploymentState::DEFINED: return last.GetMedianTimePast() >= StartTime() ? DeploymentState::STARTED : state;
    case DeploymentState::STARTED:
        // The count comes before the timeout, so a period that reaches the threshold locks in even
        // if it ends after the timeout.
        if (static_cast<int>(GetStatisticsFor(&last).count) >= Threshold()) return DeploymentState::LOCKED_IN;
        return last.GetMedianTimePast() >= Timeout() ? DeploymentState::FAILED : state;
    // The height tested is that of the first block of the next period. With a period of 2016 and a
    // minimum of 5000, the period from 4032 stays locked in and the one from 6048 is active.
    case DeploymentState::LOCKED_IN: return last.nHeight + 1 >= MinActivationHeight() ? DeploymentState::ACTIVE : state;
    case DeploymentState::ACTIVE:
    case DeploymentState::FAILED: break;
    }
    return state;
}

DeploymentState AbstractThresholdConditionChecker::GetStateFor(const CBlockIndex* prev,
                                                               ThresholdConditionCache& cache) const
{
    const int64_t start_time{StartTime()};
    if (start_time == VersionBitsDeployment::ALWAYS_ACTIVE) return DeploymentState::ACTIVE;
    if (start_time == VersionBitsDeployment::NEVER_ACTIVE) return DeploymentState::FAILED;

    std::vector<const CBlockIndex*> unknown;
    const CBlockIndex* key{PreviousPeriodEnd(prev)};
    while (!cache.contains(key)) {
        // The median time never falls, so nothing has happened before a period that ends ahead of the window.
        if (!key || key->GetMedianTimePast() < start_time) {
            // Storing the starting point as well guarantees that the lookup after the loop finds
            // its key.
            cache.emplace(key, DeploymentState::DEFINED);
            break;
        }
        unknown.push_back(key);
        key = key->GetAncestor(key->nHeight - Period());
    }

    DeploymentState state{cache.at(key)};
    // The newest period was pushed first, so taking from the back replays them oldest first, each
    // step building on the state before it.
    for (; !unknown.empty(); unknown.pop_back()) {
        state = NextState(state, *unknown.back());
        cache.emplace(unknown.back(), state);
    }
    return state;
}

int AbstractThresholdConditionChecker::GetStateSinceHeightFor(const CBlockIndex* prev,
                                                              ThresholdConditionCache& cache) const
{
    const int64_t start_time{StartTime()};
    if (start_time == VersionBitsDeployment::ALWAYS_ACTIVE || start_time == VersionBitsDeployment::NEVER_ACTIVE) {
        return 0;
    }
    const DeploymentState state{GetStateFor(prev, cache)};
    if (state == DeploymentState::DEFINED) return 0;

    // A null key always yields DEFINED, which has returned above, so there is a period end here.
    const CBlockIndex* key{Assert(PreviousPeriodEnd(prev))};
    while (const CBlockIndex * earlier{key->GetAncestor(key->nHeight - Period())}) {
        // States never recur, so the first different one marks the boundary. If the state follows
        // 6047 and 4031 but not 2015, the answer is 4032.
        if (GetStateFor(earlier, cache) != state) break;
        key = earlier;
    }
    return key->nHeight + 1;
}

SignallingStatistics AbstractThresholdConditionChecker::GetStatisticsFor(const CBlockIndex* entry,
                                                                         std::vector<bool>* signalling) const
{
    SignallingStatistics stats{.period = static_cast<uint32_t>(Period()),
                               .threshold = static_cast<uint32_t>(Threshold())};
    if (!entry) return stats;

    stats.elapsed = 1 + static_cast<uint32_t>(entry->nHeight) % stats.period;
    if (signalling) signalling->assign(stats.elapsed, false);
    // Counting down while following the parents puts the oldest block of the period at index 0 of
    // the flags.
    for (uint32_t position{stats.elapsed}; position-- > 0; entry = entry->pprev) {
        if (!BlockSignals(entry)) continue;
        ++stats.count;
        if (signalling) signalling->at(position) = true;
    }
    // Compares the misses so far with the misses allowed. For 1815 of 2016, 201 misses still leave
    // a chance and 202 do not. The subtraction is unsigned, so the threshold must not exceed the
    // period.
    stats.possible = stats.period - stats.threshold >= stats.elapsed - stats.count;
    return stats;
}
