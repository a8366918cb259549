#pragma once

#include "keys/pubkey.h"
#include "primitives/transaction.h"
#include "script/key_origin.h"
#include "script/script.h"
#include "script/signature_data.h"
#include "serialize/streams.h"
#include "util/amount.h"
#include "util/uint256.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

// What a partially signed transaction knows of one input and of one output. A script, signature or witness is absent
// when empty, and an x-only key or hash when all zero. Merging adds what is absent and never overwrites.

inline constexpr uint32_t PSBT_VERSION_0{0};
inline constexpr uint32_t PSBT_VERSION_2{2};

/// A record whose meaning is private to whoever uses its identifier.
struct PSBTProprietary {
    uint64_t subtype{0};
    std::vector<unsigned char> identifier;
    /// The whole key as it is written, which also encodes the two fields above.
    std::vector<unsigned char> key;
    std::vector<unsigned char> value;

    bool operator<(const PSBTProprietary& other) const { return key < other.key; }
    bool operator==(const PSBTProprietary& other) const { return key == other.key; }
};

/// Records of types that we do not interpret but pass on: values by their whole keys.
using PSBTUnknownRecords = std::map<std::vector<unsigned char>, std::vector<unsigned char>>;
using PSBTKeyPaths = std::map<CPubKey, KeyOriginInfo>;
/// For each key, the hashes of the leaves it occurs in and its origin.
using PSBTTaprootKeyPaths = std::map<XOnlyPubKey, std::pair<std::set<uint256>, KeyOriginInfo>>;

class PSBTInput
{
public:
    /// `psbt_version` must be 0 or 2.
    PSBTInput(uint32_t psbt_version, const Txid& txid, uint32_t vout, std::optional<uint32_t> sequence = std::nullopt);
    /// Reads an input of version 2, the only one whose map names its outpoint.
    PSBTInput(SpanReader& stream, uint32_t psbt_version);

    uint32_t m_psbt_version;

    /// The whole transaction that is spent from, or just the spent output.
    CTransactionRef non_witness_utxo;
    CTxOut witness_utxo;
    CScript redeem_script;
    CScript witness_script;
    CScript final_script_sig;
    CScriptWitness final_script_witness;
    PSBTKeyPaths hd_keypaths;
    std::map<CKeyID, SigPair> partial_sigs;
    std::map<uint160, std::vector<unsigned char>> ripemd160_preimages;
    std::map<uint256, std::vector<unsigned char>> sha256_preimages;
    std::map<uint160, std::vector<unsigned char>> hash160_preimages;
    std::map<uint256, std::vector<unsigned char>> hash256_preimages;

    Txid previous_txid;
    uint32_t previous_vout{0};
    std::optional<uint32_t> sequence;
    /// The least lock time of each kind that this input can be spent with. Version 2 only.
    std::optional<uint32_t> time_locktime;
    std::optional<uint32_t> height_locktime;

    std::vector<unsigned char> taproot_key_path_sig;
    /// By key and leaf hash.
    std::map<std::pair<XOnlyPubKey, uint256>, std::vector<unsigned char>> taproot_script_path_sigs;
    std::map<TaprootSpendData::Leaf, TaprootSpendData::ControlBlocks> taproot_scripts;
    PSBTTaprootKeyPaths taproot_hd_keypaths;
    XOnlyPubKey taproot_internal_key;
    uint256 taproot_merkle_root;

    MuSig2Participants musig2_participant_pubkeys;
    std::map<MuSig2SessionKey, MuSig2PubNonces> musig2_pubnonces;
    std::map<MuSig2SessionKey, MuSig2PartialSigs> musig2_partial_sigs;

    PSBTUnknownRecords unknown;
    std::set<PSBTProprietary> proprietary;
    /// The hash type that every signer must use.
    std::optional<int32_t> sighash_type;

    COutPoint GetOutPoint() const { return {previous_txid, previous_vout}; }
    /// Finds the spent output. A `non_witness_utxo` that does not contain it is a failure, whatever `witness_utxo` is.
    bool GetUTXO(CTxOut& utxo) const;
    bool HasAnySignature() const;

    void FillSignatureData(SignatureData& sigdata) const;
    /// Takes over the final scripts of a complete `sigdata`, and otherwise everything that it has gathered.
    void FromSignatureData(const SignatureData& sigdata);
    void Merge(const PSBTInput& other);

    /// Leaves out what only signers need once the input has final scripts.
    void Serialize(DataStream& stream) const;
    void Unserialize(SpanReader& stream);

    bool operator==(const PSBTInput&) const = default;
};

class PSBTOutput
{
public:
    /// `psbt_version` must be 0 or 2.
    PSBTOutput(uint32_t psbt_version, CAmount amount, CScript script);
    /// Reads an output of version 2, the only one whose map holds its amount and script.
    PSBTOutput(SpanReader& stream, uint32_t psbt_version);

    uint32_t m_psbt_version;

    CScript redeem_script;
    CScript witness_script;
    PSBTKeyPaths hd_keypaths;

    XOnlyPubKey taproot_internal_key;
    /// The depth, version and script of every leaf, depth first.
    std::vector<std::tuple<uint8_t, uint8_t, std::vector<unsigned char>>> taproot_tree;
    PSBTTaprootKeyPaths taproot_hd_keypaths;
    MuSig2Participants musig2_participant_pubkeys;

    PSBTUnknownRecords unknown;
    std::set<PSBTProprietary> proprietary;

    CAmount amount{0};
    CScript script;

    void FillSignatureData(SignatureData& sigdata) const;
    void FromSignatureData(const SignatureData& sigdata);
    void Merge(const PSBTOutput& other);

    void Serialize(DataStream& stream) const;
    void Unserialize(SpanReader& stream);

    bool operator==(const PSBTOutput&) const = default;
};
