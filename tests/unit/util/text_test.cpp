/*
 * Checks the text helpers: splitting, sanitizing, UTF-8 validation, wrapping, replacing, ASCII
 * case, error texts and user agents, and also byte prefixes, the line reader and key paths.
 * Expected results are mostly written out by hand. UTF-8 is the exception: there the function
 * under test is compared over many byte sequences with ModelUtf8Length, a slower model that
 * decodes a character and encodes it again with Utf8Of.
 */
#include "support/bytes.h"
#include "util/client_version.h"
#include "util/encodings.h"
#include "util/error_text.h"
#include "util/key_path.h"
#include "util/line_reader.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

using namespace std::string_literals;

namespace {

using Texts = std::vector<std::string>;

TEST(Text, SplittingKeepsEmptyPieces)
{
    EXPECT_EQ(SplitAtSeparators("a,;b,", ",;"), (Texts{"a", "", "b", ""}));
    EXPECT_EQ(SplitAtSeparators("a,,b,", ",", /*include_separator=*/true), (Texts{"a,", ",", "b,", ""}));
    EXPECT_EQ(SplitAtSeparators("", ","), Texts{""});
    // With no separators given the text stays whole, and the NUL in it does not count as one.
    EXPECT_EQ(SplitAtSeparators("a\0b"s, ""), Texts{"a\0b"s});
}

TEST(Text, SanitizingKeepsOnlyTheRulesCharacters)
{
    // The suffix keeps the characters behind the NUL in the string, so they are tested as well.
    const std::string hostile{"a1 (/)<\n\t\0\xc3%~.Z"s};
    EXPECT_EQ(SanitizeString(hostile), "a1 (/).Z");
    EXPECT_EQ(SanitizeString(hostile, SanitizeRule::UserAgentComment), "a1 .Z");
    EXPECT_EQ(SanitizeString(hostile, SanitizeRule::Restricted), "a1.Z");
    EXPECT_EQ(SanitizeString(hostile, SanitizeRule::Uri), "a1(/)%~.Z");
}

/// The UTF-8 form of a code point, from the standard's table of bit patterns.
std::string Utf8Of(char32_t point)
{
    const auto byte{[](unsigned value) { return static_cast<char>(value); }};
    if (point < 0x80) return {byte(point)};
    if (point < 0x800) return {byte(0xc0 | point >> 6), byte(0x80 | (point & 0x3f))};
    // Surrogates are encoded like other values of this range; ModelUtf8Length excludes them before
    // it calls this function.
    if (point < 0x10000) {
        return {byte(0xe0 | point >> 12), byte(0x80 | (point >> 6 & 0x3f)), byte(0x80 | (point & 0x3f))};
    }
    return {byte(0xf0 | point >> 18), byte(0x80 | (point >> 12 & 0x3f)), byte(0x80 | (point >> 6 & 0x3f)),
            byte(0x80 | (point & 0x3f))};
}

/// The length of the character that `text` begins with, found by reading its first n bytes as the pattern of an
/// n-byte form and keeping the n whose code point, a scalar value, is written so.
size_t ModelUtf8Length(std::string_view text)
{
    for (size_t n{1}; n <= std::min<size_t>(4, text.size()); ++n) {
        // The mask keeps the payload bits of the first byte: 0x1f, 0x0f and 0x07 for forms of two,
        // three and four bytes.
        char32_t point{static_cast<unsigned char>(text[0]) & (n == 1 ? 0xffU : 0x7fU >> n)};
        for (size_t k{1}; k < n; ++k) {
            point = point << 6 | (static_cast<unsigned char>(text[k]) & 0x3fU);
        }
        const bool scalar{point <= 0x10ffff && (point < 0xd800 || point > 0xdfff)};
        // Encoding the point again exposes wrong marker bits and overlong forms. The bytes c0 af
        // decode to 0x2f, whose form is the single byte 2f, so they do not match.
        if (scalar && Utf8Of(point) == text.substr(0, n)) return n;
    }
    // Zero covers empty text as well as a malformed or cut character.
    return 0;
}

TEST(Text, AUtf8CharacterIsWellFormedJustWhenItIsTheFormOfAScalarValue)
{
    // Every first and second byte, each followed by bytes at the edges of the continuation range, whole and cut.
    constexpr unsigned char EDGES[]{0x7f, 0x80, 0xbf, 0xc0};
    for (unsigned first{0}; first < 0x100; ++first) {
        for (unsigned second{0}; second < 0x100; ++second) {
            for (const unsigned char third : EDGES) {
                for (const unsigned char fourth : EDGES) {
                    const std::string text{static_cast<char>(first), static_cast<char>(second),
                                           static_cast<char>(third), static_cast<char>(fourth)};
                    for (size_t size{0}; size <= text.size(); ++size) {
                        const std::string_view cut{std::string_view{text}.substr(0, size)};
                        ASSERT_EQ(Utf8CharacterLength(cut), ModelUtf8Length(cut)) << HexStr(cut);
                    }
                }
            }
        }
    }
    for (const char32_t point :
         {0x0U, 0x7fU, 0x80U, 0x9fU, 0x7ffU, 0x800U, 0xd7ffU, 0xe000U, 0xffffU, 0x10000U, 0x10ffffU}) {
        // The extra letter shows that the length stops at the end of the character.
        EXPECT_EQ(Utf8CharacterLength(Utf8Of(point) + "x"), Utf8Of(point).size());
    }
    EXPECT_TRUE(IsValidUtf8("\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));
    EXPECT_TRUE(IsValidUtf8(""));
    // In order: an overlong slash, a surrogate, a value just past 0x10ffff, a character cut short,
    // and a continuation byte on its own.
    for (const std::string bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\xe2\x82", "\x80"}) {
        EXPECT_FALSE(IsValidUtf8(bad)) << HexStr(bad);
    }
}

TEST(Text, WrappingIndentsOnlyContinuationLines)
{
    // The indent counts towards the width: "  cccc dddd" would take 11 columns, so dddd moves to a
    // line of its own.
    EXPECT_EQ(WrapParagraph("aaaa bbbb cccc dddd", 10, 2), "aaaa bbbb\n  cccc\n  dddd");
    EXPECT_EQ(WrapParagraph("aaaaa bbbb c\ndddd eeeee\n", 10, 2), "aaaaa bbbb\n  c\ndddd eeeee\n");
    // A word longer than the width is kept whole.
    EXPECT_EQ(WrapParagraph("aaaaaaaa\nbbbbbbbb c", 4, 1), "aaaaaaaa\nbbbbbbbb\n c");
    EXPECT_EQ(WrapParagraph("", 10, 2), "");
}

TEST(Text, ReplacementsAreNotSearchedAgain)
{
    std::string text{"aaa"};
    // The search runs from the left and leaves "ba". The empty search text below changes nothing,
    // and the last call must not find the letters it has just inserted.
    ReplaceAllOccurrences(text, "aa", "b");
    ReplaceAllOccurrences(text, "", "c");
    ReplaceAllOccurrences(text, "a", "aa");
    EXPECT_EQ(text, "baa");
}

TEST(Text, CaseMappingTouchesOnlyAsciiLetters)
{
    // The characters next to the letter ranges show an error of one at either end.
    EXPECT_EQ(AsciiToLower("@AZ[\xc4"), "@az[\xc4");
    EXPECT_EQ(AsciiToUpper("`az{\xe4"), "`AZ{\xe4");
    EXPECT_TRUE(CaseInsensitiveEqual("Content-Length", "content-length"));
    EXPECT_FALSE(CaseInsensitiveEqual("a", "ab"));
}

TEST(Text, ErrorNumbersFollowTheirMessage)
{
    EXPECT_EQ(SystemErrorString(ENOENT), "No such file or directory (2)");
    EXPECT_EQ(SystemErrorString(9999), "Unknown error (9999)");
}

TEST(Text, UserAgentListsCommentsInOnePairOfBrackets)
{
    // The version number packs two decimal digits for each lower part: 320100 is 32, 01 and 00.
    EXPECT_EQ(FormatUserAgent(CLIENT_NAME, 320100, {}), "/Quorvane:32.1.0/");
    EXPECT_EQ(FormatUserAgent("N", 10203, {"a", "b"}), "/N:1.2.3(a; b)/");
}

TEST(Bytes, AShortRangeHasNoLongerPrefix)
{
    constexpr std::array<uint8_t, 2> PREFIX{1, 2};
    EXPECT_TRUE(HasBytePrefix(std::vector<uint8_t>{1, 2}, PREFIX));
    EXPECT_FALSE(HasBytePrefix(std::vector<uint8_t>{1}, PREFIX));
    EXPECT_FALSE(HasBytePrefix(std::vector<uint8_t>{1, 3, 2}, PREFIX));
}

TEST(LineReader, ConsumesNothingOfALongOrUnfinishedLine)
{
    // The limit of 3 counts a carriage return but not the newline, so "abc\n" passes while
    // "abc\r\n" throws.
    LineReader reader{"abc\n\r\nabc\r\nxyz", 3};
    EXPECT_EQ(reader.ReadLine(), "abc");
    EXPECT_EQ(reader.ReadLine(), "");
    EXPECT_THROW(reader.ReadLine(), std::runtime_error);
    // The two lines read took 4 and 2 bytes; the one that threw took none.
    EXPECT_EQ(reader.Consumed(), 6U);
    EXPECT_EQ(reader.ReadBytes(5), "abc\r\n");
    // The remaining "xyz" has no newline yet, so it stays available for ReadBytes.
    EXPECT_EQ(reader.ReadLine(), std::nullopt);
    EXPECT_THROW(reader.ReadBytes(4), std::runtime_error);
    EXPECT_EQ(reader.ReadBytes(3), "xyz");
    EXPECT_EQ(reader.ReadLine(), std::nullopt);
}

TEST(KeyPath, ReadsEitherMarkerAndAnOptionalRoot)
{
    std::vector<uint32_t> path;
    // ParseKeyPath appends to the vector and does not clear it, so the path checked below is
    // gathered over the whole loop: two elements from the fourth text and the 7 from the last.
    for (const char* text : {"", "m", "m/", "m/0'/2147483647h/", "007"}) {
        EXPECT_TRUE(ParseKeyPath(text, path)) << text;
    }
    EXPECT_EQ(path, (std::vector<uint32_t>{0x80000000, 0xffffffff, 7}));
    // The form without a root begins with a slash, which ParseKeyPath refuses, as "/0" shows
    // below.
    EXPECT_EQ(FormatKeyPath(path), "/0h/2147483647h/7");
    EXPECT_EQ(FormatKeyPathWithRoot(path, /*apostrophe=*/true), "m/0'/2147483647'/7");
    for (const char* text : {"m/m", "/", "/0", "m//0", "M/0", "m/-1", "0''", "0H"}) {
        EXPECT_FALSE(ParseKeyPath(text, path)) << text;
    }
    // The marker sets the top bit, which leaves 31 bits for the number, and 2147483648 is 2^31.
    EXPECT_EQ(ParseKeyPathElement("2147483648h"s).error(), "Key path value 2147483648 is out of range");
    EXPECT_EQ(ParseKeyPathElement("h"s).error(), "Key path value 'h' is not a valid uint32");
}

} // namespace
