// The commands that read the index of block filters.

#include "index/block_filter_index.h"
#include "node/context.h"
#include "rpc/methods/blockchain/block_access.h"
#include "rpc/methods/blockchain/blockchain.h"
#include "rpc/methods/blockchain/help.h"
#include "rpc/methods/blockchain/scan.h"
#include "rpc/methods/node_access.h"
#include "rpc/parsers.h"
#include "rpc/table.h"
#include "util/encodings.h"
#include "util/format.h"
#include "validation/chainstate_manager.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

namespace {

/// One lookup in the index covers a block and this many after it.
constexpr int CHUNK_SPAN{10'000};

// Shared by all calls of `scanblocks`: the scan reports its progress here and looks here for a
// request to abort, while other calls may come in on other threads.
ScanSlot g_filter_scan;
/// The last height that the running scan has covered.
std::atomic<int> g_filter_scan_height{0};

// Used by both commands. Its `RPCArg::Default` is what allows `FilterTypeOfCall` to use
// `ArgValue`, which rejects optional arguments without one.
RPCArg FilterTypeArg()
{
    return {"filtertype", ArgType::STR, RPCArg::Default{BlockFilterTypeName(BlockFilterType::BASIC)},
            "The type name of the filter"};
}

BlockFilterType FilterTypeOfCall(const RPCCall& call)
{
    // Left unset until the lookup succeeds; on failure the throw keeps it from being read.
    BlockFilterType type;
    if (!BlockFilterTypeByName(call.ArgValue<std::string_view>("filtertype"), type))
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Unknown filtertype");
    return type;
}

/// Names the type as the caller wrote it.
const BlockFilterIndex& IndexOfType(const RPCCall& call, BlockFilterType type)
{
    const BlockFilterIndex* const index{GetBlockFilterIndex(type)};
    if (!index) {
        throw JSONRPCErrorObject(RPC_GENERAL_ERROR, strprintf("Index is not enabled for filtertype %s",
                                                              call.ArgValue<std::string_view>("filtertype")));
    }
    return *index;
}

/// Decides which blocks concern a set of scripts.
class BlockMatcher
{
public:
    BlockMatcher(ChainstateManager& chainman, std::set<CScript> scripts, bool filter_false_positives)
        : m_chainman{chainman}, m_scripts{std::move(scripts)}, m_filter_false_positives{filter_false_positives}
    {
        // Reads the member, because the parameter `scripts` has already been moved from. The
        // needles are the same scripts as plain bytes, the form in which a filter is queried.
        for (const CScript& script : m_scripts)
            m_needles.emplace(script.begin(), script.end());
    }

    // A filter may match a block that has none of the scripts, but does not miss one that has. The
    // costly look at the block is therefore taken only after a match, and only if asked for. It
    // throws if the block or its undo data cannot be read, which ends the whole scan.
    bool Matches(const BlockFilter& filter) const
    {
        if (!filter.GetFilter().MatchAny(m_needles)) return false;
        return !m_filter_false_positives || UsesScripts(LookupBlockOrThrow(m_chainman, filter.GetBlockHash()));
    }

private:
    // An input names the output it spends but not that output's script. The scripts of spent
    // outputs therefore come from the undo data, and those of new outputs from the block.
    bool UsesScripts(const CBlockIndex& entry) const
    {
        const CBlock block{ReadBlockOrThrow(m_chainman.m_blockman, entry)};
        const CBlockUndo undo{ReadUndoOrThrow(m_chainman.m_blockman, entry)};
        const auto is_watched{[&](const CTxOut& output) { return m_scripts.contains(output.scriptPubKey); }};
        const auto pays{[&](const CTransactionRef& tx) { return std::ranges::any_of(tx->vout, is_watched); }};
        const auto spends{
            [&](const CTxUndo& tx) { return std::ranges::any_of(tx.spent_coins, is_watched, &Coin::out); }};
        return std::ranges::any_of(block.vtx, pays) || std::ranges::any_of(undo.tx_undos, spends);
    }

    // Held by reference, so the matcher must not outlive the chainstate manager.
    ChainstateManager& m_chainman;
    const std::set<CScript> m_scripts;
    const bool m_filter_false_positives;
    // Built once in the constructor and reused for every filter of the scan.
    GCSFilter::ElementSet m_needles;
};

/// The scan follows the ancestors of `stop`, whatever happens to the active chain meanwhile.
struct ScanRange {
    int start_height;
    // A reference to an index entry, which stays alive even if its block leaves the active chain.
    const CBlockIndex& stop;

    // From 100 to 300, height 150 gives 100.0 / 200 * 50 = 25. Starting from 100.0 keeps the
    // division from being done in integers, where 100 / 300 would be 0. A range of a single block
    // has length 0 and counts as 100 percent, which also avoids dividing by zero.
    int PercentAt(int height) const
    {
        const int length{stop.nHeight - start_height};
        return length > 0 ? static_cast<int>(100.0 / length * (height - start_height)) : 100;
    }
};

ScanRange ParseScanRange(const RPCCall& call, const ChainstateManager& chainman)
{
    // Both ends must be taken from the same state of the chain, so the lock spans the whole
    // function.
    LOCK(cs_main);
    const CChain& chain{chainman.ActiveChain()};
    const int start_height{call.ArgValue<int>("start_height")};
    if (!chain[start_height]) throw JSONRPCErrorObject(RPC_GENERAL_ERROR, "Invalid start_height");
    // `stop_height` is declared with a `DefaultText`, as the tip is not known in advance, so it
    // has to be read with `MaybeArg`. A height above the tip is refused, not lowered to it.
    const CBlockIndex* const stop{chain[call.MaybeArg<int>("stop_height").value_or(chain.Height())]};
    // Equal heights are allowed and scan one block.
    if (!stop || stop->nHeight < start_height) throw JSONRPCErrorObject(RPC_GENERAL_ERROR, "Invalid stop_height");
    return {start_height, *stop};
}

/// Stops short when asked to, and at a chunk whose filters the index cannot give.
JsonValue ScanFilters(const BlockFilterIndex& index, const ScanRange& range, const BlockMatcher& matcher,
                      const std::function<void()>& interruption_point)
{
    JsonValue relevant_blocks{JsonValue::Array};
    std::vector<BlockFilter> filters;
    // The first height not yet covered; everything from `start_height` up to just below it has
    // been scanned. The result is worked out from this after the loop, however the loop ended.
    int next_height{range.start_height};
    while (next_height <= range.stop.nHeight) {
        // Returns nothing, so it can end the scan only by throwing, in which case the client gets
        // no partial result. An abort request, in contrast, leaves the loop and reports what was
        // found so far. Both are noticed only between chunks.
        interruption_point();
        if (g_filter_scan.AbortRequested()) break;
        // Both ends are included, so a full chunk has 10,001 blocks. From 0 to 25,000 the chunks
        // are 0 to 10,000, 10,001 to 20,001 and 20,002 to 25,000.
        const int last_height{std::min(next_height + CHUNK_SPAN, range.stop.nHeight)};
        // The chunk's end is found from `stop`, not from the active chain, so a reorganization
        // during the scan cannot mix two branches.
        if (!index.LookupFilterRange(next_height, *range.stop.GetAncestor(last_height), filters)) break;

        for (const BlockFilter& filter : filters) {
            if (matcher.Matches(filter)) relevant_blocks.Append(filter.GetBlockHash().GetHex());
        }
        // Published only after the chunk has been matched, so a status call does not count blocks
        // still being worked on.
        g_filter_scan.SetProgress(range.PercentAt(last_height));
        g_filter_scan_height = last_height;
        next_height = last_height + 1;
    }

    JsonValue result{JsonValue::Object};
    result.AppendMember("from_height", range.start_height);
    // If the scan ends before its first chunk, `next_height - 1` lies below the start: 99 for a
    // start at 100. The maximum then gives 100, and it is `completed` that shows the scan was cut
    // short.
    result.AppendMember("to_height", std::max(range.start_height, next_height - 1));
    result.AppendMember("relevant_blocks", std::move(relevant_blocks));
    // An abort requested during the last chunk comes too late to matter: the loop ends by its own
    // condition and the scan counts as completed.
    result.AppendMember("completed", next_height > range.stop.nHeight);
    return result;
}

JsonValue RunScan(const RPCCall& call, const JsonValue& scan_objects)
{
    const BlockFilterType type{FilterTypeOfCall(call)};
    const JsonValue& options{call.Arg("options")};
    // `Arg` applies defaults only to top-level arguments, so the default of this option has to be
    // repeated by hand: a missing member means false.
    const bool filter_false_positives{options.HasMember("filter_false_positives") &&
                                      options["filter_false_positives"].GetBool()};
    const BlockFilterIndex& index{IndexOfType(call, type)};
    const node::NodeContext& node{EnsureAnyNodeContext(call.context)};
    ChainstateManager& chainman{EnsureNodeChainman(node)};
    // Fixed before the wait for the index below, so that the wait covers every block up to `stop`.
    // Blocks connected later are not part of the scan.
    const ScanRange range{ParseScanRange(call, chainman)};
    // Reset before the scripts are expanded, so that a status call does not show the height of an
    // earlier scan.
    g_filter_scan_height = range.start_height;

    const BlockMatcher matcher{chainman, ExpandScanObjects(scan_objects), filter_false_positives};
    // The index takes in a new block a moment after the chain does, which should not cut the scan short.
    index.BlockUntilSyncedToCurrentChain();
    // The outcome of the wait is not used. If the index is still being built, `ScanFilters` stops
    // at the first chunk it cannot get and reports `completed` as false.
    return ScanFilters(index, range, matcher, node.rpc_interruption_point);
}

// The two values are read one after the other, so a chunk that finishes in between can make them
// belong to different chunks.
JsonValue DescribeProgress()
{
    JsonValue result{JsonValue::Object};
    result.AppendMember("progress", g_filter_scan.Progress());
    result.AppendMember("current_height", g_filter_scan_height.load());
    return result;
}

JsonValue ScanBlocks(const RPCCall& call)
{
    // `bind_front` copies `call`, but the copy holds only references, so it is cheap and valid for
    // as long as the request is. `Serve` supplies the remaining argument, `scan_objects`.
    return g_filter_scan.Serve(call, std::bind_front(RunScan, call), DescribeProgress);
}

std::string ScanBlocksExamples()
{
    // The delimiter `x` is needed because the text itself contains `)"`, which would end a plain
    // raw string.
    const std::string scan_objects{strprintf(R"x(["addr(%s)"])x", EXAMPLE_ADDRESSES[0])};
    // On the command line the JSON array goes in single quotes, so that the shell passes it on as
    // one argument.
    const std::string cli_start{"start '" + scan_objects + "' "};
    const std::string json_start{"\"start\", " + scan_objects + ", "};
    return UsageExamples("scanblocks", cli_start + "300000", json_start + "300000") +
           UsageExamples("scanblocks", cli_start + "100 150 basic", json_start + "100, 150, \"basic\"") +
           UsageExamples("scanblocks", "status", "\"status\"");
}

// The order of `args` is what clients rely on when they pass parameters by position, while the
// handler depends on the first names. The results are alternatives, one for each kind of answer,
// and a reply has to fit just one of them.
RPCMethod ScanBlocksMethod()
{
    const RPCResults findings{
        {ResultType::NUM, "from_height", "The height we started the scan from"},
        {ResultType::NUM, "to_height", "The height we ended the scan at"},
        {ResultType::ARR,
         "relevant_blocks",
         "Blocks that may have matched a scanobject.",
         {{ResultType::STR_HEX, "blockhash", "A relevant blockhash"}}},
        {ResultType::BOOL, "completed",
         "true if the scan process was not aborted"
         ", nor stopped by a filter that is missing from the index"},
    };
    return {
        .name = "scanblocks",
        .description =
            "Return relevant blockhashes for given descriptors (requires blockfilterindex).\n"
            "This call may take several minutes. Make sure to use no RPC timeout (quorvane-cli -rpcclienttimeout=0)",
        .args =
            {
                ScanActionArg(),
                ScanObjectsArg(),
                {"start_height", ArgType::NUM, RPCArg::Default{0}, "Height to start to scan from"},
                {"stop_height", ArgType::NUM, RPCArg::DefaultText{"chain tip"}, "Height to stop to scan"},
                FilterTypeArg(),
                {"options",
                 ArgType::OBJ_NAMED_PARAMS,
                 RPCArg::OPTIONAL,
                 "",
                 {{"filter_false_positives", ArgType::BOOL, RPCArg::Default{false},
                   "Filter false positives (slower and may fail on pruned nodes). Otherwise they may occur at a rate of 1/M"}},
                 {.oneline_description = "options"}},
            },
        .results =
            {
                ScanStatusIdleResult(),
                {"When action=='start'; only returns after scan completes", ResultType::OBJ, "", "", findings},
                ScanStatusProgressResult(
                    {{ResultType::NUM, "current_height", "Height of the block currently being scanned"}}),
                ScanAbortResult(),
            },
        .examples = ScanBlocksExamples(),
        .handler = ScanBlocks,
    };
}

// Harmless causes are tested first, so that corruption is reported only once both have been ruled
// out. Returns the error and leaves the throwing to the caller.
JsonValue FilterNotFoundError(bool block_was_connected, bool index_ready)
{
    const std::string message{"Filter not found."};
    if (!block_was_connected)
        return JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, message + " Block was not connected to active chain.");
    if (!index_ready)
        return JSONRPCErrorObject(RPC_GENERAL_ERROR,
                                  message + " Block filters are still in the process of being indexed.");
    return JSONRPCErrorObject(RPC_INTERNAL_ERROR,
                              message + " This error is unexpected and indicates index corruption.");
}

JsonValue GetBlockFilter(const RPCCall& call)
{
    const uint256 hash{ParseHashValue(call.Arg("blockhash"), "blockhash")};
    const BlockFilterIndex& index{IndexOfType(call, FilterTypeOfCall(call))};
    const CBlockIndex& entry{LookupBlockOrThrow(EnsureAnyNodeChainman(call.context), hash)};
    // Read before the wait for the index. Read afterwards, it could be true for a block connected
    // only after the wait, and a filter that is merely late would be reported as corruption.
    const bool block_was_connected{WITH_LOCK(cs_main, return entry.IsValid(BLOCK_VALID_SCRIPTS))};
    const bool index_ready{index.BlockUntilSyncedToCurrentChain()};

    BlockFilter filter;
    uint256 header;
    // The filter and its header are looked up separately, and a reply needs both, so either one
    // missing counts as not found.
    if (!index.LookupFilter(entry, filter) || !index.LookupFilterHeader(entry, header)) {
        throw FilterNotFoundError(block_was_connected, index_ready);
    }
    JsonValue result{JsonValue::Object};
    result.AppendMember("filter", HexStr(filter.GetEncodedFilter()));
    result.AppendMember("header", header.GetHex());
    return result;
}

// `fields` has to be kept in step with the members that `GetBlockFilter` appends, since
// -rpcdoccheck compares the two.
RPCMethod GetBlockFilterMethod()
{
    const RPCResults fields{
        {ResultType::STR_HEX, "filter", "the hex-encoded filter data"},
        {ResultType::STR_HEX, "header", "the hex-encoded filter header"},
    };
    return {
        .name = "getblockfilter",
        .description = "Retrieve a ZQP 157 content filter for a particular block.\n",
        .args = {{"blockhash", ArgType::STR_HEX, RPCArg::REQUIRED, "The hash of the block"}, FilterTypeArg()},
        .results = {{ResultType::OBJ, "", "", fields}},
        .examples =
            UsageExamples("getblockfilter", EXAMPLE_BLOCK_HASH + " \"basic\"", EXAMPLE_BLOCK_HASH + ", \"basic\""),
        .handler = GetBlockFilter,
    };
}

} // namespace

void RegisterBlockFilterRpcMethods(CRPCTable& table)
{
    // Passes the factory functions themselves, not finished declarations.
    table.Register(BLOCKCHAIN_RPC_CATEGORY, {ScanBlocksMethod, GetBlockFilterMethod});
}
