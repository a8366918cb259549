/*
 * Carries what a PSBT knows of an input or output into SignatureData and back, and merges two
 * records of the same input or output. FillSignatureData is the way out and FromSignatureData the
 * way back; for an input, the latter either adds to the partial data or, once signing is complete,
 * puts final scripts in place of some of it. The helper chosen for each field decides which side
 * wins: TakeIfPresent prefers the source, while TakeIfAbsent and Unite keep what the target has.
 */
#include "psbt/maps.h"

#include "crypto/hash.h"
#include "psbt/merging.h"
#include "util/check.h"

using namespace psbt;

namespace {

void ExportKeyPaths(const PSBTKeyPaths& paths, const PSBTTaprootKeyPaths& taproot_paths, SignatureData& sigdata)
{
    for (const auto& [key, origin] : paths)
        sigdata.misc_pubkeys.try_emplace(key.GetID(), key, origin);
    Unite(sigdata.taproot_misc_pubkeys, taproot_paths);
    // This index finds an x-only key by its Hash160. It follows from the key alone, so
    // ImportKeyPaths has no need to read it back.
    for (const auto& [key, leaves_and_origin] : taproot_paths)
        sigdata.tap_pubkeys.try_emplace(CKeyID{Hash160(key)}, key);
}

void ImportKeyPaths(const SignatureData& sigdata, PSBTKeyPaths& paths, PSBTTaprootKeyPaths& taproot_paths)
{
    for (const auto& [id, key_and_origin] : sigdata.misc_pubkeys)
        paths.insert(key_and_origin);
    Unite(taproot_paths, sigdata.taproot_misc_pubkeys);
}

// SignatureData keys preimages by plain bytes, so 20-byte and 32-byte hashes share one map type
// and ImportPreimages has to check the width on the way back.
void ExportPreimages(const auto& preimages, SignatureData::Preimages& target)
{
    for (const auto& [hash, preimage] : preimages)
        target.try_emplace(ToByteVector(hash), preimage);
}

template <typename Hash>
void ImportPreimages(const SignatureData::Preimages& source, std::map<Hash, std::vector<unsigned char>>& preimages)
{
    for (const auto& [hash, preimage] : source) {
        // A byte key of another length cannot become a Hash and is skipped: for uint256, a 20-byte
        // key is passed over.
        if (hash.size() == Hash::size()) preimages.try_emplace(Hash{hash}, preimage);
    }
}

/// A control block is the key of its record, so it must not come to stand under two leaves.
void MergeLeafScripts(PSBTInput& target, const PSBTInput& source)
{
    // Unite would work by leaf and so miss further control blocks of a leaf that both sides have.
    // Say the target has leaf A with c1, and the source has A with c1 and c2, and B with c1. The
    // result is A with c1 and c2.
    TaprootSpendData::ControlBlocks known;
    for (const auto& [leaf, control_blocks] : target.taproot_scripts)
        Unite(known, control_blocks);
    for (const auto& [leaf, control_blocks] : source.taproot_scripts) {
        for (const auto& control : control_blocks) {
            // The leaf is looked up only after the insert has succeeded, so a leaf with nothing
            // new, like B above, gets no empty entry.
            if (known.insert(control).second) target.taproot_scripts[leaf].insert(control);
        }
    }
}

} // namespace

PSBTInput::PSBTInput(uint32_t psbt_version, const Txid& txid, uint32_t vout, std::optional<uint32_t> input_sequence)
    : m_psbt_version{psbt_version}, previous_txid{txid}, previous_vout{vout}, sequence{input_sequence}
{
    Assert(m_psbt_version == PSBT_VERSION_0 || m_psbt_version == PSBT_VERSION_2);
}

bool PSBTInput::GetUTXO(CTxOut& utxo) const
{
    if (non_witness_utxo) {
        // The bounds check protects the indexing below. The hash check ties the transaction to our
        // outpoint, as its amounts and scripts would otherwise prove nothing about the coin being
        // spent.
        if (previous_vout >= non_witness_utxo->vout.size() || non_witness_utxo->GetHash() != previous_txid)
            return false;
        utxo = non_witness_utxo->vout[previous_vout];
        return true;
    }
    if (witness_utxo.IsNull()) return false;
    utxo = witness_utxo;
    return true;
}

bool PSBTInput::HasAnySignature() const
{
    // Final scripts count too, because FromSignatureData clears partial_sigs when it stores them.
    // LockTimeAdmits relies on this to protect finalized inputs.
    return !final_script_sig.empty() || !final_script_witness.IsNull() || !partial_sigs.empty() ||
           !taproot_key_path_sig.empty() || !taproot_script_path_sigs.empty() || !musig2_partial_sigs.empty();
}

void PSBTInput::FillSignatureData(SignatureData& sigdata) const
{
    TakeIfPresent(sigdata.script_sig, final_script_sig);
    TakeIfPresent(sigdata.script_witness, final_script_witness);
    // With `|=`, a sigdata that was complete on entry stays so, and then the partial fields are
    // not copied even if this input has no final scripts.
    sigdata.complete |= !final_script_sig.empty() || !final_script_witness.IsNull();
    if (sigdata.complete) return;

    Unite(sigdata.signatures, partial_sigs);
    TakeIfPresent(sigdata.redeem_script, redeem_script);
    TakeIfPresent(sigdata.witness_script, witness_script);
    ExportKeyPaths(hd_keypaths, taproot_hd_keypaths, sigdata);
    TakeIfPresent(sigdata.taproot_key_path_sig, taproot_key_path_sig);
    Unite(sigdata.taproot_script_sigs, taproot_script_path_sigs);
    TakeIfPresent(sigdata.tr_spenddata.internal_key, taproot_internal_key);
    TakeIfPresent(sigdata.tr_spenddata.merkle_root, taproot_merkle_root);
    Unite(sigdata.tr_spenddata.scripts, taproot_scripts);
    ExportPreimages(ripemd160_preimages, sigdata.ripemd160_preimages);
    ExportPreimages(sha256_preimages, sigdata.sha256_preimages);
    ExportPreimages(hash160_preimages, sigdata.hash160_preimages);
    ExportPreimages(hash256_preimages, sigdata.hash256_preimages);
    Unite(sigdata.musig2_pubkeys, musig2_participant_pubkeys);
    // Several signers add entries under one session key. A plain Unite would find the session
    // known and drop the whole inner map.
    UniteEach(sigdata.musig2_pubnonces, musig2_pubnonces);
    UniteEach(sigdata.musig2_partial_sigs, musig2_partial_sigs);
}

void PSBTInput::FromSignatureData(const SignatureData& sigdata)
{
    if (sigdata.complete) {
        // Final scripts already contain what spending needs from these four fields. The other
        // fields, such as the UTXOs and preimages, stay in the object.
        partial_sigs.clear();
        hd_keypaths.clear();
        redeem_script = {};
        witness_script = {};
        TakeIfPresent(final_script_sig, sigdata.script_sig);
        TakeIfPresent(final_script_witness, sigdata.script_witness);
        return;
    }

    Unite(partial_sigs, sigdata.signatures);
    // Scripts that we already have win here, whereas the taproot key path signature, internal key
    // and merkle root below give way to those in sigdata.
    TakeIfAbsent(redeem_script, sigdata.redeem_script);
    TakeIfAbsent(witness_script, sigdata.witness_script);
    ImportKeyPaths(sigdata, hd_keypaths, taproot_hd_keypaths);
    TakeIfPresent(taproot_key_path_sig, sigdata.taproot_key_path_sig);
    Unite(taproot_script_path_sigs, sigdata.taproot_script_sigs);
    TakeIfPresent(taproot_internal_key, sigdata.tr_spenddata.internal_key);
    TakeIfPresent(taproot_merkle_root, sigdata.tr_spenddata.merkle_root);
    Unite(taproot_scripts, sigdata.tr_spenddata.scripts);
    Unite(musig2_participant_pubkeys, sigdata.musig2_pubkeys);
    UniteEach(musig2_pubnonces, sigdata.musig2_pubnonces);
    UniteEach(musig2_partial_sigs, sigdata.musig2_partial_sigs);
    ImportPreimages(sigdata.ripemd160_preimages, ripemd160_preimages);
    ImportPreimages(sigdata.sha256_preimages, sha256_preimages);
    ImportPreimages(sigdata.hash160_preimages, hash160_preimages);
    ImportPreimages(sigdata.hash256_preimages, hash256_preimages);
}

// Both inputs must spend the same outpoint and have the same version. Neither is compared here, as
// PartiallySignedTransaction::Merge does that before it pairs inputs by index.
void PSBTInput::Merge(const PSBTInput& other)
{
    TakeIfAbsent(non_witness_utxo, other.non_witness_utxo);
    TakeIfAbsent(witness_utxo, other.witness_utxo);
    TakeIfAbsent(redeem_script, other.redeem_script);
    TakeIfAbsent(witness_script, other.witness_script);
    TakeIfAbsent(final_script_sig, other.final_script_sig);
    TakeIfAbsent(final_script_witness, other.final_script_witness);
    Unite(hd_keypaths, other.hd_keypaths);
    Unite(partial_sigs, other.partial_sigs);
    Unite(ripemd160_preimages, other.ripemd160_preimages);
    Unite(sha256_preimages, other.sha256_preimages);
    Unite(hash160_preimages, other.hash160_preimages);
    Unite(hash256_preimages, other.hash256_preimages);

    TakeIfAbsent(sequence, other.sequence);
    TakeIfAbsent(time_locktime, other.time_locktime);
    TakeIfAbsent(height_locktime, other.height_locktime);

    TakeIfAbsent(taproot_key_path_sig, other.taproot_key_path_sig);
    Unite(taproot_script_path_sigs, other.taproot_script_path_sigs);
    MergeLeafScripts(*this, other);
    Unite(taproot_hd_keypaths, other.taproot_hd_keypaths);
    TakeIfAbsent(taproot_internal_key, other.taproot_internal_key);
    TakeIfAbsent(taproot_merkle_root, other.taproot_merkle_root);

    Unite(musig2_participant_pubkeys, other.musig2_participant_pubkeys);
    UniteEach(musig2_pubnonces, other.musig2_pubnonces);
    UniteEach(musig2_partial_sigs, other.musig2_partial_sigs);

    Unite(unknown, other.unknown);
    Unite(proprietary, other.proprietary);
    TakeIfAbsent(sighash_type, other.sighash_type);
}

PSBTOutput::PSBTOutput(uint32_t psbt_version, CAmount output_amount, CScript output_script)
    : m_psbt_version{psbt_version}, amount{output_amount}, script{std::move(output_script)}
{
    Assert(m_psbt_version == PSBT_VERSION_0 || m_psbt_version == PSBT_VERSION_2);
}

void PSBTOutput::FillSignatureData(SignatureData& sigdata) const
{
    TakeIfPresent(sigdata.redeem_script, redeem_script);
    TakeIfPresent(sigdata.witness_script, witness_script);
    ExportKeyPaths(hd_keypaths, taproot_hd_keypaths, sigdata);
    Unite(sigdata.musig2_pubkeys, musig2_participant_pubkeys);
    if (taproot_tree.empty() || !taproot_internal_key.IsFullyValid()) return;

    TaprootBuilder builder;
    // Whoever sets taproot_tree must supply a whole tree, depth first: depths 1, 2, 2 are
    // complete, while 1, 2 would trip the Assert. Note that Add takes the script before the
    // version, unlike the tuple.
    for (const auto& [depth, leaf_version, leaf_script] : taproot_tree)
        builder.Add(depth, leaf_script, leaf_version);
    Assert(builder.IsComplete());
    sigdata.tr_spenddata.internal_key = taproot_internal_key;
    sigdata.tr_spenddata.Merge(builder.Finalize(taproot_internal_key).GetSpendData());
    sigdata.tr_builder = std::move(builder);
}

void PSBTOutput::FromSignatureData(const SignatureData& sigdata)
{
    TakeIfAbsent(redeem_script, sigdata.redeem_script);
    TakeIfAbsent(witness_script, sigdata.witness_script);
    ImportKeyPaths(sigdata, hd_keypaths, taproot_hd_keypaths);
    TakeIfPresent(taproot_internal_key, sigdata.tr_spenddata.internal_key);
    // A builder without scripts must not wipe a tree that we already have; one with scripts
    // replaces it entirely.
    if (sigdata.tr_builder && sigdata.tr_builder->HasScripts()) taproot_tree = sigdata.tr_builder->GetLeafList();
    Unite(musig2_participant_pubkeys, sigdata.musig2_pubkeys);
}

void PSBTOutput::Merge(const PSBTOutput& other)
{
    TakeIfAbsent(redeem_script, other.redeem_script);
    TakeIfAbsent(witness_script, other.witness_script);
    Unite(hd_keypaths, other.hd_keypaths);
    TakeIfAbsent(taproot_internal_key, other.taproot_internal_key);
    // Taken whole or not at all, since the leaves of two trees strung together would not describe
    // one tree.
    TakeIfAbsent(taproot_tree, other.taproot_tree);
    Unite(taproot_hd_keypaths, other.taproot_hd_keypaths);
    Unite(musig2_participant_pubkeys, other.musig2_participant_pubkeys);
    Unite(unknown, other.unknown);
    Unite(proprietary, other.proprietary);
}
