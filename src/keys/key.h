#pragma once

#include "keys/ecc_context.h"
#include "keys/pubkey.h"
#include "support/bytes.h"
#include "support/secure_allocator.h"
#include "util/uint256.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

/// A private key in the DER form that wallets store.
using CPrivKey = std::vector<unsigned char, secure_allocator<unsigned char>>;

/// The secret that two ends of an encrypted connection agree on.
using ECDHSecret = std::array<std::byte, 32>;

class KeyPair;

/// A secp256k1 private key, held in locked memory and wiped on release. Invalid by default.
/// Whatever signs or computes a public key needs an `ECC_Context`. Every signature is verified before it is returned.
class CKey
{
public:
    static constexpr size_t SECRET_SIZE{32};
    /// The length of a `CPrivKey` whose public key is uncompressed, and compressed.
    static constexpr unsigned int SIZE{279};
    static constexpr unsigned int COMPRESSED_SIZE{214};

    CKey() noexcept = default;
    CKey(CKey&&) noexcept = default;
    CKey& operator=(CKey&&) noexcept = default;
    CKey(const CKey& other) { *this = other; }
    CKey& operator=(const CKey& other);

    friend bool operator==(const CKey& a, const CKey& b);

    /// Whether the 32 bytes are a valid secret: not zero and below the group order.
    static bool Check(const unsigned char* secret);

    /// Takes the secret if it has 32 bytes and passes `Check`; otherwise the key becomes invalid.
    void Set(std::span<const unsigned char> secret, bool compressed);

    template <std::contiguous_iterator It>
    void Set(It first, It last, bool compressed)
    {
        Set(AsUChars(std::span{first, last}), compressed);
    }

    /// Becomes a new key from the strong random source.
    void MakeNewKey(bool compressed);

    /// Becomes the key stored in `privkey`, compressed if `pubkey` is. Fails if it does not parse or, unless
    /// `skip_check` is set, does not belong to `pubkey`; the key is then invalid.
    bool Load(const CPrivKey& privkey, const CPubKey& pubkey, bool skip_check);

    bool IsValid() const { return m_keydata != nullptr; }
    /// Whether the public key is used in its 33-byte form.
    bool IsCompressed() const { return m_compressed; }

    size_t size() const { return IsValid() ? SECRET_SIZE : 0; }
    const unsigned char* data() const { return IsValid() ? m_keydata->data() : nullptr; }
    const unsigned char* begin() const { return data(); }
    const unsigned char* end() const { return data() + size(); }

    /// The key must be valid.
    CPubKey GetPubKey() const;

    /// The key must be valid.
    CPrivKey GetPrivKey() const;

    /// Whether `pubkey` belongs to this key, proven by signing a random message.
    bool VerifyPubKey(const CPubKey& pubkey) const;

    /// Makes a deterministic DER signature; fails only for an invalid key. `grind` retries until R is low, which saves
    /// a byte. Without it, each `test_case` gives another signature.
    bool Sign(const uint256& hash, std::vector<unsigned char>& signature, bool grind = true,
              uint32_t test_case = 0) const;

    /// Makes the 65-byte signature from which `CPubKey::RecoverCompact` finds the key; fails only for an invalid key.
    bool SignCompact(const uint256& hash, std::vector<unsigned char>& signature) const;

    /// Signs with `ComputeKeyPair(merkle_root)`; see `KeyPair::SignSchnorr`.
    bool SignSchnorr(const uint256& hash, std::span<unsigned char> sig, const uint256* merkle_root,
                     const uint256& aux) const;

    /// See the constructor of `KeyPair`.
    KeyPair ComputeKeyPair(const uint256* merkle_root) const;

    /// Derives a child of a valid, compressed key, hardened if the top bit of `child_number` is set.
    /// On failure the child is invalid, but its chain code is written. A normal child needs this key's public key:
    /// `pubkey`, when given, is taken to be it, which saves computing it; any other key gives a wrong child.
    [[nodiscard]] bool Derive(CKey& child, uint256& child_chain_code, uint32_t child_number, const uint256& chain_code,
                              const CPubKey* pubkey = nullptr) const;

    /// One of the many ElligatorSwift encodings of the public key, picked by 32 bytes of entropy. The key must be
    /// valid.
    EllSwiftPubKey EllSwiftCreate(std::span<const std::byte> ent32) const;

    /// The secret shared with the peer; exactly one of the two ends is `initiating`. The key must be valid.
    ECDHSecret ComputeEllSwiftSharedSecret(const EllSwiftPubKey& theirs, const EllSwiftPubKey& ours,
                                           bool initiating) const;

private:
    using Secret = std::array<unsigned char, SECRET_SIZE>;

    /// The storage of the secret, allocated if there is none.
    Secret& MakeKeyData();

    bool m_compressed{false};
    secure_unique_ptr<Secret> m_keydata; ///< Null, or a secret that passes `Check`.
};

/// A new key from the strong random source.
CKey GenerateRandomKey(bool compressed = true) noexcept;

/// A private key with its public point, ready for Schnorr signing. Held in locked memory and wiped on release.
class KeyPair
{
public:
    KeyPair() noexcept = default;

    /// `merkle_root` selects the taproot tweak: none if it is null, that of the key alone if it points to zero, and
    /// otherwise that of the key and the root. The pair is invalid if the key is.
    KeyPair(const CKey& key, const uint256* merkle_root);

    bool IsValid() const { return m_keypair != nullptr; }

    /// Writes a Schnorr signature into `sig`, which must hold 64 bytes; `aux` is the auxiliary randomness.
    /// An invalid pair fails without writing; any other failure wipes `sig`.
    [[nodiscard]] bool SignSchnorr(const uint256& hash, std::span<unsigned char> sig, const uint256& aux) const;

private:
    /// The bytes of the curve library's key-pair object.
    using Storage = std::array<unsigned char, 96>;

    secure_unique_ptr<Storage> m_keypair;
};
