#include "crypto/aes_core.h"

#include "support/cleanse.h"

#include <algorithm>
#include <bit>
#include <cassert>

// Operations on slices act on all sixteen bytes at once, each byte being an element of GF(2^8).

namespace aes {
namespace {

constexpr size_t SLICES{8};
constexpr int ROWS{4};
constexpr int COLUMNS{4};
constexpr uint16_t FIRST_COLUMN{0x1111};

/// Where byte `index` of a block lies in each slice.
constexpr int BitPosition(int index)
{
    return COLUMNS * (index % ROWS) + index / ROWS;
}

void LoadByte(SlicedState& state, int index, unsigned char byte)
{
    for (size_t b = 0; b < SLICES; ++b)
        state[b] |= ((byte >> b) & 1) << BitPosition(index);
}

/// `state` must be zero.
void AES_LoadBytes(SlicedState& state, const unsigned char* block)
{
    for (int index = 0; index < AES_BLOCKSIZE; ++index)
        LoadByte(state, index, block[index]);
}

void AES_SaveBytes(unsigned char* block, const SlicedState& state)
{
    for (int index = 0; index < AES_BLOCKSIZE; ++index) {
        unsigned char byte{0};
        for (size_t b = 0; b < SLICES; ++b)
            byte |= ((state[b] >> BitPosition(index)) & 1) << b;
        block[index] = byte;
    }
}

SlicedState Add(SlicedState a, const SlicedState& b)
{
    for (size_t i = 0; i < SLICES; ++i)
        a[i] ^= b[i];
    return a;
}

/// Multiplies by x, modulo x^8 + x^4 + x^3 + x + 1.
SlicedState TimesX(const SlicedState& a)
{
    SlicedState product{a[7], a[0], a[1], a[2], a[3], a[4], a[5], a[6]};
    product[1] ^= a[7];
    product[3] ^= a[7];
    product[4] ^= a[7];
    return product;
}

SlicedState Multiply(SlicedState a, const SlicedState& b)
{
    SlicedState product{};
#pragma GCC unroll 8
    for (const uint16_t bit : b) {
        for (size_t i = 0; i < SLICES; ++i)
            product[i] ^= a[i] & bit;
        a = TimesX(a);
    }
    return product;
}

SlicedState SquareRepeatedly(SlicedState a, int times)
{
    for (int i = 0; i < times; ++i)
        a = Multiply(a, a);
    return a;
}

/// The 254th power: the inverse, and 0 for 0. This is the non-linear middle of both S-boxes.
SlicedState Invert(const SlicedState& a)
{
    const SlicedState a2{SquareRepeatedly(a, 1)};
    const SlicedState a3{Multiply(a2, a)};
    const SlicedState a12{SquareRepeatedly(a3, 2)};
    const SlicedState a240{SquareRepeatedly(Multiply(a12, a3), 4)};
    return Multiply(Multiply(a240, a12), a2);
}

/// Bit i of the result is bit i of `CONSTANT` plus the bits i + `OFFSETS` (modulo 8) of `a`.
template <uint8_t CONSTANT, size_t... OFFSETS>
SlicedState AffineMap(const SlicedState& a)
{
    SlicedState result;
    for (size_t i = 0; i < SLICES; ++i)
        result[i] = (a[(i + OFFSETS) % SLICES] ^ ...) ^ -((CONSTANT >> i) & 1);
    return result;
}

SlicedState SubBytes(const SlicedState& state)
{
    return AffineMap<0x63, 0, 4, 5, 6, 7>(Invert(state));
}

SlicedState InvSubBytes(const SlicedState& state)
{
    return Invert(AffineMap<0x05, 2, 5, 7>(state));
}

/// Column c of row r takes the byte of column c + r * `step`.
SlicedState RotateRows(SlicedState state, int step)
{
    for (uint16_t& slice : state) {
        uint16_t rotated{0};
        for (int row = 0; row < ROWS; ++row) {
            const unsigned bits{(slice >> (COLUMNS * row)) & 0xfU};
            rotated |= (((bits | bits << COLUMNS) >> (row * step % COLUMNS)) & 0xf) << (COLUMNS * row);
        }
        slice = rotated;
    }
    return state;
}

SlicedState ShiftRows(const SlicedState& state)
{
    return RotateRows(state, 1);
}

SlicedState InvShiftRows(const SlicedState& state)
{
    return RotateRows(state, COLUMNS - 1);
}

/// Row r takes the bytes of row r + `rows`.
SlicedState RotateColumns(SlicedState state, int rows)
{
    for (uint16_t& slice : state)
        slice = std::rotr(slice, COLUMNS * rows);
    return state;
}

SlicedState MixColumns(const SlicedState& state)
{
    const SlicedState next_row{RotateColumns(state, 1)};
    const SlicedState pairs{Add(state, next_row)};
    return Add(Add(TimesX(pairs), next_row), RotateColumns(pairs, 2));
}

/// The inverse polynomial is the forward one times {04}x^2 + {05}.
SlicedState InvMixColumns(const SlicedState& state)
{
    const SlicedState mixed{MixColumns(state)};
    return Add(mixed, TimesX(TimesX(Add(mixed, RotateColumns(mixed, 2)))));
}

/// Word `index` of the schedule, moved to the first column.
SlicedState GetWord(std::span<const SlicedState> schedule, size_t index)
{
    SlicedState word{schedule[index / COLUMNS]};
    for (uint16_t& slice : word)
        slice = (slice >> (index % COLUMNS)) & FIRST_COLUMN;
    return word;
}

/// Stores the first column of `word` as word `index`, which must still be zero.
void SetWord(std::span<SlicedState> schedule, size_t index, const SlicedState& word)
{
    for (size_t b = 0; b < SLICES; ++b)
        schedule[index / COLUMNS][b] |= (word[b] & FIRST_COLUMN) << (index % COLUMNS);
}

} // namespace

void AES256KeySetup(std::span<SlicedState> schedule, std::span<const unsigned char> key)
{
    const size_t key_words{key.size() / ROWS};
    assert(schedule.size() == key_words + 7);

    std::ranges::fill(schedule, SlicedState{});
    for (size_t i = 0; i < key.size(); ++i)
        LoadByte(schedule[i / AES_BLOCKSIZE], i % AES_BLOCKSIZE, key[i]);

    SlicedState round_constant{1};
    SlicedState word{GetWord(schedule, key_words - 1)};
    for (size_t i = key_words; i < COLUMNS * schedule.size(); ++i) {
        if (i % key_words == 0) {
            word = Add(RotateColumns(SubBytes(word), 1), round_constant);
            round_constant = TimesX(round_constant);
        } else if (key_words > 6 && i % key_words == 4) {
            word = SubBytes(word);
        }
        word = Add(word, GetWord(schedule, i - key_words));
        SetWord(schedule, i, word);
    }
    memory_cleanse(word.data(), sizeof(word));
}

void AES_encrypt(std::span<const SlicedState> schedule, unsigned char* out, const unsigned char* in)
{
    SlicedState state{};
    AES_LoadBytes(state, in);
    state = Add(state, schedule.front());
    for (size_t round = 1; round + 1 < schedule.size(); ++round) {
        state = Add(MixColumns(ShiftRows(SubBytes(state))), schedule[round]);
    }
    AES_SaveBytes(out, Add(ShiftRows(SubBytes(state)), schedule.back()));
}

void AES_decrypt(std::span<const SlicedState> schedule, unsigned char* out, const unsigned char* in)
{
    SlicedState state{};
    AES_LoadBytes(state, in);
    state = Add(state, schedule.back());
    for (size_t round = schedule.size() - 2; round > 0; --round) {
        state = InvMixColumns(Add(InvSubBytes(InvShiftRows(state)), schedule[round]));
    }
    AES_SaveBytes(out, Add(InvSubBytes(InvShiftRows(state)), schedule.front()));
}

} // namespace aes
