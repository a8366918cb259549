#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

/// The SHA-256 compression function, written once for every implementation.
///
/// A `Word` is a `uint32_t`, or a vector of them that holds one variable of several independent hashes. Files compiled
/// for different instruction sets include this header, so everything is forced inline: the linker must never pick one
/// file's copy for another. Unrolling also lets the compiler fold whatever depends only on the initial values or on
/// fixed padding.
namespace sha256 {

inline constexpr std::array<uint32_t, 8> INITIAL_STATE{
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

alignas(16) inline constexpr std::array<uint32_t, 64> ROUND_CONSTANTS{
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

/// The message word that opens the padding.
inline constexpr uint32_t PADDING_MARK{0x80000000};
/// The lengths, in bits, of the two messages of a double hash.
inline constexpr uint32_t INPUT_BITS{512};
inline constexpr uint32_t DIGEST_BITS{256};

template <typename Word>
using State = std::array<Word, 8>;
template <typename Word>
using Block = std::array<Word, 16>;

template <int BITS, typename Word>
[[gnu::always_inline]] constexpr Word RotateRight(Word x)
{
    return (x >> BITS) | (x << (32 - BITS));
}

template <typename Word>
[[gnu::always_inline]] constexpr Word SmallSigma0(Word x)
{
    return RotateRight<7>(x) ^ RotateRight<18>(x) ^ (x >> 3);
}

template <typename Word>
[[gnu::always_inline]] constexpr Word SmallSigma1(Word x)
{
    return RotateRight<17>(x) ^ RotateRight<19>(x) ^ (x >> 10);
}

/// Word `t` of the message schedule, of which `window` keeps the last sixteen. Words must be asked for in order.
template <typename Word>
[[gnu::always_inline]] constexpr Word ScheduleWord(Block<Word>& window, size_t t)
{
    if (t >= 16) {
        window[t % 16] += SmallSigma1(window[(t - 2) % 16]) + window[(t - 7) % 16] + SmallSigma0(window[(t - 15) % 16]);
    }
    return window[t % 16];
}

/// One round; `addend` is the round constant plus the schedule word.
template <typename Word>
[[gnu::always_inline]] inline void Round(State<Word>& variables, Word addend)
{
    const auto [a, b, c, d, e, f, g, h] = variables;
    const Word choice{g ^ (e & (f ^ g))};
    const Word majority{(a & b) | (c & (a | b))};
    const Word t1{h + (RotateRight<6>(e) ^ RotateRight<11>(e) ^ RotateRight<25>(e)) + choice + addend};
    const Word t2{(RotateRight<2>(a) ^ RotateRight<13>(a) ^ RotateRight<22>(a)) + majority};
    variables = {t1 + t2, a, b, c, d + t1, e, f, g};
}

template <typename Word>
[[gnu::always_inline]] inline void FeedForward(State<Word>& state, const State<Word>& variables)
{
#pragma GCC unroll 8
    for (size_t i = 0; i < 8; ++i)
        state[i] += variables[i];
}

template <typename Word>
[[gnu::always_inline]] inline void Compress(State<Word>& state, Block<Word> block)
{
    State<Word> variables{state};
#pragma GCC unroll 64
    for (size_t t = 0; t < 64; ++t)
        Round<Word>(variables, ScheduleWord(block, t) + ROUND_CONSTANTS[t]);
    FeedForward(state, variables);
}

/// The addends of all rounds over the padding block of a 64-byte message, which thus needs no schedule.
alignas(16) inline constexpr std::array<uint32_t, 64> PADDING_ADDENDS{[] {
    Block<uint32_t> padding{PADDING_MARK};
    padding.back() = INPUT_BITS;
    std::array<uint32_t, 64> addends{};
    for (size_t t = 0; t < 64; ++t)
        addends[t] = ROUND_CONSTANTS[t] + ScheduleWord(padding, t);
    return addends;
}()};
static_assert(PADDING_ADDENDS[16] == 0x649b69c1 && PADDING_ADDENDS[63] == 0x4c191d76);

/// `value` in every lane.
template <typename Word>
[[gnu::always_inline]] inline Word Broadcast(uint32_t value)
{
    return Word{} + value;
}

template <typename Word>
[[gnu::always_inline]] inline State<Word> InitialState()
{
    State<Word> state;
#pragma GCC unroll 8
    for (size_t i = 0; i < 8; ++i)
        state[i] = Broadcast<Word>(INITIAL_STATE[i]);
    return state;
}

/// The double SHA-256 of one 64-byte input in each lane of `Lanes::Word`. `Lanes::Load` and `Lanes::Store` move one
/// big-endian word of every input and of every digest. All input is read before any output is written.
template <typename Lanes>
[[gnu::always_inline]] inline void DoubleHash64(unsigned char* output, const unsigned char* input)
{
    using Word = typename Lanes::Word;

    Block<Word> block;
#pragma GCC unroll 16
    for (size_t i = 0; i < 16; ++i)
        block[i] = Lanes::Load(input + 4 * i);
    State<Word> first{InitialState<Word>()};
    Compress(first, block);

    State<Word> variables{first};
#pragma GCC unroll 64
    for (size_t t = 0; t < 64; ++t)
        Round(variables, Broadcast<Word>(PADDING_ADDENDS[t]));
    FeedForward(first, variables);

    const auto [d0, d1, d2, d3, d4, d5, d6, d7] = first;
    const Word mark{Broadcast<Word>(PADDING_MARK)};
    const Word zero{};
    const Word length{Broadcast<Word>(DIGEST_BITS)};
    State<Word> second{InitialState<Word>()};
    Compress<Word>(second, {d0, d1, d2, d3, d4, d5, d6, d7, mark, zero, zero, zero, zero, zero, zero, length});

#pragma GCC unroll 8
    for (size_t i = 0; i < 8; ++i)
        Lanes::Store(output + 4 * i, second[i]);
}

} // namespace sha256
