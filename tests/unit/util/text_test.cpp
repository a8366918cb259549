#include "support/bytes.h"
#include "util/client_version.h"
#include "util/error_text.h"
#include "util/key_path.h"
#include "util/line_reader.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace std::string_literals;

namespace {

using Texts = std::vector<std::string>;

TEST(Text, SplittingKeepsEmptyPieces)
{
    EXPECT_EQ(SplitAtSeparators("a,;b,", ",;"), (Texts{"a", "", "b", ""}));
    EXPECT_EQ(SplitAtSeparators("a,,b,", ",", /*include_separator=*/true), (Texts{"a,", ",", "b,", ""}));
    EXPECT_EQ(SplitAtSeparators("", ","), Texts{""});
    EXPECT_EQ(SplitAtSeparators("a\0b"s, ""), Texts{"a\0b"s});
}

TEST(Text, SanitizingKeepsOnlyTheRulesCharacters)
{
    const std::string hostile{"a1 (/)<\n\t\0\xc3%~.Z"s};
    EXPECT_EQ(SanitizeString(hostile), "a1 (/).Z");
    EXPECT_EQ(SanitizeString(hostile, SanitizeRule::UserAgentComment), "a1 .Z");
    EXPECT_EQ(SanitizeString(hostile, SanitizeRule::Restricted), "a1.Z");
    EXPECT_EQ(SanitizeString(hostile, SanitizeRule::Uri), "a1(/)%~.Z");
}

TEST(Text, WrappingIndentsOnlyContinuationLines)
{
    EXPECT_EQ(WrapParagraph("aaaa bbbb cccc dddd", 10, 2), "aaaa bbbb\n  cccc\n  dddd");
    EXPECT_EQ(WrapParagraph("aaaaa bbbb c\ndddd eeeee\n", 10, 2), "aaaaa bbbb\n  c\ndddd eeeee\n");
    EXPECT_EQ(WrapParagraph("aaaaaaaa\nbbbbbbbb c", 4, 1), "aaaaaaaa\nbbbbbbbb\n c");
    EXPECT_EQ(WrapParagraph("", 10, 2), "");
}

TEST(Text, ReplacementsAreNotSearchedAgain)
{
    std::string text{"aaa"};
    ReplaceAllOccurrences(text, "aa", "b");
    ReplaceAllOccurrences(text, "", "c");
    ReplaceAllOccurrences(text, "a", "aa");
    EXPECT_EQ(text, "baa");
}

TEST(Text, CaseMappingTouchesOnlyAsciiLetters)
{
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
    LineReader reader{"abc\n\r\nabc\r\nxyz", 3};
    EXPECT_EQ(reader.ReadLine(), "abc");
    EXPECT_EQ(reader.ReadLine(), "");
    EXPECT_THROW(reader.ReadLine(), std::runtime_error);
    EXPECT_EQ(reader.Consumed(), 6U);
    EXPECT_EQ(reader.ReadBytes(5), "abc\r\n");
    EXPECT_EQ(reader.ReadLine(), std::nullopt);
    EXPECT_THROW(reader.ReadBytes(4), std::runtime_error);
    EXPECT_EQ(reader.ReadBytes(3), "xyz");
    EXPECT_EQ(reader.ReadLine(), std::nullopt);
}

TEST(KeyPath, ReadsEitherMarkerAndAnOptionalRoot)
{
    std::vector<uint32_t> path;
    for (const char* text : {"", "m", "m/", "m/0'/2147483647h/", "007"}) {
        EXPECT_TRUE(ParseKeyPath(text, path)) << text;
    }
    EXPECT_EQ(path, (std::vector<uint32_t>{0x80000000, 0xffffffff, 7}));
    EXPECT_EQ(FormatKeyPath(path), "/0h/2147483647h/7");
    EXPECT_EQ(FormatKeyPathWithRoot(path, /*apostrophe=*/true), "m/0'/2147483647'/7");
    for (const char* text : {"m/m", "/", "/0", "m//0", "M/0", "m/-1", "0''", "0H"}) {
        EXPECT_FALSE(ParseKeyPath(text, path)) << text;
    }
    EXPECT_EQ(ParseKeyPathElement("2147483648h"s).error(), "Key path value 2147483648 is out of range");
    EXPECT_EQ(ParseKeyPathElement("h"s).error(), "Key path value 'h' is not a valid uint32");
}

} // namespace
