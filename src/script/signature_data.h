#pragma once

#include "keys/musig.h"
#include "keys/pubkey.h"
#include "primitives/transaction.h"
#include "script/key_origin.h"
#include "script/script.h"
#include "script/signing_provider.h"
#include "script/taproot_builder.h"
#include "util/uint256.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

struct PrecomputedTransactionData;

/// A public key and its ECDSA signature, hash type included.
using SigPair = std::pair<CPubKey, std::vector<uint8_t>>;

/// Names the MuSig2 signature being made: the key it is for, and the leaf hash (all zero on the key path).
using MuSig2SessionKey = std::pair<CPubKey, uint256>;

inline MuSig2SessionKey MakeMuSig2SessionKey(const CPubKey& signing_key, const uint256* leaf_hash)
{
    return {signing_key, leaf_hash ? *leaf_hash : uint256{}};
}

/// Everything known so far about spending one input. Signers take turns on it, each adding what it can.
struct SignatureData {
    using Preimages = std::map<std::vector<uint8_t>, std::vector<uint8_t>>;

    /// `script_sig` and `script_witness` are final and verify.
    bool complete{false};
    /// The input is spent through its witness.
    bool witness{false};
    CScript script_sig;
    CScript redeem_script;
    CScript witness_script;
    CScriptWitness script_witness;
    TaprootSpendData tr_spenddata;
    std::optional<TaprootBuilder> tr_builder;

    std::map<CKeyID, SigPair> signatures;
    std::map<CKeyID, std::pair<CPubKey, KeyOriginInfo>> misc_pubkeys;

    std::vector<uint8_t> taproot_key_path_sig;
    /// By key and leaf hash.
    std::map<std::pair<XOnlyPubKey, uint256>, std::vector<uint8_t>> taproot_script_sigs;
    /// For each key, the hashes of the leaves it occurs in and its origin.
    std::map<XOnlyPubKey, std::pair<std::set<uint256>, KeyOriginInfo>> taproot_misc_pubkeys;
    /// X-only keys by the hash under which a tapscript names them.
    std::map<CKeyID, XOnlyPubKey> tap_pubkeys;

    /// What signing needed and could not get. A script hash is all zero when no such script is missing.
    std::vector<CKeyID> missing_pubkeys;
    std::vector<CKeyID> missing_sigs;
    uint160 missing_redeem_script;
    uint256 missing_witness_script;

    /// Preimages by their hash.
    Preimages sha256_preimages;
    Preimages hash256_preimages;
    Preimages ripemd160_preimages;
    Preimages hash160_preimages;

    MuSig2Participants musig2_pubkeys;
    /// For each session, what each participant has published.
    std::map<MuSig2SessionKey, MuSig2PubNonces> musig2_pubnonces;
    std::map<MuSig2SessionKey, MuSig2PartialSigs> musig2_partial_sigs;

    /// Prefers a complete state, this one first. Of two incomplete ones it unites the scripts and ECDSA signatures.
    void MergeSignatureData(SignatureData other);
};

/// Recovers the scripts and valid ECDSA signatures from input `in_index`, which must exist and spends `spent`.
/// A finished taproot spend is recognised only with a `txdata` that was initialised with all spent outputs.
SignatureData DataFromTransaction(const CMutableTransaction& tx, uint32_t in_index, const CTxOut& spent,
                                  const PrecomputedTransactionData* txdata = nullptr);

/// Copies the scriptSig and witness, final or not, into `input`.
void UpdateInput(CTxIn& input, const SignatureData& sigdata);
