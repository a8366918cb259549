#include "common/json_forms.h"
#include "rpc/method.h"
#include "rpc/methods/mempool/mempool_json.h"

#include <algorithm>

JsonValue MempoolSummaryToJSON(const CTxMemPool& pool)
{
    const auto& options{pool.m_opts};
    LOCK(pool.cs);
    JsonValue summary{JsonValue::Object};
    summary.AppendMember("loaded", pool.GetLoadTried());
    summary.AppendMember("size", pool.size());
    summary.AppendMember("bytes", pool.GetTotalTxSize());
    summary.AppendMember("usage", pool.DynamicMemoryUsage());
    summary.AppendMember("total_fee", ValueFromAmount(pool.GetTotalFee()));
    summary.AppendMember("maxmempool", options.size_limit_bytes);
    summary.AppendMember("mempoolminfee",
                         ValueFromAmount(std::max(pool.GetMinFee(), options.min_relay_fee_rate).GetFeePerK()));
    summary.AppendMember("minrelaytxfee", ValueFromAmount(options.min_relay_fee_rate.GetFeePerK()));
    summary.AppendMember("incrementalrelayfee", ValueFromAmount(options.incremental_fee_rate.GetFeePerK()));
    summary.AppendMember("unbroadcastcount", pool.GetUnbroadcastSet().size());
    summary.AppendMember("permitbaremultisig", options.allow_bare_multisig);
    summary.AppendMember("maxdatacarriersize", options.datacarrier_limit_bytes.value_or(0));
    summary.AppendMember("limitclustercount", options.cluster_count_limit);
    summary.AppendMember("limitclustersize", options.cluster_vsize_limit);
    summary.AppendMember("optimal", pool.IsOptimallyOrdered());
    if (IsDeprecatedRpcAllowed("fullrbf")) summary.AppendMember("fullrbf", true);
    return summary;
}

RPCResults MempoolSummaryResultDoc()
{
    RPCResults members{
        {ResultType::BOOL, "loaded", "True if the initial load attempt of the persisted mempool finished"},
        {ResultType::NUM, "size", "Current tx count"},
        {ResultType::NUM, "bytes",
         "Sum of all virtual transaction sizes as defined in ZQP 141. Differs from actual "
         "serialized size because witness data is discounted"},
        {ResultType::NUM, "usage", "Total memory usage for the mempool"},
        {ResultType::AMOUNT, "total_fee",
         "Total fees for the mempool in " + CURRENCY_UNIT + ", ignoring modified fees through prioritisetransaction"},
        {ResultType::NUM, "maxmempool", "Maximum memory usage for the mempool"},
        {ResultType::AMOUNT, "mempoolminfee",
         "Minimum fee rate in " + CURRENCY_UNIT +
             "/kvB for tx to be accepted. Is the maximum of minrelaytxfee and minimum mempool fee"},
        {ResultType::AMOUNT, "minrelaytxfee", "Current minimum relay fee for transactions"},
        {ResultType::AMOUNT, "incrementalrelayfee",
         "minimum fee rate increment for mempool limiting or replacement in " + CURRENCY_UNIT + "/kvB"},
        {ResultType::NUM, "unbroadcastcount",
         "Current number of transactions that haven't passed initial broadcast yet"},
        {ResultType::BOOL, "permitbaremultisig", "True if the mempool accepts transactions with bare multisig outputs"},
        {ResultType::NUM, "maxdatacarriersize",
         "Maximum number of bytes that can be used by OP_RETURN outputs in the mempool"},
        {ResultType::NUM, "limitclustercount",
         "Maximum number of transactions that can be in a cluster (configured by "
         "-limitclustercount)"},
        {ResultType::NUM, "limitclustersize",
         "Maximum size of a cluster in virtual bytes (configured by -limitclustersize)"},
        {ResultType::BOOL, "optimal", "If the mempool is in a known-optimal transaction ordering"},
    };
    if (IsDeprecatedRpcAllowed("fullrbf")) {
        members.emplace_back(
            ResultType::BOOL, "fullrbf",
            "True if the mempool accepts RBF without replaceability signaling inspection (DEPRECATED)");
    }
    return members;
}
