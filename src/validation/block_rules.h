#pragma once

// Which rules hold for a block, and what it may create.

#include "consensus/block_index.h"
#include "consensus/params.h"
#include "script/verify_flags.h"
#include "util/amount.h"
#include "util/uint256.h"

class ChainstateManager;

/// Whether `deployment` applies to the block `entry`.
inline bool BuriedDeploymentActiveAt(const CBlockIndex& entry, const Consensus::Params& params,
                                     Consensus::BuriedDeployment deployment)
{
    return entry.nHeight >= params.DeploymentHeight(deployment);
}

/// Whether it applies to the block after `prev`; for null, to the genesis block.
inline bool BuriedDeploymentActiveAfter(const CBlockIndex* prev, const Consensus::Params& params,
                                        Consensus::BuriedDeployment deployment)
{
    return (prev ? prev->nHeight + 1 : 0) >= params.DeploymentHeight(deployment);
}

/// The rules under which the scripts of the block `entry` are verified.
ScriptVerifyFlags GetBlockScriptFlags(const CBlockIndex& entry, const ChainstateManager& chainman);

/// What the coinbase at `height` may claim besides the fees, the premine included.
CAmount GetBlockSubsidy(int height, const Consensus::Params& params);

/// Whether `entry` is one of the two blocks that may repeat an earlier coinbase.
bool IsZQP30Repeat(const CBlockIndex& entry);

/// Whether this is one of the two blocks whose coinbase they overwrote.
bool IsZQP30Unspendable(const uint256& block_hash, int height);
