/*
 * Reads the outputs that a transaction spends from JSON, signs the inputs and reports the outcome.
 * `ParsePrevoutsForSigning` comes first: it fills the coin map and, for script-hash outputs, gives
 * the keystore the scripts needed to spend them. `SignRawTransactionWithProvider` then signs with
 * both and passes the per-input errors to `SignResultToJSON`. An incomplete signature is a normal
 * result, marked by "complete" and "errors", and not an exception.
 */
#include "rpc/tx_signing.h"

#include "common/hex_forms.h"
#include "common/script_text.h"
#include "rpc/errors.h"
#include "rpc/json_arrays.h"
#include "rpc/parsers.h"
#include "script/sighash.h"
#include "script/sign.h"
#include "util/encodings.h"
#include "util/format.h"

namespace {

CScript ParseScriptField(const JsonValue& object, std::string_view key)
{
    const auto bytes{ParseHexField(object, key)};
    return {bytes.begin(), bytes.end()};
}

/// Stores the coin that `prevtx` describes, and returns its output script.
const CScript& AddPrevout(const JsonValue& prevtx, std::map<COutPoint, Coin>& coins)
{
    if (!prevtx.IsObject()) {
        throw JSONRPCErrorObject(RPC_UNDECODABLE, R"(expected object with {"txid'","vout","scriptPubKey"})");
    }
    CheckObjectFieldTypes(
        prevtx, {{"txid", JsonValue::String}, {"vout", JsonValue::Number}, {"scriptPubKey", JsonValue::String}});
    const Txid txid{Txid::FromUint256(ParseHashField(prevtx, "txid"))};
    const int vout{prevtx["vout"].GetInt<int>()};
    // Checked before the cast to unsigned below, where -1 would become 4294967295.
    if (vout < 0) throw JSONRPCErrorObject(RPC_UNDECODABLE, "vout cannot be negative");
    const CScript script{ParseScriptField(prevtx, "scriptPubKey")};

    // Indexing creates an empty coin, which counts as spent, if the output was not in the map.
    // Only a coin known before, from the caller or an earlier array element, is therefore compared
    // with the given script.
    Coin& coin{coins[{txid, static_cast<uint32_t>(vout)}]};
    if (!coin.IsSpent() && coin.out.scriptPubKey != script) {
        throw JSONRPCErrorObject(RPC_UNDECODABLE,
                                 strprintf("Previous output scriptPubKey mismatch:\n%s\nvs:\n%s",
                                           ScriptToAsmStr(coin.out.scriptPubKey), ScriptToAsmStr(script)));
    }
    // An amount left out is recorded as `MAX_MONEY`, not as zero.
    const CAmount amount{prevtx.HasMember("amount") ? ParseAmountValue(prevtx["amount"]) : MAX_MONEY};
    // Replaces the whole coin, even one already known, so its height and coinbase flag are lost
    // too.
    coin = Coin{{amount, script}, /*height=*/1, /*is_coinbase=*/false};
    // The reference points into the map and stays valid while other coins are inserted, as
    // `std::map` does not move its elements.
    return coin.out.scriptPubKey;
}

/// Either member may hold the innermost script, however `script_pubkey` wraps it.
void AddHashedScript(const JsonValue& prevtx, const CScript& script_pubkey, FlatSigningProvider& keystore)
{
    CheckObjectFieldTypes(prevtx, {{"redeemScript", JsonValue::String}, {"witnessScript", JsonValue::String}},
                          /*allow_null=*/true);
    const JsonValue& redeem{prevtx["redeemScript"]};
    const JsonValue& witness{prevtx["witnessScript"]};
    if (redeem.IsNull() && witness.IsNull()) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Missing redeemScript/witnessScript");
    }

    // The witness script, if given, is the innermost one; a redeem script beside it can then only
    // be the wrapper.
    const CScript script{ParseScriptField(prevtx, witness.IsNull() ? "redeemScript" : "witnessScript")};
    const CScript program{GetScriptForDestination(WitnessV0ScriptHash{script})};
    keystore.m_scripts.emplace(CScriptID{script}, script);
    // An output that nests a witness program in a script hash is resolved in two steps, from the
    // hash to the program and from the program to the script, so both are stored.
    keystore.m_scripts.emplace(CScriptID{program}, program);

    // The same text in both members is taken as one script given twice. If they differ, the redeem
    // script must be exactly the witness program of the other.
    const bool two_scripts{!redeem.IsNull() && !witness.IsNull() && redeem.GetString() != witness.GetString()};
    if (two_scripts && ParseScriptField(prevtx, "redeemScript") != program) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "redeemScript does not correspond to witnessScript");
    }
    // The script may be wrapped in three ways: as a witness script hash, as a plain script hash,
    // or as a witness program inside a script hash.
    if (script_pubkey != program && script_pubkey != GetScriptForDestination(ScriptHash{script}) &&
        script_pubkey != GetScriptForDestination(ScriptHash{program})) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "redeemScript/witnessScript does not match scriptPubKey");
    }
}

JsonValue InputErrorToJSON(const CTxIn& input, const std::string& message)
{
    JsonValue error{JsonValue::Object};
    error.AppendMember("txid", input.prevout.hash.GetHex());
    error.AppendMember("vout", input.prevout.n);
    error.AppendMember("witness", HexArray(input.scriptWitness.stack));
    error.AppendMember("scriptSig", HexStr(input.scriptSig));
    error.AppendMember("sequence", input.nSequence);
    error.AppendMember("error", message);
    return error;
}

} // namespace

void ParsePrevoutsForSigning(const JsonValue& prevtxs, FlatSigningProvider* keystore, std::map<COutPoint, Coin>& coins)
{
    if (prevtxs.IsNull()) return;
    for (const JsonValue& prevtx : prevtxs.GetArray().GetValues()) {
        const CScript& script_pubkey{AddPrevout(prevtx, coins)};
        // Other outputs name no hidden script. With a null keystore the coins are still recorded,
        // but redeem and witness scripts are neither required nor checked.
        if (keystore && (script_pubkey.IsPayToScriptHash() || script_pubkey.IsPayToWitnessScriptHash())) {
            AddHashedScript(prevtx, script_pubkey, *keystore);
        }
    }
}

void SignRawTransactionWithProvider(CMutableTransaction& tx, const SigningProvider& keystore,
                                    const std::map<COutPoint, Coin>& coins, const JsonValue& sighash_type,
                                    JsonValue& result)
{
    // A sighash argument that yields no value means `SIGHASH_DEFAULT`.
    const int hash_type{ParseSighashArg(sighash_type).value_or(SIGHASH_DEFAULT)};
    std::map<int, bilingual_str> input_errors;
    const bool complete{SignTransaction(tx, keystore, coins, hash_type, input_errors)};
    SignResultToJSON(tx, complete, coins, input_errors, result);
}

void SignResultToJSON(const CMutableTransaction& tx, bool complete, const std::map<COutPoint, Coin>& coins,
                      const std::map<int, bilingual_str>& input_errors, JsonValue& result)
{
    JsonValue errors{JsonValue::Array};
    for (const auto& [index, message] : input_errors) {
        const CTxIn& input{tx.vin.at(index)};
        // The match is on the exact untranslated text, so rewording that message in the signer
        // would turn this exception into an ordinary entry in "errors". It is thrown before
        // `result` is touched.
        if (message.untranslated == "Missing amount") {
            throw JSONRPCErrorObject(RPC_WRONG_TYPE,
                                     strprintf("Missing amount for %s", coins.at(input.prevout).out.ToString()));
        }
        errors.Append(InputErrorToJSON(input, message.untranslated));
    }

    result.SetMember("hex", EncodeHexTx(CTransaction{tx}));
    result.SetMember("complete", complete);
    if (errors.empty()) return;
    // Errors already in `result` are kept behind the new ones: a new A and an earlier B give A, B.
    // Without new errors the member is left as it was.
    if (result.HasMember("errors")) errors.AppendAll(result["errors"].GetValues());
    result.SetMember("errors", std::move(errors));
}
