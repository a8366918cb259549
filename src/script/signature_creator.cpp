/*
 * Makes ECDSA, Schnorr and MuSig2 signatures for one input of a mutable transaction. A signing
 * method gets the private key from the provider, computes the signature hash, signs, and appends
 * the hash type where the format wants one. MuSig2 takes three calls in order: nonces, partial
 * signatures, aggregate. Between them the public parts travel in `SignatureData`, which the caller
 * must fill because it is only read here, while the secret nonce waits in the provider under a
 * session id.
 */
#include "script/signature_creator.h"

#include "keys/key.h"
#include "util/amount.h"
#include "util/check.h"

#include <algorithm>

namespace {

void AssertTaproot(SigVersion sigversion)
{
    Assert(sigversion == SigVersion::TAPROOT || sigversion == SigVersion::TAPSCRIPT);
}

MutableTransactionSignatureChecker MakeChecker(const CMutableTransaction& tx, uint32_t in_index, CAmount amount,
                                               const PrecomputedTransactionData* txdata)
{
    // The other constructor takes the data by reference, so null needs this one. The resulting
    // checker rejects Schnorr signatures instead of stopping the process.
    if (!txdata) return {&tx, in_index, amount, MissingDataBehavior::FAIL};
    return {&tx, in_index, amount, *txdata, MissingDataBehavior::FAIL};
}

/// The participants of `aggregate`; null unless `participant` is known to be one of them.
const std::vector<CPubKey>* FindGroup(const SignatureData& sigdata, const CPubKey& aggregate,
                                      const CPubKey& participant)
{
    const auto it{sigdata.musig2_pubkeys.find(aggregate)};
    if (it == sigdata.musig2_pubkeys.end() || std::ranges::count(it->second, participant) == 0) return nullptr;
    return &it->second;
}

/// What was published in one round of a session; null unless there is one item for each participant.
template <typename Round>
const Round* FindFinishedRound(const std::map<MuSig2SessionKey, Round>& rounds, const MuSig2SessionKey& session,
                               const std::vector<CPubKey>& participants)
{
    const auto it{rounds.find(session)};
    // Only the counts are compared: with three participants, two items give null and three give
    // the round. Whose items they are is left to the caller.
    return it != rounds.end() && it->second.size() == participants.size() ? &it->second : nullptr;
}

} // namespace

MutableTransactionSignatureCreator::MutableTransactionSignatureCreator(const CMutableTransaction& tx, uint32_t in_index,
                                                                       CAmount amount, int32_t hash_type)
    : MutableTransactionSignatureCreator{tx, in_index, amount, nullptr, hash_type}
{}

// The checker keeps the address of `tx` and `txdata` is held as a pointer, so both must outlive
// the creator.
MutableTransactionSignatureCreator::MutableTransactionSignatureCreator(const CMutableTransaction& tx, uint32_t in_index,
                                                                       CAmount amount,
                                                                       const PrecomputedTransactionData* txdata,
                                                                       int32_t hash_type)
    : m_tx{tx},
      m_in_index{in_index},
      m_hash_type{hash_type},
      m_amount{amount},
      m_checker{MakeChecker(tx, in_index, amount, txdata)},
      m_txdata{txdata}
{}

bool MutableTransactionSignatureCreator::CreateSig(const SigningProvider& provider, std::vector<uint8_t>& sig,
                                                   const CKeyID& key_id, const CScript& script_code,
                                                   SigVersion sigversion) const
{
    Assert(sigversion == SigVersion::BASE || sigversion == SigVersion::WITNESS_V0);
    CKey key;
    if (!provider.GetKey(key_id, key)) return false;
    // A version 0 hash commits to the amount, so signing with an unknown one, such as -1, would
    // yield a useless signature. Legacy signing goes ahead without it.
    if (sigversion == SigVersion::WITNESS_V0 && (!key.IsCompressed() || !MoneyRange(m_amount))) return false;

    // The default type exists only for taproot, so 0 becomes 1 here. The hash and the appended
    // byte must use this same value, because a checker reads the type back from the last byte.
    const int32_t hash_type{m_hash_type == SIGHASH_DEFAULT ? SIGHASH_ALL : m_hash_type};
    if (!key.Sign(SignatureHash(script_code, m_tx, m_in_index, hash_type, m_amount, sigversion, m_txdata), sig)) {
        return false;
    }
    sig.push_back(static_cast<uint8_t>(hash_type));
    return true;
}

// The message for plain Schnorr signatures and for all three MuSig2 steps, which therefore agree
// as long as transaction, hash type and leaf stay the same. Empty if the precomputed data or a
// tapscript's leaf hash is absent, or if the hash cannot be formed.
std::optional<uint256> MutableTransactionSignatureCreator::SchnorrSighash(const uint256* leaf_hash,
                                                                          SigVersion sigversion) const
{
    AssertTaproot(sigversion);
    if (!m_txdata) return std::nullopt;

    // We sign only spends that have no annex and execute no code separator.
    ScriptExecutionData execdata;
    execdata.m_annex_init = true;
    // A key path signature commits to no leaf, so `leaf_hash` is ignored for TAPROOT and required
    // for TAPSCRIPT.
    if (sigversion == SigVersion::TAPSCRIPT) {
        if (!leaf_hash) return std::nullopt;
        execdata.m_codeseparator_pos_init = true;
        execdata.m_codeseparator_pos = NO_CODESEPARATOR_POS;
        execdata.m_tapleaf_hash_init = true;
        execdata.m_tapleaf_hash = *leaf_hash;
    }
    uint256 sighash;
    if (!SignatureHashSchnorr(sighash, execdata, m_tx, m_in_index, static_cast<uint8_t>(m_hash_type), sigversion,
                              *m_txdata, MissingDataBehavior::FAIL)) {
        return std::nullopt;
    }
    return sighash;
}

void MutableTransactionSignatureCreator::AppendSchnorrHashType(std::vector<uint8_t>& sig) const
{
    // An explicit 0 would make 65 bytes, which `CheckSchnorrSignature` refuses. The default type
    // thus stays at 64, and SIGHASH_ALL gives 65 ending in 0x01.
    if (m_hash_type != SIGHASH_DEFAULT) sig.push_back(static_cast<uint8_t>(m_hash_type));
}

bool MutableTransactionSignatureCreator::CreateSchnorrSig(const SigningProvider& provider, std::vector<uint8_t>& sig,
                                                          const XOnlyPubKey& pubkey, const uint256* leaf_hash,
                                                          const uint256* merkle_root, SigVersion sigversion) const
{
    CKey key;
    if (!provider.GetKeyForXOnly(pubkey, key)) return false;
    const auto sighash{SchnorrSighash(leaf_hash, sigversion)};
    if (!sighash) return false;

    // Signing writes into a buffer that must already have its full size. A later failure leaves
    // `sig` resized, so its content counts only when true is returned.
    sig.resize(SCHNORR_SIGNATURE_SIZE);
    if (!key.SignSchnorr(*sighash, sig, merkle_root, /*aux=*/uint256::ZERO)) return false;
    AppendSchnorrHashType(sig);
    return true;
}

std::vector<uint8_t> MutableTransactionSignatureCreator::CreateMuSig2Nonce(
    const SigningProvider& provider, const CPubKey& aggregate, const CPubKey& signing_key, const CPubKey& participant,
    const uint256* leaf_hash, const uint256* /*merkle_root*/, SigVersion sigversion, const SignatureData& sigdata) const
{
    AssertTaproot(sigversion);
    CKey key;
    const auto* participants{FindGroup(sigdata, aggregate, participant)};
    if (!participants || !provider.GetKey(participant.GetID(), key)) return {};
    const auto sighash{SchnorrSighash(leaf_hash, sigversion)};
    if (!sighash) return {};

    MuSig2SecNonce secnonce;
    // The leading `::` reaches the free function, which the member of the same name would
    // otherwise hide.
    std::vector<uint8_t> pubnonce{::CreateMuSig2Nonce(secnonce, *sighash, key, aggregate, *participants)};
    if (pubnonce.empty()) return {};
    // The id includes the public nonce, so the next step finds this secret only if `sigdata` then
    // holds the very nonce returned here.
    provider.SetMuSig2SecNonce(MuSig2SessionID(signing_key, participant, *sighash, pubnonce), std::move(secnonce));
    return pubnonce;
}

bool MutableTransactionSignatureCreator::CreateMuSig2PartialSig(const SigningProvider& provider, uint256& partial_sig,
                                                                const CPubKey& aggregate, const CPubKey& signing_key,
                                                                const CPubKey& participant, const uint256* leaf_hash,
                                                                const MuSig2Tweaks& tweaks, SigVersion sigversion,
                                                                const SignatureData& sigdata) const
{
    AssertTaproot(sigversion);
    CKey key;
    const auto* participants{FindGroup(sigdata, aggregate, participant)};
    if (!participants || !provider.GetKey(participant.GetID(), key)) return false;
    // A partial signature depends on the nonces of the whole group, so none is made until the
    // round is full. Returning here uses up nothing, and the call can be repeated later.
    const auto* pubnonces{
        FindFinishedRound(sigdata.musig2_pubnonces, MakeMuSig2SessionKey(signing_key, leaf_hash), *participants)};
    // A full count does not prove that this participant's nonce is among them, and `at` below
    // would throw without it.
    if (!pubnonces || !pubnonces->contains(participant)) return false;
    const auto sighash{SchnorrSighash(leaf_hash, sigversion)};
    if (!sighash) return false;

    // The id covers the signature hash, so a nonce is never found for a transaction that has changed since.
    const uint256 session_id{MuSig2SessionID(signing_key, participant, *sighash, pubnonces->at(participant))};
    const auto secnonce{provider.GetMuSig2SecNonce(session_id)};
    if (!secnonce || !secnonce->get().IsValid()) return false;

    const auto made{::CreateMuSig2PartialSig(*sighash, key, aggregate, *participants, *pubnonces, *secnonce, tweaks)};
    if (!made) return false;
    partial_sig = *made;
    // Signing two messages with one secret nonce reveals the private key. Signing must therefore
    // have invalidated it, and deleting the session keeps a later call from finding it.
    Assert(!secnonce->get().IsValid());
    provider.DeleteMuSig2Session(session_id);
    return true;
}

bool MutableTransactionSignatureCreator::CreateMuSig2AggregateSig(const std::vector<CPubKey>& participants,
                                                                  std::vector<uint8_t>& sig, const CPubKey& aggregate,
                                                                  const CPubKey& signing_key, const uint256* leaf_hash,
                                                                  const MuSig2Tweaks& tweaks, SigVersion sigversion,
                                                                  const SignatureData& sigdata) const
{
    AssertTaproot(sigversion);
    const MuSig2SessionKey session{MakeMuSig2SessionKey(signing_key, leaf_hash)};
    const auto* pubnonces{FindFinishedRound(sigdata.musig2_pubnonces, session, participants)};
    const auto* partial_sigs{FindFinishedRound(sigdata.musig2_partial_sigs, session, participants)};
    // An empty group would match an empty round, 0 items for 0 participants, so it is refused
    // separately. No private key is needed in this step.
    if (participants.empty() || !pubnonces || !partial_sigs) return false;
    const auto sighash{SchnorrSighash(leaf_hash, sigversion)};
    if (!sighash) return false;

    auto made{::CreateMuSig2AggregateSig(participants, aggregate, tweaks, *sighash, *pubnonces, *partial_sigs)};
    if (!made) return false;
    sig = std::move(*made);
    // The aggregate is an ordinary Schnorr signature, so the hash type follows it by the same rule
    // as for a single signer.
    AppendSchnorrHashType(sig);
    return true;
}
