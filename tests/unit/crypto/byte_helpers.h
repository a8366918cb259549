/*
 * Builds byte vectors for the crypto tests, either counting up from a start value or decoded from
 * hexadecimal, in the byte type the caller needs.
 */
#pragma once

#include "util/encodings.h"

#include <cstddef>
#include <string_view>
#include <vector>

/// The bytes `first`, `first` + 1, ... modulo 256.
template <typename Byte = unsigned char>
std::vector<Byte> Counting(size_t size, unsigned first = 0)
{
    std::vector<Byte> bytes(size);
    for (Byte& byte : bytes)
        byte = static_cast<Byte>(first++);
    return bytes;
}

inline std::vector<std::byte> Unhex(std::string_view hex)
{
    return ParseHex<std::byte>(hex);
}
