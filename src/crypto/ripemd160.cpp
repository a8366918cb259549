/*
 * Computes RIPEMD-160 incrementally: `Write` hands whole 64-byte blocks to `RIPEMD160Transform`,
 * which folds them into five chaining words, and `Finalize` pads the message and stores those
 * words little-endian. The transform runs two lines of 80 steps from the same starting state; they
 * share `Step` and differ only in their `Line` table. `Finalize` leaves the padded state behind,
 * so a new message has to begin with `Reset`.
 */
#include "crypto/ripemd160.h"

#include "crypto/block_buffer.h"
#include "crypto/endian.h"

#include <bit>

namespace {

using State = std::array<uint32_t, 5>;

constexpr State INITIAL_STATE{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
constexpr size_t ROUNDS{5};
constexpr size_t STEPS{16};

/// What sets the two parallel lines apart, round by round.
struct Line {
    uint8_t function[ROUNDS];
    uint32_t constant[ROUNDS];
    // Each row is a permutation of 0 to 15, so a round uses every message word once.
    uint8_t word[ROUNDS][STEPS];
};

constexpr Line LEFT{
    {0, 1, 2, 3, 4},
    {0x00000000, 0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xa953fd4e},
    {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
        {7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8},
        {3, 10, 14, 4, 9, 15, 8, 1, 2, 7, 0, 6, 13, 11, 5, 12},
        {1, 9, 11, 10, 0, 8, 12, 4, 13, 3, 7, 15, 14, 5, 6, 2},
        {4, 0, 5, 9, 7, 12, 2, 10, 14, 1, 3, 8, 11, 6, 15, 13},
    },
};

// Takes the mixing functions in reverse order. In both tables, each row of words after the first
// is the row above looked up in the second row of `LEFT`: 5 gives 6, which gives 15.
constexpr Line RIGHT{
    {4, 3, 2, 1, 0},
    {0x50a28be6, 0x5c4dd124, 0x6d703ef3, 0x7a6d76e9, 0x00000000},
    {
        {5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12},
        {6, 11, 3, 7, 0, 13, 5, 10, 14, 15, 8, 12, 4, 9, 1, 2},
        {15, 5, 1, 3, 7, 14, 6, 9, 11, 8, 12, 2, 10, 0, 4, 13},
        {8, 6, 4, 1, 3, 11, 15, 0, 5, 12, 2, 13, 9, 7, 10, 14},
        {12, 15, 10, 4, 1, 5, 8, 7, 6, 2, 13, 14, 0, 3, 9, 11},
    },
};

/// By round and message word, for both lines.
constexpr uint8_t ROTATION[ROUNDS][STEPS]{
    {11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8}, {12, 13, 11, 15, 6, 9, 9, 7, 12, 15, 11, 13, 7, 8, 7, 7},
    {13, 15, 14, 11, 7, 7, 6, 8, 13, 14, 13, 12, 5, 5, 6, 9}, {14, 11, 12, 14, 8, 6, 5, 5, 15, 12, 15, 14, 9, 9, 8, 6},
    {15, 12, 13, 13, 9, 5, 8, 6, 14, 11, 12, 11, 8, 6, 5, 5},
};

[[gnu::always_inline]] inline uint32_t Mix(uint8_t function, uint32_t x, uint32_t y, uint32_t z)
{
    if (function == 0) return x ^ y ^ z;
    if (function == 1) return (x & y) | (~x & z);
    if (function == 2) return (x | ~y) ^ z;
    if (function == 3) return (x & z) | (y & ~z);
    return x ^ (y | ~z);
}

[[gnu::always_inline]] inline void Step(State& variables, const Line& line, size_t t, const unsigned char* block)
{
    const size_t round{t / STEPS};
    // The rotation depends on this word, not on the step: at step 16 the left line reads word 7
    // and rotates by 7, the right line reads word 6 and rotates by 9.
    const size_t word{line.word[round][t % STEPS]};
    const auto [a, b, c, d, e] = variables;
    const uint32_t sum{a + Mix(line.function[round], b, c, d) + ReadLE32(block + 4 * word) + line.constant[round]};
    variables = {e, std::rotl(sum, ROTATION[round][word]) + e, b, std::rotl(c, 10), d};
}

void RIPEMD160Transform(State& state, const unsigned char* block)
{
    State left{state};
    State right{state};
    // Unrolling turns every table entry into an immediate value.
#pragma GCC unroll 80
    for (size_t t = 0; t < ROUNDS * STEPS; ++t) {
        Step(left, LEFT, t, block);
        Step(right, RIGHT, t, block);
    }
    // All five sums are formed from the old state before the assignment, so none sees a new word.
    state = {state[1] + left[2] + right[3], state[2] + left[3] + right[4], state[3] + left[4] + right[0],
             state[4] + left[0] + right[1], state[0] + left[1] + right[2]};
}

} // namespace

CRIPEMD160::CRIPEMD160() : m_state{INITIAL_STATE} {}

CRIPEMD160& CRIPEMD160::Write(const unsigned char* data, size_t len)
{
    AbsorbBytes(m_buffer, m_bytes, data, len, [this](const unsigned char* blocks, size_t count) {
        for (size_t i = 0; i < count; ++i)
            RIPEMD160Transform(m_state, blocks + i * BLOCK_SIZE);
    });
    return *this;
}

void CRIPEMD160::Finalize(unsigned char hash[OUTPUT_SIZE])
{
    std::array<unsigned char, 8> length{};
    // Taken before the padding is written, so it counts message bits alone, modulo 2^64.
    WriteLE64(length.data(), m_bytes * 8);
    WritePadding(*this, m_bytes, length);
    for (size_t i = 0; i < m_state.size(); ++i)
        WriteLE32(hash + 4 * i, m_state[i]);
}

CRIPEMD160& CRIPEMD160::Reset()
{
    m_state = INITIAL_STATE;
    m_bytes = 0;
    return *this;
}
