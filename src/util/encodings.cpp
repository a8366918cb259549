/*
 * Converts bytes to and from hexadecimal, Base32, Base64 and percent-encoded text. Tables built at
 * compile time map characters to digit values and bytes to hexadecimal pairs. Base32 and Base64
 * share `EncodeDigits` and `DecodeDigits`, which regroup bits through `ConvertBits`; the first
 * adds padding, but callers of the second must strip it, since `=` is not a digit. Malformed text
 * gives an empty optional, except in `UrlDecode`, which copies what it cannot decode.
 */
#include "util/encodings.h"

#include "util/overflow.h"
#include "util/text.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::string_view HEX_ALPHABET{"0123456789abcdef"};
constexpr std::string_view BASE32_ALPHABET{"abcdefghijklmnopqrstuvwxyz234567"};
constexpr std::string_view BASE64_ALPHABET{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"};

/// The characters that make up a whole number of bytes, and to which a text is padded.
constexpr size_t BASE32_GROUP{8};
constexpr size_t BASE64_GROUP{4};

/// The value of each character in an alphabet, and -1 for the others.
class DigitTable
{
public:
    consteval DigitTable(std::string_view alphabet, bool accept_upper_case)
    {
        // Zero is a valid digit value, so characters outside the alphabet need a different mark.
        m_values.fill(-1);
        int8_t value{0};
        for (const char digit : alphabet) {
            if (accept_upper_case) m_values[static_cast<uint8_t>(AsciiToUpper(digit))] = value;
            m_values[static_cast<uint8_t>(digit)] = value++;
        }
    }

    int8_t operator[](char c) const { return m_values[static_cast<uint8_t>(c)]; }

private:
    std::array<int8_t, 256> m_values{};
};

constexpr DigitTable HEX_DIGITS{HEX_ALPHABET, /*accept_upper_case=*/true};
constexpr DigitTable BASE32_DIGITS{BASE32_ALPHABET, /*accept_upper_case=*/true};
constexpr DigitTable BASE64_DIGITS{BASE64_ALPHABET, /*accept_upper_case=*/false};

constexpr auto HEX_PAIRS = [] {
    std::array<std::array<char, 2>, 256> pairs{};
    for (size_t byte{0}; byte < pairs.size(); ++byte) {
        pairs[byte] = {HEX_ALPHABET[byte >> 4], HEX_ALPHABET[byte & 0x0f]};
    }
    return pairs;
}();

/// The byte that the first two characters spell, or a negative number.
int LeadingHexPair(std::string_view text)
{
    if (text.size() < 2) return -1;
    // A bad digit keeps the result negative, since -1 << 4 is -16 and OR with 0 to 15 leaves the
    // sign. "4a" gives 4 << 4 | 10 = 74.
    return HEX_DIGITS[text[0]] << 4 | HEX_DIGITS[text[1]];
}

template <int DIGIT_BITS>
std::string EncodeDigits(std::span<const unsigned char> bytes, std::string_view alphabet, size_t group)
{
    // Rounds up twice, to whole digits and then to whole groups. One byte in Base64 needs 2
    // digits, which become 4 characters; the 2 that are not overwritten remain `=`.
    const size_t length{CeilDiv(CeilDiv(bytes.size() * 8, DIGIT_BITS), group) * group};
    std::string text(length, '=');
    char* out{text.data()};
    ConvertBits<8, DIGIT_BITS, true>([&](uint8_t value) { *out++ = alphabet[value]; }, bytes.begin(), bytes.end());
    return text;
}

template <int DIGIT_BITS>
std::optional<std::vector<unsigned char>> DecodeDigits(std::string_view text, const DigitTable& digits)
{
    /// Presents the text to `ConvertBits` as digit values.
    struct ValueIterator {
        const char* at;
        const DigitTable* table;

        int8_t operator*() const { return (*table)[*at]; }
        void operator++() { ++at; }
        bool operator!=(const ValueIterator& other) const { return at != other.at; }
    };

    // This must come before the conversion: `ConvertBits` casts to `uint8_t`, so a -1 would become
    // 255 and spoil neighbouring digits.
    if (std::ranges::any_of(text, [&](char c) { return digits[c] < 0; })) return std::nullopt;
    // Rounds down, which matches what `ConvertBits` emits without padding: 3 Base64 digits hold 18
    // bits, hence 2 bytes and 2 leftover bits that must be zero.
    std::vector<unsigned char> bytes(text.size() * DIGIT_BITS / 8);
    unsigned char* out{bytes.data()};
    if (!ConvertBits<DIGIT_BITS, 8, false>([&](uint8_t byte) { *out++ = byte; }, ValueIterator{text.data(), &digits},
                                           ValueIterator{text.data() + text.size(), &digits})) {
        return std::nullopt;
    }
    return bytes;
}

bool IsUnreservedInUrl(char c)
{
    return IsLetterOrDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

} // namespace

std::string HexStr(std::span<const unsigned char> bytes)
{
    std::string text(2 * bytes.size(), '\0');
    char* out{text.data()};
    for (const unsigned char byte : bytes) {
        std::memcpy(out, HEX_PAIRS[byte].data(), 2);
        out += 2;
    }
    return text;
}

int8_t HexDigit(char c)
{
    return HEX_DIGITS[c];
}

bool IsHex(std::string_view text)
{
    return !text.empty() && text.size() % 2 == 0 && std::ranges::all_of(text, [](char c) { return HexDigit(c) >= 0; });
}

template <typename Byte>
std::optional<std::vector<Byte>> ParseHexBytes(std::string_view text)
{
    std::vector<Byte> bytes;
    bytes.reserve(text.size() / 2);
    while (!text.empty()) {
        // A pair is tried before white space, so "4a 4b" decodes, but "4 a" fails because its
        // first character is neither part of a pair nor a space.
        if (const int byte{LeadingHexPair(text)}; byte >= 0) {
            bytes.push_back(static_cast<Byte>(byte));
            text.remove_prefix(2);
        } else if (IsSpace(text.front())) {
            text.remove_prefix(1);
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

// The template's body is in this source file, so other files can link only against the types
// instantiated here.
template std::optional<std::vector<unsigned char>> ParseHexBytes(std::string_view);
template std::optional<std::vector<std::byte>> ParseHexBytes(std::string_view);

std::string Base64Encode(std::span<const unsigned char> bytes)
{
    return EncodeDigits<6>(bytes, BASE64_ALPHABET, BASE64_GROUP);
}

std::string Base64Encode(std::span<const std::byte> bytes)
{
    return Base64Encode(AsUChars(bytes));
}

std::string Base64Encode(std::string_view text)
{
    return Base64Encode(AsUChars(text));
}

std::optional<std::vector<unsigned char>> Base64Decode(std::string_view text)
{
    if (text.size() % BASE64_GROUP != 0) return std::nullopt;
    // At most two `=` come off. A third, as in "A===", stays in the text and fails the digit
    // check.
    return DecodeDigits<6>(WithoutSuffix(WithoutSuffix(text, "="), "="), BASE64_DIGITS);
}

std::string Base32Encode(std::span<const unsigned char> bytes, bool pad)
{
    // A group of 1 makes the second rounding do nothing, so no `=` is left in the text.
    return EncodeDigits<5>(bytes, BASE32_ALPHABET, pad ? BASE32_GROUP : 1);
}

std::string Base32Encode(std::string_view text, bool pad)
{
    return Base32Encode(AsUChars(text), pad);
}

std::optional<std::vector<unsigned char>> Base32Decode(std::string_view text)
{
    if (text.size() % BASE32_GROUP != 0) return std::nullopt;
    // Valid padding is one, three, four or six characters long.
    for (const std::string_view padding : {"=", "==", "=", "=="}) {
        text = WithoutSuffix(text, padding);
    }
    return DecodeDigits<5>(text, BASE32_DIGITS);
}

std::string UrlEncode(std::string_view text)
{
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        if (IsUnreservedInUrl(c)) {
            encoded += c;
        } else {
            // The cast keeps bytes above 127 from becoming negative indexes. The table is in lower
            // case, hence the conversion: `/` is 0x2f and becomes "%2F".
            const auto [high, low]{HEX_PAIRS[static_cast<uint8_t>(c)]};
            encoded += {'%', AsciiToUpper(high), AsciiToUpper(low)};
        }
    }
    return encoded;
}

std::string UrlDecode(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    while (!text.empty()) {
        // Output is not scanned again, so "%2541" gives "%41". After a `%` without two digits, one
        // character is consumed and the following ones are examined afresh.
        const int escaped{text.front() == '%' ? LeadingHexPair(text.substr(1)) : -1};
        decoded += escaped >= 0 ? static_cast<char>(escaped) : text.front();
        text.remove_prefix(escaped >= 0 ? 3 : 1);
    }
    return decoded;
}
