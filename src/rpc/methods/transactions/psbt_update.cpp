/*
 * Offers two RPC methods that complete a PSBT with data from the node and from output descriptors
 * given in the call. Both run ProcessPsbtWithProvider, which parses the PSBT, attaches the spent
 * outputs, signs or fills the inputs and fills the outputs. The order matters, because the
 * signature hash data and the signing step read the outputs attached before. The methods differ in
 * the provider they pass: one hides private keys and so only adds data, the other shows them, then
 * verifies every input and extracts the network transaction if all pass.
 */
#include "common/hex_forms.h"
#include "index/tx_index.h"
#include "mempool/mempool.h"
#include "node/context.h"
#include "node/transaction.h"
#include "rpc/methods/node_access.h"
#include "rpc/methods/transactions/arguments.h"
#include "rpc/methods/transactions/transactions.h"
#include "rpc/parsers.h"
#include "rpc/table.h"
#include "script/sign.h"
#include "util/check.h"

namespace {

/// The transaction that has `outpoint` among its outputs, if the index or the mempool knows one.
CTransactionRef FindPreviousTransaction(const node::NodeContext& node, const COutPoint& outpoint)
{
    CTransactionRef tx;
    // The mempool is asked only if there is no index or the index does not know the transaction.
    if (const auto indexed{g_txindex ? g_txindex->FindTx(outpoint.hash) : std::nullopt}) {
        tx = indexed->tx;
    } else if (node.mempool) {
        tx = node.mempool->get(outpoint.hash);
    }
    // A matching txid is not enough, as the output index may be out of range: with two outputs,
    // indexes 0 and 1 give the transaction and 2 gives null. Callers can thus use the index on a
    // result without checking it again.
    return tx && outpoint.n < tx->vout.size() ? tx : nullptr;
}

/// Gives each input its whole previous transaction or, failing that and where it is enough, the spent output.
void AttachSpentOutputs(const node::NodeContext& node, const SigningProvider& provider,
                        PartiallySignedTransaction& psbt)
{
    // Lets the index catch up with the chain first; otherwise a transaction from a recent block
    // could be missed.
    if (g_txindex) g_txindex->BlockUntilSyncedToCurrentChain();
    std::map<COutPoint, Coin> coins;
    for (PSBTInput& input : psbt.inputs) {
        if (!input.non_witness_utxo) input.non_witness_utxo = FindPreviousTransaction(node, input.GetOutPoint());
        // The empty coin is a request that FindCoins fills in below. Only inputs still without a
        // whole transaction ask for one.
        if (!input.non_witness_utxo) coins.try_emplace(input.GetOutPoint());
    }
    if (coins.empty()) return;

    node::FindCoins(node, coins);
    for (PSBTInput& input : psbt.inputs) {
        if (input.non_witness_utxo) continue;
        // `at` finds an entry for every input that gets here, because the first loop added one
        // under the same condition.
        const Coin& coin{coins.at(input.GetOutPoint())};
        // A coin that was not found still counts as spent. The output alone suffices only for
        // segwit, whose signatures commit to the amount; other inputs stay without data. The
        // provider is needed to look through a script hash to the script behind it.
        if (!coin.IsSpent() && IsSegWitOutput(provider, coin.out.scriptPubKey)) input.witness_utxo = coin.out;
    }
}

/// Adds all that the node and `provider` know, signatures included if `provider` shows private keys.
PartiallySignedTransaction ProcessPsbtWithProvider(const RPCCall& call, const SigningProvider& provider,
                                                   const PSBTFillOptions& options)
{
    PartiallySignedTransaction psbt{ParsePsbtArg(call.Arg("psbt"))};
    AttachSpentOutputs(EnsureAnyNodeContext(call.context), provider, psbt);
    // Must follow the attaching of outputs, since the hashes shared by all inputs are computed
    // from them.
    const auto txdata{PrecomputePSBTData(psbt)};
    if (!txdata) ThrowPsbtError(common::PSBTError::INVALID_TX);

    for (size_t i{0}; i < psbt.inputs.size(); ++i) {
        if (PSBTInputSigned(psbt.inputs[i])) continue;
        // Whatever is still missing may come from the next party.
        const auto error{SignPSBTInput(provider, psbt, i, &*txdata, options)};
        // This is the one error that ends the call. It reports a conflict between the requested
        // sighash type and the PSBT, not a gap that someone else could fill.
        if (error == common::PSBTError::SIGHASH_MISMATCH) ThrowPsbtError(*error);
    }
    for (size_t i{0}; i < psbt.outputs.size(); ++i)
        FillPSBTOutputData(provider, psbt, i);
    // Comes last, because the steps above still read the previous transactions that this may
    // remove.
    DropRedundantNonWitnessUtxos(psbt);
    return psbt;
}

// The two methods share this argument but differ in `requirement`: updating works without
// descriptors, signing does not.
RPCArg DescriptorsArg(RPCArg::Requirement requirement)
{
    const RPCArg ranged{"",
                        ArgType::OBJ,
                        RPCArg::OPTIONAL,
                        "An object with an output descriptor and extra information",
                        {
                            {"desc", ArgType::STR, RPCArg::REQUIRED, "An output descriptor"},
                            {"range", ArgType::RANGE, RPCArg::Default{DEFAULT_SCAN_RANGE_END},
                             "Up to what index HD chains should be explored (either end or [begin,end])"},
                        }};
    // The inner list names the two forms that an element may take, a plain string or the object
    // with a range.
    return {"descriptors",
            ArgType::ARR,
            requirement,
            "An array of either strings or objects",
            {{"", ArgType::STR, RPCArg::OPTIONAL, "An output descriptor"}, ranged}};
}

FlatSigningProvider ExpandDescriptors(const JsonValue& descriptors, bool expand_private)
{
    FlatSigningProvider keystore;
    // Without descriptors the keystore is empty, and the PSBT can still be completed from the
    // index, the mempool and the coins.
    if (descriptors.IsNull()) return keystore;
    for (const JsonValue& descriptor : descriptors.GetValues())
        ExpandScanObject(descriptor, keystore, expand_private);
    return keystore;
}

JsonValue UtxoUpdatePsbt(const RPCCall& call)
{
    const FlatSigningProvider keystore{ExpandDescriptors(call.Arg("descriptors"), /*expand_private=*/false)};
    // The provider holds a pointer to `keystore`, which must outlive it. With private keys neither
    // expanded nor shown, the signing step adds scripts and key paths but no signatures.
    const HidingSigningProvider provider{&keystore, /*hide_private_keys=*/true, /*hide_origins=*/false};
    return EncodePsbtBase64(ProcessPsbtWithProvider(call, provider, {.finalize = false}));
}

RPCMethod UtxoUpdatePsbtMethod()
{
    return {
        .name = "utxoupdatepsbt",
        .description = "Updates all segwit inputs and outputs in a PSBT with data from output descriptors, "
                       "the UTXO set, txindex, or the mempool.\n",
        .args = {{"psbt", ArgType::STR, RPCArg::REQUIRED, "A base64 string of a PSBT"},
                 DescriptorsArg(RPCArg::OPTIONAL)},
        .results = {{ResultType::STR, "", "The base64-encoded partially signed transaction with inputs updated"}},
        .examples = CliUsageExample("utxoupdatepsbt", R"("psbt")"),
        .handler = UtxoUpdatePsbt,
    };
}

bool AllInputsVerify(const PartiallySignedTransaction& psbt)
{
    // The same computation has already succeeded in ProcessPsbtWithProvider, so a failure here
    // would be an internal error and not bad input.
    const auto txdata{CheckNonFatal(PrecomputePSBTData(psbt))};
    for (size_t i{0}; i < psbt.inputs.size(); ++i) {
        if (!PSBTInputSignedAndVerified(psbt, i, &*txdata)) return false;
    }
    return true;
}

JsonValue DescriptorProcessPsbt(const RPCCall& call)
{
    const FlatSigningProvider keystore{ExpandDescriptors(call.Arg("descriptors"), /*expand_private=*/true)};
    const PSBTFillOptions options{.sighash_type = ParseSighashArg(call.Arg("sighashtype")),
                                  .finalize = call.ArgValue<bool>("finalize")};
    // The argument says what to include and the provider what to hide, hence the negation:
    // `zqp32derivs` true gives `hide_origins` false.
    const HidingSigningProvider provider{&keystore, /*hide_private_keys=*/false,
                                         /*hide_origins=*/!call.ArgValue<bool>("zqp32derivs")};
    PartiallySignedTransaction psbt{ProcessPsbtWithProvider(call, provider, options)};
    // Completeness rests on verifying each input, not on what the signing step returned, so inputs
    // signed earlier by others count as well.
    const bool complete{AllInputsVerify(psbt)};

    JsonValue result{JsonValue::Object};
    // Encoded before the extraction below, which receives the PSBT itself and not a copy.
    result.AppendMember("psbt", EncodePsbtBase64(psbt));
    result.AppendMember("complete", complete);
    if (complete) {
        CMutableTransaction tx;
        // Every input has just been verified, so extraction is expected to succeed, and a failure
        // is treated as an internal error.
        CheckNonFatal(FinalizeAndExtractPSBT(psbt, tx));
        result.AppendMember("hex", EncodeHexTx(CTransaction{std::move(tx)}));
    }
    return result;
}

RPCMethod DescriptorProcessPsbtMethod()
{
    // `hex` is optional because the handler adds it only when `complete` is true. The two must
    // stay in step.
    const RPCResults members{
        {ResultType::STR, "psbt", "The base64-encoded partially signed transaction"},
        {ResultType::BOOL, "complete", "If the transaction has a complete set of signatures"},
        {ResultType::STR_HEX, "hex", RPCResult::OPTIONAL, "The hex-encoded network transaction if complete"},
    };
    return {
        .name = "descriptorprocesspsbt",
        .description = "Update all segwit inputs in a PSBT with information from output descriptors, "
                       "the UTXO set or the mempool. \n"
                       "Then, sign the inputs we are able to with information from the output descriptors. ",
        .args =
            {
                {"psbt", ArgType::STR, RPCArg::REQUIRED, "The transaction base64 string"},
                DescriptorsArg(RPCArg::REQUIRED),
                SighashTypeArg("The signature hash type to sign with if not specified by the PSBT. Must be one of"),
                {"zqp32derivs", ArgType::BOOL, RPCArg::Default{true},
                 "Include ZQP 32 derivation paths for public keys if we know them"},
                {"finalize", ArgType::BOOL, RPCArg::Default{true}, "Also finalize inputs if possible"},
            },
        .results = {{ResultType::OBJ, "", "", members}},
        .examples = CliUsageExample("descriptorprocesspsbt", R"("psbt" "[\"descriptor1\", \"descriptor2\"]")") +
                    CliUsageExample("descriptorprocesspsbt", R"("psbt" "[{\"desc\":\"mydescriptor\", \"range\":21}]")"),
        .handler = DescriptorProcessPsbt,
    };
}

} // namespace

void RegisterPsbtUpdatingRpcMethods(CRPCTable& table)
{
    // The table receives the functions that build the method descriptions, not finished
    // descriptions.
    table.Register(RAW_TRANSACTION_CATEGORY, {UtxoUpdatePsbtMethod, DescriptorProcessPsbtMethod});
}
