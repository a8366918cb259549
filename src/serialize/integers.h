#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

/// The largest value of a range-checked compact size, and so the bound of every count and length read from outside.
inline constexpr uint64_t COMPACT_SIZE_LIMIT{0x02000000};

/// Throws the `std::ios_base::failure` by which all malformed or missing data is reported.
[[noreturn]] void ThrowStreamFailure(const char* text);

template <typename Stream, std::integral Int>
void WriteLittleEndian(Stream& stream, Int value)
{
    auto bytes{std::bit_cast<std::array<std::byte, sizeof(Int)>>(value)};
    if constexpr (std::endian::native == std::endian::big) std::reverse(bytes.begin(), bytes.end());
    stream.write(std::span<const std::byte>{bytes});
}

template <std::integral Int, typename Stream>
Int ReadLittleEndian(Stream& stream)
{
    std::array<std::byte, sizeof(Int)> bytes;
    stream.read(std::span<std::byte>{bytes});
    if constexpr (std::endian::native == std::endian::big) std::reverse(bytes.begin(), bytes.end());
    return std::bit_cast<Int>(bytes);
}

namespace compact_size {
/// First bytes that announce a wider value; any lower first byte is the value itself.
inline constexpr uint8_t MARKER_16{253};
inline constexpr uint8_t MARKER_32{254};
inline constexpr uint8_t MARKER_64{255};
} // namespace compact_size

/// The number of bytes that `WriteCompactSize` writes for `value`.
constexpr unsigned CompactSizeLength(uint64_t value)
{
    if (value < compact_size::MARKER_16) return 1;
    if (value <= std::numeric_limits<uint16_t>::max()) return 3;
    if (value <= std::numeric_limits<uint32_t>::max()) return 5;
    return 9;
}

template <typename Stream>
void WriteCompactSize(Stream& stream, uint64_t value)
{
    if (value < compact_size::MARKER_16) {
        WriteLittleEndian(stream, static_cast<uint8_t>(value));
    } else if (value <= std::numeric_limits<uint16_t>::max()) {
        WriteLittleEndian(stream, compact_size::MARKER_16);
        WriteLittleEndian(stream, static_cast<uint16_t>(value));
    } else if (value <= std::numeric_limits<uint32_t>::max()) {
        WriteLittleEndian(stream, compact_size::MARKER_32);
        WriteLittleEndian(stream, static_cast<uint32_t>(value));
    } else {
        WriteLittleEndian(stream, compact_size::MARKER_64);
        WriteLittleEndian(stream, value);
    }
}

/// Reads a compact size and refuses any but its shortest form. Turn `range_check` off only for a value that is not a
/// count or a length.
template <typename Stream>
uint64_t ReadCompactSize(Stream& stream, bool range_check = true)
{
    const auto first{ReadLittleEndian<uint8_t>(stream)};
    if (first < compact_size::MARKER_16) return first;

    uint64_t value;
    uint64_t smallest;
    if (first == compact_size::MARKER_16) {
        value = ReadLittleEndian<uint16_t>(stream);
        smallest = compact_size::MARKER_16;
    } else if (first == compact_size::MARKER_32) {
        value = ReadLittleEndian<uint32_t>(stream);
        smallest = uint64_t{1} << 16;
    } else {
        value = ReadLittleEndian<uint64_t>(stream);
        smallest = uint64_t{1} << 32;
    }
    if (value < smallest) ThrowStreamFailure("non-canonical ReadCompactSize()");
    if (range_check && value > COMPACT_SIZE_LIMIT) ThrowStreamFailure("ReadCompactSize(): size too large");
    return value;
}

/// Writes base-128 digits, the most significant first, with the top bit set on all but the last. Each digit before the
/// last is stored less one, so a value has exactly one encoding. A signed `value` must not be negative.
template <typename Stream, std::integral Int>
void WriteVarInt(Stream& stream, Int value)
{
    std::array<std::byte, (sizeof(Int) * 8 + 6) / 7> digits;
    size_t start{digits.size() - 1};
    digits[start] = static_cast<std::byte>(value & 0x7f);
    while (value > 0x7f) {
        value = (value >> 7) - 1;
        digits[--start] = static_cast<std::byte>((value & 0x7f) | 0x80);
    }
    stream.write(std::span<const std::byte>{digits}.subspan(start));
}

/// Reads what `WriteVarInt` wrote; fails if the value does not fit `Int`.
template <std::integral Int, typename Stream>
Int ReadVarInt(Stream& stream)
{
    constexpr Int MAX{std::numeric_limits<Int>::max()};
    Int value{0};
    while (true) {
        const auto digit{ReadLittleEndian<uint8_t>(stream)};
        if (value > (MAX >> 7)) break;
        value = (value << 7) | (digit & 0x7f);
        if (!(digit & 0x80)) return value;
        if (value == MAX) break;
        ++value;
    }
    ThrowStreamFailure("ReadVarInt(): size too large");
}

/// The IEEE 754 binary64 pattern of `value`, whatever the machine's own format. All NaNs give one pattern.
uint64_t EncodeDoubleBits(double value) noexcept;
double DecodeDoubleBits(uint64_t bits) noexcept;
