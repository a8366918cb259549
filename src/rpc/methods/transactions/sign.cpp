/*
 * Offers two RPC methods for raw transactions: one merges the signatures of several copies of a
 * transaction, the other signs with private keys given in the call. Both look up the spent coins
 * first, because signatures are made and checked against the script and amount of the output they
 * spend. Combining stops if a coin is missing, while signing first lets the caller supply previous
 * outputs and then hands the coins on as they are. Keys come from the call alone, and combining
 * uses none.
 */
#include "script/sign.h"
#include "common/hex_forms.h"
#include "keys/key_io.h"
#include "node/transaction.h"
#include "rpc/methods/node_access.h"
#include "rpc/methods/transactions/arguments.h"
#include "rpc/methods/transactions/transactions.h"
#include "rpc/table.h"
#include "rpc/tx_signing.h"
#include "util/format.h"

namespace {

/// Has an entry for every input, which is empty where neither the mempool nor the chain has the coin.
std::map<COutPoint, Coin> FindInputCoins(const node::NodeContext& node, const CMutableTransaction& tx)
{
    std::map<COutPoint, Coin> coins;
    // Each empty coin is a request that FindCoins fills in place. Inputs with the same outpoint
    // would share one entry.
    for (const CTxIn& input : tx.vin)
        coins.try_emplace(input.prevout);
    node::FindCoins(node, coins);
    return coins;
}

// Takes a copy, so that clearing the scripts leaves the caller's transaction intact. Witnesses
// need no clearing, because a txid does not cover them.
Txid UnsignedTxid(CMutableTransaction tx)
{
    for (CTxIn& input : tx.vin)
        input.scriptSig.clear();
    return tx.GetHash();
}

/// Two or more copies of one transaction, which differ at most in their scriptSigs and witnesses.
std::vector<CMutableTransaction> ParseVariants(const JsonValue& txs)
{
    if (txs.size() < 2) {
        throw JSONRPCErrorObject(RPC_UNDECODABLE, "Missing transactions. At least two transactions required.");
    }
    std::vector<CMutableTransaction> variants(txs.size());
    for (size_t i{0}; i < variants.size(); ++i) {
        if (DecodeHexTx(variants[i], txs[i].GetString())) continue;
        throw JSONRPCErrorObject(RPC_UNDECODABLE,
                                 strprintf("TX decode failed for tx %d. Make sure the tx has at least one input.", i));
    }
    // Equal ids mean the same inputs in the same order and the same outputs. CombineRawTransaction
    // relies on this when it uses one index for all variants and takes the first as its base.
    const Txid reference{UnsignedTxid(variants.front())};
    for (size_t i{1}; i < variants.size(); ++i) {
        if (UnsignedTxid(variants[i]) == reference) continue;
        // The message counts from 1: the variant at index 1 is reported as number 2.
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                 strprintf("Transaction number %d not compatible with first transaction", i + 1));
    }
    return variants;
}

// The result runs parallel to the inputs: element i is the output that input i spends. A missing
// coin throws and is not skipped, which would shift all later elements.
std::vector<CTxOut> FindSpentOutputs(const node::NodeContext& node, const CMutableTransaction& tx)
{
    const auto coins{FindInputCoins(node, tx)};
    std::vector<CTxOut> spent;
    for (const CTxIn& input : tx.vin) {
        const Coin& coin{coins.at(input.prevout)};
        if (coin.IsSpent()) throw JSONRPCErrorObject(RPC_VERIFICATION_FAILED, "Input not found or already spent");
        spent.push_back(coin.out);
    }
    return spent;
}

JsonValue CombineRawTransaction(const RPCCall& call)
{
    const auto variants{ParseVariants(call.Arg("txs"))};
    const node::NodeContext& node{EnsureAnyNodeContext(call.context)};
    // Both parts of the node are required before the lookup, so that a node without them gives a
    // clear error and not coins that merely seem to be missing.
    EnsureNodeMempool(node);
    EnsureNodeChainman(node);

    CMutableTransaction merged{variants.front()};
    const std::vector<CTxOut> spent{FindSpentOutputs(node, merged)};
    PrecomputedTransactionData txdata;
    // The braces around `spent` make a copy of the vector, not a vector of vectors, because the
    // loop below still needs the original. `force` is set since `merged` starts as the first
    // variant, which may lack witnesses that others have; the hashes must be there for every kind
    // of input regardless.
    txdata.Init(merged, std::vector{spent}, /*force=*/true);
    for (uint32_t i{0}; i < merged.vin.size(); ++i) {
        SignatureData sigdata;
        // Collects what each copy knows about this input. For a 2-of-3 multisig, a copy signed
        // with the first key and one signed with the second together hold the two signatures
        // needed.
        for (const CMutableTransaction& variant : variants)
            sigdata.MergeSignatureData(DataFromTransaction(variant, i, spent[i], &txdata));
        const MutableTransactionSignatureCreator creator{merged, i, spent[i].nValue, SIGHASH_ALL};
        // With an empty provider no new signature can arise; this only arranges the collected ones
        // into scriptSig and witness. The returned success is ignored, because a result that still
        // lacks signatures is allowed and can be combined again.
        ProduceSignature(EMPTY_SIGNING_PROVIDER, creator, spent[i].scriptPubKey, sigdata);
        // Writing to `merged` here does not disturb later rounds: they read signatures from
        // `variants`, and signature hashes do not cover the scriptSigs of the transaction.
        UpdateInput(merged.vin[i], sigdata);
    }
    return EncodeHexTx(CTransaction{std::move(merged)});
}

RPCMethod CombineRawTransactionMethod()
{
    return {
        .name = "combinerawtransaction",
        .description = "Combine multiple partially signed transactions into one transaction.\n"
                       "The combined transaction may be another partially signed transaction or a \n"
                       "fully signed transaction.",
        .args = {{"txs",
                  ArgType::ARR,
                  RPCArg::REQUIRED,
                  "The hex strings of partially signed transactions",
                  {{"hexstring", ArgType::STR_HEX, RPCArg::OPTIONAL, "A hex-encoded raw transaction"}}}},
        .results = {{ResultType::STR, "", "The hex-encoded raw transaction with signature(s)"}},
        .examples = CliUsageExample("combinerawtransaction", R"('["myhex1", "myhex2", "myhex3"]')"),
        .handler = CombineRawTransaction,
    };
}

FlatSigningProvider ParsePrivateKeys(const JsonValue& privkeys)
{
    FlatSigningProvider keystore;
    for (const JsonValue& text : privkeys.GetValues()) {
        CKey key{DecodeSecret(text.GetString())};
        // DecodeSecret reports unreadable text through an invalid key, so this must be tested
        // before a public key is derived.
        if (!key.IsValid()) throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key");
        const CPubKey pubkey{key.GetPubKey()};
        keystore.m_pubkeys.emplace(pubkey.GetID(), pubkey);
        // The key is moved only after its public key has been taken. A key listed twice changes
        // nothing, as `emplace` keeps the first entry.
        keystore.m_keys.emplace(pubkey.GetID(), std::move(key));
    }
    return keystore;
}

JsonValue SignRawTransactionWithKey(const RPCCall& call)
{
    CMutableTransaction tx;
    if (!DecodeHexTx(tx, call.ArgValue<std::string_view>("hexstring"))) {
        throw JSONRPCErrorObject(RPC_UNDECODABLE, "TX decode failed. Make sure the tx has at least one input.");
    }
    // Not const, because the previous outputs given by the caller may add redeem and witness
    // scripts to it.
    FlatSigningProvider keystore{ParsePrivateKeys(call.Arg("privkeys"))};
    auto coins{FindInputCoins(EnsureAnyNodeContext(call.context), tx)};
    // Must run between lookup and signing: it supplies outputs that neither chain nor mempool has
    // yet, and the signing step sees only what is in `coins` by then.
    ParsePrevoutsForSigning(call.Arg("prevtxs"), &keystore, coins);

    JsonValue result{JsonValue::Object};
    // Fills `result` itself. Inputs that cannot be signed are reported there under `errors`, next
    // to the transaction as far as it was signed.
    SignRawTransactionWithProvider(tx, keystore, coins, call.Arg("sighashtype"), result);
    return result;
}

// Describes what ParsePrevoutsForSigning reads. The amount matters for segwit because such
// signatures commit to it, and the scripts matter because an output with a script hash does not
// reveal them.
RPCArg PrevTxsArg()
{
    const RPCArg output{
        "",
        ArgType::OBJ,
        RPCArg::OPTIONAL,
        "",
        {
            {"txid", ArgType::STR_HEX, RPCArg::REQUIRED, "The transaction id"},
            {"vout", ArgType::NUM, RPCArg::REQUIRED, "The output number"},
            {"scriptPubKey", ArgType::STR_HEX, RPCArg::REQUIRED, "output script"},
            {"redeemScript", ArgType::STR_HEX, RPCArg::OPTIONAL, "(required for P2SH) redeem script"},
            {"witnessScript", ArgType::STR_HEX, RPCArg::OPTIONAL, "(required for P2WSH or P2SH-P2WSH) witness script"},
            {"amount", ArgType::AMOUNT, RPCArg::OPTIONAL, "(required for Segwit inputs) the amount spent"},
        }};
    return {"prevtxs", ArgType::ARR, RPCArg::OPTIONAL, "The previous dependent transaction outputs", {output}};
}

// `errors` has one element for each input that failed and is optional, so a caller should go by
// `complete`.
RPCResults SignResultDoc()
{
    const RPCResults error{
        {ResultType::STR_HEX, "txid", "The hash of the referenced, previous transaction"},
        {ResultType::NUM, "vout", "The index of the output to spent and used as input"},
        {ResultType::ARR, "witness", "", {{ResultType::STR_HEX, "witness", ""}}},
        {ResultType::STR_HEX, "scriptSig", "The hex-encoded signature script"},
        {ResultType::NUM, "sequence", "Script sequence number"},
        {ResultType::STR, "error", "Verification or signing error related to the input"},
    };
    return {
        {ResultType::STR_HEX, "hex", "The hex-encoded raw transaction with signature(s)"},
        {ResultType::BOOL, "complete", "If the transaction has a complete set of signatures"},
        {ResultType::ARR,
         "errors",
         RPCResult::OPTIONAL,
         "Script verification errors (if there are any)",
         {{ResultType::OBJ, "", "", error}}},
    };
}

RPCMethod SignRawTransactionWithKeyMethod()
{
    return {
        .name = "signrawtransactionwithkey",
        .description = "Sign inputs for raw transaction (serialized, hex-encoded).\n"
                       "The second argument is an array of base58-encoded private\n"
                       "keys that will be the only keys used to sign the transaction.\n"
                       "The third optional argument (may be null) is an array of previous transaction outputs that\n"
                       "this transaction depends on but may not yet be in the block chain.\n",
        .args =
            {
                {"hexstring", ArgType::STR, RPCArg::REQUIRED, "The transaction hex string"},
                {"privkeys",
                 ArgType::ARR,
                 RPCArg::REQUIRED,
                 "The base58-encoded private keys for signing",
                 {{"privatekey", ArgType::STR, RPCArg::OPTIONAL, "private key in base58-encoding"}}},
                PrevTxsArg(),
                SighashTypeArg("The signature hash type. Must be one of:", "\n"),
            },
        .results = {{ResultType::OBJ, "", "", SignResultDoc()}},
        .examples = UsageExamples("signrawtransactionwithkey", R"("myhex" "[\"key1\",\"key2\"]")",
                                  R"("myhex", ["key1","key2"])"),
        .handler = SignRawTransactionWithKey,
    };
}

} // namespace

void RegisterTxSigningRpcMethods(CRPCTable& table)
{
    // As the table takes functions, each method description is built by calling its function.
    table.Register(RAW_TRANSACTION_CATEGORY, {CombineRawTransactionMethod, SignRawTransactionWithKeyMethod});
}
