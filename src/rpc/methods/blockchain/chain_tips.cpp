// The commands that survey the block tree: its tips, the chain states and the rate of transactions.

#include "rpc/methods/blockchain/block_access.h"
#include "rpc/methods/blockchain/blockchain.h"
#include "rpc/methods/blockchain/help.h"
#include "rpc/methods/difficulty.h"
#include "rpc/methods/node_access.h"
#include "rpc/parsers.h"
#include "rpc/result_helpers.h"
#include "rpc/table.h"
#include "util/format.h"
#include "validation/chainstate_manager.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

/// The active tip and the ends of all side branches, highest first.
std::vector<const CBlockIndex*> FindTips(const ChainstateManager& chainman) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    // A tip is a block off the active chain on which no other such block builds. Say the active
    // chain ends at 10, and side blocks 8a and 9a follow block 7. The loop collects 8a and 9a as
    // candidates and notes 7 and 8a as parents. Removing the parents leaves 9a, and the active tip
    // 10 is then added.
    const CChain& chain{chainman.ActiveChain()};
    std::vector<const CBlockIndex*> tips;
    std::unordered_set<const CBlockIndex*> built_upon;
    for (const auto& [hash, entry] : chainman.m_blockman.m_block_index) {
        // Blocks on the active chain are passed over, which keeps both containers as small as the
        // side branches.
        if (chain.Contains(&entry)) continue;
        tips.push_back(&entry);
        built_upon.insert(entry.pprev);
    }
    // Has to wait until the loop is over: the index is not sorted by height, so a child may turn
    // up before or after its parent.
    std::erase_if(tips, [&](const CBlockIndex* entry) { return built_upon.contains(entry); });
    // Added after the removal on purpose. A header that extends the active tip is itself off the
    // active chain, so the tip counts as a parent and would have been erased.
    tips.push_back(CheckNonFatal(chain.Tip()));
    // Tips of equal height are ordered by address so that the comparison gives a definite order
    // for distinct blocks. std::less is used because a plain < on pointers to unrelated objects
    // has no guaranteed result. The order among equals may differ between runs.
    std::ranges::sort(tips, [](const CBlockIndex* a, const CBlockIndex* b) {
        return a->nHeight != b->nHeight ? a->nHeight > b->nHeight : std::less{}(a, b);
    });
    return tips;
}

// The first match wins, so the order of the tests is part of the meaning.
std::string_view TipStatus(const CChain& chain, const CBlockIndex& tip) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    if (chain.Contains(&tip)) return "active";
    // Tested before the presence of data, so a branch that is known to be bad says so even if some
    // of its blocks are missing.
    if (tip.nStatus & BLOCK_FAILED_VALID) return "invalid";
    // The count is known only when the transactions of the block and of its ancestors have been
    // received. A tip that has its own data but lacks an ancestor's therefore counts as
    // "headers-only".
    if (!tip.HaveNumChainTxs()) return "headers-only";
    // IsValid asks whether at least the given level was reached. A block whose scripts were
    // checked would also pass the weaker tree test below, so the stronger one comes first.
    if (tip.IsValid(BLOCK_VALID_SCRIPTS)) return "valid-fork";
    if (tip.IsValid(BLOCK_VALID_TREE)) return "valid-headers";
    return "unknown";
}

JsonValue GetChainTips(const RPCCall& call)
{
    ChainstateManager& chainman{EnsureAnyNodeChainman(call.context)};
    // Held for the whole loop, since the active chain must not change between finding the tips and
    // measuring them against it.
    LOCK(cs_main);
    const CChain& chain{chainman.ActiveChain()};

    JsonValue result{JsonValue::Array};
    for (const CBlockIndex* tip : FindTips(chainman)) {
        JsonValue item{JsonValue::Object};
        item.AppendMember("height", tip->nHeight);
        item.AppendMember("hash", tip->GetBlockHash().GetHex());
        // Counts the blocks above the last one shared with the active chain: a tip at 9 that forks
        // off after 7 gives 2. The active tip is its own fork point and gives 0. All branches
        // share the genesis block, so a null fork point would be an internal error.
        item.AppendMember("branchlen", tip->nHeight - CheckNonFatal(chain.FindFork(tip))->nHeight);
        item.AppendMember("status", TipStatus(chain, *tip));
        result.Append(std::move(item));
    }
    return result;
}

RPCMethod GetChainTipsMethod()
{
    const RPCResults tip{
        {ResultType::NUM, "height", "height of the chain tip"},
        {ResultType::STR_HEX, "hash", "block hash of the tip"},
        {ResultType::NUM, "branchlen",
         "zero for main chain, otherwise length of branch connecting the tip to the main chain"},
        {ResultType::STR, "status",
         "status of the chain, \"active\" for the main chain\n"
         "Possible values for status:\n"
         "1.  \"invalid\"        This branch contains at least one invalid block\n"
         "2.  \"headers-only\"   Not all blocks for this branch are available, but the headers are valid\n"
         "3.  \"valid-headers\"  All blocks are available for this branch, but they were never fully validated\n"
         "4.  \"valid-fork\"     This branch is not part of the active chain, but is fully validated\n"
         "5.  \"active\"         This is the tip of the active main chain, which is certainly valid"},
    };
    return {
        .name = "getchaintips",
        .description =
            "Return information about all known tips in the block tree, including the main chain as well as orphaned branches.\n",
        .results = {{ResultType::ARR, "", "", {{ResultType::OBJ, "", "", tip}}}},
        .examples = UsageExamples("getchaintips"),
        .handler = GetChainTips,
    };
}

// Describes one chainstate by its own tip, which need not be the tip of the active chain.
JsonValue ChainstateToJSON(const ChainstateManager& chainman, const Chainstate& chainstate)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    JsonValue result{JsonValue::Object};
    const CBlockIndex* const tip{chainstate.m_chain.Tip()};
    // A chainstate that has loaded no block yet has nothing to describe, and gives an empty object
    // instead of a null dereference.
    if (!tip) return result;

    result.AppendMember("blocks", tip->nHeight);
    result.AppendMember("bestblockhash", tip->GetBlockHash().GetHex());
    result.AppendMember("bits", strprintf("%08x", tip->nBits));
    result.AppendMember("target", GetTarget(*tip, chainman.GetConsensus().powLimit).GetHex());
    result.AppendMember("difficulty", DifficultyFromBits(tip->nBits));
    result.AppendMember("verificationprogress", chainman.GuessVerificationProgress(tip));
    result.AppendMember("coins_db_cache_bytes", chainstate.m_coinsdb_cache_size_bytes);
    result.AppendMember("coins_tip_cache_bytes", chainstate.m_coinstip_cache_size_bytes);
    // Set only for a chainstate that was built from a snapshot, so the member is absent for one
    // that started at genesis.
    if (chainstate.m_from_snapshot_blockhash) {
        result.AppendMember("snapshot_blockhash", chainstate.m_from_snapshot_blockhash->GetHex());
    }
    // Every state other than VALIDATED reads as false, so a chainstate that still rests on an
    // unproven snapshot is not passed off as checked.
    result.AppendMember("validated", chainstate.m_assumeutxo == Assumeutxo::VALIDATED);
    return result;
}

JsonValue GetChainstates(const RPCCall& call)
{
    ChainstateManager& chainman{EnsureAnyNodeChainman(call.context)};
    LOCK(cs_main);
    JsonValue chainstates{JsonValue::Array};
    // Null when no older chain is being validated in the background, and the list then has a
    // single element. The historical one is appended first because the help promises the active
    // chainstate last.
    if (const Chainstate* const historical{chainman.HistoricalChainstate()}) {
        chainstates.Append(ChainstateToJSON(chainman, *historical));
    }
    chainstates.Append(ChainstateToJSON(chainman, chainman.CurrentChainstate()));

    JsonValue result{JsonValue::Object};
    result.AppendMember("headers", chainman.m_best_header ? chainman.m_best_header->nHeight : -1);
    result.AppendMember("chainstates", std::move(chainstates));
    return result;
}

RPCResults ChainstateResultDoc()
{
    return {
        {ResultType::NUM, "blocks", "number of blocks in this chainstate"},
        {ResultType::STR_HEX, "bestblockhash", "blockhash of the tip"},
        {ResultType::STR_HEX, "bits", BITS_DOC},
        {ResultType::STR_HEX, "target", "The difficulty target"},
        {ResultType::NUM, "difficulty", "difficulty of the tip"},
        {ResultType::NUM, "verificationprogress", "progress towards the network tip"},
        {ResultType::STR_HEX, "snapshot_blockhash", RPCResult::OPTIONAL,
         "the base block of the snapshot this chainstate is based on, if any"},
        {ResultType::NUM, "coins_db_cache_bytes", "size of the coinsdb cache"},
        {ResultType::NUM, "coins_tip_cache_bytes", "size of the coinstip cache"},
        {ResultType::BOOL, "validated",
         "whether the chainstate is fully validated. True if all blocks in the chainstate were validated, false if the chain is based on a snapshot and the snapshot has not yet been validated."},
    };
}

RPCMethod GetChainstatesMethod()
{
    const RPCResults fields{
        {ResultType::NUM, "headers", "the number of headers seen so far"},
        {ResultType::ARR,
         "chainstates",
         "list of the chainstates ordered by work, with the most-work (active) chainstate last",
         {{ResultType::OBJ, "", "", ChainstateResultDoc()}}},
    };
    return {
        .name = "getchainstates",
        .description = "Return information about chainstates.\n",
        .results = {{ResultType::OBJ, "", "", fields}},
        .examples = UsageExamples("getchainstates"),
        .handler = GetChainstates,
    };
}

constexpr std::chrono::seconds DEFAULT_TX_STATS_WINDOW{std::chrono::days{30}};

/// The window never takes in the genesis block, nor starts from it.
int ChooseWindowSize(std::optional<int> requested, const CBlockIndex& last, const Consensus::Params& params)
{
    // The start of the window lies below its first counted block and must be at least block 1.
    // With the last block at 100, the longest window is 99 and starts from block 1. At heights 0
    // and 1 the limit is 0, and std::max keeps it from turning negative.
    const int longest{std::max(last.nHeight - 1, 0)};
    // Thirty days are 2'592'000 seconds, so a spacing of 600 seconds gives 4320 blocks. On a short
    // chain the default shrinks: at height 1000 it is 999. The type is spelled out because the
    // quotient is wider than int and std::min needs one common type.
    if (!requested) return std::min<int>(DEFAULT_TX_STATS_WINDOW.count() / params.nPowTargetSpacing, longest);
    // Unlike the default, an explicit size is refused and not shortened. At height 100 a request
    // for 99 passes and one for 100 fails. Zero is allowed and leaves the rates out.
    if (*requested < 0 || *requested > longest) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                 "Invalid block count: should be between 0 and the block's height - 1");
    }
    return *requested;
}

// Adds the figures that compare both ends of the window. The first block is only the starting
// point, and its own transactions are not counted.
void AppendWindowRates(const CBlockIndex& first, const CBlockIndex& last, JsonValue& result)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    // Uses the median time past because the plain time of a block may be earlier than that of its
    // parent, whereas the median does not go backwards along a chain.
    const int64_t interval{last.GetMedianTimePast() - first.GetMedianTimePast()};
    result.AppendMember("window_interval", interval);
    // On a chain that began from a snapshot, the total of a block may be unknown. A difference
    // with an unknown end would be meaningless, so just the interval is given.
    if (!first.HaveNumChainTxs() || !last.HaveNumChainTxs()) return;

    // Both totals run from genesis, so their difference covers the blocks after the first up to
    // and including the last. Totals of 5000 and 4400 give 600 transactions, and over 6000 seconds
    // that is a rate of 0.1.
    const uint64_t tx_count{last.m_chain_tx_count - first.m_chain_tx_count};
    result.AppendMember("window_tx_count", tx_count);
    // A short window can have equal medians at both ends; the test avoids a division by zero. The
    // cast keeps the fraction, which an integer division would cut off.
    if (interval > 0) result.AppendMember("txrate", static_cast<double>(tx_count) / interval);
}

JsonValue GetChainTxStats(const RPCCall& call)
{
    ChainstateManager& chainman{EnsureAnyNodeChainman(call.context)};
    LOCK(cs_main);
    const JsonValue& hash{call.Arg("blockhash")};
    // Here a given block has to be on the active chain, as its window is meant to measure that
    // chain. Without an argument the window ends at the tip.
    const CBlockIndex& last{hash.IsNull() ? *CheckNonFatal(chainman.ActiveTip())
                                          : LookupActiveBlockOrThrow(chainman, ParseHashValue(hash, "blockhash"))};
    const int block_count{ChooseWindowSize(call.MaybeArg<int>("nblocks"), last, chainman.GetConsensus())};

    JsonValue result{JsonValue::Object};
    result.AppendMember("time", last.GetBlockTime());
    if (last.HaveNumChainTxs()) result.AppendMember("txcount", last.m_chain_tx_count);
    result.AppendMember("window_final_block_hash", last.GetBlockHash().GetHex());
    result.AppendMember("window_final_block_height", last.nHeight);
    result.AppendMember("window_block_count", block_count);
    // Skipped for an empty window, which has no two ends to compare. For a positive count,
    // ChooseWindowSize has made sure that the start is at height 1 or above, so the ancestor
    // exists and can be dereferenced.
    if (block_count > 0) AppendWindowRates(*last.GetAncestor(last.nHeight - block_count), last, result);
    return result;
}

RPCMethod GetChainTxStatsMethod()
{
    const RPCResults fields{
        {ResultType::NUM_UNIX_TIME, "time",
         "The timestamp for the final block in the window, expressed in " + UNIX_EPOCH_TIME_TEXT},
        {ResultType::NUM, "txcount", RPCResult::OPTIONAL,
         "The total number of transactions in the chain up to that point, if known. It may be unknown when using assumeutxo."},
        {ResultType::STR_HEX, "window_final_block_hash", "The hash of the final block in the window"},
        {ResultType::NUM, "window_final_block_height", "The height of the final block in the window."},
        {ResultType::NUM, "window_block_count", "Size of the window in number of blocks"},
        {ResultType::NUM, "window_interval", RPCResult::OPTIONAL,
         "The elapsed time in the window in seconds. Only returned if \"window_block_count\" is > 0"},
        {ResultType::NUM, "window_tx_count", RPCResult::OPTIONAL,
         "The number of transactions in the window. Only returned if \"window_block_count\" is > 0 and if txcount exists for the start and end of the window."},
        {ResultType::NUM, "txrate", RPCResult::OPTIONAL,
         "The average rate of transactions per second in the window. Only returned if \"window_interval\" is > 0 and if window_tx_count exists."},
    };
    return {
        .name = "getchaintxstats",
        .description = "Compute statistics about the total number and rate of transactions in the chain.\n",
        .args =
            {
                {"nblocks", ArgType::NUM, RPCArg::DefaultText{"one month"}, "Size of the window in number of blocks"},
                {"blockhash", ArgType::STR_HEX, RPCArg::DefaultText{"chain tip"},
                 "The hash of the block that ends the window."},
            },
        .results = {{ResultType::OBJ, "", "", fields}},
        .examples = UsageExamples("getchaintxstats", "", "2016"),
        .handler = GetChainTxStats,
    };
}

} // namespace

void RegisterChainTipRpcMethods(CRPCTable& table)
{
    // The handlers and descriptions have internal linkage, so this function is their one way out
    // to the table. A new command in this group has to be added to the list to become callable.
    table.Register(BLOCKCHAIN_RPC_CATEGORY, {GetChainTipsMethod, GetChainstatesMethod, GetChainTxStatsMethod});
}
