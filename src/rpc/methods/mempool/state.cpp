// The summary of the mempool, and its file.

#include "mempool/mempool_args.h"
#include "mempool/persist.h"
#include "rpc/method.h"
#include "rpc/methods/mempool/commands.h"
#include "rpc/methods/mempool/mempool_json.h"
#include "rpc/methods/node_access.h"
#include "rpc/table.h"
#include "validation/chainstate_manager.h"

namespace {

constexpr bool DEFAULT_USE_CURRENT_TIME{true};
constexpr bool DEFAULT_APPLY_FEE_DELTAS{false};
constexpr bool DEFAULT_APPLY_UNBROADCAST_SET{false};

JsonValue GetMempoolInfo(const RPCCall& call)
{
    return MempoolSummaryToJSON(EnsureAnyNodeMempool(call.context));
}

RPCMethod GetMempoolInfoMethod()
{
    return {
        .name = "getmempoolinfo",
        .description = "Returns details on the active state of the TX memory pool.",
        .results = {{ResultType::OBJ, "", "", MempoolSummaryResultDoc()}},
        .examples = UsageExamples("getmempoolinfo"),
        .handler = GetMempoolInfo,
    };
}

JsonValue SaveMempool(const RPCCall& call)
{
    const ArgsManager& args{EnsureAnyNodeArgs(call.context)};
    const CTxMemPool& pool{EnsureAnyNodeMempool(call.context)};
    if (!pool.GetLoadTried()) throw JSONRPCErrorObject(RPC_GENERAL_ERROR, "The mempool was not loaded yet");

    const fs::path path{node::MempoolPath(args)};
    if (!node::DumpMempool(pool, path)) throw JSONRPCErrorObject(RPC_GENERAL_ERROR, "Unable to dump mempool to disk");

    JsonValue result{JsonValue::Object};
    result.AppendMember("filename", PathToUtf8String(path));
    return result;
}

RPCMethod SaveMempoolMethod()
{
    return {
        .name = "savemempool",
        .description = "Dumps the mempool to disk. It will fail until the previous dump is fully loaded.\n",
        .results = {{ResultType::OBJ,
                     "",
                     "",
                     {{ResultType::STR, "filename", "the directory and file where the mempool was saved"}}}},
        .examples = UsageExamples("savemempool"),
        .handler = SaveMempool,
    };
}

bool FlagOr(const JsonValue& flag, bool fallback)
{
    return flag.IsNull() ? fallback : flag.GetBool();
}

JsonValue ImportMempool(const RPCCall& call)
{
    CTxMemPool& pool{EnsureAnyNodeMempool(call.context)};
    const ChainstateManager& chainman{EnsureAnyNodeChainman(call.context)};
    if (chainman.IsInitialBlockDownload()) {
        throw JSONRPCErrorObject(RPC_IN_INITIAL_DOWNLOAD,
                                 "Can only import the mempool after the block download and sync is done.");
    }

    const fs::path path{PathFromUtf8(call.ArgValue<std::string_view>("filepath"))};
    const JsonValue& given{call.Arg("options")};
    const node::ImportMempoolOptions options{
        .use_current_time = FlagOr(given["use_current_time"], DEFAULT_USE_CURRENT_TIME),
        .apply_fee_delta_priority = FlagOr(given["apply_fee_delta_priority"], DEFAULT_APPLY_FEE_DELTAS),
        .apply_unbroadcast_set = FlagOr(given["apply_unbroadcast_set"], DEFAULT_APPLY_UNBROADCAST_SET),
    };
    if (const auto loaded{node::LoadMempool(pool, path, chainman.ActiveChainstate(), options)}; !loaded) {
        throw JSONRPCErrorObject(RPC_GENERAL_ERROR,
                                 strprintf("Unable to import mempool file: %s.", loaded.error().untranslated));
    }
    return JsonValue::Object;
}

RPCMethod ImportMempoolMethod()
{
    return {
        .name = "importmempool",
        .description = "Import a mempool.dat file and attempt to add its contents to the mempool.\n"
                       "Warning: Importing untrusted files is dangerous, especially if metadata from the file is"
                       " taken over.",
        .args =
            {
                {"filepath", ArgType::STR, RPCArg::REQUIRED, "The mempool file"},
                {"options",
                 ArgType::OBJ_NAMED_PARAMS,
                 RPCArg::OPTIONAL,
                 "",
                 {
                     {"use_current_time", ArgType::BOOL, RPCArg::Default{DEFAULT_USE_CURRENT_TIME},
                      "Whether to use the current system time or use the entry time metadata from the mempool "
                      "file.\n"
                      "Warning: Importing untrusted metadata may lead to unexpected issues and undesirable "
                      "behavior."},
                     {"apply_fee_delta_priority", ArgType::BOOL, RPCArg::Default{DEFAULT_APPLY_FEE_DELTAS},
                      "Whether to apply the fee delta metadata from the mempool file.\n"
                      "It will be added to any existing fee deltas.\n"
                      "The fee delta can be set by the prioritisetransaction RPC.\n"
                      "Warning: Importing untrusted metadata may lead to unexpected issues and undesirable "
                      "behavior.\n"
                      "Only set this bool if you understand what it does."},
                     {"apply_unbroadcast_set", ArgType::BOOL, RPCArg::Default{DEFAULT_APPLY_UNBROADCAST_SET},
                      "Whether to apply the unbroadcast set metadata from the mempool file.\n"
                      "Warning: Importing untrusted metadata may lead to unexpected issues and undesirable "
                      "behavior."},
                 },
                 {.oneline_description = "options"}},
            },
        .results = {{ResultType::OBJ, "", ""}},
        .examples = UsageExamples("importmempool", "/path/to/mempool.dat", R"("/path/to/mempool.dat")"),
        .handler = ImportMempool,
    };
}

} // namespace

void RegisterMempoolStateRpcMethods(CRPCTable& table)
{
    table.Register("blockchain", {GetMempoolInfoMethod, ImportMempoolMethod, SaveMempoolMethod});
}
