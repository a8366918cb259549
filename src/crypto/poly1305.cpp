#include "crypto/poly1305.h"

#include "crypto/endian.h"
#include "support/cleanse.h"

#include <algorithm>
#include <cassert>

namespace {

/// A number in radix 2^26, least significant limb first.
using Limbs = std::array<uint32_t, 5>;

constexpr int LIMB_BITS{26};
constexpr uint32_t LIMB_MASK{(1U << LIMB_BITS) - 1};
/// 2^130 modulo the prime 2^130 - 5: the factor with which an overflow re-enters the lowest limb.
constexpr uint32_t WRAP{5};
/// Bit 128 of a number, within its top limb.
constexpr uint32_t BIT_128{1U << 24};

/// Splits 16 little-endian bytes.
Limbs ToLimbs(const std::byte* bytes)
{
    return {ReadLE32(bytes) & LIMB_MASK, (ReadLE32(bytes + 3) >> 2) & LIMB_MASK, (ReadLE32(bytes + 6) >> 4) & LIMB_MASK,
            ReadLE32(bytes + 9) >> 6, ReadLE32(bytes + 12) >> 8};
}

/// `h` times `r` modulo the prime, carried just far enough for the next block.
[[gnu::always_inline]] inline Limbs MultiplyMod(const Limbs& h, const Limbs& r)
{
    Limbs product;
    uint64_t column{0};
#pragma GCC unroll 5
    for (size_t k = 0; k < 5; ++k) {
#pragma GCC unroll 5
        for (size_t i = 0; i < 5; ++i)
            column += uint64_t{h[i]} * (i <= k ? r[k - i] : r[k + 5 - i] * WRAP);
        product[k] = column & LIMB_MASK;
        column >>= LIMB_BITS;
    }
    column = column * WRAP + product[0];
    product[0] = column & LIMB_MASK;
    product[1] += column >> LIMB_BITS;
    return product;
}

/// Adds `carry` and brings every limb below 2^26; returns what overflows bit 130.
uint32_t Propagate(Limbs& limbs, uint32_t carry)
{
    for (uint32_t& limb : limbs) {
        limb += carry;
        carry = limb >> LIMB_BITS;
        limb &= LIMB_MASK;
    }
    return carry;
}

/// The residue of `h` below the prime, found without a branch.
Limbs FullyReduce(Limbs h)
{
    // The value is below 2^130 + 2^64, so what wraps around here cannot overflow again.
    Propagate(h, Propagate(h, 0) * WRAP);
    Limbs minus_prime{h};
    const uint32_t at_least_prime{0 - Propagate(minus_prime, WRAP)};
    for (size_t i = 0; i < h.size(); ++i)
        h[i] = (h[i] & ~at_least_prime) | (minus_prime[i] & at_least_prime);
    return h;
}

} // namespace

Poly1305::Poly1305(std::span<const std::byte> key) noexcept
{
    constexpr Limbs CLAMP{0x3ffffff, 0x3ffff03, 0x3ffc0ff, 0x3f03fff, 0x00fffff};
    assert(key.size() == KEYLEN);
    m_r = ToLimbs(key.data());
    for (size_t i = 0; i < m_r.size(); ++i)
        m_r[i] &= CLAMP[i];
    for (size_t i = 0; i < m_s.size(); ++i)
        m_s[i] = ReadLE32(key.data() + BLOCKLEN + 4 * i);
}

void Poly1305::ProcessBlocks(std::span<const std::byte> blocks) noexcept
{
    const uint32_t end_mark{m_final ? 0 : BIT_128};
    const Limbs r{m_r};
    Limbs h{m_h};
    for (; !blocks.empty(); blocks = blocks.subspan(BLOCKLEN)) {
        const Limbs m{ToLimbs(blocks.data())};
        h = MultiplyMod({h[0] + m[0], h[1] + m[1], h[2] + m[2], h[3] + m[3], h[4] + (m[4] | end_mark)}, r);
    }
    m_h = h;
}

Poly1305& Poly1305::Update(std::span<const std::byte> message) noexcept
{
    if (m_leftover > 0) {
        const size_t taken{std::min(BLOCKLEN - m_leftover, message.size())};
        std::ranges::copy(message.first(taken), m_buffer.begin() + m_leftover);
        message = message.subspan(taken);
        m_leftover += taken;
        if (m_leftover < BLOCKLEN) return *this;
        ProcessBlocks(m_buffer);
    }
    m_leftover = message.size() % BLOCKLEN;
    ProcessBlocks(message.first(message.size() - m_leftover));
    std::ranges::copy(message.last(m_leftover), m_buffer.begin());
    return *this;
}

void Poly1305::Finalize(std::span<std::byte> out) noexcept
{
    assert(out.size() == TAGLEN);
    if (m_leftover > 0) {
        std::fill(m_buffer.begin() + m_leftover, m_buffer.end(), std::byte{0});
        m_buffer[m_leftover] = std::byte{1};
        m_final = true;
        ProcessBlocks(m_buffer);
    }

    const Limbs h{FullyReduce(m_h)};
    const std::array<uint32_t, 4> words{h[0] | h[1] << 26, h[1] >> 6 | h[2] << 20, h[2] >> 12 | h[3] << 14,
                                        h[3] >> 18 | h[4] << 8};
    uint64_t sum{0};
    for (size_t i = 0; i < words.size(); ++i) {
        sum = (sum >> 32) + words[i] + m_s[i];
        WriteLE32(out.data() + 4 * i, static_cast<uint32_t>(sum));
    }

    memory_cleanse(m_r.data(), sizeof(m_r));
    memory_cleanse(m_h.data(), sizeof(m_h));
    memory_cleanse(m_s.data(), sizeof(m_s));
}
