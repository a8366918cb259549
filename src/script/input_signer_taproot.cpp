/*
 * Builds the witness for a taproot output and collects what it learns on the way in m_sigdata.
 * SignTaproot merges the provider's data first, because both spending paths read tr_spenddata. It
 * then tries for a key path signature and falls back to the smallest script leaf that it can
 * satisfy. Finished signatures stay in m_sigdata, so one that is already there is reused instead
 * of made again.
 */
#include "script/input_signer.h"

#include "script/taproot.h"
#include "serialize/serialize.h"

bool InputSigner::SignTaproot(const XOnlyPubKey& output_key, ScriptStack& stack)
{
    GatherTaprootData(output_key);

    // The key may be known in either form: before the tweak, or as it stands in the output.
    SignKeyPath(m_sigdata.tr_spenddata.internal_key, &m_sigdata.tr_spenddata.merkle_root);
    SignKeyPath(output_key, /*merkle_root=*/nullptr);
    if (m_sigdata.taproot_key_path_sig.empty()) return SignCheapestLeaf(stack);
    stack.push_back(m_sigdata.taproot_key_path_sig);
    return true;
}

void InputSigner::GatherTaprootData(const XOnlyPubKey& output_key)
{
    if (TaprootSpendData spenddata; m_provider.GetTaprootSpendData(output_key, spenddata)) {
        m_sigdata.tr_spenddata.Merge(std::move(spenddata));
    }
    if (TaprootBuilder builder; m_provider.GetTaprootBuilder(output_key, builder)) {
        m_sigdata.tr_builder = std::move(builder);
    }
    m_sigdata.musig2_pubkeys.merge(m_provider.GetAggregateParticipantPubkeys());
    for (const XOnlyPubKey& key : {m_sigdata.tr_spenddata.internal_key, output_key}) {
        if (KeyOriginInfo origin; m_provider.GetKeyOriginForXOnly(key, origin)) NoteTaprootKey(key, origin, nullptr);
    }
}

void InputSigner::SignKeyPath(const XOnlyPubKey& pubkey, const uint256* merkle_root)
{
    if (!m_sigdata.taproot_key_path_sig.empty()) return;
    StackElement sig;
    if (m_creator.CreateSchnorrSig(m_provider, sig, pubkey, /*leaf_hash=*/nullptr, merkle_root, SigVersion::TAPROOT)) {
        m_sigdata.taproot_key_path_sig = std::move(sig);
    } else {
        // The result is ignored on purpose: SignTaproot judges success by whether
        // taproot_key_path_sig has been filled.
        SignMuSig2(pubkey, merkle_root, /*leaf_hash=*/nullptr, SigVersion::TAPROOT);
    }
}

bool InputSigner::SignCheapestLeaf(ScriptStack& stack)
{
    for (const auto& [leaf, control_blocks] : m_sigdata.tr_spenddata.scripts) {
        const auto& [script, leaf_version]{leaf};
        if (leaf_version != TAPROOT_LEAF_TAPSCRIPT) continue;
        const uint256 leaf_hash{ComputeTapleafHash(TAPROOT_LEAF_TAPSCRIPT, script)};
        ScriptStack candidate;
        if (!SatisfyTapscript(CScript(script.begin(), script.end()), leaf_hash, candidate)) continue;
        if (control_blocks.empty()) continue;

        candidate.push_back(script);
        candidate.push_back(*control_blocks.begin());
        // An empty `stack` means that no leaf has been found yet, so it must be empty on entry.
        // The script and control block count towards the size, since a short script deep in the
        // tree can cost more than a longer one near the root. On a tie the earlier leaf stays.
        if (stack.empty() || GetSerializeSize(candidate) < GetSerializeSize(stack)) stack = std::move(candidate);
    }
    return !stack.empty();
}

bool InputSigner::CreateTaprootScriptSig(StackElement& sig, const XOnlyPubKey& pubkey, const uint256& leaf_hash)
{
    if (KeyOriginInfo origin; m_provider.GetKeyOriginForXOnly(pubkey, origin)) {
        NoteTaprootKey(pubkey, origin, &leaf_hash);
    }

    auto& sigs{m_sigdata.taproot_script_sigs};
    const std::pair slot{pubkey, leaf_hash};
    if (!sigs.contains(slot)) {
        if (m_creator.CreateSchnorrSig(m_provider, sig, pubkey, &leaf_hash, /*merkle_root=*/nullptr,
                                       SigVersion::TAPSCRIPT)) {
            sigs.emplace(slot, sig);
        } else if (!SignMuSig2(pubkey, /*merkle_root=*/nullptr, &leaf_hash, SigVersion::TAPSCRIPT)) {
            return false;
        }
    }
    // MuSig2 needs nonces and partial signatures from all participants, so success of SignMuSig2
    // is not taken as proof of a complete signature. Only an entry in the map counts.
    const auto it{sigs.find(slot)};
    if (it == sigs.end()) return false;
    sig = it->second;
    return true;
}

void InputSigner::NoteTaprootKey(const XOnlyPubKey& pubkey, const KeyOriginInfo& origin, const uint256* leaf_hash)
{
    // An existing entry is left alone: the first origin is kept, and the leaf hashes of later
    // calls gather in its set.
    const auto entry{m_sigdata.taproot_misc_pubkeys.try_emplace(pubkey, std::set<uint256>{}, origin).first};
    if (leaf_hash) entry->second.first.insert(*leaf_hash);
}
