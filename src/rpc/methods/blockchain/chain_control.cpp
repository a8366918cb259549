// The commands that act on the chain: they steer it, prune it, verify it and fill its gaps.

#include "consensus/limits.h"
#include "logging/log.h"
#include "node/context.h"
#include "peer/peer_manager.h"
#include "rpc/methods/blockchain/block_access.h"
#include "rpc/methods/blockchain/blockchain.h"
#include "rpc/methods/blockchain/help.h"
#include "rpc/methods/blockchain/utxo_access.h"
#include "rpc/methods/node_access.h"
#include "rpc/parsers.h"
#include "rpc/table.h"
#include "storage/prune_height.h"
#include "util/format.h"
#include "validation/chainstate_manager.h"
#include "validation/signals.h"
#include "validation/verify_db.h"

#include <utility>

namespace {

// Parses the hash before the lookup, so a malformed argument and an unknown block fail at separate
// steps. The entry comes back mutable so that it can be handed on as a non-const pointer to the
// chainstate calls. The handlers call this without holding cs_main.
CBlockIndex& BlockOfCall(const RPCCall& call, ChainstateManager& chainman)
{
    return LookupBlockOrThrow(chainman, ParseHashValue(call.Arg("blockhash"), "blockhash"));
}

// Turns a failed validation state into an RPC error. A handler has to call it after its last step
// that writes to the state, or a failed operation would look like a success to the client. All
// failures share the database error code, so the text alone tells them apart.
void ThrowIfFailed(const BlockValidationState& state)
{
    if (!state.IsValid()) throw JSONRPCErrorObject(RPC_DATABASE_ERROR, state.ToString());
}

/// Declares a command that takes a block hash and returns nothing.
RPCMethod BlockMarkingMethod(const std::string& name, const std::string& description, std::string_view hash_doc,
                             const RPCMethodImpl& handler)
{
    // The commands built here differ in name, texts and handler alone. The declared JSON null fits
    // handlers that end in an empty JsonValue; a handler that returned data would contradict it.
    return {
        .name = name,
        .description = description,
        .args = {{"blockhash", ArgType::STR_HEX, RPCArg::REQUIRED, hash_doc}},
        .results = {{ResultType::JSON_NULL, "", ""}},
        .examples = UsageExamples(name, "\"blockhash\"", "\"blockhash\""),
        .handler = handler,
    };
}

// Works in two steps that share one state: rewind the active chain to below the block, then move
// to the best chain that is left. The state is judged once, after both.
JsonValue InvalidateBlock(const RPCCall& call)
{
    ChainstateManager& chainman{EnsureAnyNodeChainman(call.context)};
    CBlockIndex& entry{BlockOfCall(call, chainman)};
    // Invalidating a block means falling back to its parent, and the block at height 0 has none.
    if (entry.nHeight == 0) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "The genesis block cannot be invalidated");

    BlockValidationState state;
    const bool invalidated{chainman.ActiveChainstate().InvalidateBlock(state, &entry)};
    // After the rewind another branch may have the most work, so the choice of chain is made
    // again. This is skipped after an error, which keeps the first failure in the state for the
    // report below.
    if (state.IsValid()) chainman.ActiveChainstate().ActivateBestChain(state);
    // Checked ahead of the returned flag, so that a rewind that broke off with an error reports
    // that error and not a shutdown.
    ThrowIfFailed(state);
    // A rewind that met no error stops short of the block only when the node is told to stop.
    if (!invalidated) throw JSONRPCErrorObject(RPC_NOT_CONNECTED, "Shutting down");
    return {};
}

RPCMethod InvalidateBlockMethod()
{
    return BlockMarkingMethod("invalidateblock",
                              "Permanently marks a block as invalid, as if it violated a consensus rule.\n",
                              "the hash of the block to mark as invalid", InvalidateBlock);
}

JsonValue ReconsiderBlock(const RPCCall& call)
{
    ChainstateManager& chainman{EnsureAnyNodeChainman(call.context)};
    CBlockIndex& entry{BlockOfCall(call, chainman)};
    BlockValidationState state;
    // No separate ActivateBestChain call follows here, unlike in InvalidateBlock. The outcome is
    // read from the state alone.
    chainman.ActiveChainstate().ReconsiderBlock(state, &entry);
    ThrowIfFailed(state);
    return {};
}

RPCMethod ReconsiderBlockMethod()
{
    return BlockMarkingMethod(
        "reconsiderblock",
        "Removes invalidity status of a block, its ancestors and its descendants, reconsider them for activation.\n"
        "This can be used to undo the effects of invalidateblock.\n",
        "the hash of the block to reconsider", ReconsiderBlock);
}

JsonValue PreciousBlock(const RPCCall& call)
{
    // The hash is parsed before the node is looked up, so a malformed hash is the first error to
    // surface. The other two marking commands do it the other way round.
    const uint256 hash{ParseHashValue(call.Arg("blockhash"), "blockhash")};
    ChainstateManager& chainman{EnsureAnyNodeChainman(call.context)};
    CBlockIndex& entry{LookupBlockOrThrow(chainman, hash)};
    BlockValidationState state;
    chainman.ActiveChainstate().PreciousBlock(state, &entry);
    ThrowIfFailed(state);
    return {};
}

RPCMethod PreciousBlockMethod()
{
    return BlockMarkingMethod("preciousblock",
                              "Treats a block as if it were received before others with the same work.\n\n"
                              "A later preciousblock call can override the effect of an earlier one.\n\n"
                              "The effects of preciousblock are not retained across restarts.\n",
                              "the hash of the block to mark as precious", PreciousBlock);
}

/// A larger argument of `pruneblockchain` is a time.
constexpr int MAX_PRUNE_HEIGHT_ARG{1'000'000'000};

// Gives the height that a prune request means. An argument of 1000 comes back as 1000, without a
// look at the chain, so the caller has to bound it. An argument of 1'700'000'000 exceeds the limit
// and starts a search for the earliest block with a time of at least 1'700'000'000 less
// MAX_FUTURE_BLOCK_TIME.
int ParsePruneHeight(int height_or_time, const CChain& chain) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    if (height_or_time < 0) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Negative block height.");
    if (height_or_time <= MAX_PRUNE_HEIGHT_ARG) return height_or_time;

    // A block's time may be this far from the time at which it was mined.
    const CBlockIndex* const entry{chain.FindEarliestAtLeast(height_or_time - MAX_FUTURE_BLOCK_TIME, /*height=*/0)};
    // Reached when the timestamp is later than the block times of the whole chain by more than the
    // allowance. There is no height to fall back on, so the request is refused.
    if (!entry)
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Could not find block with at least the specified timestamp.");
    return entry->nHeight;
}

// The order matters: flush and drain the queue without the lock, then resolve, check and prune
// under a single hold of cs_main. The tip thus cannot move between the height checks and the
// deletion.
JsonValue PruneBlockchain(const RPCCall& call)
{
    ChainstateManager& chainman{EnsureAnyNodeChainman(call.context)};
    if (!chainman.m_blockman.IsPruneMode()) {
        throw JSONRPCErrorObject(RPC_GENERAL_ERROR, "Cannot prune blocks because node is not in prune mode.");
    }
    // An index holds on to the blocks after its stored position, and it stores that when it hears of a flush.
    FlushCoinsOrThrow(chainman.ActiveChainstate());
    // The flush notice travels through a queue, so the queue is drained before pruning; otherwise
    // an index could still show an old position and hold blocks back. This has to happen before
    // cs_main is taken, because queued callbacks may need that lock. A node may have no signals,
    // hence the null check.
    if (ValidationSignals* signals = chainman.m_options.signals) signals->SyncWithValidationInterfaceQueue();

    LOCK(cs_main);
    const CChain& chain{chainman.ActiveChain()};
    int height{ParsePruneHeight(call.ArgValue<int>("height"), chain)};
    // std::cmp_less compares by value whatever the signedness of its operands. The height of an
    // empty chain is -1, which a plain comparison with an unsigned number would turn into a huge
    // one.
    if (std::cmp_less(chain.Height(), chainman.GetParams().PruneAfterHeight())) {
        throw JSONRPCErrorObject(RPC_GENERAL_ERROR, "Blockchain is too short for pruning.");
    }
    if (height > chain.Height()) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Blockchain is shorter than the attempted prune height.");
    }
    // Asking for too recent a height is not an error; the request is lowered. If 288 blocks were
    // to be kept and the tip were at 1000, the highest would be 712, so a request for 900 becomes
    // 712 and one for 500 stays. On a chain shorter than the number to keep, the limit is negative
    // and is not applied.
    if (const int highest{chain.Height() - MIN_BLOCKS_TO_KEEP}; highest >= 0 && height > highest) {
        LogDebug(QZLog::RPC, "Attempt to prune blocks close to the tip.  Retaining the minimum number of blocks.\n");
        height = highest;
    }

    PruneBlockFilesManual(chainman.ActiveChainstate(), height);
    // Read back from the block storage rather than echoed from the argument, since pruning may
    // remove less than was asked for. The value -1 says that no block is pruned.
    return GetPruneHeight(chainman.m_blockman, chain).value_or(-1);
}

RPCMethod PruneBlockchainMethod()
{
    return {
        .name = "pruneblockchain",
        .description =
            "Attempts to delete block and undo data up to a specified height or timestamp, if eligible for pruning.\n"
            "Requires `-prune` to be enabled at startup. While pruned data may be re-fetched in some cases (e.g., via `getblockfrompeer`), local deletion is irreversible.\n",
        .args =
            {{"height", ArgType::NUM, RPCArg::REQUIRED,
              "The block height to prune up to. May be set to a discrete height, or to a " + UNIX_EPOCH_TIME_TEXT +
                  "\n"
                  "                  to prune blocks whose block time is at least 2 hours older than the provided timestamp."}},
        .results = {{ResultType::NUM, "", "Height of the last block pruned"}},
        .examples = UsageExamples("pruneblockchain", "1000", "1000"),
        .handler = PruneBlockchain,
    };
}

JsonValue VerifyChain(const RPCCall& call)
{
    const int level{call.MaybeArg<int>("checklevel").value_or(DEFAULT_CHECKLEVEL)};
    const int depth{call.MaybeArg<int>("nblocks").value_or(DEFAULT_CHECKBLOCKS)};
    ChainstateManager& chainman{EnsureAnyNodeChainman(call.context)};
    // Held until the verification ends, so a high level or a large depth keeps other users of
    // cs_main waiting for that long.
    LOCK(cs_main);
    Chainstate& chainstate{chainman.ActiveChainstate()};
    CVerifyDB verifier{chainman.GetNotifications()};
    // All outcomes other than SUCCESS collapse to false, so the answer alone does not tell why a
    // run fell short.
    return verifier.VerifyDB(chainstate, chainman.GetConsensus(), chainstate.CoinsTip(), level, depth) ==
           VerifyDBResult::SUCCESS;
}

RPCMethod VerifyChainMethod()
{
    std::string level_doc{"How thorough the block verification is:"};
    for (const char* text : CHECK_LEVEL_TEXTS)
        level_doc += strprintf("\n- %s", text);
    return {
        .name = "verifychain",
        .description = "Verifies blockchain database.\n",
        .args =
            {
                {"checklevel", ArgType::NUM, RPCArg::DefaultText{strprintf("%d, range=0-4", DEFAULT_CHECKLEVEL)},
                 level_doc},
                {"nblocks", ArgType::NUM, RPCArg::DefaultText{strprintf("%d, 0=all", DEFAULT_CHECKBLOCKS)},
                 "The number of blocks to check."},
            },
        .results = {{ResultType::BOOL, "",
                     "Verification finished successfully. If false, check debug log for reason."}},
        .examples = UsageExamples("verifychain"),
        .handler = VerifyChain,
    };
}

// Checks whether a block may be requested and returns its index entry. The lock ends with this
// function, yet the reference stays usable because the block index keeps its entries while the
// node runs.
const CBlockIndex& FindFetchableBlock(const ChainstateManager& chainman, const uint256& hash)
{
    LOCK(cs_main);
    const CBlockIndex* const entry{chainman.m_blockman.LookupBlockIndex(hash)};
    if (!entry) throw JSONRPCErrorObject(RPC_GENERAL_ERROR, "Block header missing");
    // A block from beyond the tip would keep the whole file that it lands in from being pruned.
    if (chainman.m_blockman.IsPruneMode() && entry->nHeight > chainman.ActiveHeight()) {
        // With the tip at 800, a header at height 801 is refused here, while one at 500 goes on to
        // the next check. Without prune mode the height does not matter.
        throw JSONRPCErrorObject(
            RPC_GENERAL_ERROR,
            "In prune mode, only blocks that the node has already synced previously can be fetched from a peer");
    }
    // Pruning a block clears this flag, so a pruned block passes and can be fetched again.
    if (entry->nStatus & BLOCK_HAVE_DATA) throw JSONRPCErrorObject(RPC_GENERAL_ERROR, "Block already downloaded");
    return *entry;
}

JsonValue GetBlockFromPeer(const RPCCall& call)
{
    const node::NodeContext& node{EnsureAnyNodeContext(call.context)};
    const ChainstateManager& chainman{EnsureNodeChainman(node)};
    PeerManager& peerman{EnsureNodePeerman(node)};
    const uint256 hash{ParseHashValue(call.Arg("blockhash"), "blockhash")};
    const NodeId peer_id{call.ArgValue<int64_t>("peer_id")};

    // The lookup is an argument, so it completes, and gives up its hold on cs_main, before
    // FetchBlock starts. If it throws, no peer is asked.
    const auto requested{peerman.FetchBlock(peer_id, FindFetchableBlock(chainman, hash))};
    // On failure the result carries the reason as text. Success means that the request went out,
    // not that the block has arrived.
    if (!requested) throw JSONRPCErrorObject(RPC_GENERAL_ERROR, requested.error());
    return JsonValue{JsonValue::Object};
}

RPCMethod GetBlockFromPeerMethod()
{
    return {
        .name = "getblockfrompeer",
        .description =
            "Attempt to fetch block from a given peer.\n\n"
            "We must have the header for this block, e.g. using submitheader.\n"
            "The fetched block has no undo data.\n"
            "A later call for the same block may make the node ignore the answer of the earlier peer.\n"
            "Peers generally ignore requests for stale blocks that they never fully verified, and for blocks more than a month old.\n"
            "A peer that does not answer with the block is disconnected.\n"
            "Note: The block could be re-pruned as soon as it is received.\n\n"
            "Returns an empty JSON object if the request was successfully scheduled.",
        .args =
            {
                {"blockhash", ArgType::STR_HEX, RPCArg::REQUIRED, "The block hash to try to fetch"},
                {"peer_id", ArgType::NUM, RPCArg::REQUIRED, "The peer to fetch it from (see getpeerinfo for peer IDs)"},
            },
        .results = {{ResultType::OBJ, "", ""}},
        .examples = UsageExamples("getblockfrompeer", EXAMPLE_BLOCK_HASH + " 0", EXAMPLE_BLOCK_HASH + ", 0"),
        .handler = GetBlockFromPeer,
    };
}

} // namespace

void RegisterChainControlRpcMethods(CRPCTable& table)
{
    table.Register(BLOCKCHAIN_RPC_CATEGORY,
                   {PreciousBlockMethod, PruneBlockchainMethod, VerifyChainMethod, GetBlockFromPeerMethod});
    // The hidden category keeps these two out of the general help listing, though they can be
    // called like the others.
    table.Register(HIDDEN_RPC_CATEGORY, {InvalidateBlockMethod, ReconsiderBlockMethod});
}
