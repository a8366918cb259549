/*
 * Merges and completes PSBTs through three commands. combinepsbt unites several copies of the same
 * transaction, joinpsbts builds one new transaction out of different ones, and finalizepsbt
 * completes the inputs and can extract the network transaction. The handlers parse base64 text
 * into local objects, work on those and encode the outcome, so no state is kept between calls.
 * Only joining does its work here, in the helpers from ParsePsbtsToJoin to AppendPart, while the
 * other two commands delegate to library functions.
 */
#include "common/hex_forms.h"
#include "rpc/methods/transactions/arguments.h"
#include "rpc/methods/transactions/transactions.h"
#include "rpc/table.h"
#include "util/format.h"
#include "util/random.h"

#include <algorithm>
#include <limits>

namespace {

// Shared by combinepsbt and joinpsbts, which differ in whether the list elements are marked
// optional or required. The name "txs" must match the key under which both handlers fetch the
// argument.
RPCArg PsbtListArg(RPCArg::Requirement elements)
{
    return {"txs",
            ArgType::ARR,
            RPCArg::REQUIRED,
            "The base64 strings of partially signed transactions",
            {{"psbt", ArgType::STR, elements, "A base64 string of a PSBT"}}};
}

RPCResults EncodedPsbtDoc()
{
    return {{ResultType::STR, "", "The base64-encoded partially signed transaction"}};
}

JsonValue CombinePsbt(const RPCCall& call)
{
    const JsonValue& txs{call.Arg("txs")};
    // An empty list has no transaction to start from, so it is refused before parsing. A single
    // PSBT is accepted here, unlike in joinpsbts.
    if (txs.empty()) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Parameter 'txs' cannot be empty");
    std::vector<PartiallySignedTransaction> psbts;
    for (const JsonValue& text : txs.GetValues())
        psbts.push_back(ParsePsbtArg(text));

    // No result means that the PSBTs do not describe the same transaction. That is the caller's
    // mistake, hence an invalid parameter error.
    const auto combined{CombinePSBTs(psbts)};
    if (!combined) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "PSBTs not compatible (different transactions)");
    return EncodePsbtBase64(*combined);
}

RPCMethod CombinePsbtMethod()
{
    return {
        .name = "combinepsbt",
        .description = "Combine multiple partially signed Quorvane transactions into one transaction.\n"
                       "Implements the Combiner role.\n",
        .args = {PsbtListArg(RPCArg::OPTIONAL)},
        .results = EncodedPsbtDoc(),
        .examples = CliUsageExample("combinepsbt", R"('["mybase64_1", "mybase64_2", "mybase64_3"]')"),
        .handler = CombinePsbt,
    };
}

// Checks the whole list before any joining starts, so CommonFrame and AppendPart can count on at
// least two parts, each of version 0.
std::vector<PartiallySignedTransaction> ParsePsbtsToJoin(const JsonValue& txs)
{
    if (txs.size() < 2) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "At least two PSBTs are required to join PSBTs.");
    }
    std::vector<PartiallySignedTransaction> parts;
    for (const JsonValue& text : txs.GetValues()) {
        // emplace_back returns the element it has just stored, so each PSBT is parsed once and its
        // version checked in place. The joined PSBT is created as version 0, and the parts have to
        // match it.
        if (parts.emplace_back(ParsePsbtArg(text)).GetVersion() != PSBT_VERSION_0) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "joinpsbts only operates on version 0 PSBTs");
        }
    }
    return parts;
}

/// An empty transaction with the highest version and the lowest lock time of all parts.
CMutableTransaction CommonFrame(const std::vector<PartiallySignedTransaction>& parts)
{
    CMutableTransaction frame;
    // Both start values give way to the parts: the version can only rise from 1, and the lock time
    // can only fall from the maximum. Parts with version 2 and lock time 800000, and version 1 and
    // lock time 500000, give version 2 and lock time 500000.
    frame.version = 1;
    frame.nLockTime = std::numeric_limits<uint32_t>::max();
    for (const PartiallySignedTransaction& part : parts) {
        frame.version = std::max(frame.version, part.tx_version);
        // A part without a fallback lock time counts as 0. One such part is enough to bring the
        // joined lock time down to 0.
        frame.nLockTime = std::min(frame.nLockTime, part.fallback_locktime.value_or(0));
    }
    return frame;
}

/// They sign another transaction than the joined one, and a signer that finds them would not sign again.
PSBTInput WithoutTaprootSignatures(PSBTInput input)
{
    // `input` is a copy, so clearing it leaves the caller's PSBT as it was.
    input.taproot_key_path_sig.clear();
    input.taproot_script_path_sigs.clear();
    // MuSig2 nonces and partial signatures belong to a signing session for one particular message,
    // so they can't be carried over to the joined transaction either.
    input.musig2_pubnonces.clear();
    input.musig2_partial_sigs.clear();
    return input;
}

// An exception may leave `joined` half filled. That does no harm, because it is a local object of
// JoinPsbts and is dropped with the failed call.
void AppendPart(PartiallySignedTransaction& joined, const PartiallySignedTransaction& part)
{
    for (const PSBTInput& input : part.inputs) {
        // AddInput refuses an outpoint that is already there, since one transaction can't spend
        // the same output twice. The error names it as txid and output index.
        if (joined.AddInput(WithoutTaprootSignatures(input))) continue;
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, strprintf("Input %s:%d exists in multiple PSBTs",
                                                                  input.previous_txid.GetHex(), input.previous_vout));
    }
    // Outputs have no such uniqueness rule, so two parts that pay the same script keep two
    // separate outputs.
    for (const PSBTOutput& output : part.outputs)
        joined.AddOutput(output);
    joined.MergeGlobalXpubs(part);
    // insert leaves an existing entry in place. If two parts hold equal entries, the one from the
    // part listed first stays.
    joined.proprietary.insert(part.proprietary.begin(), part.proprietary.end());
    joined.unknown.insert(part.unknown.begin(), part.unknown.end());
}

// The frame has no inputs or outputs of its own, so the parts supply all of them. Shuffling must
// wait until the last part is in, or the later parts would remain in recognisable groups.
JsonValue JoinPsbts(const RPCCall& call)
{
    const auto parts{ParsePsbtsToJoin(call.Arg("txs"))};
    PartiallySignedTransaction joined{CommonFrame(parts), PSBT_VERSION_0};
    for (const PartiallySignedTransaction& part : parts)
        AppendPart(joined, part);

    // The order must not tell which inputs and outputs came together.
    std::shuffle(joined.inputs.begin(), joined.inputs.end(), FastRandomContext{});
    // Inputs and outputs are shuffled separately, so their positions do not pair up either. Whole
    // PSBT records are moved, which keeps the metadata with the input or output it describes.
    std::shuffle(joined.outputs.begin(), joined.outputs.end(), FastRandomContext{});
    return EncodePsbtBase64(joined);
}

RPCMethod JoinPsbtsMethod()
{
    return {
        .name = "joinpsbts",
        .description = "Joins multiple distinct version 0 PSBTs with different inputs and outputs "
                       "into one version 0 PSBT with inputs and outputs from all of the PSBTs\n"
                       "No input in any of the PSBTs can be in more than one of the PSBTs.\n",
        .args = {PsbtListArg(RPCArg::REQUIRED)},
        .results = EncodedPsbtDoc(),
        .examples = CliUsageExample("joinpsbts", R"('["psbt1", "psbt2"]')"),
        .handler = JoinPsbts,
    };
}

// Returns either "hex" or "psbt", never both. A complete transaction still comes back as a PSBT if
// the caller sets "extract" to false, and "complete" is written in each case so that the two
// reasons for a PSBT can be told apart.
JsonValue FinalizePsbt(const RPCCall& call)
{
    PartiallySignedTransaction psbt{ParsePsbtArg(call.Arg("psbt"))};
    CMutableTransaction tx;
    // Works on `psbt` in place, so the object encoded below already contains the inputs that could
    // be finalized, even if others are unfinished.
    const bool complete{FinalizeAndExtractPSBT(psbt, tx)};

    JsonValue result{JsonValue::Object};
    // "extract" needs no fallback here because its default of true is declared in the method
    // description.
    if (complete && call.ArgValue<bool>("extract")) {
        result.AppendMember("hex", EncodeHexTx(CTransaction{std::move(tx)}));
    } else {
        result.AppendMember("psbt", EncodePsbtBase64(psbt));
    }
    result.AppendMember("complete", complete);
    return result;
}

// "psbt" and "hex" are both optional since they are alternatives, while "complete" is present in
// every answer.
RPCMethod FinalizePsbtMethod()
{
    const RPCResults members{
        {ResultType::STR, "psbt", RPCResult::OPTIONAL,
         "The base64-encoded partially signed transaction if not extracted"},
        {ResultType::STR_HEX, "hex", RPCResult::OPTIONAL, "The hex-encoded network transaction if extracted"},
        {ResultType::BOOL, "complete", "If the transaction has a complete set of signatures"},
    };
    return {
        .name = "finalizepsbt",
        .description =
            "Finalize the inputs of a PSBT. If the transaction is fully signed, it will produce a\n"
            "network serialized transaction which can be broadcast with sendrawtransaction. Otherwise a PSBT will be\n"
            "created which has the final_scriptSig and final_scriptwitness fields "
            "filled for inputs that are complete.\n"
            "Implements the Finalizer and Extractor roles.\n",
        .args =
            {
                {"psbt", ArgType::STR, RPCArg::REQUIRED, "A base64 string of a PSBT"},
                {"extract", ArgType::BOOL, RPCArg::Default{true},
                 "If true and the transaction is complete,\n"
                 "                             extract and return the complete transaction "
                 "in normal network serialization instead of the PSBT."},
            },
        .results = {{ResultType::OBJ, "", "", members}},
        .examples = CliUsageExample("finalizepsbt", R"("psbt")"),
        .handler = FinalizePsbt,
    };
}

} // namespace

// The three builders go into the table together, under the same category.
void RegisterPsbtCombiningRpcMethods(CRPCTable& table)
{
    table.Register(RAW_TRANSACTION_CATEGORY, {CombinePsbtMethod, JoinPsbtsMethod, FinalizePsbtMethod});
}
