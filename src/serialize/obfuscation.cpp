#include "serialize/obfuscation.h"

#include "util/format.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {
constexpr size_t WORD_SIZE{sizeof(uint64_t)};
/// A run of words long enough for the compiler to use vector instructions.
constexpr size_t BLOCK_SIZE{8 * WORD_SIZE};

/// XORs the first `count` bytes of `key`, a word at most, into `target`.
inline void XorWord(std::byte* target, size_t count, uint64_t key)
{
    uint64_t word{0};
    std::memcpy(&word, target, count);
    word ^= key;
    std::memcpy(target, &word, count);
}
} // namespace

Obfuscation::Obfuscation(std::span<const std::byte, KEY_SIZE> key)
{
    for (size_t i{0}; i < KEY_SIZE; ++i) {
        Key rotated;
        std::ranges::rotate_copy(key, key.begin() + i, rotated.begin());
        m_rotations[i] = std::bit_cast<uint64_t>(rotated);
    }
}

Obfuscation Obfuscation::FromStoredKey(std::span<const std::byte> key)
{
    if (key.size() != KEY_SIZE) {
        throw std::ios_base::failure{strprintf("Obfuscation key size should be exactly %s bytes long", KEY_SIZE)};
    }
    return Obfuscation{key.first<KEY_SIZE>()};
}

Obfuscation::Key Obfuscation::GetKey() const
{
    return std::bit_cast<Key>(m_rotations[0]);
}

void Obfuscation::operator()(std::span<std::byte> target, size_t key_offset) const
{
    if (!*this || target.empty()) return;

    std::byte* next{target.data()};
    std::byte* const end{next + target.size()};
    const auto left{[&] { return static_cast<size_t>(end - next); }};

    const size_t unaligned{std::min(left(), -reinterpret_cast<uintptr_t>(next) % WORD_SIZE)};
    XorWord(next, unaligned, m_rotations[key_offset % KEY_SIZE]);
    next += unaligned;

    const uint64_t key{m_rotations[(key_offset + unaligned) % KEY_SIZE]};
    for (; left() >= BLOCK_SIZE; next += BLOCK_SIZE) {
        for (size_t i{0}; i < BLOCK_SIZE; i += WORD_SIZE)
            XorWord(next + i, WORD_SIZE, key);
    }
    for (; left() >= WORD_SIZE; next += WORD_SIZE)
        XorWord(next, WORD_SIZE, key);
    XorWord(next, left(), key);
}
