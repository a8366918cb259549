#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

/// A type that stands for one raw byte.
template <typename B>
concept ByteType = std::same_as<B, unsigned char> || std::same_as<B, std::byte>;

/// Reverses the bytes of `value`.
template <std::unsigned_integral T>
constexpr T ByteSwap(T value)
{
    if constexpr (sizeof(T) == 1) {
        return value;
    } else if constexpr (sizeof(T) == 2) {
        return __builtin_bswap16(value);
    } else if constexpr (sizeof(T) == 4) {
        return __builtin_bswap32(value);
    } else {
        return __builtin_bswap64(value);
    }
}

/// Converts between the native byte order and `ORDER`; the conversion is the same in both directions.
template <std::endian ORDER, std::unsigned_integral T>
constexpr T ConvertByteOrder(T value)
{
    return ORDER == std::endian::native ? value : ByteSwap(value);
}

/// Reads a `T` stored in byte order `ORDER`. Like every reader and writer below, it needs no alignment.
template <std::unsigned_integral T, std::endian ORDER, ByteType B>
inline T ReadInteger(const B* bytes)
{
    T value;
    std::memcpy(&value, bytes, sizeof(value));
    return ConvertByteOrder<ORDER>(value);
}

/// Stores `value` in byte order `ORDER`.
template <std::endian ORDER, std::unsigned_integral T, ByteType B>
inline void WriteInteger(B* bytes, T value)
{
    value = ConvertByteOrder<ORDER>(value);
    std::memcpy(bytes, &value, sizeof(value));
}

inline uint32_t ReadLE32(const ByteType auto* bytes)
{
    return ReadInteger<uint32_t, std::endian::little>(bytes);
}

inline void WriteLE32(ByteType auto* bytes, uint32_t value)
{
    WriteInteger<std::endian::little>(bytes, value);
}

inline uint64_t ReadLE64(const ByteType auto* bytes)
{
    return ReadInteger<uint64_t, std::endian::little>(bytes);
}

inline void WriteLE64(ByteType auto* bytes, uint64_t value)
{
    WriteInteger<std::endian::little>(bytes, value);
}

inline uint16_t ReadBE16(const ByteType auto* bytes)
{
    return ReadInteger<uint16_t, std::endian::big>(bytes);
}

inline void WriteBE16(ByteType auto* bytes, uint16_t value)
{
    WriteInteger<std::endian::big>(bytes, value);
}

inline uint32_t ReadBE32(const ByteType auto* bytes)
{
    return ReadInteger<uint32_t, std::endian::big>(bytes);
}

inline void WriteBE32(ByteType auto* bytes, uint32_t value)
{
    WriteInteger<std::endian::big>(bytes, value);
}

inline uint64_t ReadBE64(const ByteType auto* bytes)
{
    return ReadInteger<uint64_t, std::endian::big>(bytes);
}

inline void WriteBE64(ByteType auto* bytes, uint64_t value)
{
    WriteInteger<std::endian::big>(bytes, value);
}
