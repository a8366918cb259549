#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

// The buffering and padding that SHA-1, SHA-2 and RIPEMD-160 have in common.

/// Appends `len` bytes to a message of `total` bytes so far, whose incomplete last block waits in `buffer`.
/// Calls `compress(blocks, count)` for whole blocks, which it takes straight from `data` wherever it can.
template <size_t BLOCK_SIZE, typename Compress>
inline void AbsorbBytes(std::array<unsigned char, BLOCK_SIZE>& buffer, uint64_t& total, const unsigned char* data,
                        size_t len, Compress compress)
{
    size_t fill{total % BLOCK_SIZE};
    total += len;
    if (fill > 0 && fill + len >= BLOCK_SIZE) {
        const size_t missing{BLOCK_SIZE - fill};
        std::copy_n(data, missing, buffer.data() + fill);
        compress(buffer.data(), 1);
        data += missing;
        len -= missing;
        fill = 0;
    }
    if (len >= BLOCK_SIZE) {
        compress(data, len / BLOCK_SIZE);
        data += len - len % BLOCK_SIZE;
        len %= BLOCK_SIZE;
    }
    std::copy_n(data, len, buffer.data() + fill);
}

/// Ends a message of `total` bytes with 0x80, zeros and `length_field`, so that it fills whole blocks.
template <typename Hasher, size_t FIELD_SIZE>
inline void WritePadding(Hasher& hasher, uint64_t total, const std::array<unsigned char, FIELD_SIZE>& length_field)
{
    constexpr size_t BLOCK_SIZE{Hasher::BLOCK_SIZE};
    static constexpr std::array<unsigned char, BLOCK_SIZE> PADDING{0x80};
    hasher.Write(PADDING.data(), BLOCK_SIZE - (total + FIELD_SIZE) % BLOCK_SIZE);
    hasher.Write(length_field.data(), FIELD_SIZE);
}
