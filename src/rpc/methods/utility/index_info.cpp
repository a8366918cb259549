// How far the optional indexes have come.

#include "index/block_filter_index.h"
#include "index/coin_stats_index.h"
#include "index/tx_index.h"
#include "index/txo_spender_index.h"
#include "rpc/method.h"
#include "rpc/methods/utility/utility.h"
#include "rpc/table.h"

namespace {

JsonValue IndexSummaryToJSON(const IndexSummary& summary)
{
    JsonValue result{JsonValue::Object};
    result.AppendMember("synced", summary.synced);
    result.AppendMember("best_block_height", summary.best_block_height);
    return result;
}

JsonValue GetIndexInfo(const RPCCall& call)
{
    const std::string wanted{call.MaybeArg<std::string>("index_name").value_or("")};
    JsonValue result{JsonValue::Object};
    const auto report{[&](const BaseIndex& index) {
        if (wanted.empty() || wanted == index.GetName())
            result.AppendMember(index.GetName(), IndexSummaryToJSON(index.GetSummary()));
    }};
    if (g_txindex) report(*g_txindex);
    if (g_coin_stats_index) report(*g_coin_stats_index);
    if (g_txospenderindex) report(*g_txospenderindex);
    ForEachBlockFilterIndex(report);
    return result;
}

RPCResults IndexSummaryDoc()
{
    return {
        {ResultType::BOOL, "synced", "Whether the index is synced or not"},
        {ResultType::NUM, "best_block_height", "The block height to which the index is synced"},
    };
}

RPCMethod GetIndexInfoMethod()
{
    return {
        .name = "getindexinfo",
        .description = "Returns the status of one or all available indices currently running in the node.\n",
        .args = {{"index_name", ArgType::STR, RPCArg::OPTIONAL, "Filter results for an index with a specific name."}},
        .results = {{ResultType::OBJ_ANY_KEYS,
                     "",
                     "",
                     {{ResultType::OBJ, "name", "The name of the index", IndexSummaryDoc()}}}},
        .examples = UsageExamples("getindexinfo") + UsageExamples("getindexinfo", "txindex", R"("txindex")"),
        .handler = GetIndexInfo,
    };
}

} // namespace

void RegisterIndexInfoRpcMethods(CRPCTable& table)
{
    table.Register("util", {GetIndexInfoMethod});
}
