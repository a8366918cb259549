/*
 * Makes pieces of command results and the descriptions that go with them: details of an address,
 * members of an output script, warnings, multisignature destinations and block targets.
 * `DescribeDestination` works through a visitor that appends to one object.
 * `CreateMultisigRedeemScript` checks the counts, builds the script, settles the output type and
 * only then adds to the provider. What the `Doc` functions declare has to agree with what commands
 * return, as `RPCResult::FindMismatch` reports any difference.
 */
#include "rpc/result_helpers.h"

#include "consensus/block_index.h"
#include "consensus/pow.h"
#include "rpc/errors.h"
#include "rpc/method.h"
#include "script/solver.h"
#include "util/check.h"
#include "util/encodings.h"
#include "util/format.h"
#include "util/text.h"

#include <algorithm>
#include <span>

namespace {

/// Adds the members that each kind of destination has.
struct DescribeDestinationVisitor {
    // Refers to the caller's object, which is why the const operators can still append to it.
    JsonValue& out;

    // These two kinds add nothing, so their description stays an empty object.
    void operator()(const CNoDestination&) const {}
    void operator()(const PubKeyDestination&) const {}
    void operator()(const PKHash&) const { Kind(/*is_script=*/false, /*is_witness=*/false); }
    void operator()(const ScriptHash&) const { Kind(/*is_script=*/true, /*is_witness=*/false); }
    void operator()(const PayToAnchor&) const { Kind(/*is_script=*/true, /*is_witness=*/true); }

    void operator()(const WitnessV0KeyHash& hash) const
    {
        Kind(/*is_script=*/false, /*is_witness=*/true);
        Program(0, hash);
    }
    void operator()(const WitnessV0ScriptHash& hash) const
    {
        Kind(/*is_script=*/true, /*is_witness=*/true);
        Program(0, hash);
    }
    void operator()(const WitnessV1Taproot& output_key) const
    {
        Kind(/*is_script=*/true, /*is_witness=*/true);
        Program(1, output_key);
    }
    // For an unknown witness version it cannot be told whether a script stands behind the program,
    // so "isscript" is absent here.
    void operator()(const WitnessUnknown& unknown) const
    {
        out.AppendMember("iswitness", true);
        Program(unknown.GetWitnessVersion(), unknown.GetWitnessProgram());
    }

    void Kind(bool is_script, bool is_witness) const
    {
        out.AppendMember("isscript", is_script);
        out.AppendMember("iswitness", is_witness);
    }
    // Two digits per byte: the 20 bytes of a key hash become 40 digits, the 32 bytes of a script
    // hash or Taproot key 64.
    void Program(uint32_t version, std::span<const unsigned char> program) const
    {
        out.AppendMember("witness_version", version);
        out.AppendMember("witness_program", HexStr(program));
    }
};

void CheckMultisigCounts(int required, size_t key_count)
{
    // Has to come first: the next check casts `required` to an unsigned type, where -1 would
    // become a huge number and give a misleading message. It also means that an empty key list
    // fails the next check, as 0 is less than any count that gets there.
    if (required < 1) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                 "a multisignature address must require at least one key to redeem");
    }
    if (key_count < static_cast<size_t>(required)) {
        throw JSONRPCErrorObject(
            RPC_INVALID_PARAMETER,
            strprintf("not enough keys supplied (got %u keys, but need at least %d to redeem)", key_count, required));
    }
    if (key_count > MAX_PUBKEYS_PER_MULTISIG) {
        throw JSONRPCErrorObject(
            RPC_INVALID_PARAMETER,
            strprintf("Number of keys involved in the multisignature address creation > %d\nReduce the number",
                      MAX_PUBKEYS_PER_MULTISIG));
    }
}

} // namespace

JsonValue DescribeDestination(const CTxDestination& destination)
{
    JsonValue description{JsonValue::Object};
    // `std::visit` needs an overload for every alternative, so a new kind of destination has to be
    // handled in the visitor as well.
    std::visit(DescribeDestinationVisitor{description}, destination);
    return description;
}

std::string GetAllOutputTypes()
{
    std::vector<std::string> names;
    // Counts through the enumerators, which works as long as they have no gaps and
    // `WITNESS_UNKNOWN` stays last. A type placed after it would be missing from the help.
    for (int type = 0; type <= static_cast<int>(TxoutType::WITNESS_UNKNOWN); ++type) {
        names.push_back(GetTxnOutputType(static_cast<TxoutType>(type)));
    }
    return Join(names, ", ");
}

RPCResults ScriptPubKeyDoc()
{
    // Only "address" is optional; the check of results reports any of the others that is missing.
    return {
        {ResultType::STR, "asm", "Disassembly of the output script"},
        {ResultType::STR, "desc", "Inferred descriptor for the output"},
        {ResultType::STR_HEX, "hex", "The raw output script bytes, hex-encoded"},
        {ResultType::STR, "address", RPCResult::OPTIONAL,
         "The Quorvane address (only if a well-defined address exists)"},
        {ResultType::STR, "type", "The type (one of: " + GetAllOutputTypes() + ")"},
    };
}

void PushWarningsField(const JsonValue& warnings, JsonValue& result)
{
    if (!warnings.empty()) result.SetMember("warnings", warnings);
}

void PushWarningsField(const std::vector<bilingual_str>& warnings, JsonValue& result)
{
    // The test must precede the conversion, because `BilingualStringsToJson` throws on an empty
    // list.
    if (!warnings.empty()) PushWarningsField(BilingualStringsToJson(warnings), result);
}

JsonValue BilingualStringsToJson(const std::vector<bilingual_str>& bilingual_strings)
{
    CheckNonFatal(!bilingual_strings.empty());
    JsonValue texts{JsonValue::Array};
    for (const bilingual_str& text : bilingual_strings) {
        texts.Append(text.untranslated);
    }
    return texts;
}

CTxDestination CreateMultisigRedeemScript(int required, const std::vector<CPubKey>& keys, OutputType type,
                                          FlatSigningProvider& provider, CScript& script)
{
    // Done before anything is written, so bad counts leave `script` and `provider` as they were.
    CheckMultisigCounts(required, keys.size());
    script = GetScriptForMultisig(required, keys);

    // A witness spend with an uncompressed key would not be relayed.
    if (!std::ranges::all_of(keys, &CPubKey::IsCompressed)) type = OutputType::LEGACY;
    // Must follow the choice of type above, since an uncompressed key can turn a witness request
    // into a legacy one, which this limit then covers. A legacy spend pushes the whole script as
    // one stack element, hence the bound; a script of exactly that size passes. When this throws,
    // `script` is already set but `provider` is untouched.
    if (type == OutputType::LEGACY && script.size() > MAX_SCRIPT_ELEMENT_SIZE) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, strprintf("redeemScript exceeds size limit: %d > %d",
                                                                  script.size(), MAX_SCRIPT_ELEMENT_SIZE));
    }
    return AddAndGetDestinationForScript(provider, script, type);
}

uint256 GetTarget(const CBlockIndex& blockindex, const uint256& pow_limit)
{
    // `CheckNonFatal` throws if no target could be derived, so the dereference always has a value.
    return ArithToUint256(*CheckNonFatal(DeriveTarget(blockindex.nBits, pow_limit)));
}

RPCResult WarningsDoc()
{
    // The declared type changes with the option: a command that returned an array while this
    // declares a string would fail the check of its result.
    if (IsDeprecatedRpcAllowed("warnings")) {
        return {ResultType::STR, "warnings", "any network and blockchain warnings (DEPRECATED)"};
    }
    return {ResultType::ARR,
            "warnings",
            "any network and blockchain warnings (run with `-deprecatedrpc=warnings` to return the latest warning as a "
            "single string)",
            {{ResultType::STR, "", "warning"}}};
}
