// Which transactions spend given outputs.

#include "common/hex_forms.h"
#include "index/txo_spender_index.h"
#include "mempool/mempool.h"
#include "rpc/method.h"
#include "rpc/methods/mempool/commands.h"
#include "rpc/methods/node_access.h"
#include "rpc/parsers.h"
#include "rpc/table.h"

#include <optional>
#include <vector>

namespace {

/// One output that the client asks about.
struct Lookup {
    // The key for both searches, in the pool and in the index.
    COutPoint outpoint;
    /// Null until one is found.
    CTransactionRef spender{};
    /// Set if the spender is confirmed.
    std::optional<uint256> block_hash{};
};

// Turns one element of the request into an outpoint, or throws.
COutPoint ParseOutPoint(const JsonValue& output)
{
    // Both fields must be present with the right type, and the strict mode refuses other keys.
    // That matters later too, because the answer starts as a copy of this object and would echo
    // anything extra.
    CheckObjectFieldTypes(output.GetObject(), {{"txid", JsonValue::String}, {"vout", JsonValue::Number}},
                          /*allow_null=*/false, /*strict=*/true);
    const Txid txid{Txid::FromUint256(ParseHashField(output, "txid"))};
    // Read as a signed number so that a negative one can be refused by name. Without the check the
    // cast below would turn -1 into 4294967295.
    const auto index{output["vout"].GetInt<int32_t>()};
    if (index < 0) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, vout cannot be negative");
    return {txid, static_cast<uint32_t>(index)};
}

/// Returns the lookups that the pool does not settle.
std::vector<Lookup*> SearchMempool(const CTxMemPool& pool, std::vector<Lookup>& lookups)
{
    // Holds pointers into the caller's vector, so that vector must not grow or move while the
    // result is in use.
    std::vector<Lookup*> open;
    // One lock for the whole loop, so the answers for several outputs describe the same moment of
    // the pool.
    LOCK(pool.cs);
    for (Lookup& lookup : lookups) {
        if (const CTransaction * spender{pool.GetConflictTx(lookup.outpoint)}) {
            // The conflict comes back as a raw pointer that is good just while the lock is held.
            // Fetching the shared reference keeps the transaction alive for the answer that is
            // written later.
            lookup.spender = pool.get(spender->GetHash());
        } else {
            open.push_back(&lookup);
        }
    }
    return open;
}

// Fills in the lookups through their pointers. The first failure throws and ends the request, even
// if other outputs were already settled.
void SearchIndex(const std::vector<Lookup*>& lookups)
{
    // An index that lags behind the chain could miss a confirmed spend and make a spent output
    // look unspent, so it is treated like an absent one.
    if (!g_txospenderindex || !g_txospenderindex->BlockUntilSyncedToCurrentChain()) {
        throw JSONRPCErrorObject(RPC_GENERAL_ERROR,
                                 "Mempool lacks a relevant spend, and txospenderindex is unavailable.");
    }
    for (Lookup* lookup : lookups) {
        const auto found{g_txospenderindex->FindSpender(lookup->outpoint)};
        // There are two layers. The outer one tells whether the lookup worked and carries its own
        // message; an empty optional inside means that no spender is known, which is a valid
        // answer and leaves the lookup as it was.
        if (!found) throw JSONRPCErrorObject(RPC_GENERAL_ERROR, found.error());
        if (const std::optional<TxoSpender>& spender{*found}) {
            lookup->spender = spender->tx;
            lookup->block_hash = spender->block_hash;
        }
    }
}

// Asks the pool first and turns to the index just for what is left. An output without a known
// spender is answered with its own txid and vout and nothing more.
JsonValue GetTxSpendingPrevout(const RPCCall& call)
{
    const std::vector<JsonValue>& outputs{call.Arg("outputs").GetValues()};
    if (outputs.empty()) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, outputs are missing");
    const JsonValue& options{call.Arg("options")};
    if (!options.IsNull()) {
        CheckObjectFieldTypes(options, {{"mempool_only", JsonValue::Bool}, {"return_spending_tx", JsonValue::Bool}},
                              /*allow_null=*/true, /*strict=*/true);
    }
    // Without the option the index decides: if there is none, the search stays in the pool and an
    // output that it does not settle is reported without a spender. An explicit false with no
    // index makes SearchIndex throw as soon as one output is left open.
    const bool mempool_only{options.HasMember("mempool_only") ? options["mempool_only"].GetBool() : !g_txospenderindex};
    const bool with_hex{options.HasMember("return_spending_tx") && options["return_spending_tx"].GetBool()};

    std::vector<Lookup> lookups;
    // The whole request is parsed before the first search, so one bad output fails it early. The
    // lookups keep the order of the request, which the loop below uses to pair them with the
    // outputs by position.
    for (const JsonValue& output : outputs)
        lookups.push_back({ParseOutPoint(output)});
    const std::vector<Lookup*> open{SearchMempool(EnsureAnyNodeMempool(call.context), lookups)};
    // If the pool settles everything, the index is not consulted and its absence does no harm.
    // With two outputs and one settled, just the other goes on.
    if (!mempool_only && !open.empty()) SearchIndex(open);

    JsonValue answers{JsonValue::Array};
    for (size_t i{0}; i < lookups.size(); ++i) {
        const Lookup& lookup{lookups[i]};
        // Starts from the client's own object, so txid and vout come back as they were sent.
        JsonValue answer{outputs[i]};
        if (lookup.spender) answer.AppendMember("spendingtxid", lookup.spender->GetHash().GetHex());
        if (lookup.spender && with_hex) answer.AppendMember("spendingtx", EncodeHexTx(*lookup.spender));
        // Set by the index search alone, so its presence tells a confirmed spender from one in the
        // pool.
        if (lookup.block_hash) answer.AppendMember("blockhash", lookup.block_hash->GetHex());
        answers.Append(std::move(answer));
    }
    return answers;
}

// The first two members repeat the question and are thus always there; the other three depend on
// what was found and on return_spending_tx.
RPCResults AnswerDoc()
{
    return {
        {ResultType::STR_HEX, "txid", "the transaction id of the checked output"},
        {ResultType::NUM, "vout", "the vout value of the checked output"},
        {ResultType::STR_HEX, "spendingtxid", RPCResult::OPTIONAL,
         "the transaction id of the mempool transaction spending this output (omitted if unspent)"},
        {ResultType::STR_HEX, "spendingtx", RPCResult::OPTIONAL,
         "the transaction spending this output (only if return_spending_tx is set, omitted if "
         "unspent)"},
        {ResultType::STR_HEX, "blockhash", RPCResult::OPTIONAL,
         "the hash of the spending block (omitted if unspent or the spending tx is not confirmed)"},
    };
}

std::string SpenderExamples()
{
    const std::string outputs{
        R"([{"txid":"dfd37bdc6d6d1804fdd2f38f6a37b785b305f78320d226a21b233a6b9c2709e0","vout":3}])"};
    // The same array is shown in two ways: written as a JSON string, which adds outer quotes and
    // escapes the inner ones, and as the bare array.
    return UsageExamples("gettxspendingprevout", JsonValue{outputs}.Write(), outputs) +
           CliNamedUsageExample("gettxspendingprevout", {{"outputs", outputs}, {"return_spending_tx", true}});
}

// The defaults of the options are given as text because the handler works them out itself; that of
// mempool_only depends on whether the index exists at the time of the call.
RPCMethod GetTxSpendingPrevoutMethod()
{
    return {
        .name = "gettxspendingprevout",
        .description = "Scans the mempool (and the txospenderindex, if available) to find transactions spending "
                       "any of the given outputs",
        .args =
            {
                {"outputs",
                 ArgType::ARR,
                 RPCArg::REQUIRED,
                 "The transaction outputs that we want to check, and within each, the txid (string) vout "
                 "(numeric).",
                 {
                     {"",
                      ArgType::OBJ,
                      RPCArg::OPTIONAL,
                      "",
                      {
                          {"txid", ArgType::STR_HEX, RPCArg::REQUIRED, "The transaction id"},
                          {"vout", ArgType::NUM, RPCArg::REQUIRED, "The output number"},
                      }},
                 }},
                {"options",
                 ArgType::OBJ_NAMED_PARAMS,
                 RPCArg::OPTIONAL,
                 "",
                 {
                     {"mempool_only", ArgType::BOOL,
                      RPCArg::DefaultText{"true if txospenderindex unavailable, otherwise false"},
                      "If false and mempool lacks a relevant spend, use txospenderindex (throws an exception if"
                      " not available)."},
                     {"return_spending_tx", ArgType::BOOL, RPCArg::DefaultText{"false"},
                      "If true, return the full spending tx."},
                 }},
            },
        .results = {{ResultType::ARR, "", "", {{ResultType::OBJ, "", "", AnswerDoc()}}}},
        .examples = SpenderExamples(),
        .handler = GetTxSpendingPrevout,
    };
}

} // namespace

void RegisterSpenderRpcMethods(CRPCTable& table)
{
    table.Register("blockchain", {GetTxSpendingPrevoutMethod});
}
