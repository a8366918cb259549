#pragma once

#include "util/amount.h"
#include "util/uint256.h"

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

namespace Consensus {

/// Rules that hold from a fixed height on. The values lie below every `DeploymentPos`, so the two cannot be confused.
enum BuriedDeployment : int16_t {
    DEPLOYMENT_ZQP34 = std::numeric_limits<int16_t>::min(), ///< The coinbase states the height.
    DEPLOYMENT_ZQP16,                                       ///< Pay to script hash.
    DEPLOYMENT_ZQP65,                                       ///< `OP_CHECKLOCKTIMEVERIFY`.
    DEPLOYMENT_ZQP66,                                       ///< Strict DER signatures.
    DEPLOYMENT_CSV,                                         ///< Relative lock times.
    DEPLOYMENT_SEGWIT,
};

/// Rules that miners switch on by signalling in the block version.
enum DeploymentPos : uint16_t {
    DEPLOYMENT_TESTDUMMY,
    DEPLOYMENT_TAPROOT,
    MAX_VERSION_BITS_DEPLOYMENTS,
};

constexpr bool ValidDeployment(BuriedDeployment dep)
{
    return dep <= DEPLOYMENT_SEGWIT;
}

constexpr bool ValidDeployment(DeploymentPos dep)
{
    return dep < MAX_VERSION_BITS_DEPLOYMENTS;
}

struct VersionBitsDeployment {
    // Special start times.
    static constexpr int64_t ALWAYS_ACTIVE{-1};
    static constexpr int64_t NEVER_ACTIVE{-2};
    static constexpr int64_t NO_TIMEOUT{std::numeric_limits<int64_t>::max()};

    int bit{28};
    /// The median time past from which signals count.
    int64_t nStartTime{NEVER_ACTIVE};
    /// The median time past at which an attempt that has not locked in fails.
    int64_t nTimeout{NEVER_ACTIVE};
    int min_activation_height{0};
    uint32_t period{2016};
    /// How many blocks of one period must signal.
    uint32_t threshold{1916};
};

/// The consensus rules of one network. Times are in seconds.
struct Params {
    uint256 hashGenesisBlock;
    int nHalvingInterval{0};
    /// Blocks whose scripts are verified with these flags instead of the usual ones.
    std::map<uint256, uint32_t> scriptFlagExceptions;

    int nZQP16Height{0};
    int nZQP34Height{0};
    uint256 hashZQP34Block;
    int nZQP65Height{0};
    int nZQP66Height{0};
    int nCSVHeight{0};
    int nSegwitHeight{0};
    /// Unknown signals below this height raise no warning.
    int nMinVersionBitsWarningHeight{0};
    std::array<VersionBitsDeployment, MAX_VERSION_BITS_DEPLOYMENTS> versionBitsDeployments;

    /// The easiest target allowed.
    uint256 powLimit;
    /// A block that comes more than two spacings after its predecessor may have the easiest target.
    bool fMinDifficultyBlocks{false};
    /// Retarget from the first block of the period, and limit how far that block's time may go back.
    bool fEnforceZQP94{false};
    bool fNoRetargeting{false};
    /// Every block's target follows from how far the chain is off schedule. This overrides the three flags above.
    bool fASERT{false};
    /// Falling this far behind schedule doubles the target.
    int64_t nASERTHalfLifeSeconds{0};
    /// The target when on schedule; 0 takes the anchor block's own.
    uint32_t nASERTAnchorBits{0};

    CAmount nInitialSubsidy{50 * COIN};
    /// The coinbase at this height must pay `nPremineAmount`, unless that is 0, to `premineScript`.
    int nPremineHeight{0};
    CAmount nPremineAmount{0};
    std::vector<uint8_t> premineScript;

    int64_t nPowTargetSpacing{0};
    int64_t nPowTargetTimespan{0};
    /// A chain with less work is not trusted during sync.
    uint256 nMinimumChainWork;
    /// By default, the scripts of this block's ancestors are not checked.
    uint256 hashAssumeValid;

    /// Blocks must carry a solution of `signet_challenge`.
    bool fSignetBlocks{false};
    std::vector<uint8_t> signet_challenge;

    int32_t nMergedMiningChainId{0};
    /// The merged-mining commands refuse to work on a shorter chain.
    int nMergedMiningRpcHeight{0};
    /// Our blocks, except legacy ones, must have our chain ID, and their parent blocks must not.
    bool fStrictMergedMiningChainId{false};
    /// Legacy blocks are invalid from this height on; a negative value never refuses them.
    int nMergedMiningStartHeight{0};

    int64_t RetargetInterval() const { return nPowTargetTimespan / nPowTargetSpacing; }
    /// The height of the first block to which `dep` applies.
    int DeploymentHeight(BuriedDeployment dep) const;
};

} // namespace Consensus
