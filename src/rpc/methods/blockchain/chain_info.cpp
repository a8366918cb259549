/*
 * Answers two queries: the overall state of the node's chain, and the consensus rules in force
 * around a given block. Each handler takes cs_main once and holds it while it fills a JSON object,
 * so all fields describe the same moment, and the small helpers that read chain data rely on that
 * hold. Separate functions declare the result fields for the help, so a field added to a handler
 * has to be declared there as well. The two functions that describe the commands are visible to
 * other code through the header, and the registration puts the same two into the table.
 */
#include "rpc/methods/blockchain/chain_info.h"

#include "consensus/deployments.h"
#include "interfaces/warnings.h"
#include "node/context.h"
#include "rpc/methods/blockchain/block_access.h"
#include "rpc/methods/blockchain/blockchain.h"
#include "rpc/methods/blockchain/help.h"
#include "rpc/methods/difficulty.h"
#include "rpc/methods/node_access.h"
#include "rpc/parsers.h"
#include "rpc/result_helpers.h"
#include "rpc/table.h"
#include "storage/prune_height.h"
#include "util/encodings.h"
#include "util/format.h"
#include "validation/block_rules.h"
#include "validation/chainstate_manager.h"

#include <array>
#include <limits>
#include <utility>

namespace {

// Describes how far the validation of the blocks below a snapshot has come. The tip is the last
// block checked so far and the base is the goal: with a base at 840000 and a tip at 500000,
// "blocks" climbs from 500000 towards "snapshotheight".
JsonValue BackgroundValidationToJSON(const ChainstateManager& chainman, const CBlockIndex& tip,
                                     const CBlockIndex& snapshot_base) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    JsonValue result{JsonValue::Object};
    result.AppendMember("snapshotheight", snapshot_base.nHeight);
    result.AppendMember("blocks", tip.nHeight);
    result.AppendMember("bestblockhash", tip.GetBlockHash().GetHex());
    result.AppendMember("mediantime", tip.GetMedianTimePast());
    result.AppendMember("chainwork", tip.nChainWork.GetHex());
    result.AppendMember("verificationprogress", chainman.GetBackgroundVerificationProgress(tip));
    return result;
}

// Appends to the object of the caller rather than building its own, so the place of the call
// decides where these members appear in the answer.
void AppendStorageInfo(const ChainstateManager& chainman, JsonValue& result) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    const node::BlockManager& blockman{chainman.m_blockman};
    result.AppendMember("size_on_disk", blockman.CalculateCurrentUsage());
    result.AppendMember("pruned", blockman.IsPruneMode());
    // Without prune mode the remaining members are left out altogether, not set to zero or false;
    // their declarations are optional for this reason.
    if (!blockman.IsPruneMode()) return;

    // GetPruneHeight gives the last pruned height and this member the first one kept, hence the
    // added one. If block 99 is the last pruned, the answer is 100. If nothing is pruned yet, -1
    // plus 1 gives 0, the genesis block.
    result.AppendMember("pruneheight", GetPruneHeight(blockman, chainman.ActiveChain()).value_or(-1) + 1);
    // PRUNE_TARGET_MANUAL is a marker that shares the type of a size. Showing it as
    // "prune_target_size" would be misleading, so the size follows only for a real target.
    const bool automatic{blockman.GetPruneTarget() != PRUNE_TARGET_MANUAL};
    result.AppendMember("automatic_pruning", automatic);
    if (automatic) result.AppendMember("prune_target_size", blockman.GetPruneTarget());
}

// Takes all values from one tip under one lock. If the lock were dropped in between, height, hash
// and work could belong to different blocks.
JsonValue GetBlockchainInfo(const RPCCall& call)
{
    const node::NodeContext& node{EnsureAnyNodeContext(call.context)};
    const ChainstateManager& chainman{EnsureNodeChainman(node)};
    const CChainParams& params{chainman.GetParams()};
    LOCK(cs_main);
    // A chain without a tip fails the check here instead of being dereferenced in the lines that
    // follow.
    const CBlockIndex& tip{*CheckNonFatal(chainman.ActiveTip())};

    JsonValue result{JsonValue::Object};
    result.AppendMember("chain", params.GetChainTypeString());
    result.AppendMember("blocks", tip.nHeight);
    // The best header is a pointer that may be null, and -1 then stands for no header. During a
    // sync this number runs ahead of "blocks", because headers arrive before their blocks.
    result.AppendMember("headers", chainman.m_best_header ? chainman.m_best_header->nHeight : -1);
    result.AppendMember("bestblockhash", tip.GetBlockHash().GetHex());
    // Padded to eight hexadecimal digits, so a leading zero is kept: 0x0300ffff is shown as
    // "0300ffff" and not as "300ffff".
    result.AppendMember("bits", strprintf("%08x", tip.nBits));
    result.AppendMember("difficulty", DifficultyFromBits(tip.nBits));
    result.AppendMember("target", GetTarget(tip, params.GetConsensus().powLimit).GetHex());
    result.AppendMember("time", tip.GetBlockTime());
    result.AppendMember("mediantime", tip.GetMedianTimePast());
    result.AppendMember("verificationprogress", chainman.GuessVerificationProgress(&tip));
    result.AppendMember("initialblockdownload", chainman.IsInitialBlockDownload());
    // The range has a value only while there are historical blocks to validate. Its first part is
    // the block reached and its second the block to reach, and the call below depends on that
    // order.
    if (const auto historical_blocks{chainman.GetHistoricalBlockRange()}) {
        result.AppendMember("backgroundvalidation",
                            BackgroundValidationToJSON(chainman, *CheckNonFatal(historical_blocks->first),
                                                       *CheckNonFatal(historical_blocks->second)));
    }
    result.AppendMember("chainwork", tip.nChainWork.GetHex());
    AppendStorageInfo(chainman, result);
    // Only a signet has a challenge script that its blocks must satisfy, so other networks omit
    // the member.
    if (params.GetChainType() == ChainType::SIGNET) {
        result.AppendMember("signet_challenge", HexStr(params.GetConsensus().signet_challenge));
    }
    // The second argument passes on whether the node was told to allow the deprecated form of this
    // field.
    result.AppendMember("warnings",
                        node::GetWarningsForRpc(*CheckNonFatal(node.warnings), IsDeprecatedRpcAllowed("warnings")));
    return result;
}

// Declares the members that GetBlockchainInfo and its helpers write. The median time is built once
// and used in both the outer list and the nested background list, so the two descriptions cannot
// drift apart.
RPCResults BlockchainInfoDoc()
{
    const RPCResult median_time{ResultType::NUM_UNIX_TIME, "mediantime",
                                "the median block time expressed in " + UNIX_EPOCH_TIME_TEXT};
    const RPCResults background{
        {ResultType::NUM, "snapshotheight",
         "the height of the snapshot block. Background validation verifies the chain from genesis up to this height"},
        {ResultType::NUM, "blocks",
         "the height of the most-work background fully-validated chain. The genesis block has height 0"},
        {ResultType::STR, "bestblockhash", "the hash of the currently best block validated in the background"},
        median_time,
        {ResultType::NUM, "verificationprogress", "estimate of background verification progress [0..1]"},
        {ResultType::STR_HEX, "chainwork", "total amount of work in background validated chain, in hexadecimal"},
    };
    return {
        {ResultType::STR, "chain", "current network name (main, test, testnet4, signet, regtest)"},
        {ResultType::NUM, "blocks",
         "the height of the most-work fully-validated chain. The genesis block has height 0"},
        {ResultType::NUM, "headers", "the current number of headers we have validated"},
        {ResultType::STR, "bestblockhash", "the hash of the currently best block"},
        {ResultType::STR_HEX, "bits", BITS_DOC},
        {ResultType::STR_HEX, "target", "the difficulty target"},
        {ResultType::NUM, "difficulty", "the current difficulty"},
        {ResultType::NUM_UNIX_TIME, "time", "the block time expressed in " + UNIX_EPOCH_TIME_TEXT},
        median_time,
        {ResultType::NUM, "verificationprogress", "estimate of verification progress [0..1]"},
        {ResultType::BOOL, "initialblockdownload",
         "(debug information) estimate of whether this node is in Initial Block Download mode"},
        {ResultType::OBJ, "backgroundvalidation", RPCResult::OPTIONAL,
         "state info regarding background validation process", background},
        {ResultType::STR_HEX, "chainwork", "total amount of work in active chain, in hexadecimal"},
        {ResultType::NUM, "size_on_disk", "the estimated size of the block and undo files on disk"},
        {ResultType::BOOL, "pruned", "if the blocks are subject to pruning"},
        {ResultType::NUM, "pruneheight", RPCResult::OPTIONAL,
         "the first block unpruned, all previous blocks were pruned (only present if pruning is enabled)"},
        {ResultType::BOOL, "automatic_pruning", RPCResult::OPTIONAL,
         "whether automatic pruning is enabled (only present if pruning is enabled)"},
        {ResultType::NUM, "prune_target_size", RPCResult::OPTIONAL,
         "the target size used by pruning (only present if automatic pruning is enabled)"},
        {ResultType::STR_HEX, "signet_challenge", RPCResult::OPTIONAL,
         "the block challenge (aka. block script), in hexadecimal (only present if the current network is a signet)"},
        WarningsDoc(),
    };
}

/// In the order in which they are listed.
constexpr std::array BURIED_DEPLOYMENTS{Consensus::DEPLOYMENT_ZQP34, Consensus::DEPLOYMENT_ZQP16,
                                        Consensus::DEPLOYMENT_ZQP66, Consensus::DEPLOYMENT_ZQP65,
                                        Consensus::DEPLOYMENT_CSV,   Consensus::DEPLOYMENT_SEGWIT};

/// The height of a deployment that the network does not have.
constexpr int UNDEFINED_HEIGHT{std::numeric_limits<int>::max()};

// The two values look at different blocks: "height" is the first block under the rule, while
// "active" speaks of the block after the entry. For a deployment at height 1000, an entry at 999
// already gives true, because its successor is block 1000, and an entry at 998 gives false.
JsonValue BuriedDeploymentToJSON(const CBlockIndex& entry, const Consensus::Params& params,
                                 Consensus::BuriedDeployment deployment)
{
    JsonValue result{JsonValue::Object};
    result.AppendMember("type", "buried");
    result.AppendMember("active", BuriedDeploymentActiveAfter(&entry, params, deployment));
    result.AppendMember("height", params.DeploymentHeight(deployment));
    return result;
}

// Reports the rules as seen from one block. The script flags are those of the block itself,
// whereas "active" in the deployments concerns its successor, so the two can differ on the last
// block before an activation.
JsonValue GetDeploymentInfo(const RPCCall& call)
{
    ChainstateManager& chainman{EnsureAnyNodeChainman(call.context)};
    const Consensus::Params& params{chainman.GetConsensus()};
    // Taken before the block is chosen, so the default tip is still the tip when the rest is
    // computed from it.
    LOCK(cs_main);
    const JsonValue& hash{call.Arg("blockhash")};
    // An omitted argument arrives as null and means the active tip. A given hash may name any
    // block in the index, also one on a side branch, since LookupBlockOrThrow is used and not the
    // variant for the active chain.
    const CBlockIndex& entry{hash.IsNull() ? *CheckNonFatal(chainman.ActiveTip())
                                           : LookupBlockOrThrow(chainman, ParseHashValue(hash, "blockhash"))};

    JsonValue flags{JsonValue::Array};
    for (std::string& name : GetScriptFlagNames(GetBlockScriptFlags(entry, chainman)))
        flags.Append(std::move(name));
    JsonValue deployments{JsonValue::Object};
    for (const Consensus::BuriedDeployment deployment : BURIED_DEPLOYMENTS) {
        // The largest int serves as a height that no chain reaches. Such a deployment is skipped,
        // since listing it would show that number as if an activation were planned.
        if (params.DeploymentHeight(deployment) == UNDEFINED_HEIGHT) continue;
        deployments.AppendMember(DeploymentName(deployment), BuriedDeploymentToJSON(entry, params, deployment));
    }

    JsonValue result{JsonValue::Object};
    result.AppendMember("hash", entry.GetBlockHash().GetHex());
    result.AppendMember("height", entry.nHeight);
    result.AppendMember("script_flags", std::move(flags));
    result.AppendMember("deployments", std::move(deployments));
    return result;
}

// Built from the inside out: the statistics go into the version bits object, and that goes into
// the deployment. The lists have to be defined in this order because each is copied into the next.
RPCResults DeploymentResultDoc()
{
    const RPCResults statistics{
        {ResultType::NUM, "period", "the length in blocks of the signalling period"},
        {ResultType::NUM, "threshold", RPCResult::OPTIONAL,
         "the number of blocks with the version bit set required to activate the feature (only for \"started\" status)"},
        {ResultType::NUM, "elapsed", "the number of blocks elapsed since the beginning of the current period"},
        {ResultType::NUM, "count", "the number of blocks with the version bit set in the current period"},
        {ResultType::BOOL, "possible", RPCResult::OPTIONAL,
         "returns false if there are not enough blocks left in this period to pass activation threshold (only for \"started\" status)"},
    };
    const RPCResults version_bits{
        {ResultType::NUM, "bit", RPCResult::OPTIONAL,
         "the bit (0-28) in the block version field used to signal this softfork (only for \"started\" and \"locked_in\" status)"},
        {ResultType::NUM_UNIX_TIME, "start_time",
         "the minimum median time past of a block at which the bit gains its meaning"},
        {ResultType::NUM_UNIX_TIME, "timeout",
         "the median time past of a block at which the deployment is considered failed if not yet locked in"},
        {ResultType::NUM, "min_activation_height", "minimum height of blocks for which the rules may be enforced"},
        {ResultType::STR, "status",
         "status of deployment at specified block (one of \"defined\", \"started\", \"locked_in\", \"active\", \"failed\")"},
        {ResultType::NUM, "since", "height of the first block to which the status applies"},
        {ResultType::STR, "status_next", "status of deployment at the next block"},
        {ResultType::OBJ, "statistics", RPCResult::OPTIONAL,
         "numeric statistics about signalling for a softfork (only for \"started\" and \"locked_in\" status)",
         statistics},
        {ResultType::STR, "signalling", RPCResult::OPTIONAL,
         "indicates blocks that signalled with a # and blocks that did not with a -"},
    };
    return {
        {ResultType::STR, "type", "one of \"buried\", \"zqp9\""},
        {ResultType::NUM, "height", RPCResult::OPTIONAL,
         "height of the first block which the rules are or will be enforced (only for \"buried\" type, or \"zqp9\" type with \"active\" status)"},
        {ResultType::BOOL, "active", "true if the rules are enforced for the mempool and the next block"},
        {ResultType::OBJ, "zqp9", RPCResult::OPTIONAL, "status of zqp9 softforks (only for \"zqp9\" type)",
         version_bits},
    };
}

} // namespace

// Stands outside the unnamed namespace because the header declares it. Inside, it would be a
// different function with internal linkage, and callers that use the header could not link to it.
RPCMethod GetBlockchainInfoMethod()
{
    return {
        .name = "getblockchaininfo",
        .description = "Returns an object containing various state info regarding blockchain processing.\n",
        .results = {{ResultType::OBJ, "", "", BlockchainInfoDoc()}},
        .examples = UsageExamples("getblockchaininfo"),
        .handler = GetBlockchainInfo,
    };
}

// Like the function above, it needs external linkage to match its declaration in the header.
RPCMethod GetDeploymentInfoMethod()
{
    // The deployments object has no fixed member names, since the deployment names serve as keys.
    // It is therefore declared as an object with any keys, and "xxxx" is a placeholder for such a
    // name.
    const RPCResults fields{
        {ResultType::STR, "hash", "requested block hash (or tip)"},
        {ResultType::NUM, "height", "requested block height (or tip)"},
        {ResultType::ARR,
         "script_flags",
         "script verify flags for the block",
         {{ResultType::STR, "flag", "a script verify flag"}}},
        {ResultType::OBJ_ANY_KEYS,
         "deployments",
         "",
         {{ResultType::OBJ, "xxxx", "name of the deployment", DeploymentResultDoc()}}},
    };
    return {
        .name = "getdeploymentinfo",
        .description =
            "Returns an object containing various state info regarding deployments of consensus changes.\n"
            "Consensus changes for which the new rules are enforced from genesis are not listed in \"deployments\".",
        .args = {{"blockhash", ArgType::STR_HEX, RPCArg::DefaultText{"hash of current chain tip"},
                  "The block hash at which to query deployment state"}},
        .results = {{ResultType::OBJ, "", "", fields}},
        .examples = UsageExamples("getdeploymentinfo"),
        .handler = GetDeploymentInfo,
    };
}

void RegisterChainInfoRpcMethods(CRPCTable& table)
{
    // Passes the functions themselves and not their results, so the table can build a description
    // when it needs one.
    table.Register(BLOCKCHAIN_RPC_CATEGORY, {GetBlockchainInfoMethod, GetDeploymentInfoMethod});
}
