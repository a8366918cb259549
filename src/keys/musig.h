#pragma once

#include "keys/ext_key.h"
#include "keys/key.h"
#include "keys/pubkey.h"
#include "util/uint256.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct secp256k1_musig_keyagg_cache;
struct secp256k1_musig_secnonce;

inline constexpr size_t MUSIG2_PUBNONCE_SIZE{66};

/// The public nonce of each participant.
using MuSig2PubNonces = std::map<CPubKey, std::vector<uint8_t>>;
/// The partial signature of each participant.
using MuSig2PartialSigs = std::map<CPubKey, uint256>;
/// Tweaks of the aggregate key, applied in order; the flag marks an x-only (taproot) tweak.
using MuSig2Tweaks = std::vector<std::pair<uint256, bool>>;

/// A participant's secret nonce between the two signing rounds, in locked memory.
/// Signing twice with one nonce reveals the private key, so it can be neither copied nor stored.
class MuSig2SecNonce
{
public:
    MuSig2SecNonce();
    MuSig2SecNonce(MuSig2SecNonce&&) noexcept;
    MuSig2SecNonce& operator=(MuSig2SecNonce&&) noexcept;
    ~MuSig2SecNonce();

    /// Null once invalidated or moved from.
    secp256k1_musig_secnonce* Get() const;

    /// Wipes and frees the nonce.
    void Invalidate();

    bool IsValid() const { return Get() != nullptr; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

/// The aggregate of the participants' keys, whose order matters. Nothing if there are none, one is not on the curve,
/// or the result is not `expected`. Fills `cache` for further use.
std::optional<CPubKey> MuSig2AggregatePubkeys(const std::vector<CPubKey>& participants,
                                              secp256k1_musig_keyagg_cache& cache,
                                              const std::optional<CPubKey>& expected);
std::optional<CPubKey> MuSig2AggregatePubkeys(const std::vector<CPubKey>& participants);

/// The extended key from which children of an aggregate key are derived.
CExtPubKey CreateMuSig2SyntheticXpub(const CPubKey& aggregate);

/// The name under which a signer keeps its secret nonce. `signing_key` is the key that the signature is for.
uint256 MuSig2SessionID(const CPubKey& signing_key, const CPubKey& participant, const uint256& sighash,
                        const std::vector<uint8_t>& pubnonce);

/// First round: fills `secnonce` and returns our public nonce, or no bytes on failure.
std::vector<uint8_t> CreateMuSig2Nonce(MuSig2SecNonce& secnonce, const uint256& sighash, const CKey& our_key,
                                       const CPubKey& aggregate, const std::vector<CPubKey>& participants);

/// Second round: our verified partial signature. `secnonce` must come from `CreateMuSig2Nonce` with the same key,
/// sighash and participants. Inconsistent arguments leave it alone; an attempt to sign invalidates it whatever the
/// outcome, and an invalid one is refused.
std::optional<uint256> CreateMuSig2PartialSig(const uint256& sighash, const CKey& our_key, const CPubKey& aggregate,
                                              const std::vector<CPubKey>& participants,
                                              const MuSig2PubNonces& pubnonces, MuSig2SecNonce& secnonce,
                                              const MuSig2Tweaks& tweaks);

/// The 64-byte Schnorr signature, if every participant has given a valid partial signature.
std::optional<std::vector<uint8_t>> CreateMuSig2AggregateSig(const std::vector<CPubKey>& participants,
                                                             const CPubKey& aggregate, const MuSig2Tweaks& tweaks,
                                                             const uint256& sighash, const MuSig2PubNonces& pubnonces,
                                                             const MuSig2PartialSigs& partial_sigs);
