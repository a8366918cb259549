/*
 * Signs inputs of the workspace's transaction with what the registers privatekeys and prevtxs
 * hold. MutateTxSign first collects the keys and redeem scripts in one keystore and the spent
 * outputs in a map keyed by outpoint, and then walks the inputs. Inputs whose previous output is
 * in the map are passed to SignInput; the others stay as they are. Malformed register content
 * throws, whereas an input that cannot be fully signed does not, so several holders of keys can
 * sign in turn.
 */
#include "apps/quorvane-tx/commands.h"

#include "common/script_text.h"
#include "keys/key.h"
#include "keys/key_io.h"
#include "script/sign.h"
#include "util/encodings.h"
#include "util/format.h"
#include "util/parse.h"

namespace txedit {
namespace {

using SpentOutputs = std::map<COutPoint, CTxOut>;

/// Stands for the amount of an output whose amount was not given.
constexpr CAmount UNKNOWN_AMOUNT{MAX_MONEY};

int ParseHashType(std::string_view name)
{
    // Without a flag the signature covers all inputs and outputs.
    if (name.empty()) return SIGHASH_ALL;
    const auto hash_type{ParseSighashString(name)};
    if (!hash_type) throw std::runtime_error{"unknown sighash flag/sign option"};
    return *hash_type;
}

/// A scalar has no elements.
std::span<const JsonValue> Elements(const Workspace& workspace, std::string_view name, const char* message_if_unset)
{
    // The returned span points into the register, which must not be changed while a caller
    // iterates. A register that was never set is an error, but one that is set and empty simply
    // gives no elements.
    const auto found{workspace.registers.find(name)};
    if (found == workspace.registers.end()) throw std::runtime_error{message_if_unset};
    if (found->second.empty()) return {};
    return found->second.GetValues();
}

std::runtime_error NotHex(std::string_view name, std::string_view text)
{
    return std::runtime_error{strprintf("%s must be hexadecimal string (not '%s')", name, text)};
}

CScript ReadScript(const JsonValue& object, std::string_view name)
{
    const std::string hex{object[name].IsString() ? object[name].Text() : ""};
    if (!IsHex(hex)) throw NotHex(name, hex);
    const std::vector<unsigned char> bytes{ParseHex(hex)};
    return CScript{bytes.begin(), bytes.end()};
}

COutPoint ReadOutPoint(const JsonValue& object)
{
    const auto txid{Txid::FromHex(object["txid"].Text())};
    if (!txid) throw NotHex("txid", object["txid"].Text());
    // Read as signed so that a negative index gets its own message; after the check the cast
    // cannot change the value.
    const int32_t vout{object["vout"].GetInt<int32_t>()};
    if (vout < 0) throw std::runtime_error{"vout cannot be negative"};
    return {*txid, static_cast<uint32_t>(vout)};
}

CAmount ReadAmount(const JsonValue& object)
{
    // A missing amount is no error yet, because signatures of inputs without a witness do not
    // commit to it. SignInput decides once it knows which kind was made.
    if (!object.HasMember("amount")) return UNKNOWN_AMOUNT;
    const JsonValue& value{object["amount"]};
    if (!value.IsNumber() && !value.IsString()) throw std::runtime_error{"Amount is not a number or string"};
    CAmount amount;
    // Parsed from the text with eight decimals, so no floating point rounding comes in: 0.5
    // becomes 50000000.
    if (!ParseFixedPoint(value.Text(), 8, &amount)) throw std::runtime_error{"Invalid amount"};
    if (!MoneyRange(amount)) throw std::runtime_error{"Amount out of range"};
    return amount;
}

void AddKey(const JsonValue& text, FillableSigningProvider& keystore)
{
    if (!text.IsString()) throw std::runtime_error{"privatekey not a std::string"};
    const CKey key{DecodeSecret(text.Text())};
    if (!key.IsValid()) throw std::runtime_error{"privatekey not valid"};
    keystore.AddKey(key);
}

void AddSpentOutput(const JsonValue& object, SpentOutputs& outputs, FillableSigningProvider& keystore)
{
    if (!object.IsObject()) throw std::runtime_error{"expected prevtxs internal object"};
    // The types are checked up front because ReadOutPoint takes the text and number from these
    // members without asking.
    if (!object["txid"].IsString() || !object["vout"].IsNumber() || !object["scriptPubKey"].IsString()) {
        throw std::runtime_error{"prevtxs internal object typecheck fail"};
    }
    const COutPoint outpoint{ReadOutPoint(object)};
    const CScript script{ReadScript(object, "scriptPubKey")};
    // The same outpoint may be listed more than once as long as the scripts agree; a conflict
    // means that one entry is wrong, and signing for it would be useless.
    if (const auto known{outputs.find(outpoint)}; known != outputs.end() && known->second.scriptPubKey != script) {
        throw std::runtime_error{strprintf("Previous output scriptPubKey mismatch:\n%s\nvs:\n%s",
                                           ScriptToAsmStr(known->second.scriptPubKey), ScriptToAsmStr(script))};
    }
    const CAmount amount{ReadAmount(object)};
    // A repeated entry replaces the amount of the earlier one. An unspendable output is not
    // recorded, so MutateTxSign passes over its input.
    if (!script.IsUnspendable()) outputs[outpoint] = CTxOut{amount, script};
    // These scripts hold just a hash, so the signer needs the script behind it from the keystore.
    // For other kinds the member is ignored.
    if ((script.IsPayToScriptHash() || script.IsPayToWitnessScriptHash()) && object.HasMember("redeemScript")) {
        keystore.AddCScript(ReadScript(object, "redeemScript"));
    }
}

void SignInput(CMutableTransaction& tx, uint32_t index, const CTxOut& spent, const SigningProvider& keystore,
               int hash_type)
{
    // Starts from the signatures already in the input so that they are kept. A 2-of-3 multisig can
    // thus get its first signature in one run and its second in another.
    SignatureData sigdata{DataFromTransaction(tx, index, spent)};
    // Without a matching output, a SINGLE signature would commit to nothing at all.
    if ((hash_type & ~SIGHASH_ANYONECANPAY) != SIGHASH_SINGLE || index < tx.vout.size()) {
        const MutableTransactionSignatureCreator creator{tx, index, spent.nValue, hash_type};
        // The result is deliberately not tested: an incomplete set of signatures is still written
        // back for the next signer.
        ProduceSignature(keystore, creator, spent.scriptPubKey, sigdata);
    }
    // Witness signatures commit to the amount spent, so one made over UNKNOWN_AMOUNT would not
    // verify. Throwing here keeps it out of the transaction.
    if (spent.nValue == UNKNOWN_AMOUNT && !sigdata.script_witness.IsNull()) {
        throw std::runtime_error{
            strprintf("Missing amount for CTxOut with scriptPubKey=%s", HexStr(spent.scriptPubKey))};
    }
    UpdateInput(tx.vin[index], sigdata);
}

} // namespace

void MutateTxSign(Workspace& workspace, std::string_view value)
{
    const int hash_type{ParseHashType(value)};
    FillableSigningProvider keystore;
    // Keys and redeem scripts all go into the keystore before the first input is signed, so the
    // order of entries in the registers does not decide what can be signed.
    for (const JsonValue& key : Elements(workspace, "privatekeys", "privatekeys register variable must be set.")) {
        AddKey(key, keystore);
    }
    SpentOutputs outputs;
    for (const JsonValue& output : Elements(workspace, "prevtxs", "prevtxs register variable must be set.")) {
        AddSpentOutput(output, outputs, keystore);
    }
    for (uint32_t index{0}; index < workspace.tx.vin.size(); ++index) {
        const auto spent{outputs.find(workspace.tx.vin[index].prevout)};
        // The map is looked up by the input's own outpoint, so prevtxs need not follow the order
        // of the inputs.
        if (spent != outputs.end()) SignInput(workspace.tx, index, spent->second, keystore, hash_type);
    }
}

} // namespace txedit
