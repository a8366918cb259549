#pragma once

#include "crypto/ripemd160.h"
#include "crypto/sha256.h"
#include "support/bytes.h"
#include "util/uint256.h"

#include <cassert>
#include <cstdint>
#include <span>

/// SHA-256 of everything written, followed by `Outer` over that digest.
template <typename Outer>
class TwoStageHasher
{
public:
    static constexpr size_t OUTPUT_SIZE{Outer::OUTPUT_SIZE};

    TwoStageHasher& Write(std::span<const unsigned char> bytes)
    {
        m_inner.Write(bytes.data(), bytes.size());
        return *this;
    }

    template <ByteRange T>
    TwoStageHasher& Write(const T& bytes)
    {
        return Write(AsUChars(bytes));
    }

    /// Fills `output`, which must hold `OUTPUT_SIZE` bytes. Call `Reset` before using the hasher again.
    void Finalize(std::span<unsigned char> output)
    {
        assert(output.size() == OUTPUT_SIZE);
        unsigned char digest[CSHA256::OUTPUT_SIZE];
        m_inner.Finalize(digest);
        Outer{}.Write(digest, sizeof(digest)).Finalize(output.data());
    }

    TwoStageHasher& Reset()
    {
        m_inner.Reset();
        return *this;
    }

private:
    CSHA256 m_inner;
};

/// Incremental form of `Hash`.
using CHash256 = TwoStageHasher<CSHA256>;
/// Incremental form of `Hash160`.
using CHash160 = TwoStageHasher<CRIPEMD160>;

/// The double SHA-256 of the concatenation of `pieces`.
template <ByteRange... T>
uint256 Hash(const T&... pieces)
{
    CHash256 hasher;
    (hasher.Write(pieces), ...);
    uint256 result;
    hasher.Finalize(result);
    return result;
}

/// RIPEMD-160 of the SHA-256 of `bytes`: the identifier of keys and scripts.
template <ByteRange T>
uint160 Hash160(const T& bytes)
{
    uint160 result;
    CHash160{}.Write(bytes).Finalize(result);
    return result;
}

/// The single SHA-256 of the 32 bytes of `input`.
[[nodiscard]] uint256 SHA256Uint256(const uint256& input);

/// The 32-bit x86 variant of MurmurHash3, for bloom filters. Not a cryptographic hash.
uint32_t MurmurHash3(uint32_t seed, std::span<const unsigned char> data);

/// The hash behind child-key derivation: HMAC-SHA512, keyed with the chain code, of `header`, `data` and the big-endian
/// child number. The first half of `output` tweaks the parent key; the second is the child's chain code.
void ZQP32Hash(const uint256& chain_code, uint32_t child, unsigned char header, const unsigned char data[32],
               unsigned char output[64]);
