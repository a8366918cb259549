#pragma once

#include "crypto/endian.h"
#include "util/uint256.h"

#include <bit>
#include <cstdint>
#include <span>

/// The internal state of SipHash, and the steps that the hashers below are made of.
struct SipState {
    uint64_t v0, v1, v2, v3;

    /// A 16-byte key maps to `k0` and `k1` as two little-endian words.
    constexpr SipState(uint64_t k0, uint64_t k1) noexcept
        : v0{k0 ^ 0x736f6d6570736575},
          v1{k1 ^ 0x646f72616e646f6d},
          v2{k0 ^ 0x6c7967656e657261},
          v3{k1 ^ 0x7465646279746573}
    {}

    template <int ROUNDS>
    [[gnu::always_inline]] constexpr void Mix() noexcept
    {
        v0 += v1;
        v2 += v3;
        v1 = std::rotl(v1, 13) ^ v0;
        v3 = std::rotl(v3, 16) ^ v2;
        v0 = std::rotl(v0, 32) + v3;
        v2 += v1;
        v1 = std::rotl(v1, 17) ^ v2;
        v3 = std::rotl(v3, 21) ^ v0;
        v2 = std::rotl(v2, 32);
        if constexpr (ROUNDS > 1) Mix<ROUNDS - 1>();
    }

    template <int ROUNDS>
    [[gnu::always_inline]] constexpr void Absorb(uint64_t word) noexcept
    {
        v3 ^= word;
        Mix<ROUNDS>();
        v0 ^= word;
    }

    /// The hash that results from finishing a copy of this state.
    template <int ROUNDS>
    [[gnu::always_inline]] constexpr uint64_t Squeeze(uint64_t domain) const noexcept
    {
        SipState state{*this};
        state.v2 ^= domain;
        state.Mix<ROUNDS>();
        return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
    }
};

/// Incremental SipHash-2-4.
class CSipHasher
{
public:
    CSipHasher(uint64_t k0, uint64_t k1) noexcept : m_state{k0, k1} {}

    /// Absorbs `word` as eight little-endian bytes. The bytes written so far must fill whole words.
    CSipHasher& Write(uint64_t word);
    CSipHasher& Write(std::span<const unsigned char> data) noexcept;

    /// The hash of everything written; more may be written afterwards.
    uint64_t Finalize() const noexcept;

private:
    SipState m_state;
    uint64_t m_partial_word{0};
    uint8_t m_count{0}; ///< Bytes written, modulo 256.
};

/// SipHash-2-4 of 256-bit values under a key that is set up once. Immutable, so threads may share one.
class PresaltedSipHasher
{
public:
    PresaltedSipHasher(uint64_t k0, uint64_t k1) noexcept : m_state{k0, k1} {}

    /// The hash of the 32 bytes of `value`.
    uint64_t operator()(const uint256& value) const noexcept;

    /// The hash of the 32 bytes of `value` followed by `extra` as four little-endian bytes.
    uint64_t HashWithExtra(const uint256& value, uint32_t extra) const noexcept;

private:
    SipState m_state;
};

/// A fast keyed hash for inputs of a fixed shape, since no length enters it. It borrows the round of SipHash but gives
/// other values. The transaction index stores its results, so they must never change.
class UnpaddedSipHasher
{
public:
    explicit UnpaddedSipHasher(const SipState& keyed) noexcept : m_state{keyed} {}

    UnpaddedSipHasher& Write(uint64_t word) noexcept
    {
        m_state.Absorb<1>(word);
        return *this;
    }

    /// Absorbs all 256 bits in one round, which differs from writing the four words in turn.
    UnpaddedSipHasher& Write(const uint256& value) noexcept
    {
        const uint64_t m0{ReadLE64(value.data())};
        const uint64_t m1{ReadLE64(value.data() + 8)};
        const uint64_t m2{ReadLE64(value.data() + 16)};
        const uint64_t m3{ReadLE64(value.data() + 24)};
        m_state.v0 ^= m1;
        m_state.v1 ^= m2;
        m_state.v2 ^= m3;
        m_state.Absorb<1>(m0);
        m_state.v1 ^= m1;
        m_state.v2 ^= m2;
        m_state.v3 ^= m3;
        return *this;
    }

    uint64_t Finalize() const noexcept { return m_state.Squeeze<3>(DOMAIN_UNPADDED); }

private:
    /// The word "unpadded", read as a little-endian number.
    static constexpr uint64_t DOMAIN_UNPADDED{0x6465646461706e75};

    SipState m_state;
};
