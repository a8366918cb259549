/*
 * Builds the JSON view of a partially signed transaction, read from a const reference. PsbtToJSON
 * writes the global members, then sends each input and output through a converter that fills one
 * object by handing it to a chain of small helpers. Within an input or output, an optional field
 * that is unset or a container that holds nothing leaves no member, while the global lists are
 * written even when empty. Fields that exist from version 2 on are shown according to the version
 * stored in the record itself, so inputs and outputs can be converted without the enclosing
 * transaction.
 */
#include "rpc/methods/transactions/psbt_json.h"

#include "common/json_forms.h"
#include "common/script_text.h"
#include "keys/base58.h"
#include "psbt/analysis.h"
#include "rpc/json_arrays.h"
#include "util/check.h"
#include "util/key_path.h"

#include <array>
#include <ranges>

namespace {

/// An object with a member for each pair of byte strings, both in hex.
JsonValue HexPairs(const auto& pairs)
{
    JsonValue object{JsonValue::Object};
    // Different byte strings have different hex forms, so a container with unique keys cannot
    // yield the same member name twice.
    for (const auto& [key, value] : pairs)
        object.AppendMember(HexStr(key), HexStr(value));
    return object;
}

// The raw hex is left out and the block hash is empty, because the transaction comes out of a PSBT
// and not out of a block.
JsonValue TransactionToJSON(const CTransaction& tx)
{
    JsonValue object{JsonValue::Object};
    TxToJsonValue(tx, /*block_hash=*/{}, object, /*include_hex=*/false);
    return object;
}

// Callers ask for the address only where the script stands in an output. Redeem and witness
// scripts are themselves hashed into such a script, so an address derived from them would not be
// the one that was paid.
JsonValue ScriptToJSON(const CScript& script, bool include_address)
{
    JsonValue object{JsonValue::Object};
    ScriptToJsonValue(script, object, /*include_hex=*/true, include_address);
    return object;
}

// `label` becomes the name of the first member, and `key` must already be text: callers pass hex
// for public keys and Base58Check for extended keys.
JsonValue KeyWithOrigin(std::string label, std::string key, const KeyOriginInfo& origin)
{
    JsonValue object{JsonValue::Object};
    object.AppendMember(std::move(label), std::move(key));
    object.AppendMember("master_fingerprint", HexStr(origin.fingerprint));
    object.AppendMember("path", FormatKeyPathWithRoot(origin.path));
    return object;
}

JsonValue DerivationToJSON(const PSBTKeyPaths::value_type& entry)
{
    return KeyWithOrigin("pubkey", HexStr(entry.first), entry.second);
}

// The map value pairs the leaf hashes with the origin. Here `leaf_hashes` is added without a test
// for emptiness, so a key that belongs to no leaf still shows the member.
JsonValue TaprootDerivationToJSON(const PSBTTaprootKeyPaths::value_type& entry)
{
    const auto& [leaf_hashes, origin]{entry.second};
    JsonValue object{KeyWithOrigin("pubkey", HexStr(entry.first), origin)};
    object.AppendMember("leaf_hashes", HexArray(leaf_hashes));
    return object;
}

JsonValue ParticipantsToJSON(const MuSig2Participants::value_type& entry)
{
    JsonValue object{JsonValue::Object};
    object.AppendMember("aggregate_pubkey", HexStr(entry.first));
    object.AppendMember("participant_pubkeys", HexArray(entry.second));
    return object;
}

JsonValue ProprietaryToJSON(const PSBTProprietary& record)
{
    JsonValue object{JsonValue::Object};
    object.AppendMember("identifier", HexStr(record.identifier));
    object.AppendMember("subtype", record.subtype);
    object.AppendMember("key", HexStr(record.key));
    object.AppendMember("value", HexStr(record.value));
    return object;
}

/// `record` is an input or an output.
void AddScriptsAndDerivations(JsonValue& object, const auto& record)
{
    // An empty script stands for an absent one, so neither script member ever describes a script
    // of zero bytes.
    if (!record.redeem_script.empty()) {
        object.AppendMember("redeem_script", ScriptToJSON(record.redeem_script, /*include_address=*/false));
    }
    if (!record.witness_script.empty()) {
        object.AppendMember("witness_script", ScriptToJSON(record.witness_script, /*include_address=*/false));
    }
    AppendUnlessEmpty(object, "zqp32_derivs", JsonArrayOf(record.hd_keypaths, DerivationToJSON));
}

// These records are not interpreted, only passed through as hex, so that a reader can still see
// data that no other member covers.
void AddForeignRecords(JsonValue& object, const auto& record)
{
    AppendUnlessEmpty(object, "proprietary", JsonArrayOf(record.proprietary, ProprietaryToJSON));
    AppendUnlessEmpty(object, "unknown", HexPairs(record.unknown));
}

// The two forms are independent: an input may carry the spent output, the whole previous
// transaction, both or neither, and each is shown if present.
void AddUtxos(JsonValue& object, const PSBTInput& input)
{
    if (!input.witness_utxo.IsNull()) {
        JsonValue utxo{JsonValue::Object};
        utxo.AppendMember("amount", ValueFromAmount(input.witness_utxo.nValue));
        utxo.AppendMember("scriptPubKey", ScriptToJSON(input.witness_utxo.scriptPubKey, /*include_address=*/true));
        object.AppendMember("witness_utxo", std::move(utxo));
    }
    if (input.non_witness_utxo) object.AppendMember("non_witness_utxo", TransactionToJSON(*input.non_witness_utxo));
}

void AddFinalScripts(JsonValue& object, const PSBTInput& input)
{
    if (!input.final_script_sig.empty()) {
        JsonValue script{JsonValue::Object};
        // Decoding the sighash shows the last byte of a signature as a name such as [ALL], so this
        // text is for reading. The exact bytes are in the `hex` member.
        script.AppendMember("asm", ScriptToAsmStr(input.final_script_sig, /*decode_sighash=*/true));
        script.AppendMember("hex", HexStr(input.final_script_sig));
        object.AppendMember("final_scriptSig", std::move(script));
    }
    AppendUnlessEmpty(object, "final_scriptwitness", HexArray(input.final_script_witness.stack));
}

void AddPreimages(JsonValue& object, const PSBTInput& input)
{
    AppendUnlessEmpty(object, "ripemd160_preimages", HexPairs(input.ripemd160_preimages));
    AppendUnlessEmpty(object, "sha256_preimages", HexPairs(input.sha256_preimages));
    AppendUnlessEmpty(object, "hash160_preimages", HexPairs(input.hash160_preimages));
    AppendUnlessEmpty(object, "hash256_preimages", HexPairs(input.hash256_preimages));
}

// Called only for version 2 and later, where the outpoint is part of the input itself and is
// therefore written without a test.
void AddOutpointAndLocks(JsonValue& object, const PSBTInput& input)
{
    object.AppendMember("previous_txid", input.previous_txid.GetHex());
    object.AppendMember("previous_vout", input.previous_vout);
    // This and the two locks below are tested for presence, not for value: a sequence that is set
    // to 0 is still written.
    if (input.sequence) object.AppendMember("sequence", *input.sequence);
    if (input.time_locktime) object.AppendMember("time_locktime", *input.time_locktime);
    if (input.height_locktime) object.AppendMember("height_locktime", *input.height_locktime);
}

JsonValue ScriptPathSigToJSON(const decltype(PSBTInput::taproot_script_path_sigs)::value_type& entry)
{
    // The key of the map is a pair, so one public key that signs for two leaves gives two elements
    // with different leaf hashes.
    const auto& [pubkey, leaf_hash]{entry.first};
    JsonValue object{JsonValue::Object};
    object.AppendMember("pubkey", HexStr(pubkey));
    object.AppendMember("leaf_hash", HexStr(leaf_hash));
    object.AppendMember("sig", HexStr(entry.second));
    return object;
}

JsonValue LeafScriptToJSON(const decltype(PSBTInput::taproot_scripts)::value_type& entry)
{
    // One script with its leaf version can have several control blocks, one for each place where
    // it sits in the tree. They are gathered in one element and the script is not repeated.
    const auto& [script, leaf_version]{entry.first};
    JsonValue object{JsonValue::Object};
    object.AppendMember("script", HexStr(script));
    object.AppendMember("leaf_ver", leaf_version);
    object.AppendMember("control_blocks", HexArray(entry.second));
    return object;
}

void AddTaprootFields(JsonValue& object, const PSBTInput& input)
{
    // An empty signature, and further down a null internal key or merkle root, means that the
    // field is not set.
    if (!input.taproot_key_path_sig.empty()) {
        object.AppendMember("taproot_key_path_sig", HexStr(input.taproot_key_path_sig));
    }
    AppendUnlessEmpty(object, "taproot_script_path_sigs",
                      JsonArrayOf(input.taproot_script_path_sigs, ScriptPathSigToJSON));
    AppendUnlessEmpty(object, "taproot_scripts", JsonArrayOf(input.taproot_scripts, LeafScriptToJSON));
    AppendUnlessEmpty(object, "taproot_zqp32_derivs", JsonArrayOf(input.taproot_hd_keypaths, TaprootDerivationToJSON));
    if (!input.taproot_internal_key.IsNull()) {
        object.AppendMember("taproot_internal_key", HexStr(input.taproot_internal_key));
    }
    if (!input.taproot_merkle_root.IsNull()) {
        object.AppendMember("taproot_merkle_root", HexStr(input.taproot_merkle_root));
    }
}

/// An element for each participant of each session, with what it has published as the member `label`.
JsonValue MuSig2RoundToJSON(const auto& sessions, const std::string& label)
{
    JsonValue array{JsonValue::Array};
    // Flattens two levels of maps into one array: a session with three contributions and another
    // with two give five elements, each of which repeats the aggregate key of its session.
    for (const auto& [session, contributions] : sessions) {
        const auto& [aggregate, leaf_hash]{session};
        for (const auto& [participant, contribution] : contributions) {
            JsonValue object{JsonValue::Object};
            object.AppendMember("participant_pubkey", HexStr(participant));
            object.AppendMember("aggregate_pubkey", HexStr(aggregate));
            // A null leaf hash belongs to a session that signs for the key path. The member is
            // left out then, so that a reader does not take it for a real leaf.
            if (!leaf_hash.IsNull()) object.AppendMember("leaf_hash", HexStr(leaf_hash));
            object.AppendMember(label, HexStr(contribution));
            array.Append(std::move(object));
        }
    }
    return array;
}

void AddMuSig2Fields(JsonValue& object, const PSBTInput& input)
{
    AppendUnlessEmpty(object, "musig2_participant_pubkeys",
                      JsonArrayOf(input.musig2_participant_pubkeys, ParticipantsToJSON));
    // Nonces and partial signatures are stored in the same shape, session first and participant
    // second, so one function serves both and only the label differs.
    AppendUnlessEmpty(object, "musig2_pubnonces", MuSig2RoundToJSON(input.musig2_pubnonces, "pubnonce"));
    AppendUnlessEmpty(object, "musig2_partial_sigs", MuSig2RoundToJSON(input.musig2_partial_sigs, "partial_sig"));
}

JsonValue InputToJSON(const PSBTInput& input)
{
    JsonValue object{JsonValue::Object};
    AddUtxos(object, input);
    // The values of this map are themselves pairs of byte strings, which is what HexPairs unpacks.
    // The map's own key is dropped.
    AppendUnlessEmpty(object, "partial_signatures", HexPairs(input.partial_sigs | std::views::values));
    if (input.sighash_type) object.AppendMember("sighash", SighashToStr(*input.sighash_type));
    AddScriptsAndDerivations(object, input);
    AddFinalScripts(object, input);
    AddPreimages(object, input);
    // In older versions the outpoint and sequence of an input are found in the global `tx` member
    // instead.
    if (input.m_psbt_version >= PSBT_VERSION_2) AddOutpointAndLocks(object, input);
    AddTaprootFields(object, input);
    AddMuSig2Fields(object, input);
    AddForeignRecords(object, input);
    return object;
}

JsonValue TreeLeafToJSON(const decltype(PSBTOutput::taproot_tree)::value_type& leaf)
{
    // The depths in list order give the shape of the tree: 1, 2, 2 is one leaf beside a pair of
    // leaves. The order of the elements must therefore be kept.
    const auto& [depth, leaf_version, script]{leaf};
    JsonValue object{JsonValue::Object};
    object.AppendMember("depth", depth);
    object.AppendMember("leaf_ver", leaf_version);
    object.AppendMember("script", HexStr(script));
    return object;
}

JsonValue OutputToJSON(const PSBTOutput& output)
{
    JsonValue object{JsonValue::Object};
    AddScriptsAndDerivations(object, output);
    // This test decides only what is printed here. ComputeFee reads `amount` from outputs of any
    // version.
    if (output.m_psbt_version >= PSBT_VERSION_2) {
        object.AppendMember("amount", ValueFromAmount(output.amount));
        object.AppendMember("script", ScriptToJSON(output.script, /*include_address=*/true));
    }
    if (!output.taproot_internal_key.IsNull()) {
        object.AppendMember("taproot_internal_key", HexStr(output.taproot_internal_key));
    }
    AppendUnlessEmpty(object, "taproot_tree", JsonArrayOf(output.taproot_tree, TreeLeafToJSON));
    AppendUnlessEmpty(object, "taproot_zqp32_derivs", JsonArrayOf(output.taproot_hd_keypaths, TaprootDerivationToJSON));
    AppendUnlessEmpty(object, "musig2_participant_pubkeys",
                      JsonArrayOf(output.musig2_participant_pubkeys, ParticipantsToJSON));
    AddForeignRecords(object, output);
    return object;
}

JsonValue GlobalXpubsToJSON(const PartiallySignedTransaction& psbt)
{
    JsonValue array{JsonValue::Array};
    // One origin can have several extended keys. Each gets its own element, with the fingerprint
    // and path repeated.
    for (const auto& [origin, xpubs] : psbt.global_xpubs) {
        for (const CExtPubKey& xpub : xpubs) {
            // EncodeWithVersion gets a bare pointer and no length, so the array must have the size
            // that includes the version bytes. The whole array is then encoded, which leaves no
            // room for slack either.
            std::array<unsigned char, ZQP32_EXTKEY_WITH_VERSION_SIZE> bytes;
            xpub.EncodeWithVersion(bytes.data());
            array.Append(KeyWithOrigin("xpub", EncodeBase58Check(bytes), origin));
        }
    }
    return array;
}

void AddVersion2Globals(JsonValue& object, const PartiallySignedTransaction& psbt)
{
    object.AppendMember("tx_version", psbt.tx_version);
    if (psbt.fallback_locktime) object.AppendMember("fallback_locktime", *psbt.fallback_locktime);
    object.AppendMember("input_count", psbt.inputs.size());
    object.AppendMember("output_count", psbt.outputs.size());
    // The three flags appear together or not at all. A field that is present with no bit set gives
    // three times false, which differs from an absent field.
    if (const auto& flags{psbt.tx_modifiable}) {
        object.AppendMember("inputs_modifiable", flags->test(PartiallySignedTransaction::INPUTS_MODIFIABLE));
        object.AppendMember("outputs_modifiable", flags->test(PartiallySignedTransaction::OUTPUTS_MODIFIABLE));
        object.AppendMember("has_sighash_single", flags->test(PartiallySignedTransaction::HAS_SIGHASH_SINGLE));
    }
}

/// May be negative. Nothing if a spent output is unknown or an amount is out of range.
std::optional<CAmount> ComputeFee(const PartiallySignedTransaction& psbt)
{
    CAmount spent_total{0};
    for (const PSBTInput& input : psbt.inputs) {
        CTxOut spent;
        // GetUTXO comes first because it fills `spent`; the amount is read only if that worked.
        // One unknown output is enough to give up, since a partial sum would show a wrong fee.
        if (!input.GetUTXO(spent) || !AddMoney(spent_total, spent.nValue)) return std::nullopt;
    }
    CAmount paid_total{0};
    for (const PSBTOutput& output : psbt.outputs) {
        if (!AddMoney(paid_total, output.amount)) return std::nullopt;
    }
    // Inputs of 50 and 30 with outputs of 75 give 5, while outputs of 90 give -10. Without inputs
    // the result is minus the sum of the outputs, as can happen while a PSBT is still being built.
    return spent_total - paid_total;
}

} // namespace

JsonValue PsbtToJSON(const PartiallySignedTransaction& psbt)
{
    // Below version 2 the PSBT holds one unsigned transaction, shown as `tx`. From version 2 on
    // its parts are spread over the global fields, inputs and outputs, so AddVersion2Globals takes
    // its place.
    const bool holds_whole_tx{psbt.GetVersion() < PSBT_VERSION_2};
    JsonValue object{JsonValue::Object};
    if (holds_whole_tx)
        object.AppendMember("tx", TransactionToJSON(CTransaction{*CheckNonFatal(psbt.GetUnsignedTx())}));
    object.AppendMember("global_xpubs", GlobalXpubsToJSON(psbt));
    if (!holds_whole_tx) AddVersion2Globals(object, psbt);
    object.AppendMember("psbt_version", psbt.GetVersion());
    object.AppendMember("proprietary", JsonArrayOf(psbt.proprietary, ProprietaryToJSON));
    object.AppendMember("unknown", HexPairs(psbt.unknown));
    object.AppendMember("inputs", JsonArrayOf(psbt.inputs, InputToJSON));
    object.AppendMember("outputs", JsonArrayOf(psbt.outputs, OutputToJSON));
    // The test is for a known fee, not for a nonzero one: a fee of 0 is shown, and the member is
    // missing only if ComputeFee returned nothing.
    if (const auto fee{ComputeFee(psbt)}) object.AppendMember("fee", ValueFromAmount(*fee));
    return object;
}
