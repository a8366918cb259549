#pragma once

#include "consensus/params.h"
#include "util/sync.h"
#include "validation/threshold_checker.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class CBlockIndex;
class CChainParams;

/// A version word signals only if its top three bits are 001.
inline constexpr uint32_t VERSION_BITS_TOP_MASK{0xE0000000};
inline constexpr uint32_t VERSION_BITS_TOP_BITS{0x20000000};
/// The bits below this are watched for deployments that we do not know.
inline constexpr int WATCHED_VERSION_BITS{5};

/// How a deployment stands at one block.
struct VersionBitsDeploymentInfo {
    /// The height of the first block that has the present state.
    int since{0};
    std::string status;
    /// That of the next block.
    std::string status_next;
    /// Present while the deployment is started or locked in.
    std::optional<SignallingStatistics> statistics;
    /// With the statistics: whether each block of the period so far signals.
    std::vector<bool> signalling;
    /// The height from which the rules apply, once that is no later than the next block.
    std::optional<int> height;
};

struct BlockTemplateRule {
    int bit{0};
    uint32_t mask{0};
    /// Whether a client may mine without knowing the rule.
    bool may_ignore{false};
};

/// The deployments that a block template lists, by name.
struct BlockTemplateRules {
    std::map<std::string, BlockTemplateRule> started;
    std::map<std::string, BlockTemplateRule> locked_in;
    std::map<std::string, BlockTemplateRule> active;
};

struct UnknownBitActivation {
    int bit{0};
    /// False while it is only locked in.
    bool active{false};
};

/// Answers questions about version-bits deployments, remembering the state of each period. Any thread may ask.
/// The entries asked about must outlive the cache; where `prev` is null, the question is about the genesis block.
class VersionBitsStateCache
{
public:
    bool IsActiveAfterBlock(const CBlockIndex* prev, const Consensus::Params& params, Consensus::DeploymentPos position)
        LOCKS_EXCLUDED(m_mutex);

    /// The version word that signals every deployment which is started or locked in for the block after `prev`.
    int32_t ExpectedBlockVersion(const CBlockIndex* prev, const Consensus::Params& params) LOCKS_EXCLUDED(m_mutex);

    /// The watched bits, lowest first, that are locked in or active for the block after `prev`.
    std::vector<UnknownBitActivation> UnknownBitActivations(const CBlockIndex* prev, const CChainParams& params)
        LOCKS_EXCLUDED(m_mutex);

    /// For a template that builds on `prev`.
    BlockTemplateRules GetBlockTemplateRules(const CBlockIndex& prev, const Consensus::Params& params)
        LOCKS_EXCLUDED(m_mutex);

    VersionBitsDeploymentInfo DeploymentStatus(const CBlockIndex& entry, const Consensus::Params& params,
                                               Consensus::DeploymentPos position) LOCKS_EXCLUDED(m_mutex);

    /// Forgets the states of the known deployments.
    void Clear() LOCKS_EXCLUDED(m_mutex);

    using DeploymentCaches = std::array<ThresholdConditionCache, Consensus::MAX_VERSION_BITS_DEPLOYMENTS>;

private:
    Mutex m_mutex;
    std::array<ThresholdConditionCache, WATCHED_VERSION_BITS> m_unknown_bit_caches GUARDED_BY(m_mutex);
    DeploymentCaches m_deployment_caches GUARDED_BY(m_mutex);
};
