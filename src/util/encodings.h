#pragma once

#include "support/bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// Two lower-case digits for each byte, in the order given.
std::string HexStr(std::span<const unsigned char> bytes);

template <ByteRange Range>
std::string HexStr(const Range& bytes)
{
    return HexStr(AsUChars(bytes));
}

/// The value of a hexadecimal digit of either case, or -1.
int8_t HexDigit(char c);

/// Whether the text is one or more pairs of hexadecimal digits and nothing else.
bool IsHex(std::string_view text);

/// Decodes pairs of hexadecimal digits; white space may stand between pairs. `Byte` is `unsigned char` or `std::byte`.
template <typename Byte = unsigned char>
std::optional<std::vector<Byte>> ParseHexBytes(std::string_view text);

/// Like `ParseHexBytes`, but malformed text gives no bytes.
template <typename Byte = unsigned char>
std::vector<Byte> ParseHex(std::string_view text)
{
    return ParseHexBytes<Byte>(text).value_or(std::vector<Byte>{});
}

/// Base64 of RFC 4648, padded.
std::string Base64Encode(std::span<const unsigned char> bytes);
std::string Base64Encode(std::span<const std::byte> bytes);
std::string Base64Encode(std::string_view text);

/// Accepts only what `Base64Encode` produces: no white space, no missing padding, no stray bits.
std::optional<std::vector<unsigned char>> Base64Decode(std::string_view text);

/// Base32 of RFC 4648, in lower case.
std::string Base32Encode(std::span<const unsigned char> bytes, bool pad = true);
std::string Base32Encode(std::string_view text, bool pad = true);

/// Accepts either case; the padding must be there.
std::optional<std::vector<unsigned char>> Base32Decode(std::string_view text);

/// Percent-encodes every byte outside the unreserved set of RFC 3986.
std::string UrlEncode(std::string_view text);

/// Replaces each `%` that two hexadecimal digits follow by that byte. Everything else, `+` included, is kept.
std::string UrlDecode(std::string_view text);

/// Regroups a stream of `FROM`-bit values into `TO`-bit values, most significant bit first, passing each to `emit`.
///
/// With `PAD`, leftover bits are filled up with zeros. Without it they must be fewer than `FROM` and all zero, or the
/// result is false. Each input must fit in `FROM` bits.
template <int FROM, int TO, bool PAD, typename Emit, typename Iterator>
constexpr bool ConvertBits(Emit emit, Iterator first, Iterator last)
{
    constexpr uint32_t OUTPUT_MASK{(1U << TO) - 1};
    constexpr uint32_t ACCUMULATOR_MASK{(1U << (FROM + TO - 1)) - 1};
    uint32_t accumulator{0};
    int pending{0};
    for (; first != last; ++first) {
        accumulator = (accumulator << FROM | static_cast<uint8_t>(*first)) & ACCUMULATOR_MASK;
        for (pending += FROM; pending >= TO;) {
            pending -= TO;
            emit(static_cast<uint8_t>(accumulator >> pending & OUTPUT_MASK));
        }
    }
    const auto leftover{static_cast<uint8_t>(accumulator << (TO - pending) & OUTPUT_MASK)};
    if (!PAD) return pending < FROM && leftover == 0;
    if (pending > 0) emit(leftover);
    return true;
}
