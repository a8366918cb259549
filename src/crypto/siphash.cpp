/*
 * Computes SipHash-2-4, incrementally in `CSipHasher` and in one call for 256-bit values in
 * `PresaltedSipHasher`. Both absorb little-endian 8-byte words and end in `Finish`, which takes
 * the state by value and so leaves the hasher's own untouched.
 */
#include "crypto/siphash.h"

#include <cassert>

namespace {

constexpr int COMPRESSION_ROUNDS{2};
constexpr int FINALIZATION_ROUNDS{4};

/// Ends a message of `length` bytes (modulo 256) whose last, incomplete word is `tail`.
[[gnu::always_inline]] inline uint64_t Finish(SipState state, uint8_t length, uint64_t tail)
{
    // The length takes the top byte, so `tail` may hold at most seven bytes.
    state.Absorb<COMPRESSION_ROUNDS>(uint64_t{length} << 56 | tail);
    return state.Squeeze<FINALIZATION_ROUNDS>(0xff);
}

[[gnu::always_inline]] inline SipState AfterValue(SipState state, const uint256& value)
{
#pragma GCC unroll 4
    for (size_t i = 0; i < 4; ++i)
        state.Absorb<COMPRESSION_ROUNDS>(ReadLE64(value.data() + 8 * i));
    return state;
}

} // namespace

CSipHasher& CSipHasher::Write(uint64_t word)
{
    assert(m_count % 8 == 0);
    m_state.Absorb<COMPRESSION_ROUNDS>(word);
    m_count += 8;
    return *this;
}

CSipHasher& CSipHasher::Write(std::span<const unsigned char> data) noexcept
{
    // `data` might alias the members, which would keep them out of registers.
    CSipHasher local{*this};
    for (const unsigned char byte : data) {
        // The first byte goes lowest: at a count of 10, the shift is 16. The count wraps at 256, a
        // multiple of 8, so the position stays right.
        local.m_partial_word |= uint64_t{byte} << (8 * (local.m_count % 8));
        if (++local.m_count % 8 == 0) {
            local.m_state.Absorb<COMPRESSION_ROUNDS>(local.m_partial_word);
            local.m_partial_word = 0;
        }
    }
    return *this = local;
}

uint64_t CSipHasher::Finalize() const noexcept
{
    return Finish(m_state, m_count, m_partial_word);
}

uint64_t PresaltedSipHasher::operator()(const uint256& value) const noexcept
{
    // The 32 bytes fill four words exactly, which leaves an empty tail.
    return Finish(AfterValue(m_state, value), sizeof(value), 0);
}

uint64_t PresaltedSipHasher::HashWithExtra(const uint256& value, uint32_t extra) const noexcept
{
    return Finish(AfterValue(m_state, value), sizeof(value) + sizeof(extra), extra);
}
