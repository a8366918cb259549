/*
 * Computes SHA3-256 by XORing the input into a state of 25 lanes and permuting that state after
 * every 17 lanes, or 136 bytes. `Write` cuts the input into 8-byte lanes for `AbsorbLane` and
 * holds an incomplete one in `m_partial` until more bytes or `Finalize` complete it. `Finalize`
 * pads, permutes once more and takes the digest from the first four lanes.
 */
#include "crypto/sha3.h"

#include "crypto/endian.h"

#include <algorithm>
#include <bit>
#include <cassert>

namespace {

using Lanes = std::array<uint64_t, 25>;

constexpr std::array<uint64_t, 24> ROUND_CONSTANTS{
    0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000, 0x000000000000808b,
    0x0000000080000001, 0x8000000080008081, 0x8000000000008009, 0x000000000000008a, 0x0000000000000088,
    0x0000000080008009, 0x000000008000000a, 0x000000008000808b, 0x800000000000008b, 0x8000000000008089,
    0x8000000000008003, 0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

constexpr std::array<int, 25> ROTATIONS{0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                                        25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};

[[gnu::always_inline]] inline void Theta(Lanes& lanes)
{
    std::array<uint64_t, 5> parity{};
#pragma GCC unroll 25
    for (size_t i = 0; i < 25; ++i)
        parity[i % 5] ^= lanes[i];
#pragma GCC unroll 25
    // Adding 4 modulo 5 steps one column back without going below zero: lane 0 takes the parities
    // of columns 4 and 1.
    for (size_t i = 0; i < 25; ++i)
        lanes[i] ^= parity[(i + 4) % 5] ^ std::rotl(parity[(i + 1) % 5], 1);
}

[[gnu::always_inline]] inline Lanes RhoPi(const Lanes& lanes)
{
    Lanes moved;
#pragma GCC unroll 25
    for (size_t i = 0; i < 25; ++i) {
        const size_t x{i % 5};
        const size_t y{i / 5};
        // Lane 1, at x = 1 and y = 0, is rotated by 1 and lands at index 0 + 5 * 2 = 10.
        moved[y + 5 * ((2 * x + 3 * y) % 5)] = std::rotl(lanes[i], ROTATIONS[i]);
    }
    return moved;
}

[[gnu::always_inline]] inline Lanes Chi(const Lanes& lanes)
{
    Lanes mixed;
#pragma GCC unroll 25
    for (size_t i = 0; i < 25; ++i) {
        const size_t row{i - i % 5};
        // The neighbours wrap within the row: lane 9 reads lanes 5 and 6. They must be the old
        // values, hence the separate result.
        mixed[i] = lanes[i] ^ (~lanes[row + (i + 1) % 5] & lanes[row + (i + 2) % 5]);
    }
    return mixed;
}

} // namespace

void KeccakF(std::array<uint64_t, 25>& lanes)
{
    Lanes work{lanes};
    for (const uint64_t round_constant : ROUND_CONSTANTS) {
        Theta(work);
        work = Chi(RhoPi(work));
        work[0] ^= round_constant;
    }
    lanes = work;
}

void SHA3_256::AbsorbLane(uint64_t lane)
{
    m_lanes[m_next_lane] ^= lane;
    if (++m_next_lane == RATE_LANES) {
        KeccakF(m_lanes);
        m_next_lane = 0;
    }
}

SHA3_256& SHA3_256::Write(std::span<const unsigned char> data)
{
    // A lane already begun has to be filled first to keep the bytes in order. With 5 bytes held
    // and 10 arriving, 3 complete the lane and 7 are held.
    if (const size_t missing{LANE_SIZE - m_partial_len}; m_partial_len > 0 && data.size() >= missing) {
        std::ranges::copy(data.first(missing), m_partial.begin() + m_partial_len);
        data = data.subspan(missing);
        m_partial_len = 0;
        AbsorbLane(ReadLE64(m_partial.data()));
    }
    for (; data.size() >= LANE_SIZE; data = data.subspan(LANE_SIZE))
        AbsorbLane(ReadLE64(data.data()));
    // Fewer than eight bytes are held after this, so `Finalize` has room for its padding byte.
    std::ranges::copy(data, m_partial.begin() + m_partial_len);
    m_partial_len += data.size();
    return *this;
}

SHA3_256& SHA3_256::Finalize(std::span<unsigned char> output)
{
    constexpr unsigned char DOMAIN_AND_FIRST_PADDING_BIT{0x06};
    constexpr uint64_t LAST_PADDING_BIT{uint64_t{1} << 63};
    assert(output.size() == OUTPUT_SIZE);

    // Clears bytes left over from an earlier lane, which would otherwise enter the hash.
    std::fill(m_partial.begin() + m_partial_len, m_partial.end(), 0);
    m_partial[m_partial_len] = DOMAIN_AND_FIRST_PADDING_BIT;
    m_lanes[m_next_lane] ^= ReadLE64(m_partial.data());
    // XOR lets both ends of the padding share a byte: with 135 bytes in the block, the last
    // becomes 0x86.
    m_lanes[RATE_LANES - 1] ^= LAST_PADDING_BIT;
    KeccakF(m_lanes);
    for (size_t i = 0; i < OUTPUT_SIZE / LANE_SIZE; ++i)
        WriteLE64(output.data() + i * LANE_SIZE, m_lanes[i]);
    return *this;
}

SHA3_256& SHA3_256::Reset()
{
    return *this = SHA3_256{};
}
