// The commands that write and load snapshots of the unspent outputs.

#include "common/args.h"
#include "net/connman/connman.h"
#include "node/context.h"
#include "rpc/methods/blockchain/block_access.h"
#include "rpc/methods/blockchain/blockchain.h"
#include "rpc/methods/blockchain/help.h"
#include "rpc/methods/blockchain/snapshot_rollback.h"
#include "rpc/methods/blockchain/snapshot_writer.h"
#include "rpc/methods/node_access.h"
#include "rpc/table.h"
#include "util/format.h"
#include "validation/chainstate_manager.h"
#include "validation/snapshot_file.h"

#include <algorithm>
#include <ios>
#include <optional>
#include <system_error>
#include <utility>

namespace {

/// Dumps run one at a time, since they could share a temporary file or database and would share the prune lock.
Mutex g_dump_mutex;

// Takes the highest of the heights listed in the chain parameters and resolves it just as if the
// client had passed that number. With the heights 100, 300 and 200, it looks for block 300 on the
// chain.
const CBlockIndex* LatestLoadableBlock(ChainstateManager& chainman)
{
    const std::vector<int> heights{chainman.GetParams().ListSnapshotHeights()};
    if (heights.empty()) {
        throw JSONRPCErrorObject(
            RPC_INVALID_PARAMETER,
            "This network has no snapshot height to roll back to. Please specify a block with the \"rollback\" option");
    }
    return ParseHashOrHeight(std::ranges::max(heights), chainman);
}

/// The block that the call asks for; null for whichever is the tip.
const CBlockIndex* ChooseSnapshotBase(const RPCCall& call, ChainstateManager& chainman)
{
    const auto type{call.ArgValue<std::string_view>("type")};
    // The option names a block by itself, so the type may be left out or repeat "rollback". Type
    // "latest" together with rollback=853456 is contradictory and is refused, rather than letting
    // one of the two win.
    if (const JsonValue & options{call.Arg("options")}; options.HasMember("rollback")) {
        if (!type.empty() && type != "rollback") {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                     strprintf("Invalid snapshot type \"%s\" specified with rollback option", type));
        }
        return ParseHashOrHeight(options["rollback"], chainman);
    }
    // From here on there is no rollback option, so the type alone decides.
    if (type == "rollback") return LatestLoadableBlock(chainman);
    if (type == "latest") return nullptr;
    throw JSONRPCErrorObject(
        RPC_INVALID_PARAMETER,
        strprintf("Invalid snapshot type \"%s\" specified. Please specify \"rollback\" or \"latest\"", type));
}

/// A pipe is written to directly. Anything else that exists is left alone.
SnapshotDestination OpenDestination(const fs::path& path)
{
    fs::path temp_path{path};
    // The status is read once, so that both questions, whether it is a pipe and whether it exists,
    // are answered for the same state of the path.
    if (const fs::file_status status{fs::status(path)}; !fs::is_fifo(status)) {
        if (fs::exists(status)) {
            throw JSONRPCErrorObject(
                RPC_INVALID_PARAMETER,
                PathToUtf8String(path) +
                    " already exists. If you are sure this is what you want, move it out of the way first");
        }
        // A dump to utxo.dat grows as utxo.dat.incomplete, so that a file under the final name is
        // a finished one.
        temp_path += ".incomplete";
    }
    // Mode "wb" empties a file that an interrupted dump may have left under the temporary name.
    AutoFile file{OpenFile(temp_path, "wb")};
    if (file.IsNull()) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                 "Couldn't open file " + PathToUtf8String(temp_path) + " for writing.");
    }
    // The guard that removes the file is made only after the file could be opened. Braced
    // initializers run from left to right, so the guard has read `temp_path` before the last one
    // moves it away.
    return {TemporaryFile{temp_path, path}, std::move(file), path, std::move(temp_path)};
}

/// The coins at the tip, unless `base` names another block.
std::optional<SnapshotSource> PrepareIfAtTip(Chainstate& chainstate, const CBlockIndex* base,
                                             const std::function<void()>& interruption_point)
{
    // The lock spans the comparison with the tip and the preparation. If it were released between
    // them, a new block could connect and the snapshot would be of that block instead of `base`.
    // It stays held while all the coins are read for the statistics.
    LOCK(cs_main);
    // A null `base` passes, as it accepts whichever block is the tip. An empty result tells the
    // caller to roll back instead.
    if (base && base != chainstate.m_chain.Tip()) return std::nullopt;
    return PrepareUTXOSnapshot(chainstate, interruption_point);
}

// Settles the base and the path, writes the snapshot under a temporary name by one of two ways,
// and gives it its final name as the last step. An exception on the way leaves the final name
// untouched, and the destination's destructor clears up the temporary file.
JsonValue DumpTxOutSet(const RPCCall& call)
{
    const node::NodeContext& node{EnsureAnyNodeContext(call.context)};
    ChainstateManager& chainman{EnsureNodeChainman(node)};
    // The base is chosen before the destination is opened, so a bad block or type is refused
    // without creating a file.
    const CBlockIndex* const base{ChooseSnapshotBase(call, chainman)};
    const fs::path path{
        AbsolutePathJoin(EnsureNodeArgs(node).GetDataDirNet(), PathFromUtf8(call.ArgValue<std::string_view>("path")))};

    // A second dump waits here instead of failing. The lock is declared before `destination` and
    // so outlives it: the temporary file is renamed or removed before the next dump looks at the
    // path.
    LOCK(g_dump_mutex);
    SnapshotDestination destination{OpenDestination(path)};
    Chainstate& chainstate{chainman.ActiveChainstate()};
    JsonValue result;
    // The result is empty only for a base that is not null, which is what makes dereferencing
    // `base` in the other branch valid. A base that was the tip when it was chosen may have been
    // buried by a new block since, and is then reached by rolling back that one block.
    if (auto source{PrepareIfAtTip(chainstate, base, node.rpc_interruption_point)}) {
        result = WriteUTXOSnapshot(chainstate, std::move(*source), destination, node.rpc_interruption_point);
    } else {
        const JsonValue& options{call.Arg("options")};
        const bool in_memory{options.HasMember("in_memory") && options["in_memory"].GetBool()};
        result = CreateRolledBackUTXOSnapshot(chainstate, *base, destination, in_memory, node.rpc_interruption_point);
    }
    // For a pipe both paths are equal and there is nothing to rename. Otherwise the file has to be
    // closed by now, which `WriteUTXOSnapshot` does before it returns, and a failed rename fails
    // the call although the coins were written.
    if (std::error_code error; destination.temp_path != path && !destination.incomplete.Replace(error)) {
        throw fs::filesystem_error{"cannot rename", destination.temp_path, path, error};
    }
    return result;
}

// The results of both commands share these two texts, so that their help stays the same.
constexpr std::string_view BASE_HASH_DOC{"the hash of the base of the snapshot"};
constexpr std::string_view BASE_HEIGHT_DOC{"the height of the base of the snapshot"};

// The argument names given here are the ones that `DumpTxOutSet` and `ChooseSnapshotBase` look up
// as strings, so a name must change in both places. The members of "options" can also be passed as
// named parameters of the command, as the examples with -named show.
RPCMethod DumpTxOutSetMethod()
{
    const RPCResults fields{
        {ResultType::NUM, "coins_written", "the number of coins written in the snapshot"},
        {ResultType::STR_HEX, "base_hash", BASE_HASH_DOC},
        {ResultType::NUM, "base_height", BASE_HEIGHT_DOC},
        {ResultType::STR, "path", "the absolute path that the snapshot was written to"},
        {ResultType::STR_HEX, "txoutset_hash", "the hash of the UTXO set contents"},
        {ResultType::NUM, "nchaintx", "the number of transactions in the chain up to and including the base block"},
    };
    return {
        .name = "dumptxoutset",
        .description =
            "Write the serialized UTXO set to a file. This can be used in loadtxoutset afterwards if this snapshot height is supported in the chainparams as well.\n"
            "This creates a temporary UTXO database when rolling back, keeping the main chain intact. Should the node experience an unclean shutdown the temporary database may need to be removed from the datadir manually.\n"
            "For deep rollbacks, make sure to use no RPC timeout (quorvane-cli -rpcclienttimeout=0) as it may take several minutes.",
        .args =
            {
                {"path", ArgType::STR, RPCArg::REQUIRED,
                 "Path to the output file. If relative, will be prefixed by datadir."},
                {"type", ArgType::STR, RPCArg::Default{""},
                 "The type of snapshot to create. Can be \"latest\" to create a snapshot of the current UTXO set or \"rollback\" to temporarily roll back the state of the node to a historical block before creating the snapshot of a historical UTXO set. This parameter can be omitted if a separate \"rollback\" named parameter is specified indicating the height or hash of a specific historical block. If \"rollback\" is specified and separate \"rollback\" named parameter is not specified, this will roll back to the highest snapshot block that loadtxoutset accepts on this network, and fails while the active chain does not reach it."},
                {"options",
                 ArgType::OBJ_NAMED_PARAMS,
                 RPCArg::OPTIONAL,
                 "",
                 {
                     {"rollback", ArgType::NUM, RPCArg::OPTIONAL,
                      "Height or hash of the block to roll back to before creating the snapshot. Note: The further this number is from the tip, the longer this process will take. Consider setting a higher -rpcclienttimeout value in this case.",
                      HashOrHeightOptions()},
                     {"in_memory", ArgType::BOOL, RPCArg::Default{false},
                      "If true, the temporary UTXO-set database used during rollback is kept entirely in memory. This can significantly speed up the process but requires sufficient free RAM (over 10 GB on mainnet)."},
                 }},
            },
        .results = {{ResultType::OBJ, "", "", fields}},
        .examples =
            CliUsageExample("-rpcclienttimeout=0 dumptxoutset", "utxo.dat latest") +
            CliUsageExample("-rpcclienttimeout=0 dumptxoutset", "utxo.dat rollback") +
            CliUsageExample("-rpcclienttimeout=0 -named dumptxoutset", "utxo.dat rollback=853456") +
            CliUsageExample("-rpcclienttimeout=0 -named dumptxoutset", "utxo.dat rollback=853456 in_memory=true"),
        .handler = DumpTxOutSet,
    };
}

// Reading moves the file past its header, so the same handle then stands at the first coins. A
// short or malformed header surfaces as a stream failure, which is turned into an error that the
// client can tell from a failed activation by its code.
node::SnapshotMetadata ReadMetadataOrThrow(AutoFile& file, const CChainParams& params)
{
    node::SnapshotMetadata metadata{params.MessageStart()};
    try {
        node::ReadSnapshotMetadata(file, metadata);
    } catch (const std::ios_base::failure& failure) {
        throw JSONRPCErrorObject(RPC_UNDECODABLE, strprintf("Unable to parse metadata: %s", failure.what()));
    }
    return metadata;
}

// Opens the file, reads its header and hands the rest to the chainstate manager. What the node
// announces to its peers changes last, so a load that fails at an earlier step leaves the
// announced services as they were.
JsonValue LoadTxOutSet(const RPCCall& call)
{
    const node::NodeContext& node{EnsureAnyNodeContext(call.context)};
    ChainstateManager& chainman{EnsureNodeChainman(node)};
    const fs::path path{
        AbsPathForConfigVal(EnsureNodeArgs(node), PathFromUtf8(call.ArgValue<std::string_view>("path")))};
    const std::string path_text{PathToUtf8String(path)};

    AutoFile file{OpenFile(path, "rb")};
    if (file.IsNull())
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Couldn't open file " + path_text + " for reading.");
    const node::SnapshotMetadata metadata{ReadMetadataOrThrow(file, chainman.GetParams())};
    // The handle is passed on where the metadata ended, so nothing may read from it or rewind it
    // in between.
    const auto activation_result{chainman.ActivateSnapshot(file, metadata, /*in_memory=*/false)};
    if (!activation_result) {
        throw JSONRPCErrorObject(RPC_INTERNAL_ERROR,
                                 strprintf("Unable to load UTXO snapshot: %s. (%s)",
                                           ResultErrorText(activation_result).untranslated, path_text));
    }

    // We cannot serve the blocks below the snapshot until they have been downloaded.
    CConnman& connman{EnsureNodeConnman(node)};
    // The full service is withdrawn before the limited one is added. The limited one promises only
    // the most recent 288 blocks.
    connman.RemoveLocalServices(NODE_NETWORK);
    connman.AddLocalServices(NODE_NETWORK_LIMITED);

    // The inner dereference takes the block pointer out of the result, the check rejects a null
    // one, and the outer dereference yields the block itself.
    const CBlockIndex& base{*CheckNonFatal(*activation_result)};
    JsonValue result{JsonValue::Object};
    // This is the number that the file's header states, not one counted here.
    result.AppendMember("coins_loaded", metadata.m_coins_count);
    result.AppendMember("tip_hash", base.GetBlockHash().GetHex());
    result.AppendMember("base_height", base.nHeight);
    result.AppendMember("path", path_text);
    return result;
}

// The base block's hash is reported as "tip_hash" here but as "base_hash" by dumptxoutset, so a
// client that compares the two results has to match different names.
RPCMethod LoadTxOutSetMethod()
{
    const RPCResults fields{
        {ResultType::NUM, "coins_loaded", "the number of coins loaded from the snapshot"},
        {ResultType::STR_HEX, "tip_hash", BASE_HASH_DOC},
        {ResultType::NUM, "base_height", BASE_HEIGHT_DOC},
        {ResultType::STR, "path", "the absolute path that the snapshot was loaded from"},
    };
    return {
        .name = "loadtxoutset",
        .description =
            "Load the serialized UTXO set from a file.\n"
            "Once this snapshot is loaded, its contents will be deserialized into a second chainstate data structure, which is then used to sync to the network's tip. Meanwhile, the original chainstate will complete the initial block download process in the background, eventually validating up to the block that the snapshot is based upon."
            "\n\n"
            "This gives a usable quorvaned instance that is current with the network tip within minutes rather than hours. Snapshots are typically obtained from other parties (HTTP, torrent and the like), which is reasonable because their contents are always verified by hash.\n\n"
            "The assumeutxo design document has more on this process.",
        .args = {{"path", ArgType::STR, RPCArg::REQUIRED,
                  "path to the snapshot file. If relative, will be prefixed by datadir."}},
        .results = {{ResultType::OBJ, "", "", fields}},
        .examples = CliUsageExample("-rpcclienttimeout=0 loadtxoutset", "utxo.dat"),
        .handler = LoadTxOutSet,
    };
}

} // namespace

// The table receives the functions that build the descriptions, not finished descriptions. All
// else in this unit has internal linkage, so a new snapshot command becomes reachable by being
// added to this list.
void RegisterSnapshotRpcMethods(CRPCTable& table)
{
    table.Register(BLOCKCHAIN_RPC_CATEGORY, {DumpTxOutSetMethod, LoadTxOutSetMethod});
}
