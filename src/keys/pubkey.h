#pragma once

#include "serialize/serialize.h"
#include "util/uint256.h"

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <utility>
#include <vector>

/// The first four bytes of a key's id.
using KeyFingerprint = std::array<unsigned char, 4>;

/// The `Hash160` of a public key's bytes.
class CKeyID : public uint160
{
public:
    CKeyID() = default;
    explicit CKeyID(const uint160& hash) : uint160{hash} {}

    KeyFingerprint GetFingerprint() const { return {data()[0], data()[1], data()[2], data()[3]}; }
};

/// A secp256k1 public key in its 33-byte or 65-byte encoding. Nothing here needs the signing context.
class CPubKey
{
public:
    static constexpr unsigned int SIZE{65};
    static constexpr unsigned int COMPRESSED_SIZE{33};
    /// The longest DER signature.
    static constexpr unsigned int SIGNATURE_SIZE{72};
    static constexpr unsigned int COMPACT_SIGNATURE_SIZE{65};

    /// The length of the encoding that begins with `header`, or 0 if none does.
    static constexpr unsigned int GetLen(unsigned char header)
    {
        if (header == 0x02 || header == 0x03) return COMPRESSED_SIZE;
        if (header == 0x04 || header == 0x06 || header == 0x07) return SIZE;
        return 0;
    }

    /// Whether `bytes` are as long as their first byte says.
    static constexpr bool ValidSize(std::span<const unsigned char> bytes)
    {
        return !bytes.empty() && GetLen(bytes[0]) == bytes.size();
    }

    /// An invalid key.
    CPubKey() = default;

    /// Invalid unless the bytes have a `ValidSize`.
    explicit CPubKey(std::span<const unsigned char> bytes) { Set(bytes.begin(), bytes.end()); }

    template <std::random_access_iterator It>
    CPubKey(It first, It last)
    {
        Set(first, last);
    }

    /// Takes the bytes if they have a `ValidSize`; otherwise the key becomes invalid.
    template <std::random_access_iterator It>
    void Set(It first, It last)
    {
        if (first != last && std::cmp_equal(GetLen(*first), last - first)) {
            std::copy(first, last, m_bytes.begin());
        } else {
            Invalidate();
        }
    }

    unsigned int size() const { return GetLen(m_bytes[0]); }
    const unsigned char* data() const { return m_bytes.data(); }
    const unsigned char* begin() const { return data(); }
    const unsigned char* end() const { return data() + size(); }
    const unsigned char& operator[](size_t pos) const { return m_bytes[pos]; }

    friend bool operator==(const CPubKey& a, const CPubKey& b) { return (a <=> b) == 0; }

    /// By the first byte, then by the rest.
    friend std::strong_ordering operator<=>(const CPubKey& a, const CPubKey& b)
    {
        if (a[0] != b[0]) return a[0] <=> b[0];
        return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    }

    template <typename Stream>
    void Serialize(Stream& stream) const
    {
        WriteCompactSize(stream, size());
        stream.write(std::as_bytes(std::span{data(), size()}));
    }

    /// Bytes that are not a key are consumed all the same, and leave the key invalid.
    template <typename Stream>
    void Unserialize(Stream& stream)
    {
        const uint64_t length{ReadCompactSize(stream)};
        Invalidate();
        if (length > SIZE) {
            stream.ignore(length);
            return;
        }
        stream.read(std::as_writable_bytes(std::span{m_bytes}.first(length)));
        if (length != size()) Invalidate();
    }

    CKeyID GetID() const;

    /// Whether the encoding has a known form. Consensus rules rely on this being no curve check.
    bool IsValid() const { return size() > 0; }

    /// Whether the key is a point on the curve.
    bool IsFullyValid() const;

    bool IsCompressed() const { return size() == COMPRESSED_SIZE; }

    /// Verifies an ECDSA signature. Accepts loose DER and a high S; the rules against those belong to the caller.
    [[nodiscard]] bool Verify(const uint256& hash, std::span<const unsigned char> signature) const;

    /// Whether the loosely DER-encoded signature has its S in the lower half of the group order.
    static bool CheckLowS(std::span<const unsigned char> signature);

    /// Becomes the key that made the compact signature. Unchanged on failure.
    bool RecoverCompact(const uint256& hash, std::span<const unsigned char> signature);

    /// Rewrites the key in its 65-byte form; fails if it is not on the curve.
    bool Decompress();

    /// Derives the non-hardened child `child_number` of a compressed key.
    /// `child_chain_code` and `tweak` (if not null) are written even on failure.
    [[nodiscard]] bool Derive(CPubKey& child, uint256& child_chain_code, uint32_t child_number,
                              const uint256& chain_code, uint256* tweak = nullptr) const;

private:
    static constexpr unsigned char INVALID_HEADER{0xff};

    void Invalidate() { m_bytes[0] = INVALID_HEADER; }

    std::array<unsigned char, SIZE> m_bytes{INVALID_HEADER};
};

/// The x coordinate of a public key, as Schnorr signatures and taproot use it. All zero by default.
class XOnlyPubKey
{
public:
    static constexpr size_t SIZE{32};

    XOnlyPubKey() = default;

    /// `bytes` must hold `SIZE` bytes.
    explicit XOnlyPubKey(std::span<const unsigned char> bytes) : m_keydata{bytes} {}

    explicit XOnlyPubKey(const CPubKey& pubkey) : XOnlyPubKey{std::span{pubkey.data() + 1, SIZE}} {}

    static constexpr size_t size() { return SIZE; }
    const unsigned char* data() const { return m_keydata.data(); }
    const unsigned char* begin() const { return data(); }
    const unsigned char* end() const { return data() + SIZE; }
    unsigned char* data() { return m_keydata.data(); }
    unsigned char* begin() { return data(); }
    unsigned char* end() { return data() + SIZE; }
    const unsigned char& operator[](size_t pos) const { return data()[pos]; }

    friend bool operator==(const XOnlyPubKey& a, const XOnlyPubKey& b) { return a.m_keydata == b.m_keydata; }
    friend std::strong_ordering operator<=>(const XOnlyPubKey& a, const XOnlyPubKey& b)
    {
        return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    }

    template <typename Stream>
    void Serialize(Stream& stream) const
    {
        stream.write(std::as_bytes(std::span{data(), SIZE}));
    }

    template <typename Stream>
    void Unserialize(Stream& stream)
    {
        stream.read(std::as_writable_bytes(std::span{data(), SIZE}));
    }

    bool IsNull() const { return m_keydata.IsNull(); }

    /// Whether a point of the curve has this x coordinate.
    bool IsFullyValid() const;

    /// Verifies a Schnorr signature, which must hold 64 bytes.
    [[nodiscard]] bool VerifySchnorr(const uint256& message, std::span<const unsigned char> sigbytes) const;

    /// The taproot tweak of this internal key. A null `merkle_root` means that there is no script tree.
    uint256 ComputeTapTweakHash(const uint256* merkle_root) const;

    /// Whether this output key, with the given parity of y, commits to `internal` and `merkle_root`.
    [[nodiscard]] bool CheckTapTweak(const XOnlyPubKey& internal, const uint256& merkle_root, bool parity) const;

    /// The taproot output key of this internal key, and the parity of its y.
    std::optional<std::pair<XOnlyPubKey, bool>> CreateTapTweak(const uint256* merkle_root) const;

    CPubKey GetEvenCorrespondingCPubKey() const;

    /// The two compressed keys that this one may stand for: even y, then odd y.
    std::vector<CPubKey> GetCPubKeys() const;

    /// The ids of `GetCPubKeys`, under which key stores may know this key.
    std::vector<CKeyID> GetKeyIDs() const;

private:
    uint256 m_keydata;
};

/// A public key in the ElligatorSwift encoding, which cannot be told from 64 random bytes.
class EllSwiftPubKey
{
public:
    static constexpr size_t SIZE{64};

    EllSwiftPubKey() = default;

    /// `ellswift` must hold `SIZE` bytes.
    explicit EllSwiftPubKey(std::span<const std::byte> ellswift) noexcept;

    static constexpr size_t size() { return SIZE; }
    const std::byte* data() const { return m_bytes.data(); }
    const std::byte* begin() const { return data(); }
    const std::byte* end() const { return data() + SIZE; }

    friend bool operator==(const EllSwiftPubKey&, const EllSwiftPubKey&) = default;

    /// The compressed key; every encoding stands for one.
    CPubKey Decode() const;

private:
    std::array<std::byte, SIZE> m_bytes{};
};
