/*
 * Builds the JSON for amounts, scripts and transactions. TxToJsonValue checks its arguments, then
 * fills the caller's object with the values of the transaction itself and with arrays made by
 * InputsJson and OutputsJson. Scripts of outputs and of spent coins both go through
 * OutputScriptJson, so they look the same. Undo data serve two ends: the spent outputs shown with
 * the inputs, and the fee.
 */
#include "common/json_forms.h"

#include "coins/undo.h"
#include "common/hex_forms.h"
#include "common/script_text.h"
#include "consensus/weight.h"
#include "keys/key_io.h"
#include "primitives/transaction.h"
#include "script/descriptor/descriptor.h"
#include "script/solver.h"
#include "util/check.h"
#include "util/encodings.h"
#include "util/format.h"

#include <cstdlib>

namespace {

JsonValue InputScriptJson(const CScript& script)
{
    JsonValue json{JsonValue::Object};
    // Input scripts commonly carry signatures, so the hash type at a signature's end is shown by
    // name.
    json.AppendMember("asm", ScriptToAsmStr(script, /*decode_sighash=*/true));
    json.AppendMember("hex", HexStr(script));
    return json;
}

JsonValue WitnessJson(const CScriptWitness& witness)
{
    JsonValue json{JsonValue::Array};
    json.ReserveValues(witness.stack.size());
    for (const auto& item : witness.stack)
        json.Append(HexStr(item));
    return json;
}

JsonValue PrevoutJson(const Coin& coin)
{
    JsonValue json{JsonValue::Object};
    json.AppendMember("generated", coin.IsCoinBase());
    json.AppendMember("height", uint32_t{coin.nHeight});
    json.AppendMember("value", ValueFromAmount(coin.out.nValue));
    json.AppendMember("scriptPubKey", OutputScriptJson(coin.out.scriptPubKey));
    return json;
}

/// `prevouts` is null if they are not to be shown.
JsonValue InputsJson(const CTransaction& tx, const CTxUndo* prevouts)
{
    JsonValue inputs{JsonValue::Array};
    inputs.ReserveValues(tx.vin.size());
    for (size_t i{0}; i < tx.vin.size(); ++i) {
        const CTxIn& input{tx.vin[i]};
        JsonValue json{JsonValue::Object};
        // A coinbase spends no earlier output, so its script bytes stand in place of an outpoint.
        if (tx.IsCoinBase()) {
            json.AppendMember("coinbase", HexStr(input.scriptSig));
        } else {
            json.AppendMember("txid", input.prevout.hash.GetHex());
            json.AppendMember("vout", input.prevout.n);
            json.AppendMember("scriptSig", InputScriptJson(input.scriptSig));
        }
        if (!input.scriptWitness.IsNull()) json.AppendMember("txinwitness", WitnessJson(input.scriptWitness));
        // Coins are matched to inputs by position. The index stays in range because TxToJsonValue
        // has compared the two sizes.
        if (prevouts) json.AppendMember("prevout", PrevoutJson(prevouts->spent_coins[i]));
        json.AppendMember("sequence", input.nSequence);
        inputs.Append(std::move(json));
    }
    return inputs;
}

JsonValue OutputsJson(const CTransaction& tx, const std::function<bool(const CTxOut&)>& is_change)
{
    JsonValue outputs{JsonValue::Array};
    outputs.ReserveValues(tx.vout.size());
    for (const CTxOut& output : tx.vout) {
        JsonValue json{JsonValue::Object};
        json.AppendMember("value", ValueFromAmount(output.nValue));
        // The array's size before this output is appended equals the output's index: 0 for the
        // first, 1 for the second.
        json.AppendMember("n", outputs.size());
        json.AppendMember("scriptPubKey", OutputScriptJson(output.scriptPubKey));
        // An empty function must not be called, so it is tested first. The member appears only for
        // change and is never written as false.
        if (is_change && is_change(output)) json.AppendMember("ischange", true);
        outputs.Append(std::move(json));
    }
    return outputs;
}

// Adds up what the inputs spend and takes off what the outputs create: coins of 5 and 3 with one
// output of 7 leave a fee of 1.
CAmount FeePaid(const CTransaction& tx, const CTxUndo& undo)
{
    CAmount fee{0};
    for (const Coin& coin : undo.spent_coins)
        fee += coin.out.nValue;
    for (const CTxOut& output : tx.vout)
        fee -= output.nValue;
    // Outputs worth more than the spent coins give a negative fee, which fails here instead of
    // being shown.
    CheckNonFatal(MoneyRange(fee));
    return fee;
}

} // namespace

// The sign is written apart because the whole part of a small negative amount is 0 and would lose
// it. With 100000000 units to a coin, -50000000 splits into 0 and 50000000 and becomes
// -0.50000000.
JsonValue ValueFromAmount(CAmount amount)
{
    // Dividing first, since the least amount has no positive counterpart.
    const char* const sign{amount < 0 ? "-" : ""};
    return {JsonValue::Number, strprintf("%s%d.%08d", sign, std::abs(amount / COIN), std::abs(amount % COIN))};
}

void ScriptToJsonValue(const CScript& script, JsonValue& out, bool include_hex, bool include_address,
                       const SigningProvider* provider)
{
    out.SetMember("asm", ScriptToAsmStr(script));
    if (include_address) {
        // The descriptor is written even without a provider; the empty one then stands in for it.
        out.SetMember("desc", InferDescriptor(script, provider ? *provider : EMPTY_SIGNING_PROVIDER)->ToString());
    }
    if (include_hex) out.SetMember("hex", HexStr(script));
    // A script that has no address form simply gets no "address" member.
    if (CTxDestination destination; include_address && ExtractDestination(script, destination)) {
        out.SetMember("address", EncodeDestination(destination));
    }
    // Solver needs somewhere to put the parts it extracts, but only the type it returns is used.
    std::vector<std::vector<unsigned char>> solutions;
    out.SetMember("type", GetTxnOutputType(Solver(script, solutions)));
}

JsonValue OutputScriptJson(const CScript& script)
{
    JsonValue json{JsonValue::Object};
    ScriptToJsonValue(script, json, /*include_hex=*/true, /*include_address=*/true);
    return json;
}

void TxToJsonValue(const CTransaction& tx, const uint256& block_hash, JsonValue& out, bool include_hex,
                   const CTxUndo* undo, TxVerbosity verbosity, const std::function<bool(const CTxOut&)>& is_change)
{
    // Relies on the order of the enumerators: SHOW_IDS comes before SHOW_DETAILS and is refused.
    CheckNonFatal(verbosity >= TxVerbosity::SHOW_DETAILS);
    // Both checks run before anything is written, so a refused call leaves `out` as it was.
    CheckNonFatal(!undo || undo->spent_coins.size() == tx.vin.size());

    const int32_t weight{GetTransactionWeight(tx)};
    out.SetMember("txid", tx.GetHash().GetHex());
    out.SetMember("hash", tx.GetWitnessHash().GetHex());
    out.SetMember("version", tx.version);
    out.SetMember("size", tx.ComputeTotalSize());
    // Rounds up to whole virtual bytes. With a scale factor of 4, a weight of 561 gives (561 + 3)
    // / 4 = 141, where plain division would give 140.
    out.SetMember("vsize", (weight + WITNESS_SCALE_FACTOR - 1) / WITNESS_SCALE_FACTOR);
    out.SetMember("weight", weight);
    out.SetMember("locktime", tx.nLockTime);
    // The verbosity limits only the spent outputs. The fee below depends on `undo` alone, so it
    // also appears with SHOW_DETAILS.
    out.SetMember("vin", InputsJson(tx, verbosity == TxVerbosity::SHOW_PREVOUTS ? undo : nullptr));
    out.SetMember("vout", OutputsJson(tx, is_change));
    if (undo) out.SetMember("fee", ValueFromAmount(FeePaid(tx, *undo)));
    if (!block_hash.IsNull()) out.SetMember("blockhash", block_hash.GetHex());
    if (include_hex) out.SetMember("hex", EncodeHexTx(tx));
}
