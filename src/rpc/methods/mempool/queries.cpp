// The listing of the mempool, of one entry and of its relatives.

#include "rpc/methods/mempool/commands.h"
#include "rpc/methods/mempool/common.h"
#include "rpc/methods/mempool/mempool_json.h"
#include "rpc/methods/node_access.h"
#include "rpc/table.h"

namespace {

// Answers questions about the content of the mempool: the full listing, one entry, and the
// ancestors or descendants of an entry. The queries that start from a txid parse it, find the
// pool, lock pool.cs and keep the lock until the JSON is complete, because the entries they refer
// to belong to the pool. The full listing takes no lock here and leaves the work to
// MempoolContentsToJSON. Ancestors and descendants differ in how the set is gathered and then
// share one function that writes it as txids or as full entries.
constexpr std::string_view EXAMPLE_TXID{R"("mytxid")"};

RPCArg TxidArg()
{
    return {"txid", ArgType::STR_HEX, RPCArg::REQUIRED, "The transaction id (must be in mempool)"};
}

RPCArg VerboseArg()
{
    return {"verbose", ArgType::BOOL, RPCArg::Default{false},
            "True for a json object, false for array of transaction ids"};
}

/// The two forms of a list of entries.
RPCResults ListingDoc(std::string_view txid_description)
{
    // The verbose form is keyed by txid, so "transactionid" is a label for the key and not a fixed
    // member name.
    return {
        {"for verbose = false", ResultType::ARR, "", "", {{ResultType::STR_HEX, "", txid_description}}},
        {"for verbose = true",
         ResultType::OBJ_ANY_KEYS,
         "",
         "",
         {{ResultType::OBJ, "transactionid", "", MempoolEntryResultDoc()}}},
    };
}

JsonValue GetRawMempool(const RPCCall& call)
{
    // Both flags go on as given. Setting them together makes the callee throw, which is why
    // RawMempoolDoc lists three forms and not four.
    return MempoolContentsToJSON(EnsureAnyNodeMempool(call.context), call.ArgValue<bool>("verbose"),
                                 call.ArgValue<bool>("mempool_sequence"));
}

// Adds the form with the sequence number to the two that the listings have in common.
RPCResults RawMempoolDoc()
{
    RPCResults forms{ListingDoc("The transaction id")};
    forms.push_back({"for verbose = false and mempool_sequence = true",
                     ResultType::OBJ,
                     "",
                     "",
                     {
                         {ResultType::ARR, "txids", "", {{ResultType::STR_HEX, "", "The transaction id"}}},
                         {ResultType::NUM, "mempool_sequence", "The mempool sequence value."},
                     }});
    return forms;
}

RPCMethod GetRawMempoolMethod()
{
    return {
        .name = "getrawmempool",
        .description = "Returns all transaction ids in memory pool as a json array of string transaction ids.\n\n"
                       "Hint: use getmempoolentry to fetch a specific transaction from the mempool.\n",
        .args =
            {
                VerboseArg(),
                {"mempool_sequence", ArgType::BOOL, RPCArg::Default{false},
                 "If verbose=false, returns a json object with transaction list and mempool sequence "
                 "number attached."},
            },
        .results = RawMempoolDoc(),
        .examples = UsageExamples("getrawmempool", "true", "true"),
        .handler = GetRawMempool,
    };
}

JsonValue GetMempoolEntry(const RPCCall& call)
{
    const Txid txid{ParseTxidArg(call)};
    const CTxMemPool& pool{EnsureAnyNodeMempool(call.context)};
    // Taken before the lookup and held to the end of the return statement: the entry is used by
    // reference, and without the lock it could be removed while it is being described.
    LOCK(pool.cs);
    return MempoolEntryToJSON(pool, EnsureMempoolEntry(pool, txid));
}

// The example txid carries its own double quotes, so it appears in the help as a JSON string.
RPCMethod GetMempoolEntryMethod()
{
    return {
        .name = "getmempoolentry",
        .description = "Returns mempool data for given transaction\n",
        .args = {TxidArg()},
        .results = {{ResultType::OBJ, "", "", MempoolEntryResultDoc()}},
        .examples = UsageExamples("getmempoolentry", EXAMPLE_TXID, EXAMPLE_TXID),
        .handler = GetMempoolEntry,
    };
}

// The caller must hold pool.cs from before it gathers the set, since the elements point at entries
// inside the pool.
JsonValue RelativesToJSON(const RPCCall& call, const CTxMemPool& pool, const CTxMemPool::setEntries& relatives)
    EXCLUSIVE_LOCKS_REQUIRED(pool.cs)
{
    if (!call.ArgValue<bool>("verbose")) return TxidsToJSON(relatives);
    // MempoolEntriesToJSON takes a span, which needs contiguous elements, so the set is copied
    // into a vector. That temporary lives until the full expression ends and thus outlasts the
    // call. The entries appear in the order of the set.
    return MempoolEntriesToJSON(pool, std::vector(relatives.begin(), relatives.end()));
}

JsonValue GetMempoolAncestors(const RPCCall& call)
{
    const Txid txid{ParseTxidArg(call)};
    const CTxMemPool& pool{EnsureAnyNodeMempool(call.context)};
    LOCK(pool.cs);
    // The set is used just as it comes back, while the descendants below first need the entry
    // itself taken out.
    return RelativesToJSON(call, pool, pool.CalculateMemPoolAncestors(EnsureMempoolEntry(pool, txid)));
}

RPCMethod GetMempoolAncestorsMethod()
{
    return {
        .name = "getmempoolancestors",
        .description = "If txid is in the mempool, returns all in-mempool ancestors.\n",
        .args = {TxidArg(), VerboseArg()},
        .results = ListingDoc("The transaction id of an in-mempool ancestor transaction"),
        .examples = UsageExamples("getmempoolancestors", EXAMPLE_TXID, EXAMPLE_TXID),
        .handler = GetMempoolAncestors,
    };
}

JsonValue GetMempoolDescendants(const RPCCall& call)
{
    const Txid txid{ParseTxidArg(call)};
    const CTxMemPool& pool{EnsureAnyNodeMempool(call.context)};
    LOCK(pool.cs);
    const CTxMemPoolEntry& entry{EnsureMempoolEntry(pool, txid)};
    CTxMemPool::setEntries descendants;
    // The set that this fills includes the starting entry. If B spends A and C spends B, asking
    // for A yields A, B and C, and the erase leaves B and C. The address serves as the key, so the
    // reference must be to the pool's own entry and not to a copy.
    pool.CalculateDescendants(&entry, descendants);
    descendants.erase(&entry);
    return RelativesToJSON(call, pool, descendants);
}

RPCMethod GetMempoolDescendantsMethod()
{
    return {
        .name = "getmempooldescendants",
        .description = "If txid is in the mempool, returns all in-mempool descendants.\n",
        .args = {TxidArg(), VerboseArg()},
        .results = ListingDoc("The transaction id of an in-mempool descendant transaction"),
        .examples = UsageExamples("getmempooldescendants", EXAMPLE_TXID, EXAMPLE_TXID),
        .handler = GetMempoolDescendants,
    };
}

} // namespace

// Files the four queries under "blockchain" in the help, not with the commands that submit
// transactions.
void RegisterMempoolQueryRpcMethods(CRPCTable& table)
{
    table.Register("blockchain", {GetMempoolAncestorsMethod, GetMempoolDescendantsMethod, GetMempoolEntryMethod,
                                  GetRawMempoolMethod});
}
