/*
 * Answers version-bits questions by putting short-lived checkers over caches that last. One kind
 * of checker follows the deployments in the consensus parameters; the other looks for signals that
 * those deployments do not explain, and to do so it consults and fills the caches of the first.
 * One mutex therefore covers both sets of caches, and it is taken in the public methods, while the
 * helpers expect it to be held. Each cache belongs to one deployment position or one bit and must
 * not be used for another.
 */
#include "validation/version_bits.h"

#include "consensus/block_index.h"
#include "consensus/chain_params.h"
#include "consensus/deployments.h"

namespace {

using DeploymentCaches = VersionBitsStateCache::DeploymentCaches;

constexpr int MAIN_WARNING_PERIOD{2016};
// This is 90% of 2016, rounded up from 1814.4. Test chains replace both values in the constructor
// of WarningBitsConditionChecker.
constexpr int MAIN_WARNING_THRESHOLD{1815};

uint32_t MaskOf(int bit)
{
    // The shift is unsigned and its distance stays below 32, which keeps it defined for whatever
    // bit number is configured.
    return uint32_t{1} << (static_cast<uint32_t>(bit) % 32);
}

bool SignalsBit(const CBlockIndex& entry, int bit)
{
    const auto version{static_cast<uint32_t>(entry.nVersion)};
    // 0x20000002 signals bit 1. 0x60000002 has the same bit set but starts with 011, so it signals
    // nothing.
    return (version & VERSION_BITS_TOP_MASK) == VERSION_BITS_TOP_BITS && (version & MaskOf(bit)) != 0;
}

bool IsInProgress(DeploymentState state)
{
    // A locked-in deployment is still signalled although its outcome is settled; once it is
    // active, its bit is dropped from the expected version.
    return state == DeploymentState::STARTED || state == DeploymentState::LOCKED_IN;
}

/// Follows a deployment of the consensus parameters.
class VersionBitsConditionChecker final : public AbstractThresholdConditionChecker
{
public:
    VersionBitsConditionChecker(const Consensus::Params& params, size_t position)
        : m_deployment{params.versionBitsDeployments[position]}
    {}

    int Bit() const { return m_deployment.bit; }

private:
    bool BlockSignals(const CBlockIndex* entry) const override { return SignalsBit(*entry, Bit()); }
    int64_t StartTime() const override { return m_deployment.nStartTime; }
    int64_t Timeout() const override { return m_deployment.nTimeout; }
    int MinActivationHeight() const override { return m_deployment.min_activation_height; }
    int Period() const override { return static_cast<int>(m_deployment.period); }
    int Threshold() const override { return static_cast<int>(m_deployment.threshold); }

    // Held by reference, so the parameters must outlive the checker.
    const Consensus::VersionBitsDeployment& m_deployment;
};

uint32_t ExpectedVersion(const CBlockIndex* prev, const Consensus::Params& params, DeploymentCaches& caches)
{
    // With no deployment in progress the word stays 0x20000000; one in progress on bit 2 makes it
    // 0x20000004.
    uint32_t version{VERSION_BITS_TOP_BITS};
    for (size_t position{0}; position < caches.size(); ++position) {
        const VersionBitsConditionChecker checker{params, position};
        // The cache and the checker must share the same position, or the states of one deployment
        // would be taken for those of another.
        if (IsInProgress(checker.GetStateFor(prev, caches[position]))) version |= MaskOf(checker.Bit());
    }
    return version;
}

/// Follows the signals on one bit that no known deployment accounts for.
class WarningBitsConditionChecker final : public AbstractThresholdConditionChecker
{
public:
    WarningBitsConditionChecker(const CChainParams& params, DeploymentCaches& caches, int bit)
        : m_consensus{params.GetConsensus()}, m_caches{caches}, m_bit{bit}
    {
        if (params.IsTestChain()) {
            m_period = static_cast<int>(m_consensus.RetargetInterval());
            // Three quarters instead of 90%: an interval of 2016 gives a threshold of 1512.
            m_threshold = m_period * 3 / 4;
        }
    }

private:
    bool BlockSignals(const CBlockIndex* entry) const override
    {
        // Judged by what was expected of this very block, hence its parent. A bit counts as
        // unexplained again once its known deployment is no longer in progress. The expected
        // version comes last because it is the costly part, needed only for blocks that set the
        // bit.
        return entry->nHeight >= m_consensus.nMinVersionBitsWarningHeight && SignalsBit(*entry, m_bit) &&
               (ExpectedVersion(entry->pprev, m_consensus, m_caches) & MaskOf(m_bit)) == 0;
    }
    // The window is open from the start, so the first period is DEFINED and counting begins with
    // the second. It also means that no period ends ahead of the window, and the first query on an
    // empty cache goes back to the start of the chain.
    int64_t StartTime() const override { return 0; }
    int64_t Timeout() const override { return Consensus::VersionBitsDeployment::NO_TIMEOUT; }
    int Period() const override { return m_period; }
    int Threshold() const override { return m_threshold; }

    const Consensus::Params& m_consensus;
    DeploymentCaches& m_caches;
    int m_bit;
    int m_period{MAIN_WARNING_PERIOD};
    int m_threshold{MAIN_WARNING_THRESHOLD};
};

} // namespace

bool VersionBitsStateCache::IsActiveAfterBlock(const CBlockIndex* prev, const Consensus::Params& params,
                                               Consensus::DeploymentPos position)
{
    // Even a plain question needs the lock, since GetStateFor adds entries to the cache.
    LOCK(m_mutex);
    const VersionBitsConditionChecker checker{params, position};
    return checker.GetStateFor(prev, m_deployment_caches[position]) == DeploymentState::ACTIVE;
}

int32_t VersionBitsStateCache::ExpectedBlockVersion(const CBlockIndex* prev, const Consensus::Params& params)
{
    LOCK(m_mutex);
    return static_cast<int32_t>(ExpectedVersion(prev, params, m_deployment_caches));
}

std::vector<UnknownBitActivation> VersionBitsStateCache::UnknownBitActivations(const CBlockIndex* prev,
                                                                               const CChainParams& params)
{
    LOCK(m_mutex);
    std::vector<UnknownBitActivation> activations;
    for (int bit{0}; bit < WATCHED_VERSION_BITS; ++bit) {
        // The checker gets the caches of the known deployments to find the expected versions,
        // while its own states go into the cache of its bit.
        const WarningBitsConditionChecker checker{params, m_deployment_caches, bit};
        const DeploymentState state{checker.GetStateFor(prev, m_unknown_bit_caches[bit])};
        if (state == DeploymentState::LOCKED_IN || state == DeploymentState::ACTIVE) {
            activations.push_back({.bit = bit, .active = state == DeploymentState::ACTIVE});
        }
    }
    return activations;
}

BlockTemplateRules VersionBitsStateCache::GetBlockTemplateRules(const CBlockIndex& prev,
                                                                const Consensus::Params& params)
{
    LOCK(m_mutex);
    BlockTemplateRules rules;
    for (size_t position{0}; position < m_deployment_caches.size(); ++position) {
        const VersionBitsConditionChecker checker{params, position};
        // The table is indexed by deployment position, so its order must match that of the
        // consensus parameters.
        const auto& [name, may_ignore]{VersionBitsDeploymentTable[position]};
        const BlockTemplateRule rule{.bit = checker.Bit(), .mask = MaskOf(checker.Bit()), .may_ignore = may_ignore};
        switch (checker.GetStateFor(&prev, m_deployment_caches[position])) {
        case DeploymentState::STARTED: rules.started.emplace(name, rule); break;
        case DeploymentState::LOCKED_IN: rules.locked_in.emplace(name, rule); break;
        case DeploymentState::ACTIVE: rules.active.emplace(name, rule); break;
        // Neither state asks anything of a miner, so these deployments are left out of the
        // template.
        case DeploymentState::DEFINED:
        case DeploymentState::FAILED: break;
        }
    }
    return rules;
}

VersionBitsDeploymentInfo VersionBitsStateCache::DeploymentStatus(const CBlockIndex& entry,
                                                                  const Consensus::Params& params,
                                                                  Consensus::DeploymentPos position)
{
    LOCK(m_mutex);
    const VersionBitsConditionChecker checker{params, position};
    ThresholdConditionCache& cache{m_deployment_caches[position]};
    const DeploymentState state{checker.GetStateFor(entry.pprev, cache)};
    // This can differ from the state above only if `entry` is the last block of its period.
    const DeploymentState next_state{checker.GetStateFor(&entry, cache)};

    VersionBitsDeploymentInfo info;
    info.since = checker.GetStateSinceHeightFor(entry.pprev, cache);
    info.status = DeploymentStateName(state);
    info.status_next = DeploymentStateName(next_state);
    if (IsInProgress(state)) info.statistics = checker.GetStatisticsFor(&entry, &info.signalling);
    if (state == DeploymentState::LOCKED_IN) {
        // Once locked in, there is no threshold left to reach, yet the counts are still reported.
        // The statistics are present here, because LOCKED_IN counts as in progress.
        info.statistics->threshold = 0;
        info.statistics->possible = false;
    }
    if (state == DeploymentState::ACTIVE) {
        info.height = info.since;
    } else if (next_state == DeploymentState::ACTIVE) {
        // Here `entry` closes the last locked-in period. At 6047, for example, the rules apply
        // from 6048.
        info.height = entry.nHeight + 1;
    }
    return info;
}

void VersionBitsStateCache::Clear()
{
    LOCK(m_mutex);
    // Losing the entries costs only time, as GetStateFor works the states out again when next
    // asked.
    for (ThresholdConditionCache& cache : m_deployment_caches)
        cache.clear();
}
