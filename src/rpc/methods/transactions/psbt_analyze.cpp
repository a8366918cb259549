/*
 * Answers analyzepsbt, which reports how far a PSBT has come and what it still lacks. The handler
 * parses the argument, has AnalyzePSBT do the examination, and converts the outcome to JSON, with
 * one object per input and the totals beside them. Values that the analysis could not determine
 * are left out rather than written as null, and the result descriptions mark them as optional.
 */
#include "common/json_forms.h"
#include "psbt/analysis.h"
#include "rpc/json_arrays.h"
#include "rpc/methods/transactions/arguments.h"
#include "rpc/methods/transactions/psbt_json.h"
#include "rpc/methods/transactions/transactions.h"
#include "rpc/table.h"

namespace {

// Adds a member only for what is actually lacking, so a complete input yields an empty object. The
// caller relies on that to leave out "missing" altogether.
JsonValue MissingToJSON(const PSBTInputAnalysis& input)
{
    JsonValue missing{JsonValue::Object};
    if (!input.pubkeys_missing.empty()) missing.AppendMember("pubkeys", HexArray(input.pubkeys_missing));
    // These two fields hold the hash of the script that is wanted, not the script, and a null hash
    // means that none is wanted.
    if (!input.redeemscript_missing.IsNull()) missing.AppendMember("redeemscript", HexStr(input.redeemscript_missing));
    if (!input.witnessscript_missing.IsNull()) {
        missing.AppendMember("witnessscript", HexStr(input.witnessscript_missing));
    }
    if (!input.signatures_missing.empty()) missing.AppendMember("signatures", HexArray(input.signatures_missing));
    return missing;
}

// Converts one input and is passed to JsonArrayOf as the element converter, so the objects follow
// the order of the analysed inputs.
JsonValue InputAnalysisToJSON(const PSBTInputAnalysis& input)
{
    JsonValue object{JsonValue::Object};
    object.AppendMember("has_utxo", input.has_utxo);
    object.AppendMember("is_final", input.is_final);
    object.AppendMember("next", PSBTRoleName(input.next));
    AppendUnlessEmpty(object, "missing", MissingToJSON(input));
    return object;
}

// An analysis that ends in an error still returns an ordinary result object with an "error"
// member. The RPC call itself does not fail for it.
JsonValue AnalyzePsbtCommand(const RPCCall& call)
{
    const PSBTAnalysis analysis{AnalyzePSBT(ParsePsbtArg(call.Arg("psbt")))};
    JsonValue result{JsonValue::Object};
    AppendUnlessEmpty(result, "inputs", JsonArrayOf(analysis.inputs, InputAnalysisToJSON));
    // The tests here and below ask whether a value is present, not whether it is non-zero. A known
    // fee of 0 is therefore still reported.
    if (analysis.estimated_vsize) result.AppendMember("estimated_vsize", *analysis.estimated_vsize);
    if (analysis.estimated_feerate) {
        // The rate is given per 1000 virtual bytes, as "/kvB" in the description says: a fee of
        // 1000 base units for 200 vbytes makes 5000.
        result.AppendMember("estimated_feerate", ValueFromAmount(analysis.estimated_feerate->GetFeePerK()));
    }
    if (analysis.fee) result.AppendMember("fee", ValueFromAmount(*analysis.fee));
    result.AppendMember("next", PSBTRoleName(analysis.next));
    if (!analysis.error.empty()) result.AppendMember("error", analysis.error);
    return result;
}

// Describes the object that InputAnalysisToJSON builds, with the inner "missing" object prepared
// first. Keys are listed by their hash160, since a key that is lacking may be known by its hash
// alone. A member added to either converter needs its counterpart here.
RPCResults InputAnalysisDoc()
{
    const RPCResults missing{
        {ResultType::ARR,
         "pubkeys",
         RPCResult::OPTIONAL,
         "",
         {{ResultType::STR_HEX, "keyid",
           "Public key ID, hash160 of the public key, of a public key whose ZQP 32 derivation path is missing"}}},
        {ResultType::ARR,
         "signatures",
         RPCResult::OPTIONAL,
         "",
         {{ResultType::STR_HEX, "keyid",
           "Public key ID, hash160 of the public key, of a public key whose signature is missing"}}},
        {ResultType::STR_HEX, "redeemscript", RPCResult::OPTIONAL, "Hash160 of the redeem script that is missing"},
        {ResultType::STR_HEX, "witnessscript", RPCResult::OPTIONAL, "SHA256 of the witness script that is missing"},
    };
    return {
        {ResultType::BOOL, "has_utxo", "Whether a UTXO is provided"},
        {ResultType::BOOL, "is_final", "Whether the input is finalized"},
        {ResultType::OBJ, "missing", RPCResult::OPTIONAL,
         "Things that are missing that are required to complete this input", missing},
        {ResultType::STR, "next", RPCResult::OPTIONAL, "Role of the next person that this input needs to go to"},
    };
}

// Describes the outer object and nests the input description in it. The size, the feerate and the
// fee are optional one by one because the handler tests each separately.
RPCMethod AnalyzePsbtMethod()
{
    const RPCResults members{
        {ResultType::ARR, "inputs", RPCResult::OPTIONAL, "", {{ResultType::OBJ, "", "", InputAnalysisDoc()}}},
        {ResultType::NUM, "estimated_vsize", RPCResult::OPTIONAL, "Estimated vsize of the final signed transaction"},
        {ResultType::AMOUNT, "estimated_feerate", RPCResult::OPTIONAL,
         "Estimated feerate of the final signed transaction in " + CURRENCY_UNIT +
             "/kvB. Shown only if all UTXO slots in the PSBT have been filled"},
        {ResultType::AMOUNT, "fee", RPCResult::OPTIONAL,
         "The transaction fee paid. Shown only if all UTXO slots in the PSBT have been filled"},
        {ResultType::STR, "next", "Role of the next person that this psbt needs to go to"},
        {ResultType::STR, "error", RPCResult::OPTIONAL, "Error message (if there is one)"},
    };
    return {
        .name = "analyzepsbt",
        .description = "Analyzes and provides information about the current status of a PSBT and its inputs\n",
        .args = {{"psbt", ArgType::STR, RPCArg::REQUIRED, "A base64 string of a PSBT"}},
        .results = {{ResultType::OBJ, "", "", members}},
        .examples = CliUsageExample("analyzepsbt", R"("psbt")"),
        .handler = AnalyzePsbtCommand,
    };
}

} // namespace

// Adds the command to the raw transaction category of the table.
void RegisterPsbtAnalysisRpcMethods(CRPCTable& table)
{
    table.Register(RAW_TRANSACTION_CATEGORY, {AnalyzePsbtMethod});
}
