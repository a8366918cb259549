/*
 * Decodes raw transactions and scripts into JSON without consulting the chain or the wallet. For a
 * script it also works out which addresses could wrap it: Solver classifies the script,
 * CanWrapInScriptHash decides whether a P2SH form makes sense, and WrapInWitness picks a version 0
 * witness form if there is one. Each stage narrows the next, so a script refused for P2SH gets no
 * witness form either.
 */
#include "common/json_forms.h"
#include "keys/key_io.h"
#include "rpc/methods/transactions/arguments.h"
#include "rpc/methods/transactions/transactions.h"
#include "rpc/parsers.h"
#include "rpc/result_helpers.h"
#include "rpc/table.h"
#include "rpc/tx_doc.h"
#include "script/solver.h"
#include "util/check.h"

#include <algorithm>

namespace {

JsonValue DecodeRawTransaction(const RPCCall& call)
{
    JsonValue result{JsonValue::Object};
    // The block hash is empty because the transaction comes from the caller and not from a block.
    // The hex is left out since the caller already has it.
    TxToJsonValue(CTransaction{ParseHexTxArgs(call)}, /*block_hash=*/{}, result, /*include_hex=*/false);
    return result;
}

RPCMethod DecodeRawTransactionMethod()
{
    return {
        .name = "decoderawtransaction",
        .description = "Return a JSON object representing the serialized, hex-encoded transaction.",
        .args = {{"hexstring", ArgType::STR_HEX, RPCArg::REQUIRED, "The transaction hex string"}, IsWitnessArg()},
        .results = {{ResultType::OBJ, "", "", TxDoc()}},
        .examples = UsageExamples("decoderawtransaction", R"("hexstring")", R"("hexstring")"),
        .handler = DecodeRawTransaction,
    };
}

using Solutions = std::vector<std::vector<uint8_t>>;

// Looks for opcodes that have their special meaning just in tapscript. The script must have passed
// HasValidOps, because an opcode that cannot be read raises an error here instead of ending the
// scan.
bool HasTapscriptOpcode(const CScript& script)
{
    for (auto it{script.begin()}; it != script.end();) {
        OpcodeType op;
        // GetOp moves the iterator past the opcode and its pushed data, so bytes inside a push are
        // not mistaken for opcodes. This is also the loop's only step forward.
        CheckNonFatal(script.GetOp(it, op));
        if (op == OP_CHECKSIGADD || IsOpSuccess(op)) return true;
    }
    return false;
}

/// Whether coins sent to the script's hash would still be held by its conditions.
bool CanWrapInScriptHash(const CScript& script, TxoutType type)
{
    // There is no default label, so a compiler can warn when a new TxoutType is not handled. A
    // value outside the listed ones reaches ThrowUnreachable.
    switch (type) {
    case TxoutType::ANCHOR:
    case TxoutType::SCRIPTHASH:
    case TxoutType::NULL_DATA:
    case TxoutType::WITNESS_V1_TAPROOT:
    case TxoutType::WITNESS_UNKNOWN: return false;
    case TxoutType::NONSTANDARD:
    case TxoutType::PUBKEY:
    case TxoutType::PUBKEYHASH:
    case TxoutType::MULTISIG:
    case TxoutType::WITNESS_V0_SCRIPTHASH:
    case TxoutType::WITNESS_V0_KEYHASH:
        // The order matters: HasValidOps comes first and shields HasTapscriptOpcode from scripts
        // it cannot read.
        return script.HasValidOps() && !script.IsUnspendable() && !HasTapscriptOpcode(script);
    }
    ThrowUnreachable();
}

/// The version 0 witness program with the same conditions, if there can be one.
std::optional<CTxDestination> WrapInWitness(const CScript& script, TxoutType type, const Solutions& solutions)
{
    // The solutions of one byte are the two counts of a multisig.
    const bool keys_compressed{std::ranges::all_of(
        solutions, [](const auto& solution) { return solution.size() == 1 || CPubKey{solution}.IsCompressed(); })};
    // The solution here is a 20-byte key hash, which can never count as a compressed key, so this
    // case must not depend on keys_compressed. The same hash is reused in the witness program.
    if (type == TxoutType::PUBKEYHASH) return WitnessV0KeyHash{uint160{solutions.front()}};
    if (type == TxoutType::PUBKEY && keys_compressed) return WitnessV0KeyHash{CPubKey{solutions.front()}};
    // A 1-of-2 multisig has the solutions 1, key, key, 2. With two 33-byte keys it is wrapped, but
    // one 65-byte key is enough to rule it out, since version 0 programs are meant for compressed
    // keys.
    if (type == TxoutType::NONSTANDARD || (type == TxoutType::MULTISIG && keys_compressed)) {
        return WitnessV0ScriptHash{script};
    }
    // Version 0 witness scripts end here, so they get a P2SH address in the reply but no "segwit"
    // object.
    return std::nullopt;
}

JsonValue WitnessWrappingToJSON(const CTxDestination& wrapping, const CScript& inner)
{
    // With this the descriptor shows what lies behind the hash.
    FlatSigningProvider provider;
    provider.m_scripts.emplace(CScriptID{inner}, inner);
    const CScript program{GetScriptForDestination(wrapping)};

    JsonValue segwit{JsonValue::Object};
    ScriptToJsonValue(program, segwit, /*include_hex=*/true, /*include_address=*/true, &provider);
    // This hashes the witness program and not the inner script, giving the address that nests the
    // witness form inside P2SH.
    segwit.AppendMember("p2sh-segwit", EncodeDestination(ScriptHash{program}));
    return segwit;
}

JsonValue DecodeScript(const RPCCall& call)
{
    const JsonValue& hex{call.Arg("hexstring")};
    // An empty string is taken as an empty script and bypasses the hex parser; other text must be
    // valid hex.
    const auto bytes{hex.GetString().empty() ? std::vector<unsigned char>{} : ParseHexValue(hex, "argument")};
    const CScript script{bytes.begin(), bytes.end()};
    JsonValue result{JsonValue::Object};
    ScriptToJsonValue(script, result, /*include_hex=*/false, /*include_address=*/true);

    Solutions solutions;
    const TxoutType type{Solver(script, solutions)};
    // The basic decoding is still a full answer, so an unwrappable script returns early without an
    // error. That is why "p2sh" and "segwit" are OPTIONAL in the description.
    if (!CanWrapInScriptHash(script, type)) return result;
    result.AppendMember("p2sh", EncodeDestination(ScriptHash{script}));
    if (const auto wrapping{WrapInWitness(script, type, solutions)}) {
        result.AppendMember("segwit", WitnessWrappingToJSON(*wrapping, script));
    }
    return result;
}

// The address and descriptor entries are shared by the outer object and the nested "segwit" one,
// because ScriptToJsonValue fills both. The nested one also has "hex", as its program is new to
// the caller.
RPCResults DecodedScriptDoc()
{
    const RPCResult descriptor{ResultType::STR, "desc", "Inferred descriptor for the script"};
    const RPCResult address{ResultType::STR, "address", RPCResult::OPTIONAL,
                            "The Quorvane address (only if a well-defined address exists)"};
    const RPCResults segwit{
        {ResultType::STR, "asm", "Disassembly of the output script"},
        {ResultType::STR_HEX, "hex", "The raw output script bytes, hex-encoded"},
        {ResultType::STR, "type", "The type of the output script (e.g. witness_v0_keyhash or witness_v0_scripthash)"},
        address,
        descriptor,
        {ResultType::STR, "p2sh-segwit", "address of the P2SH script wrapping this witness redeem script"},
    };
    return {
        {ResultType::STR, "asm", "Disassembly of the script"},
        descriptor,
        {ResultType::STR, "type", "The output type (e.g. " + GetAllOutputTypes() + ")"},
        address,
        {ResultType::STR, "p2sh", RPCResult::OPTIONAL,
         "address of P2SH script wrapping this redeem script (not returned for types that should not be wrapped)"},
        {ResultType::OBJ, "segwit", RPCResult::OPTIONAL,
         "Result of a witness output script wrapping this redeem script "
         "(not returned for types that should not be wrapped)",
         segwit},
    };
}

RPCMethod DecodeScriptMethod()
{
    return {
        .name = "decodescript",
        .description = "Decode a hex-encoded script.\n",
        .args = {{"hexstring", ArgType::STR_HEX, RPCArg::REQUIRED, "the hex-encoded script"}},
        .results = {{ResultType::OBJ, "", "", DecodedScriptDoc()}},
        .examples = UsageExamples("decodescript", R"("hexstring")", R"("hexstring")"),
        .handler = DecodeScript,
    };
}

} // namespace

void RegisterTxDecodingRpcMethods(CRPCTable& table)
{
    table.Register(RAW_TRANSACTION_CATEGORY, {DecodeRawTransactionMethod, DecodeScriptMethod});
}
