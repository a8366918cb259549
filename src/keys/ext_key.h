#pragma once

#include "keys/key.h"
#include "keys/pubkey.h"
#include "script/key_origin.h"
#include "util/uint256.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

/// The length of an encoded extended key, without and with its four version bytes.
inline constexpr unsigned int ZQP32_EXTKEY_SIZE{74};
inline constexpr unsigned int ZQP32_EXTKEY_WITH_VERSION_SIZE{78};

/// A public key with its chain code and its place in a key tree.
struct CExtPubKey {
    std::array<unsigned char, 4> version{}; ///< Belongs to the versioned encoding alone.
    unsigned char depth{0};
    KeyFingerprint fingerprint{}; ///< Of the parent; zero for a master key.
    uint32_t nChild{0};
    uint256 chain_code;
    CPubKey pubkey;

    /// Ignores `version`.
    friend bool operator==(const CExtPubKey& a, const CExtPubKey& b)
    {
        return std::tie(a.depth, a.fingerprint, a.nChild, a.chain_code, a.pubkey) ==
               std::tie(b.depth, b.fingerprint, b.nChild, b.chain_code, b.pubkey);
    }

    /// By key, then chain code. Keys that differ only in their place in a tree are equivalent.
    friend bool operator<(const CExtPubKey& a, const CExtPubKey& b)
    {
        return a.pubkey != b.pubkey ? a.pubkey < b.pubkey : a.chain_code < b.chain_code;
    }

    /// `pubkey` must be compressed.
    void Encode(unsigned char code[ZQP32_EXTKEY_SIZE]) const;
    void EncodeWithVersion(unsigned char code[ZQP32_EXTKEY_WITH_VERSION_SIZE]) const;

    /// Leaves `pubkey` invalid if it is not on the curve, or if a master key claims a parent.
    void Decode(const unsigned char code[ZQP32_EXTKEY_SIZE]);
    void DecodeWithVersion(const unsigned char code[ZQP32_EXTKEY_WITH_VERSION_SIZE]);

    /// Derives a non-hardened child into `out`, which may be this object, and stores what was added to the key in
    /// `tweak` if that is not null. Fails at depth 255.
    [[nodiscard]] bool Derive(CExtPubKey& out, uint32_t child_number, uint256* tweak = nullptr) const;
};

/// A private key with its chain code and its place in a key tree. Wiped when destroyed.
struct CExtKey {
    unsigned char depth{0};
    KeyFingerprint fingerprint{}; ///< Of the parent; zero for a master key.
    uint32_t nChild{0};
    uint256 chain_code;
    CKey key;

    CExtKey() = default;
    /// Joins an extended public key with its private key.
    CExtKey(const CExtPubKey& xpub, const CKey& private_key);
    CExtKey(const CExtKey&) = default;
    CExtKey(CExtKey&&) noexcept = default;
    CExtKey& operator=(const CExtKey&) = default;
    CExtKey& operator=(CExtKey&&) noexcept = default;
    ~CExtKey();

    friend bool operator==(const CExtKey&, const CExtKey&) = default;

    /// Becomes the master key of a seed of 16 to 64 bytes.
    void SetSeed(std::span<const std::byte> seed);
    void SetSeed(std::span<const unsigned char> seed) { SetSeed(std::as_bytes(seed)); }

    /// The fingerprint of this key itself, which its children carry: the first four bytes of its key id, in memory
    /// order.
    uint32_t GetFingerprint() const;

    /// `key` must be valid.
    void Encode(unsigned char code[ZQP32_EXTKEY_SIZE]) const;

    /// Leaves `key` invalid if the bytes hold no secret, or if a master key claims a parent.
    void Decode(const unsigned char code[ZQP32_EXTKEY_SIZE]);

    /// Derives a child into `out`, which may be this object. Fails at depth 255.
    [[nodiscard]] bool Derive(CExtKey& out, uint32_t child_number) const;

    /// The public counterpart.
    CExtPubKey Neuter() const;
};

/// The descendant of `master` along `path`, and its origin; nothing if a step fails.
std::optional<std::pair<CExtKey, KeyOriginInfo>> DeriveExtKeyAndOrigin(const CExtKey& master,
                                                                       const std::vector<uint32_t>& path);
