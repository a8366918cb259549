#pragma once

#include "util/check.h"

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

/// A fixed number of opaque bytes, all zero by default.
///
/// Values are ordered and serialized from byte 0 up, but their text lists the bytes from the last to the first.
/// There is no arithmetic here: see `arith_uint256`.
template <unsigned BITS>
class base_blob
{
public:
    static constexpr size_t WIDTH{BITS / 8};

    constexpr base_blob() = default;

    /// Sets byte 0 and leaves the rest zero.
    constexpr explicit base_blob(uint8_t first_byte) : m_data{first_byte} {}

    /// Copies exactly `WIDTH` bytes, in storage order.
    constexpr explicit base_blob(std::span<const unsigned char> vch)
    {
        Assert(vch.size() == WIDTH);
        for (size_t i{0}; i < WIDTH; ++i) {
            m_data[i] = vch[i];
        }
    }

    /// A constant written as its text: exactly `2 * WIDTH` lower-case digits, checked by the compiler.
    consteval explicit base_blob(std::string_view hex)
    {
        if (hex.size() != 2 * WIDTH) throw "wrong number of hexadecimal digits";
        for (size_t i{0}; i < WIDTH; ++i) {
            m_data[WIDTH - 1 - i] =
                static_cast<uint8_t>(ConstantDigit(hex[2 * i]) << 4 | ConstantDigit(hex[2 * i + 1]));
        }
    }

    constexpr bool IsNull() const { return *this == base_blob{}; }
    constexpr void SetNull() { m_data = {}; }

    /// -1, 0 or +1 by the stored bytes, which is not the order of the texts.
    constexpr int Compare(const base_blob& other) const
    {
        const auto order{*this <=> other};
        return (order > 0) - (order < 0);
    }

    friend constexpr bool operator==(const base_blob& a, const base_blob& b)
    {
        if (std::is_constant_evaluated()) return a.m_data == b.m_data;
        return std::memcmp(a.data(), b.data(), WIDTH) == 0;
    }

    friend constexpr std::strong_ordering operator<=>(const base_blob& a, const base_blob& b)
    {
        if (std::is_constant_evaluated()) return a.m_data <=> b.m_data;
        return std::memcmp(a.data(), b.data(), WIDTH) <=> 0;
    }

    /// Lower-case hexadecimal, last byte first.
    std::string GetHex() const;
    std::string ToString() const { return GetHex(); }

    /// Bytes `8 * index` to `8 * index + 7` as a little-endian number.
    uint64_t GetUint64(size_t index) const
    {
        uint64_t word;
        std::memcpy(&word, data() + 8 * index, sizeof(word));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        word = __builtin_bswap64(word);
#endif
        return word;
    }

    constexpr const unsigned char* data() const
    {
        return m_data.data();
    }
    constexpr unsigned char* data()
    {
        return m_data.data();
    }
    constexpr const unsigned char* begin() const
    {
        return data();
    }
    constexpr unsigned char* begin()
    {
        return data();
    }
    constexpr const unsigned char* end() const
    {
        return data() + WIDTH;
    }
    constexpr unsigned char* end()
    {
        return data() + WIDTH;
    }
    static constexpr size_t size()
    {
        return WIDTH;
    }

    template <typename Stream>
    void Serialize(Stream& stream) const
    {
        stream.write(std::as_bytes(std::span{m_data}));
    }

    template <typename Stream>
    void Unserialize(Stream& stream)
    {
        stream.read(std::as_writable_bytes(std::span{m_data}));
    }

private:
    static consteval int ConstantDigit(char digit)
    {
        if (digit >= '0' && digit <= '9') return digit - '0';
        if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
        throw "not a lower-case hexadecimal digit";
    }

    std::array<unsigned char, WIDTH> m_data{};
};

/// A 160-bit hash.
class uint160 : public base_blob<160>
{
public:
    constexpr uint160() = default;
    constexpr explicit uint160(uint8_t first_byte) : base_blob{first_byte} {}
    constexpr explicit uint160(std::span<const unsigned char> bytes) : base_blob{bytes} {}
    consteval explicit uint160(std::string_view hex) : base_blob{hex} {}
};

/// A 256-bit hash.
class uint256 : public base_blob<256>
{
public:
    constexpr uint256() = default;
    constexpr explicit uint256(uint8_t first_byte) : base_blob{first_byte} {}
    constexpr explicit uint256(std::span<const unsigned char> bytes) : base_blob{bytes} {}
    consteval explicit uint256(std::string_view hex) : base_blob{hex} {}

    /// The inverse of `GetHex`: exactly 64 digits of either case.
    static std::optional<uint256> FromHex(std::string_view hex);

    /// Like `FromHex`, but as people type a number: `0x` may lead, and leading zeros may be left out.
    static std::optional<uint256> FromUserHex(std::string_view hex);

    static const uint256 ZERO;
    static const uint256 ONE;
};

inline constexpr uint256 uint256::ZERO{};
inline constexpr uint256 uint256::ONE{1};

/// The text of a hash, last byte first.
std::string Blob256ToHex(const uint256& value);
std::string Blob160ToHex(const uint160& value);
