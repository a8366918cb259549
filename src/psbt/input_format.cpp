/*
 * Reads and writes the key-value map of one transaction input. On reading, each record's type
 * selects a field, the key is checked before the value is stored, and fields that belong to
 * version 2 are refused in version 0. Once the map ends, a version 2 input must have named the
 * output it spends. Writing goes through the same fields, leaves out optional ones that are empty,
 * and drops the signing data as soon as a final script exists. The input's version must be set
 * before reading starts, since it decides which records are allowed.
 */
#include "psbt/maps.h"
#include "psbt/records.h"
#include "script/signature_checker.h"
#include "script/signature_encoding.h"
#include "util/check.h"
#include "util/format.h"

using namespace psbt;

namespace {

// The type bytes of the serialized records. Values left out, such as 0x09 and 0x19, fall to the
// default case of `ReadRecord` and are kept uninterpreted.
enum InputType : uint8_t {
    PSBT_IN_NON_WITNESS_UTXO = 0x00,
    PSBT_IN_WITNESS_UTXO = 0x01,
    PSBT_IN_PARTIAL_SIG = 0x02,
    PSBT_IN_SIGHASH_TYPE = 0x03,
    PSBT_IN_REDEEM_SCRIPT = 0x04,
    PSBT_IN_WITNESS_SCRIPT = 0x05,
    PSBT_IN_HD_KEYPATH = 0x06,
    PSBT_IN_FINAL_SCRIPTSIG = 0x07,
    PSBT_IN_FINAL_SCRIPTWITNESS = 0x08,
    PSBT_IN_RIPEMD160 = 0x0a,
    PSBT_IN_SHA256 = 0x0b,
    PSBT_IN_HASH160 = 0x0c,
    PSBT_IN_HASH256 = 0x0d,
    PSBT_IN_PREVIOUS_TXID = 0x0e,
    PSBT_IN_OUTPUT_INDEX = 0x0f,
    PSBT_IN_SEQUENCE = 0x10,
    PSBT_IN_REQUIRED_TIME_LOCKTIME = 0x11,
    PSBT_IN_REQUIRED_HEIGHT_LOCKTIME = 0x12,
    PSBT_IN_TAP_KEY_SIG = 0x13,
    PSBT_IN_TAP_SCRIPT_SIG = 0x14,
    PSBT_IN_TAP_LEAF_SCRIPT = 0x15,
    PSBT_IN_TAP_HD_KEYPATH = 0x16,
    PSBT_IN_TAP_INTERNAL_KEY = 0x17,
    PSBT_IN_TAP_MERKLE_ROOT = 0x18,
    PSBT_IN_MUSIG2_PARTICIPANT_PUBKEYS = 0x1a,
    PSBT_IN_MUSIG2_PUB_NONCE = 0x1b,
    PSBT_IN_MUSIG2_PARTIAL_SIG = 0x1c,
};

void ReadPartialSig(MapReader& map, PSBTInput& input)
{
    const CPubKey key{map.KeyDataAsPubKey("partial signature pubkey")};
    Bytes sig{map.ReadBytes()};
    // The empty signature is tested apart because script rules accept it as well encoded, yet here
    // it would be no signature at all.
    if (sig.empty() || !CheckSignatureEncoding(sig, SCRIPT_VERIFY_DERSIG | SCRIPT_VERIFY_STRICTENC, nullptr)) {
        Reject("Signature is not a valid encoding");
    }
    input.partial_sigs.try_emplace(key.GetID(), key, std::move(sig));
}

// The key holds the hash and the value its preimage. `Hash` fixes the key's length: 20 bytes for
// RIPEMD160 and HASH160, 32 for SHA256 and HASH256, each after the type byte.
template <typename Hash>
void ReadPreimage(MapReader& map, std::string_view type_name, std::map<Hash, Bytes>& preimages)
{
    map.CheckKeySize(type_name, BARE_KEY_SIZE + Hash::size());
    preimages.emplace(Hash{map.KeyData()}, map.ReadBytes());
}

/// Reads a field that in version 0 belongs to the unsigned transaction, or does not exist.
template <typename T>
T ReadVersion2Field(MapReader& map, const PSBTInput& input, std::string_view type_name, std::string_view field)
{
    map.CheckKeySize(type_name);
    if (input.m_psbt_version == PSBT_VERSION_0) Reject(strprintf("%s is not allowed in PSQTv0", field));
    return map.Read<T>();
}

void ReadTimeLock(MapReader& map, PSBTInput& input)
{
    input.time_locktime =
        ReadVersion2Field<uint32_t>(map, input, "Input Required Time Based Locktime", "Required time based locktime");
    // A lock time below the threshold is a block height, so 499999999 is refused here and
    // 500000000 is the least time accepted. `ReadHeightLock` takes the other side, from 1 to
    // 499999999.
    if (*input.time_locktime < LOCKTIME_THRESHOLD) {
        Reject("Required time based locktime is invalid (less than 500000000)");
    }
}

void ReadHeightLock(MapReader& map, PSBTInput& input)
{
    input.height_locktime = ReadVersion2Field<uint32_t>(map, input, "Input Required Height Based Locktime",
                                                        "Required height based locktime");
    if (*input.height_locktime >= LOCKTIME_THRESHOLD) {
        Reject("Required height based locktime is invalid (greater than or equal to 500000000)");
    }
    if (*input.height_locktime == 0) Reject("Required height based locktime is invalid (0)");
}

// Accepts 64 bytes, or 65 when a signature hash type follows. `path` only words the message. The
// caller checks the record's key first.
Bytes ReadSchnorrSig(MapReader& map, std::string_view path)
{
    Bytes sig{map.ReadBytes()};
    if (sig.size() < SCHNORR_SIGNATURE_SIZE)
        Reject(strprintf("Input Taproot %s signature is shorter than 64 bytes", path));
    if (sig.size() > SCHNORR_SIGNATURE_SIZE + 1)
        Reject(strprintf("Input Taproot %s signature is longer than 65 bytes", path));
    return sig;
}

void ReadScriptPathSig(MapReader& map, PSBTInput& input)
{
    map.CheckKeySize("Input Taproot Script Path Signature", XONLY_KEY_SIZE + uint256::size());
    std::pair<XOnlyPubKey, uint256> key_and_leaf;
    // The key data is the x-only key and then the leaf hash, 32 bytes each, which together
    // identify the signature.
    SpanReader{map.KeyData()} >> key_and_leaf;
    input.taproot_script_path_sigs.emplace(key_and_leaf, ReadSchnorrSig(map, "script path"));
}

void ReadLeafScript(MapReader& map, PSBTInput& input)
{
    const auto control{map.KeyData()};
    // Must come before the modulo test. Sizes are unsigned, so a short key would wrap around: with
    // 1 byte, 1 - 33 becomes a huge multiple of 32 and would pass. The 34 bytes in the message
    // include the type byte.
    if (control.size() < TAPROOT_CONTROL_BASE_SIZE) Reject("Input Taproot leaf script key is not at least 34 bytes");
    // A control block is 33 bytes and 32 more for each level of the tree: 97 bytes, for two
    // levels, pass and 98 do not.
    if ((control.size() - TAPROOT_CONTROL_BASE_SIZE) % TAPROOT_CONTROL_NODE_SIZE != 0) {
        Reject("Input Taproot leaf script key's control block size is not valid");
    }
    Bytes script{map.ReadBytes()};
    if (script.empty()) Reject("Input Taproot leaf script must be at least 1 byte");
    // The value is the script followed by one byte of leaf version, so an empty script still makes
    // a value of one byte.
    const int leaf_version{script.back()};
    script.pop_back();
    input.taproot_scripts[{std::move(script), leaf_version}].insert(ToByteVector(control));
}

/// The place among `sessions` that the key of a nonce or partial signature names.
template <typename Value>
Value& MuSig2Slot(const MapReader& map, std::string_view what,
                  std::map<MuSig2SessionKey, std::map<CPubKey, Value>>& sessions)
{
    // The key data is participant key, aggregate key and an optional leaf hash, at offsets 0, 33
    // and 66: 66 bytes without the hash, 98 with it. The sizes in the message count the type byte
    // too.
    constexpr size_t KEY{CPubKey::COMPRESSED_SIZE};
    const auto data{map.KeyData()};
    const bool has_leaf{data.size() == 2 * KEY + uint256::size()};
    if (!has_leaf && data.size() != 2 * KEY) {
        Reject(strprintf("Input musig2 %s key is not expected size of 67 or 99 bytes", what));
    }
    const CPubKey aggregate{RequireCompressedKey(data.subspan(KEY, KEY), "musig2 aggregate pubkey is invalid")};
    const CPubKey participant{RequireCompressedKey(data.first(KEY), "musig2 participant pubkey is invalid")};
    // A null leaf hash stands for a session without a leaf. The slot is created if it is not there
    // yet, so callers get a reference they can fill.
    return sessions[{aggregate, has_leaf ? uint256{data.subspan(2 * KEY)} : uint256{}}][participant];
}

void ReadPubNonce(MapReader& map, PSBTInput& input)
{
    Bytes& nonce{MuSig2Slot(map, "pubnonce", input.musig2_pubnonces)};
    nonce = map.ReadBytes();
    if (nonce.size() != MUSIG2_PUBNONCE_SIZE) Reject("Input musig2 pubnonce value is not 66 bytes");
}

void ReadRecord(MapReader& map, PSBTInput& input)
{
    switch (map.Type()) {
    case PSBT_IN_NON_WITNESS_UTXO:
        // Accepts a previous transaction with or without witnesses, although `Serialize` writes it
        // without.
        return map.CheckKeySize("Input Non-witness UTXO").ReadInto(WITH_WITNESS(input.non_witness_utxo));
    case PSBT_IN_WITNESS_UTXO: return map.CheckKeySize("Input Witness UTXO").ReadInto(input.witness_utxo);
    case PSBT_IN_PARTIAL_SIG: return ReadPartialSig(map, input);
    case PSBT_IN_SIGHASH_TYPE: return map.CheckKeySize("Input Sighash Type").ReadInto(input.sighash_type.emplace());
    case PSBT_IN_REDEEM_SCRIPT:
        input.redeem_script = map.CheckKeySize("Input redeemScript").ReadBytes<CScript>();
        return;
    case PSBT_IN_WITNESS_SCRIPT:
        input.witness_script = map.CheckKeySize("Input witnessScript").ReadBytes<CScript>();
        return;
    case PSBT_IN_HD_KEYPATH: return map.ReadKeyPath(input.hd_keypaths);
    case PSBT_IN_FINAL_SCRIPTSIG:
        input.final_script_sig = map.CheckKeySize("Input Final scriptSig").ReadBytes<CScript>();
        return;
    case PSBT_IN_FINAL_SCRIPTWITNESS:
        return map.CheckKeySize("Input Final scriptWitness").ReadInto(input.final_script_witness.stack);
    case PSBT_IN_RIPEMD160: return ReadPreimage(map, "Input RIPEMD160 Preimage", input.ripemd160_preimages);
    case PSBT_IN_SHA256: return ReadPreimage(map, "Input SHA256 Preimage", input.sha256_preimages);
    case PSBT_IN_HASH160: return ReadPreimage(map, "Input Hash160 Preimage", input.hash160_preimages);
    case PSBT_IN_HASH256: return ReadPreimage(map, "Input Hash256 Preimage", input.hash256_preimages);
    case PSBT_IN_PREVIOUS_TXID:
        input.previous_txid = ReadVersion2Field<Txid>(map, input, "Input Previous TXID", "Previous txid");
        return;
    case PSBT_IN_OUTPUT_INDEX:
        input.previous_vout =
            ReadVersion2Field<uint32_t>(map, input, "Input Previous Output's Index", "Previous output's index");
        return;
    case PSBT_IN_SEQUENCE:
        input.sequence = ReadVersion2Field<uint32_t>(map, input, "Input Sequence", "Sequence");
        return;
    case PSBT_IN_REQUIRED_TIME_LOCKTIME: return ReadTimeLock(map, input);
    case PSBT_IN_REQUIRED_HEIGHT_LOCKTIME: return ReadHeightLock(map, input);
    case PSBT_IN_TAP_KEY_SIG:
        // `CheckKeySize` returns the reader and runs first, so a bad key is refused before the
        // signature is read.
        input.taproot_key_path_sig = ReadSchnorrSig(map.CheckKeySize("Input Taproot Key Path Signature"), "key path");
        return;
    case PSBT_IN_TAP_SCRIPT_SIG: return ReadScriptPathSig(map, input);
    case PSBT_IN_TAP_LEAF_SCRIPT: return ReadLeafScript(map, input);
    case PSBT_IN_TAP_HD_KEYPATH: return map.ReadTaprootKeyPath(input.taproot_hd_keypaths, "Input");
    case PSBT_IN_TAP_INTERNAL_KEY:
        return map.CheckKeySize("Input Taproot Internal Key").ReadInto(input.taproot_internal_key);
    case PSBT_IN_TAP_MERKLE_ROOT:
        return map.CheckKeySize("Input Taproot Merkle Root").ReadInto(input.taproot_merkle_root);
    case PSBT_IN_MUSIG2_PARTICIPANT_PUBKEYS:
        return map.ReadMuSig2Participants(input.musig2_participant_pubkeys, "Input");
    case PSBT_IN_MUSIG2_PUB_NONCE: return ReadPubNonce(map, input);
    case PSBT_IN_MUSIG2_PARTIAL_SIG: return map.ReadInto(MuSig2Slot(map, "partial sig", input.musig2_partial_sigs));
    default: return map.ReadUninterpreted(input.proprietary, input.unknown);
    }
}

void WritePreimages(MapWriter& map, InputType type, const auto& preimages)
{
    for (const auto& [hash, preimage] : preimages)
        map.Key(type, hash).Value(Raw(preimage));
}

// The reverse of `MuSig2Slot`: the participant, though the key of the inner map, goes first, then
// the aggregate key, then the leaf hash.
void WriteMuSig2Sessions(MapWriter& map, InputType type, const auto& sessions)
{
    for (const auto& [session, values] : sessions) {
        const auto& [aggregate, leaf_hash]{session};
        // A null hash shrinks to an empty span, so the key data has 66 bytes rather than 98 and
        // reads back as a session without a leaf.
        const auto leaf{Raw(leaf_hash).first(leaf_hash.IsNull() ? 0 : uint256::size())};
        for (const auto& [participant, value] : values)
            map.Key(type, Raw(participant), Raw(aggregate), leaf).Value(Raw(value));
    }
}

void WriteTaprootData(MapWriter& map, const PSBTInput& input)
{
    map.WriteUnlessEmpty(PSBT_IN_TAP_KEY_SIG, input.taproot_key_path_sig);
    for (const auto& [key_and_leaf, sig] : input.taproot_script_path_sigs)
        map.Key(PSBT_IN_TAP_SCRIPT_SIG, key_and_leaf).Value(Raw(sig));
    for (const auto& [leaf, control_blocks] : input.taproot_scripts) {
        // Each control block gets its own record, repeating the script. The leaf version goes
        // last, where `ReadLeafScript` takes it off.
        for (const Bytes& control : control_blocks)
            map.Key(PSBT_IN_TAP_LEAF_SCRIPT, Raw(control)).Value(Raw(leaf.first), static_cast<uint8_t>(leaf.second));
    }
    map.WriteTaprootKeyPaths(PSBT_IN_TAP_HD_KEYPATH, input.taproot_hd_keypaths);
    map.WriteUnlessNull(PSBT_IN_TAP_INTERNAL_KEY, input.taproot_internal_key);
    map.WriteUnlessNull(PSBT_IN_TAP_MERKLE_ROOT, input.taproot_merkle_root);
    map.WriteMuSig2Participants(PSBT_IN_MUSIG2_PARTICIPANT_PUBKEYS, input.musig2_participant_pubkeys);
    WriteMuSig2Sessions(map, PSBT_IN_MUSIG2_PUB_NONCE, input.musig2_pubnonces);
    WriteMuSig2Sessions(map, PSBT_IN_MUSIG2_PARTIAL_SIG, input.musig2_partial_sigs);
}

void WriteSigningData(MapWriter& map, const PSBTInput& input)
{
    for (const auto& [id, key_and_sig] : input.partial_sigs)
        map.Key(PSBT_IN_PARTIAL_SIG, Raw(key_and_sig.first)).Value(Raw(key_and_sig.second));
    map.WriteIfPresent(PSBT_IN_SIGHASH_TYPE, input.sighash_type);
    map.WriteUnlessEmpty(PSBT_IN_REDEEM_SCRIPT, input.redeem_script);
    map.WriteUnlessEmpty(PSBT_IN_WITNESS_SCRIPT, input.witness_script);
    map.WriteKeyPaths(PSBT_IN_HD_KEYPATH, input.hd_keypaths);
    WritePreimages(map, PSBT_IN_RIPEMD160, input.ripemd160_preimages);
    WritePreimages(map, PSBT_IN_SHA256, input.sha256_preimages);
    WritePreimages(map, PSBT_IN_HASH160, input.hash160_preimages);
    WritePreimages(map, PSBT_IN_HASH256, input.hash256_preimages);
    WriteTaprootData(map, input);
}

} // namespace

PSBTInput::PSBTInput(SpanReader& stream, uint32_t psbt_version) : m_psbt_version{psbt_version}
{
    // In version 0 the spent output comes from the unsigned transaction, which this constructor is
    // not given.
    Assert(m_psbt_version == PSBT_VERSION_2);
    Unserialize(stream);
}

void PSBTInput::Unserialize(SpanReader& stream)
{
    MapReader map{stream, "input", "an input map"};
    while (map.Next())
        ReadRecord(map, *this);
    if (m_psbt_version != PSBT_VERSION_2) return;
    // Presence is judged by the records seen, not by the stored values, because an index of 0 is
    // valid and says nothing about whether its record was there.
    if (!map.HasSeenBareKey(PSBT_IN_PREVIOUS_TXID)) Reject("Previous TXID is required in PSQTv2");
    if (!map.HasSeenBareKey(PSBT_IN_OUTPUT_INDEX)) Reject("Previous output's index is required in PSQTv2");
}

void PSBTInput::Serialize(DataStream& stream) const
{
    MapWriter map{stream};
    // The previous transaction is matched by its txid, which does not cover witnesses, so dropping
    // them does not disturb that comparison.
    if (non_witness_utxo) map.Key(PSBT_IN_NON_WITNESS_UTXO).Value(WITHOUT_WITNESS(non_witness_utxo));
    map.WriteUnlessNull(PSBT_IN_WITNESS_UTXO, witness_utxo);
    // Either final script is enough to leave out the partial signatures, keys and scripts used for
    // signing. The spent output and the proprietary and unknown records stay.
    if (final_script_sig.empty() && final_script_witness.IsNull()) WriteSigningData(map, *this);
    map.WriteUnlessEmpty(PSBT_IN_FINAL_SCRIPTSIG, final_script_sig);
    if (!final_script_witness.IsNull()) map.Key(PSBT_IN_FINAL_SCRIPTWITNESS).Value(final_script_witness.stack);
    // `ReadVersion2Field` would refuse these in version 0, where the unsigned transaction holds
    // the outpoint and sequence.
    if (m_psbt_version == PSBT_VERSION_2) {
        map.Key(PSBT_IN_PREVIOUS_TXID).Value(previous_txid);
        map.Key(PSBT_IN_OUTPUT_INDEX).Value(previous_vout);
        map.WriteIfPresent(PSBT_IN_SEQUENCE, sequence);
        map.WriteIfPresent(PSBT_IN_REQUIRED_TIME_LOCKTIME, time_locktime);
        map.WriteIfPresent(PSBT_IN_REQUIRED_HEIGHT_LOCKTIME, height_locktime);
    }
    map.WriteProprietary(proprietary);
    map.Finish(unknown);
}
