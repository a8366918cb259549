#include "kernel/cs_main.h"
#include "mempool/mempool.h"
#include "policy/policy.h"
#include "rpc/methods/mining/mining.h"
#include "rpc/methods/node_access.h"
#include "rpc/parsers.h"

#include <utility>

namespace {

JsonValue PrioritiseTransaction(const RPCCall& call)
{
    LOCK(cs_main);
    const Txid txid{Txid::FromUint256(ParseHashValue(call.Arg("txid"), "txid"))};
    const double dummy{call.MaybeArg<double>("dummy").value_or(0)};
    const CAmount delta{call.ArgValue<int64_t>("fee_delta")};
    if (dummy != 0) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                 "Priority is no longer supported, dummy argument to prioritisetransaction must be 0.");
    }

    // Dust is tolerated only where a miner has no reason to take the transaction without the child that spends it.
    CTxMemPool& mempool{EnsureAnyNodeMempool(call.context)};
    const CTransactionRef tx{mempool.get(txid)};
    if (mempool.m_opts.standard_only && tx && !GetDust(*tx, mempool.m_opts.dust_fee_rate).empty()) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                 "Priority is not supported for transactions with dust outputs.");
    }
    mempool.PrioritiseTransaction(txid, delta);
    return true;
}

JsonValue GetPrioritisedTransactions(const RPCCall& call)
{
    JsonValue result{JsonValue::Object};
    for (const PrioritisationInfo& info : EnsureAnyNodeMempool(call.context).GetPrioritisedTransactions()) {
        JsonValue entry{JsonValue::Object};
        entry.AppendMember("fee_delta", info.delta);
        entry.AppendMember("in_mempool", info.in_mempool);
        if (info.modified_fee) entry.AppendMember("modified_fee", *info.modified_fee);
        result.AppendMember(info.txid.GetHex(), std::move(entry));
    }
    return result;
}

} // namespace

RPCMethod PrioritiseTransactionMethod()
{
    return {
        .name = "prioritisetransaction",
        .description = "Accepts the transaction into mined blocks at a higher (or lower) priority\n",
        .args =
            {
                {"txid", ArgType::STR_HEX, RPCArg::REQUIRED, "The transaction id."},
                {"dummy", ArgType::NUM, RPCArg::OPTIONAL,
                 "API-Compatibility for previous API. Must be zero or null.\n"
                 "                  DEPRECATED. For forward compatibility use named arguments and omit this parameter.",
                 RPCArgOptions{.placeholder = true}},
                {"fee_delta", ArgType::NUM, RPCArg::REQUIRED,
                 "The fee value (in zequins) to add (or subtract, if negative).\n"
                 "                  Note, that this value is not a fee rate. It is a value to modify absolute fee of "
                 "the TX.\n"
                 "                  The fee is not actually paid, only the algorithm for selecting transactions into a "
                 "block\n"
                 "                  considers the transaction as it would have paid a higher (or lower) fee."},
            },
        .results = {{ResultType::BOOL, "", "Returns true"}},
        .examples = UsageExamples("prioritisetransaction", R"("txid" 0.0 10000)", R"("txid", 0.0, 10000)"),
        .handler = PrioritiseTransaction,
    };
}

RPCMethod GetPrioritisedTransactionsMethod()
{
    const RPCResults members{
        {ResultType::NUM, "fee_delta", "transaction fee delta in zequins"},
        {ResultType::BOOL, "in_mempool", "whether this transaction is currently in mempool"},
        {ResultType::NUM, "modified_fee", RPCResult::OPTIONAL,
         "modified fee in zequins. Only returned if in_mempool=true"},
    };
    return {
        .name = "getprioritisedtransactions",
        .description = "Returns a map of all user-created (see prioritisetransaction) fee deltas by txid, and whether "
                       "the tx is present in mempool.",
        .results = {{ResultType::OBJ_ANY_KEYS,
                     "",
                     "prioritisation keyed by txid",
                     {{ResultType::OBJ, "<transactionid>", "", members}}}},
        .examples = UsageExamples("getprioritisedtransactions"),
        .handler = GetPrioritisedTransactions,
    };
}
