#pragma once

#include "serialize/codec.h"

#include <limits>
#include <type_traits>

/// A reference to a value that is written and read through `Formatter` instead of its default form.
template <typename Formatter, typename T>
class Formatted
{
public:
    explicit Formatted(T& value) : m_value{value} {}

    void Serialize(auto& stream) const { Formatter{}.Write(stream, m_value); }
    void Unserialize(auto& stream) const { Formatter{}.Read(stream, m_value); }

private:
    T& m_value;
};

/// `stream << WithFormatter<F>(value)`. Like the shorthands below, the result must not outlive `value`.
template <typename Formatter, typename T>
Formatted<Formatter, std::remove_reference_t<T>> WithFormatter(T&& value)
{
    return Formatted<Formatter, std::remove_reference_t<T>>{value};
}

/// For unsigned integers, and signed ones that are never negative.
struct VarIntFormatter {
    static void Write(auto& stream, std::integral auto value) { WriteVarInt(stream, value); }

    template <std::integral Int>
    static void Read(auto& stream, Int& value)
    {
        value = ReadVarInt<Int>(stream);
    }
};

template <bool RANGE_CHECK = true>
struct CompactSizeFormatter {
    static void Write(auto& stream, std::unsigned_integral auto value) { WriteCompactSize(stream, value); }

    template <std::unsigned_integral Int>
    static void Read(auto& stream, Int& value)
    {
        const uint64_t wide{ReadCompactSize(stream, RANGE_CHECK)};
        if (wide > std::numeric_limits<Int>::max()) ThrowStreamFailure("CompactSize exceeds limit of type");
        value = static_cast<Int>(wide);
    }
};

/// An unsigned integer or enumeration in exactly `BYTES` bytes.
template <size_t BYTES, std::endian ORDER = std::endian::little>
struct CustomUintFormatter {
    static_assert(BYTES >= 1 && BYTES <= sizeof(uint64_t));

    static void Write(auto& stream, auto value)
    {
        const auto wide{static_cast<uint64_t>(value)};
        if (std::bit_width(wide) > 8 * BYTES) ThrowStreamFailure("CustomUintFormatter value out of range");
        std::array<std::byte, BYTES> bytes;
        for (size_t i{0}; i < BYTES; ++i)
            bytes[i] = static_cast<std::byte>(wide >> ShiftOf(i));
        ::Serialize(stream, bytes);
    }

    template <typename T>
    static void Read(auto& stream, T& value)
    {
        static_assert(sizeof(T) >= BYTES);
        std::array<std::byte, BYTES> bytes;
        ::Unserialize(stream, bytes);
        uint64_t wide{0};
        for (size_t i{0}; i < BYTES; ++i)
            wide |= static_cast<uint64_t>(bytes[i]) << ShiftOf(i);
        value = static_cast<T>(wide);
    }

private:
    static constexpr size_t ShiftOf(size_t index)
    {
        return 8 * (ORDER == std::endian::big ? BYTES - 1 - index : index);
    }
};

template <size_t BYTES>
using BigEndianFormatter = CustomUintFormatter<BYTES, std::endian::big>;

struct DoubleBitsFormatter {
    static void Write(auto& stream, double value) { WriteLittleEndian(stream, EncodeDoubleBits(value)); }
    static void Read(auto& stream, double& value) { value = DecodeDoubleBits(ReadLittleEndian<uint64_t>(stream)); }
};

/// A string that a reader refuses when it is longer than `LIMIT`.
template <size_t LIMIT>
struct BoundedStringFormatter {
    static void Write(auto& stream, const std::string& text) { ::Serialize(stream, text); }

    static void Read(auto& stream, std::string& text)
    {
        const size_t length{ReadCompactSize(stream)};
        if (length > LIMIT) ThrowStreamFailure("String length limit exceeded");
        text.resize(length);
        if (length > 0) RawBytesFormatter::Read(stream, text);
    }
};

/// A vector that a reader refuses when it has more than `LIMIT` elements.
template <size_t LIMIT>
struct BoundedVectorFormatter {
    static void Write(auto& stream, const auto& elements) { ::Serialize(stream, elements); }

    static void Read(auto& stream, auto& elements)
    {
        elements.clear();
        const size_t count{ReadCompactSize(stream)};
        if (count > LIMIT) ThrowStreamFailure("Vector length limit exceeded");
        elements.reserve(count);
        while (elements.size() < count)
            ::Unserialize(stream, elements.emplace_back());
    }
};

auto AsVarInt(auto&& value)
{
    return WithFormatter<VarIntFormatter>(value);
}

auto AsCompactSize(auto&& value)
{
    return WithFormatter<CompactSizeFormatter<>>(value);
}

template <size_t LIMIT>
auto AsBoundedString(auto&& text)
{
    return WithFormatter<BoundedStringFormatter<LIMIT>>(text);
}
