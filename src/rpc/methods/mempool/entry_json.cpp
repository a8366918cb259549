#include "common/json_forms.h"
#include "mempool/replacement.h"
#include "policy/policy.h"
#include "rpc/methods/mempool/common.h"
#include "rpc/methods/mempool/mempool_json.h"

#include <set>

namespace {

bool ShowsReplaceability()
{
    return IsDeprecatedRpcAllowed("zqp125");
}

/// In the order of their text.
JsonValue ParentsToJSON(const CTxMemPool& pool, const CTxMemPoolEntry& entry)
{
    std::set<std::string> txids;
    for (const CTxMemPoolEntry* parent : pool.GetInPoolParents(entry))
        txids.insert(parent->GetTxid().GetHex());
    JsonValue parents{JsonValue::Array};
    for (const std::string& txid : txids)
        parents.Append(txid);
    return parents;
}

bool IsReplaceable(const CTxMemPool& pool, const CTransaction& tx) EXCLUSIVE_LOCKS_REQUIRED(pool.cs)
{
    const RBFTransactionState state{IsRBFOptIn(tx, pool)};
    if (state == RBFTransactionState::UNKNOWN)
        throw JSONRPCErrorObject(RPC_GENERAL_ERROR, "Transaction is not in mempool");
    return state == RBFTransactionState::REPLACEABLE;
}

} // namespace

JsonValue MempoolEntryToJSON(const CTxMemPool& pool, const CTxMemPoolEntry& entry)
{
    const AncestryTotals ancestors{pool.GetAncestorTotals(entry)};
    const AncestryTotals descendants{pool.GetDescendantTotals(entry)};
    const FeePerWeight chunk{pool.GetMainChunkFeerate(entry)};

    JsonValue fees{JsonValue::Object};
    fees.AppendMember("base", ValueFromAmount(entry.GetFee()));
    fees.AppendMember("modified", ValueFromAmount(entry.GetModifiedFee()));
    fees.AppendMember("ancestor", ValueFromAmount(ancestors.modified_fees));
    fees.AppendMember("descendant", ValueFromAmount(descendants.modified_fees));
    fees.AppendMember("chunk", ValueFromAmount(chunk.fee));

    JsonValue info{JsonValue::Object};
    info.AppendMember("vsize_adjusted", entry.GetTxSize());
    info.AppendMember("vsize", entry.GetTxSize());
    info.AppendMember("vsize_zqp141",
                      GetVirtualTransactionSize(entry.GetTxWeight(), /*sigop_cost=*/0, /*bytes_per_sigop=*/0));
    info.AppendMember("weight", entry.GetTxWeight());
    info.AppendMember("time", entry.GetTime().count());
    info.AppendMember("height", entry.GetHeight());
    info.AppendMember("descendantcount", descendants.count);
    info.AppendMember("descendantsize", descendants.vsize);
    info.AppendMember("ancestorcount", ancestors.count);
    info.AppendMember("ancestorsize", ancestors.vsize);
    info.AppendMember("wtxid", entry.GetWtxid().GetHex());
    info.AppendMember("chunkweight", chunk.size);
    info.AppendMember("fees", std::move(fees));
    info.AppendMember("depends", ParentsToJSON(pool, entry));
    info.AppendMember("spentby", TxidsToJSON(pool.GetInPoolChildren(entry)));
    info.AppendMember("unbroadcast", pool.IsUnbroadcastTx(entry.GetTxid()));
    if (ShowsReplaceability()) info.AppendMember("zqp125-replaceable", IsReplaceable(pool, entry.GetTx()));
    return info;
}

RPCResults MempoolEntryResultDoc()
{
    RPCResults members{
        DeprecatedVsizeDoc(RPCResult::REQUIRED),
        {ResultType::NUM, "vsize_zqp141",
         "Virtual transaction size as defined in ZQP 141.\n"
         "This is different from actual serialized size for witness transactions as witness data "
         "is discounted."},
        {ResultType::NUM, "vsize_adjusted",
         "Maximum of sigop-adjusted size (-bytespersigop) and virtual transaction size as defined "
         "in ZQP 141."},
        {ResultType::NUM, "weight", "transaction weight as defined in ZQP 141."},
        {ResultType::NUM_UNIX_TIME, "time", "local time transaction entered pool in seconds since 1 Jan 1970 GMT"},
        {ResultType::NUM, "height", "block height when transaction entered pool"},
        {ResultType::NUM, "descendantcount", "number of in-mempool descendant transactions (including this one)"},
        {ResultType::NUM, "descendantsize", "virtual transaction size of in-mempool descendants (including this one)"},
        {ResultType::NUM, "ancestorcount", "number of in-mempool ancestor transactions (including this one)"},
        {ResultType::NUM, "ancestorsize", "virtual transaction size of in-mempool ancestors (including this one)"},
        {ResultType::NUM, "chunkweight",
         "sigops-adjusted weight (as defined in ZQP 141 and modified by '-bytespersigop') of this "
         "transaction's chunk"},
        {ResultType::STR_HEX, "wtxid", "hash of serialized transaction, including witness data"},
        {ResultType::OBJ,
         "fees",
         "",
         {
             {ResultType::AMOUNT, "base", "transaction fee, denominated in " + CURRENCY_UNIT},
             {ResultType::AMOUNT, "modified",
              "transaction fee with fee deltas used for mining priority, denominated in " + CURRENCY_UNIT},
             {ResultType::AMOUNT, "ancestor",
              "transaction fees of in-mempool ancestors (including this one) with fee deltas used for "
              "mining priority, denominated in " +
                  CURRENCY_UNIT},
             {ResultType::AMOUNT, "descendant",
              "transaction fees of in-mempool descendants (including this one) with fee deltas used for"
              " mining priority, denominated in " +
                  CURRENCY_UNIT},
             {ResultType::AMOUNT, "chunk", "transaction fees of chunk, denominated in " + CURRENCY_UNIT},
         }},
        {ResultType::ARR,
         "depends",
         "unconfirmed transactions used as inputs for this transaction",
         {{ResultType::STR_HEX, "transactionid", "parent transaction id"}}},
        {ResultType::ARR,
         "spentby",
         "unconfirmed transactions spending outputs from this transaction",
         {{ResultType::STR_HEX, "transactionid", "child transaction id"}}},
        {ResultType::BOOL, "unbroadcast",
         "Whether this transaction is currently unbroadcast (initial broadcast not yet "
         "acknowledged by any peers)"},
    };
    if (ShowsReplaceability()) {
        members.emplace_back(ResultType::BOOL, "zqp125-replaceable",
                             "Whether this transaction signals ZQP125 replaceability or has an unconfirmed ancestor "
                             "signaling ZQP125 replaceability. (DEPRECATED)\n");
    }
    return members;
}

JsonValue MempoolContentsToJSON(const CTxMemPool& pool, bool verbose, bool include_sequence)
{
    if (verbose && include_sequence)
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Verbose results cannot contain mempool sequence values.");

    LOCK(pool.cs);
    const auto entries{pool.EntriesInMiningOrder()};
    if (verbose) return MempoolEntriesToJSON(pool, entries);
    if (!include_sequence) return TxidsToJSON(entries);

    JsonValue contents{JsonValue::Object};
    contents.AppendMember("txids", TxidsToJSON(entries));
    contents.AppendMember("mempool_sequence", pool.SequenceNumber());
    return contents;
}

JsonValue MempoolEntriesToJSON(const CTxMemPool& pool, std::span<const CTxMemPool::txiter> entries)
{
    JsonValue by_txid{JsonValue::Object};
    for (const CTxMemPoolEntry* entry : entries)
        by_txid.AppendMember(entry->GetTxid().GetHex(), MempoolEntryToJSON(pool, *entry));
    return by_txid;
}
