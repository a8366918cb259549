/*
 * Runs the two rounds of MuSig2 signing on top of libsecp256k1 and joins the results into one
 * Schnorr signature. In the first round `CreateMuSig2Nonce` fills a secret nonce and returns its
 * public half; once the public nonces of all participants are known, `CreateMuSig2PartialSig`
 * spends that secret nonce. `CreateMuSig2AggregateSig` then combines the partial signatures.
 * Signing and combining both rebuild the same state through `OpenSession`, so they must be given
 * the same participants in the same order, the same tweaks, sighash and nonces.
 */
#include "keys/musig.h"

#include "crypto/hash_writer.h"
#include "keys/curve.h"
#include "support/secure_allocator.h"
#include "util/random.h"

#include <secp256k1.h>
#include <secp256k1_musig.h>

#include <algorithm>
#include <array>

namespace {

/// The chain code that the MuSig2 convention gives to every aggregate key.
constexpr std::array<unsigned char, 32> SYNTHETIC_CHAIN_CODE{
    0x86, 0x80, 0x87, 0xca, 0x02, 0xa6, 0xf9, 0x74, 0xc4, 0x59, 0x89, 0x24, 0xc3, 0x6b, 0x57, 0x76,
    0x2d, 0x32, 0xcb, 0x45, 0x71, 0x71, 0x67, 0xe3, 0x00, 0x62, 0x2c, 0x71, 0x67, 0xe3, 0x89, 0x65,
};

/// The library takes its lists as arrays of pointers.
template <typename T>
std::vector<const T*> PointersTo(const std::vector<T>& items)
{
    // The pointers refer into `items`, which must outlive them and must not be resized meanwhile.
    // Callers use the returned vector within a single call expression, so it lives until the
    // library returns.
    std::vector<const T*> pointers;
    pointers.reserve(items.size());
    for (const T& item : items)
        pointers.push_back(&item);
    return pointers;
}

// One bad key fails the whole list. An empty list gives an empty vector rather than nothing, so a
// caller that needs participants must check for that itself.
std::optional<std::vector<secp256k1_pubkey>> ParsePoints(const std::vector<CPubKey>& keys)
{
    std::vector<secp256k1_pubkey> points;
    for (const CPubKey& key : keys) {
        const auto point{ParsePoint(key)};
        if (!point) return std::nullopt;
        points.push_back(*point);
    }
    return points;
}

/// The nonces in the order of `participants`, provided that the map has theirs and no others.
std::optional<std::vector<secp256k1_musig_pubnonce>> ParseNonces(const std::vector<CPubKey>& participants,
                                                                 const MuSig2PubNonces& pubnonces)
{
    if (pubnonces.size() != participants.size()) return std::nullopt;
    std::vector<secp256k1_musig_pubnonce> nonces;
    for (const CPubKey& participant : participants) {
        const auto entry{pubnonces.find(participant)};
        // The length is checked before parsing because the library reads a fixed number of bytes
        // from the bare pointer. `emplace_back` makes the slot that the parser fills; if parsing
        // fails, the whole vector is dropped with it.
        if (entry == pubnonces.end() || entry->second.size() != MUSIG2_PUBNONCE_SIZE ||
            !secp256k1_musig_pubnonce_parse(secp256k1_context_static, &nonces.emplace_back(), entry->second.data())) {
            return std::nullopt;
        }
    }
    return nonces;
}

// Changes the aggregate key held in `cache`, one tweak after another. The order matters: an x-only
// tweak starts from the even-y form of the current key, while a plain one takes the key as it is.
// A tweak that the library rejects fails the whole session.
bool ApplyTweaks(secp256k1_musig_keyagg_cache& cache, const MuSig2Tweaks& tweaks)
{
    for (const auto& [tweak, x_only] : tweaks) {
        const auto add{x_only ? secp256k1_musig_pubkey_xonly_tweak_add : secp256k1_musig_pubkey_ec_tweak_add};
        if (!add(secp256k1_context_static, nullptr, &cache, tweak.data())) return false;
    }
    return true;
}

/// What everyone can compute once all public nonces are known. The lists are in the participants' order.
struct SigningSession {
    std::vector<secp256k1_pubkey> points;
    std::vector<secp256k1_musig_pubnonce> nonces;
    secp256k1_musig_keyagg_cache cache;
    secp256k1_musig_session state;

    // `signer` is an index into both lists and must be less than their size. The nonce and the key
    // have to belong to the same participant, or a good signature would be refused.
    bool Verify(const secp256k1_musig_partial_sig& partial_sig, size_t signer) const
    {
        return secp256k1_musig_partial_sig_verify(secp256k1_context_static, &partial_sig, &nonces[signer],
                                                  &points[signer], &cache, &state);
    }
};

std::optional<SigningSession> OpenSession(const std::vector<CPubKey>& participants, const CPubKey& aggregate,
                                          const MuSig2Tweaks& tweaks, const uint256& sighash,
                                          const MuSig2PubNonces& pubnonces)
{
    auto points{ParsePoints(participants)};
    auto nonces{ParseNonces(participants, pubnonces)};
    if (!points || !nonces) return std::nullopt;

    // The cache and the state start zeroed and are filled by the calls below, each of which relies
    // on the one before.
    SigningSession session{std::move(*points), std::move(*nonces), {}, {}};
    secp256k1_musig_aggnonce aggregate_nonce;
    // The tweaks must be in the cache before `secp256k1_musig_nonce_process`, which computes the
    // challenge from the final key; a later tweak would give signatures for the wrong key. An
    // empty participant list is refused by the first call, before the nonces are combined.
    if (!MuSig2AggregatePubkeys(participants, session.cache, aggregate) ||
        !secp256k1_musig_nonce_agg(secp256k1_context_static, &aggregate_nonce, PointersTo(session.nonces).data(),
                                   session.nonces.size()) ||
        !ApplyTweaks(session.cache, tweaks) ||
        !secp256k1_musig_nonce_process(secp256k1_context_static, &session.state, &aggregate_nonce, sighash.data(),
                                       &session.cache)) {
        return std::nullopt;
    }
    return session;
}

} // namespace

struct MuSig2SecNonce::Impl {
    secure_unique_ptr<secp256k1_musig_secnonce> nonce{make_secure_unique<secp256k1_musig_secnonce>()};
};

// A new object passes `IsValid` at once, since that only tells whether storage exists.
// `CreateMuSig2Nonce` depends on this, because it needs somewhere to write the nonce.
MuSig2SecNonce::MuSig2SecNonce() : m_impl{std::make_unique<Impl>()} {}
// The moves and the destructor are defaulted here rather than in the header because
// `std::unique_ptr` needs the complete `Impl` to delete it.
MuSig2SecNonce::MuSig2SecNonce(MuSig2SecNonce&&) noexcept = default;
MuSig2SecNonce& MuSig2SecNonce::operator=(MuSig2SecNonce&&) noexcept = default;
MuSig2SecNonce::~MuSig2SecNonce() = default;

secp256k1_musig_secnonce* MuSig2SecNonce::Get() const
{
    return m_impl ? m_impl->nonce.get() : nullptr;
}

void MuSig2SecNonce::Invalidate()
{
    m_impl.reset();
}

std::optional<CPubKey> MuSig2AggregatePubkeys(const std::vector<CPubKey>& participants,
                                              secp256k1_musig_keyagg_cache& cache,
                                              const std::optional<CPubKey>& expected)
{
    const auto points{ParsePoints(participants)};
    if (!points || points->empty()) return std::nullopt;

    secp256k1_pubkey point;
    // The x-only result is declined with a null pointer, as it would lose the parity of y; the
    // full point is read back from the cache instead.
    if (!secp256k1_musig_pubkey_agg(secp256k1_context_static, nullptr, &cache, PointersTo(*points).data(),
                                    points->size()) ||
        !secp256k1_musig_pubkey_get(secp256k1_context_static, &point, &cache)) {
        return std::nullopt;
    }
    const CPubKey aggregate{SerializePoint(point, /*compressed=*/true)};
    // The comparison is between compressed encodings, so an uncompressed `expected` does not match
    // even if it is the same point. By now `cache` has been filled, so it must not be used after a
    // refusal here.
    if (expected && *expected != aggregate) return std::nullopt;
    return aggregate;
}

std::optional<CPubKey> MuSig2AggregatePubkeys(const std::vector<CPubKey>& participants)
{
    secp256k1_musig_keyagg_cache cache;
    return MuSig2AggregatePubkeys(participants, cache, std::nullopt);
}

CExtPubKey CreateMuSig2SyntheticXpub(const CPubKey& aggregate)
{
    // With a constant chain code, everyone who knows the aggregate key derives the same children
    // from it without exchanging anything more.
    return {.chain_code = uint256{SYNTHETIC_CHAIN_CODE}, .pubkey = aggregate};
}

uint256 MuSig2SessionID(const CPubKey& signing_key, const CPubKey& participant, const uint256& sighash,
                        const std::vector<uint8_t>& pubnonce)
{
    HashWriter writer;
    // The public nonce keeps apart two sessions that have the same keys and sighash. Both rounds
    // must pass the same values, encoded alike, or the secret nonce will not be found again.
    writer << signing_key << participant << sighash << pubnonce;
    return writer.GetSHA256();
}

std::vector<uint8_t> CreateMuSig2Nonce(MuSig2SecNonce& secnonce, const uint256& sighash, const CKey& our_key,
                                       const CPubKey& aggregate, const std::vector<CPubKey>& participants)
{
    secp256k1_musig_keyagg_cache cache;
    // Passing `aggregate` as the expected key stops the round before any randomness is drawn if
    // the participants do not produce it.
    if (!secnonce.IsValid() || !MuSig2AggregatePubkeys(participants, cache, aggregate)) return {};
    const auto our_point{ParsePoint(our_key.GetPubKey())};
    if (!our_point) return {};

    // Whoever learns these bytes could recompute the secret nonce, so they are kept in secure
    // memory like the nonce itself.
    const auto randomness{make_secure_unique<std::array<unsigned char, 32>>()};
    GetStrongRandomBytes(*randomness);
    secp256k1_musig_pubnonce nonce;
    std::vector<uint8_t> pubnonce(MUSIG2_PUBNONCE_SIZE);
    // The key, sighash and aggregate are mixed into the nonce along with the randomness. The cache
    // has no tweaks yet; those first enter in the second round.
    if (!secp256k1_musig_nonce_gen(GetSigningContext(), secnonce.Get(), &nonce, randomness->data(), our_key.data(),
                                   &*our_point, sighash.data(), &cache, nullptr) ||
        !secp256k1_musig_pubnonce_serialize(secp256k1_context_static, pubnonce.data(), &nonce)) {
        return {};
    }
    return pubnonce;
}

std::optional<uint256> CreateMuSig2PartialSig(const uint256& sighash, const CKey& our_key, const CPubKey& aggregate,
                                              const std::vector<CPubKey>& participants,
                                              const MuSig2PubNonces& pubnonces, MuSig2SecNonce& secnonce,
                                              const MuSig2Tweaks& tweaks)
{
    if (!secnonce.IsValid() || !our_key.IsValid()) return std::nullopt;
    const auto keypair{make_secure_unique<secp256k1_keypair>()};
    if (!secp256k1_keypair_create(GetSigningContext(), keypair.get(), our_key.data())) return std::nullopt;

    // All that can fail because of the arguments is done before signing, so that such a failure
    // does not cost the nonce.
    const auto session{OpenSession(participants, aggregate, tweaks, sighash, pubnonces)};
    // The search compares encoded bytes, so our key must be listed in the same form that
    // `GetPubKey` returns.
    const auto us{std::ranges::find(participants, our_key.GetPubKey())};
    if (!session || us == participants.end()) return std::nullopt;

    secp256k1_musig_partial_sig partial_sig;
    // The outcome is only stored here, because the nonce has to be discarded before any return.
    const int made{secp256k1_musig_partial_sign(secp256k1_context_static, &partial_sig, secnonce.Get(), keypair.get(),
                                                &session->cache, &session->state)};
    // The library has consumed the nonce even if it failed, and would stop the program on seeing it again.
    secnonce.Invalidate();

    uint256 serialized;
    // The position of our key in `participants` is also its index in the session's lists. Checking
    // our own signature keeps a bad one from being sent to the others.
    if (!made || !session->Verify(partial_sig, us - participants.begin()) ||
        !secp256k1_musig_partial_sig_serialize(secp256k1_context_static, serialized.data(), &partial_sig)) {
        return std::nullopt;
    }
    return serialized;
}

std::optional<std::vector<uint8_t>> CreateMuSig2AggregateSig(const std::vector<CPubKey>& participants,
                                                             const CPubKey& aggregate, const MuSig2Tweaks& tweaks,
                                                             const uint256& sighash, const MuSig2PubNonces& pubnonces,
                                                             const MuSig2PartialSigs& partial_sigs)
{
    const auto session{OpenSession(participants, aggregate, tweaks, sighash, pubnonces)};
    if (!session || partial_sigs.size() != participants.size()) return std::nullopt;

    std::vector<secp256k1_musig_partial_sig> parsed(participants.size());
    // Each signature is verified by itself because the library's aggregation merely combines them
    // and would not notice a bad one. Parsing into `parsed[signer]` keeps the participants' order.
    for (size_t signer = 0; signer < participants.size(); ++signer) {
        const auto entry{partial_sigs.find(participants[signer])};
        if (entry == partial_sigs.end() ||
            !secp256k1_musig_partial_sig_parse(secp256k1_context_static, &parsed[signer], entry->second.data()) ||
            !session->Verify(parsed[signer], signer)) {
            return std::nullopt;
        }
    }

    std::vector<uint8_t> signature(SCHNORR_SIGNATURE_SIZE);
    if (!secp256k1_musig_partial_sig_agg(secp256k1_context_static, signature.data(), &session->state,
                                         PointersTo(parsed).data(), parsed.size())) {
        return std::nullopt;
    }
    return signature;
}
