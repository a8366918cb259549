/*
 * Takes MuSig2 signing of a key as far as the state allows: public nonces first, then partial
 * signatures, then the aggregate signature. `SignMuSig2` looks for aggregates that lead to the
 * script's key, works out the key actually signed for and the tweaks on the way, and tries the
 * rounds from last to first. The rounds share their results through `m_sigdata` alone, where
 * nonces and partial signatures are filed under the signing key and the leaf, so a full signature
 * usually takes several passes.
 */
#include "script/input_signer.h"

#include "keys/ext_key.h"
#include "keys/musig.h"
#include "util/key_path.h"

namespace {

/// Moves `key`, an aggregate, down `path`, noting the tweak of each step.
bool DeriveFromAggregate(CPubKey& key, MuSig2Tweaks& tweaks, std::span<const uint32_t> path)
{
    // An aggregate has no chain code of its own, and the synthetic extended key supplies the one
    // that derivation needs.
    CExtPubKey xpub{CreateMuSig2SyntheticXpub(key)};
    for (const uint32_t step : path) {
        CExtPubKey child;
        uint256 tweak;
        if ((step & KEY_PATH_HARDENED) || !xpub.Derive(child, step, &tweak)) return false;
        // Signers apply the tweaks in list order, so path 0/5 must note the tweak for 0 before
        // that for 5.
        tweaks.emplace_back(tweak, /*x_only=*/false);
        xpub = child;
    }
    key = xpub.pubkey;
    return true;
}

/// Turns `key`, an internal key, into the output key, noting the tweak.
bool ApplyTaprootTweak(CPubKey& key, MuSig2Tweaks& tweaks, const uint256& merkle_root)
{
    const XOnlyPubKey internal_key{key};
    const uint256* tree{merkle_root.IsNull() ? nullptr : &merkle_root};
    const auto tweaked{internal_key.CreateTapTweak(tree)};
    if (!tweaked) return false;
    tweaks.emplace_back(internal_key.ComputeTapTweakHash(tree), /*x_only=*/true);
    const auto& [output_key, odd]{*tweaked};
    // The x-only output key has two full forms, even at index 0 and odd at 1; the tweak tells
    // which one it is.
    key = output_key.GetCPubKeys()[odd];
    return true;
}

} // namespace

bool InputSigner::SignMuSig2(const XOnlyPubKey& script_key, const uint256* merkle_root, const uint256* leaf_hash,
                             SigVersion sigversion)
{
    const auto known{m_sigdata.taproot_misc_pubkeys.find(script_key)};
    // A copy, so that it holds whatever `NoteTaprootKey` does to the map in the loop.
    const KeyOriginInfo origin{known != m_sigdata.taproot_misc_pubkeys.end() ? known->second.second : KeyOriginInfo{}};

    for (const auto& [aggregate, participants] : m_sigdata.musig2_pubkeys) {
        if (participants.empty()) continue;
        for (const CPubKey& participant : participants) {
            if (KeyOriginInfo info; m_provider.GetKeyOrigin(participant.GetID(), info)) {
                NoteTaprootKey(XOnlyPubKey{participant}, info, leaf_hash);
            }
        }

        MuSig2Session session{aggregate, participants, merkle_root, leaf_hash, sigversion};
        if (XOnlyPubKey{aggregate} != script_key) {
            if (origin.path.empty() || origin.fingerprint != aggregate.GetID().GetFingerprint()) continue;
            if (!DeriveFromAggregate(session.signing_key, session.tweaks, origin.path)) return false;
            // Fingerprints have only 4 bytes and may collide, so the derived key is compared as
            // well.
            if (XOnlyPubKey{session.signing_key} != script_key) continue;
        }
        // A leaf is signed with the derived key as it is; only the key path uses the tweaked
        // output key.
        if (sigversion == SigVersion::TAPROOT && merkle_root &&
            !ApplyTaprootTweak(session.signing_key, session.tweaks, *merkle_root)) {
            return false;
        }

        // The latest round that can make progress is the one the session is in.
        if (!AggregateMuSig2(session, script_key) && !AddMuSig2PartialSigs(session)) AddMuSig2Nonces(session);
    }
    return true;
}

bool InputSigner::AggregateMuSig2(const MuSig2Session& session, const XOnlyPubKey& script_key)
{
    StackElement sig;
    if (!m_creator.CreateMuSig2AggregateSig(session.participants, sig, session.aggregate, session.signing_key,
                                            session.leaf_hash, session.tweaks, session.sigversion, m_sigdata)) {
        return false;
    }
    if (session.leaf_hash) {
        m_sigdata.taproot_script_sigs[{script_key, *session.leaf_hash}] = std::move(sig);
    } else {
        m_sigdata.taproot_key_path_sig = std::move(sig);
    }
    return true;
}

bool InputSigner::AddMuSig2PartialSigs(const MuSig2Session& session)
{
    const MuSig2SessionKey key{MakeMuSig2SessionKey(session.signing_key, session.leaf_hash)};
    for (const CPubKey& participant : session.participants) {
        uint256 partial_sig;
        if (m_creator.CreateMuSig2PartialSig(m_provider, partial_sig, session.aggregate, session.signing_key,
                                             participant, session.leaf_hash, session.tweaks, session.sigversion,
                                             m_sigdata) &&
            !partial_sig.IsNull()) {
            m_sigdata.musig2_partial_sigs[key].try_emplace(participant, partial_sig);
        }
    }
    // Signatures from other participants count too, which then keeps `AddMuSig2Nonces` from
    // running.
    const auto it{m_sigdata.musig2_partial_sigs.find(key)};
    return it != m_sigdata.musig2_partial_sigs.end() && !it->second.empty();
}

void InputSigner::AddMuSig2Nonces(const MuSig2Session& session)
{
    MuSig2PubNonces& pubnonces{
        m_sigdata.musig2_pubnonces[MakeMuSig2SessionKey(session.signing_key, session.leaf_hash)]};
    for (const CPubKey& participant : session.participants) {
        // A nonce must not change once others may have seen it: partial signatures depend on the
        // full set of nonces.
        if (pubnonces.contains(participant)) continue;
        auto pubnonce{m_creator.CreateMuSig2Nonce(m_provider, session.aggregate, session.signing_key, participant,
                                                  session.leaf_hash, session.merkle_root, session.sigversion,
                                                  m_sigdata)};
        if (!pubnonce.empty()) pubnonces.emplace(participant, std::move(pubnonce));
    }
}
