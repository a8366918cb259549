/*
 * Computes SHA-1 incrementally. `Write` hands whole 64-byte blocks to `SHA1Transform`, which adds
 * the outcome of 80 steps to the five chaining words. `Finalize` pads the message, stores those
 * words big-endian and leaves the padded state behind until `Reset`.
 */
#include "crypto/sha1.h"

#include "crypto/block_buffer.h"
#include "crypto/endian.h"

#include <bit>

namespace {

using State = std::array<uint32_t, 5>;

constexpr State INITIAL_STATE{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

/// The mixing function of step `t`, plus its constant.
[[gnu::always_inline]] inline uint32_t StepAddend(size_t t, uint32_t b, uint32_t c, uint32_t d)
{
    if (t < 20) return (d ^ (b & (c ^ d))) + 0x5a827999;
    if (t < 40) return (b ^ c ^ d) + 0x6ed9eba1;
    if (t < 60) return ((b & c) | (d & (b | c))) + 0x8f1bbcdc;
    return (b ^ c ^ d) + 0xca62c1d6;
}

void SHA1Transform(State& state, const unsigned char* block)
{
    std::array<uint32_t, 16> w;
    State variables{state};
#pragma GCC unroll 80
    for (size_t t = 0; t < 80; ++t) {
        // Sixteen words suffice, because the slot about to be overwritten still holds word t - 16.
        // Step 16 combines slots 13, 8, 2 and 0 and stores into slot 0.
        w[t % 16] = t < 16 ? ReadBE32(block + 4 * t)
                           : std::rotl(w[(t - 3) % 16] ^ w[(t - 8) % 16] ^ w[(t - 14) % 16] ^ w[t % 16], 1);
        // These are copies, so the assignment below reads only values from before the step.
        const auto [a, b, c, d, e] = variables;
        variables = {std::rotl(a, 5) + StepAddend(t, b, c, d) + e + w[t % 16], a, std::rotl(b, 30), c, d};
    }
    for (size_t i = 0; i < state.size(); ++i)
        state[i] += variables[i];
}

} // namespace

CSHA1::CSHA1() : m_state{INITIAL_STATE} {}

CSHA1& CSHA1::Write(const unsigned char* data, size_t len)
{
    AbsorbBytes(m_buffer, m_bytes, data, len, [this](const unsigned char* blocks, size_t count) {
        for (size_t i = 0; i < count; ++i)
            SHA1Transform(m_state, blocks + i * BLOCK_SIZE);
    });
    return *this;
}

void CSHA1::Finalize(unsigned char hash[OUTPUT_SIZE])
{
    std::array<unsigned char, 8> length{};
    WriteBE64(length.data(), m_bytes * 8);
    WritePadding(*this, m_bytes, length);
    for (size_t i = 0; i < m_state.size(); ++i)
        WriteBE32(hash + 4 * i, m_state[i]);
}

CSHA1& CSHA1::Reset()
{
    m_state = INITIAL_STATE;
    m_bytes = 0;
    return *this;
}
