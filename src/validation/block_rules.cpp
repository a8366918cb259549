/*
 * Decides from a block's height, hash and parent which script checks apply to it, how much its
 * coinbase may claim besides the fees, and whether it is listed in one of two fixed tables about
 * repeated coinbases. Script flags start from a default or a per-hash exception, and deployments
 * then only add to them. Nothing here keeps state of its own: the tables are constant, and
 * activation by version bits is asked of the chain state manager's cache.
 */
#include "validation/block_rules.h"

#include "util/check.h"
#include "validation/chainstate_manager.h"
#include "validation/version_bits.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>

namespace {

/// From here on the shift would be wider than an amount.
constexpr int MAX_HALVINGS{64};

// Holds at every height, for any block whose hash has no entry in `scriptFlagExceptions`.
constexpr ScriptVerifyFlags DEFAULT_BLOCK_FLAGS{SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_TAPROOT};

// P2SH and WITNESS are in the default too, so adding them here can change only the flags of a
// block with an exception.
constexpr std::array<std::pair<Consensus::BuriedDeployment, ScriptVerifyFlags>, 5> BURIED_FLAGS{{
    {Consensus::DEPLOYMENT_ZQP16, SCRIPT_VERIFY_P2SH},
    {Consensus::DEPLOYMENT_ZQP66, SCRIPT_VERIFY_DERSIG},
    {Consensus::DEPLOYMENT_ZQP65, SCRIPT_VERIFY_CHECKLOCKTIMEVERIFY},
    {Consensus::DEPLOYMENT_CSV, SCRIPT_VERIFY_CHECKSEQUENCEVERIFY},
    {Consensus::DEPLOYMENT_SEGWIT, SCRIPT_VERIFY_NULLDUMMY | SCRIPT_VERIFY_WITNESS},
}};

struct NamedBlock {
    int height;
    std::string_view hash;
};

constexpr std::array<NamedBlock, 2> REPEATED_COINBASES{{
    {91842, "00000000000a4d0a398161ffc163c503763b1f4360639393e0e4c8e300e0caec"},
    {91880, "00000000000743f190a18c5577a3c2d2a1f610ae9601ac046a38084ccb7cd721"},
}};

constexpr std::array<NamedBlock, 2> OVERWRITTEN_COINBASES{{
    {91722, "00000000000271a2dc26e7667f8419f2e15416dc6955e5a6c6cdf3f2574dd08e"},
    {91812, "00000000000af0aed4792b1acee3d966af36cf5def14935db8de83d6f9306f2f"},
}};

bool IsListed(std::span<const NamedBlock> blocks, const uint256& hash, int height)
{
    // The height is compared first, so the hash is turned into hex text only where the height
    // matches.
    return std::ranges::any_of(
        blocks, [&](const NamedBlock& block) { return block.height == height && block.hash == hash.GetHex(); });
}

} // namespace

ScriptVerifyFlags GetBlockScriptFlags(const CBlockIndex& entry, const ChainstateManager& chainman)
{
    const Consensus::Params& params{chainman.GetConsensus()};
    const auto exception{params.scriptFlagExceptions.find(entry.GetBlockHash())};
    // An exception replaces the default instead of adding to it, so it can leave out a default
    // check.
    ScriptVerifyFlags flags{exception == params.scriptFlagExceptions.end() ? DEFAULT_BLOCK_FLAGS : exception->second};

    for (const auto& [deployment, added] : BURIED_FLAGS) {
        if (BuriedDeploymentActiveAt(entry, params, deployment)) flags |= added;
    }
    if (chainman.GetVersionBitsCache().IsActiveAfterBlock(entry.pprev, params, Consensus::DEPLOYMENT_TAPROOT)) {
        flags |= SCRIPT_VERIFY_TAPROOT;
    }
    return flags;
}

CAmount GetBlockSubsidy(int height, const Consensus::Params& params)
{
    // Whole division: with an interval of 210000, height 419999 gives 1 and height 420000 gives 2,
    // a quarter of the initial subsidy.
    const int halvings{height / params.nHalvingInterval};
    if (halvings >= MAX_HALVINGS) return 0;
    // The premine is added whole, not halved, and at its one height only.
    const bool with_premine{params.nPremineAmount > 0 && height == params.nPremineHeight};
    return (params.nInitialSubsidy >> halvings) + (with_premine ? params.nPremineAmount : 0);
}

bool IsZQP30Repeat(const CBlockIndex& entry)
{
    return IsListed(REPEATED_COINBASES, entry.GetBlockHash(), entry.nHeight);
}

bool IsZQP30Unspendable(const uint256& block_hash, int height)
{
    return IsListed(OVERWRITTEN_COINBASES, block_hash, height);
}
