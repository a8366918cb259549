// The chunks in which the mempool would be mined: those of one cluster, and the running totals over all.

#include "common/json_forms.h"
#include "rpc/methods/mempool/commands.h"
#include "rpc/methods/mempool/common.h"
#include "rpc/methods/node_access.h"
#include "rpc/table.h"
#include "util/overflow.h"

namespace {

JsonValue MempoolChunkToJSON(const FeePerWeight& feerate, std::span<const CTxMemPool::txiter> entries)
{
    JsonValue chunk{JsonValue::Object};
    chunk.AppendMember("chunkfee", ValueFromAmount(feerate.fee));
    chunk.AppendMember("chunkweight", feerate.size);
    chunk.AppendMember("txs", TxidsToJSON(entries));
    return chunk;
}

JsonValue GetMempoolCluster(const RPCCall& call)
{
    const Txid txid{ParseTxidArg(call)};
    const CTxMemPool& pool{EnsureAnyNodeMempool(call.context)};
    LOCK(pool.cs);
    const auto cluster{pool.GetClusterEntries(EnsureMempoolEntry(pool, txid).GetTxid())};

    // The members of a chunk stand together in the cluster's order, so it ends where their weights add up to its own.
    JsonValue chunks{JsonValue::Array};
    int64_t cluster_weight{0};
    for (auto next{cluster.begin()}; next != cluster.end();) {
        const auto first{next};
        const FeePerWeight feerate{pool.GetMainChunkFeerate(**first)};
        const int64_t chunk_end{cluster_weight + feerate.size};
        do {
            cluster_weight += (*next++)->GetAdjustedWeight();
        } while (next != cluster.end() && cluster_weight < chunk_end);
        chunks.Append(MempoolChunkToJSON(feerate, {first, next}));
    }

    JsonValue result{JsonValue::Object};
    result.AppendMember("clusterweight", cluster_weight);
    result.AppendMember("txcount", cluster.size());
    result.AppendMember("chunks", std::move(chunks));
    return result;
}

RPCResults ClusterDoc()
{
    const RPCResults chunk{
        {ResultType::AMOUNT, "chunkfee", "fees of the transactions in this chunk"},
        {ResultType::NUM, "chunkweight", "sigops-adjusted weight of all transactions in this chunk"},
        {ResultType::ARR,
         "txs",
         "transactions in this chunk in mining order",
         {{ResultType::STR_HEX, "txid", "transaction id"}}},
    };
    return {
        {ResultType::NUM, "clusterweight",
         "total sigops-adjusted weight (as defined in ZQP 141 and modified by '-bytespersigop')"},
        {ResultType::NUM, "txcount", "number of transactions"},
        {ResultType::ARR,
         "chunks",
         "chunks in this cluster (in mining order)",
         {{ResultType::OBJ, "chunk", "", chunk}}},
    };
}

RPCMethod GetMempoolClusterMethod()
{
    return {
        .name = "getmempoolcluster",
        .description = "Returns mempool data for given cluster\n",
        .args = {{"txid", ArgType::STR_HEX, RPCArg::REQUIRED, "The txid of a transaction in the cluster"}},
        .results = {{ResultType::OBJ, "", "", ClusterDoc()}},
        .examples = UsageExamples("getmempoolcluster", "txid", R"("txid")"),
        .handler = GetMempoolCluster,
    };
}

JsonValue DiagramPointToJSON(int64_t weight, CAmount fee)
{
    JsonValue point{JsonValue::Object};
    point.AppendMember("weight", weight);
    point.AppendMember("fee", ValueFromAmount(fee));
    return point;
}

JsonValue GetMempoolFeerateDiagram(const RPCCall& call)
{
    const CTxMemPool& pool{EnsureAnyNodeMempool(call.context)};
    LOCK(pool.cs);
    // The totals are kept here because a large pool weighs more than the 32 bits of a `FeeFrac` hold.
    int64_t weight{0};
    CAmount fee{0};
    JsonValue diagram{JsonValue::Array};
    std::vector<CTxMemPool::txiter> members;
    for (CTxMemPool::ChunkWalk walk{pool};; walk.Include()) {
        diagram.Append(DiagramPointToJSON(weight, fee));
        members.clear();
        const FeePerWeight chunk{pool.GetBlockBuilderChunk(members)};
        if (members.empty()) return diagram;
        weight += chunk.size;
        fee = SaturatingAdd(fee, chunk.fee);
    }
}

RPCResults DiagramPointDoc()
{
    return {
        {ResultType::NUM, "weight", "cumulative sigops-adjusted weight"},
        {ResultType::AMOUNT, "fee", "cumulative fee"},
    };
}

RPCMethod GetMempoolFeerateDiagramMethod()
{
    return {
        .name = "getmempoolfeeratediagram",
        .description = "Returns the feerate diagram for the whole mempool.",
        .results = {{"mempool chunks", ResultType::ARR, "", "", {{ResultType::OBJ, "", "", DiagramPointDoc()}}}},
        .examples = UsageExamples("getmempoolfeeratediagram"),
        .handler = GetMempoolFeerateDiagram,
    };
}

} // namespace

void RegisterClusterRpcMethods(CRPCTable& table)
{
    table.Register("blockchain", {GetMempoolClusterMethod});
    table.Register(HIDDEN_RPC_CATEGORY, {GetMempoolFeerateDiagramMethod});
}
