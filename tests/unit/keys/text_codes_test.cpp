/*
 * Checks the Base58 and Bech32 codecs against fixed texts, both for round trips and for refusals.
 * The Base58 tests look at size limits and at what a refused decode leaves in the output buffer.
 * The Bech32 tests pair Decode, which tells whether a text is valid, with LocateErrors, which
 * names the problem and the zero-based positions to blame.
 */
#include "keys/base58.h"
#include "keys/bech32.h"
#include "util/encodings.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace std::string_view_literals;
using Bytes = std::vector<unsigned char>;
using Complaint = std::pair<std::string, std::vector<int>>;
using bech32::Encoding;

TEST(Base58, KeepsLeadingZerosAndObeysTheLimit)
{
    // Leading zero bytes become one '1' apiece, while the rest is a base 58 number: 0x3a is 58, or
    // 1*58+0, giving the digits "21".
    const std::pair<std::string, std::string> cases[]{
        {"", ""}, {"000000", "111"}, {"0001", "12"}, {"3a", "21"}, {"00ffffffffffffffffffff", "1FPBt6CHo3fovdL"}};
    for (const auto& [hex, text] : cases) {
        const int size = hex.size() / 2;
        Bytes out{0xee};
        EXPECT_EQ(EncodeBase58(ParseHex(hex)), text);
        // A limit one byte short must fail, except for the empty text, which decodes even under a
        // limit of -1.
        EXPECT_EQ(DecodeBase58(text, out, size - 1), hex.empty());
        ASSERT_TRUE(DecodeBase58(" \t" + text + "\n", out, size));
        EXPECT_EQ(HexStr(out), hex);
    }
}

TEST(Base58, RefusesForeignCharactersWithoutTouchingTheOutput)
{
    // The sv suffix keeps the embedded NUL in the last text; as a plain C string it would end
    // early and read as the valid "21".
    for (const auto text : {"2 1"sv, "20"sv, "2O"sv, "2I"sv, "2l"sv, "2\xb1"sv, "21\0"sv}) {
        Bytes out{0xee};
        EXPECT_FALSE(DecodeBase58(text, out, 100)) << text;
        EXPECT_EQ(out, Bytes{0xee});
    }
}

TEST(Base58, VerifiesAndStripsTheChecksum)
{
    const Bytes payload{0, 1, 2};
    const std::string text{EncodeBase58Check(payload)};
    EXPECT_EQ(text, "1W8eAT7x");
    Bytes out;
    // The limit counts payload without the four checksum bytes, so adding 4 to the largest int
    // must not overflow.
    ASSERT_TRUE(DecodeBase58Check(text, out, std::numeric_limits<int>::max()));
    EXPECT_EQ(out, payload);
    EXPECT_TRUE(DecodeBase58Check(text, out, 3));
    EXPECT_FALSE(DecodeBase58Check(text, out, 2));
    // Three decoded bytes cannot even hold the four-byte checksum.
    EXPECT_FALSE(DecodeBase58Check("111", out, 100));
    EXPECT_FALSE(DecodeBase58Check(text + "2", out, 100));
    EXPECT_TRUE(out.empty());
}

TEST(Bech32, ReadsAndWritesThePublishedExamples)
{
    // The last text is exactly 90 characters long (2 + 82 + 6), and its prefix is "1" because the
    // last '1' is the separator.
    const std::tuple<Encoding, std::string, std::string> cases[]{
        {Encoding::BECH32, "A12UEL5L", "a12uel5l"},
        {Encoding::BECH32M, "A1LQFN3A", "a1lqfn3a"},
        {Encoding::BECH32, "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
         "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw"},
        {Encoding::BECH32, "11" + std::string(82, 'q') + "c8247j", "11" + std::string(82, 'q') + "c8247j"},
    };
    for (const auto& [encoding, text, lower_case] : cases) {
        const bech32::Decoded decoded{bech32::Decode(text)};
        ASSERT_EQ(decoded.encoding, encoding) << text;
        EXPECT_EQ(bech32::Encode(encoding, decoded.hrp, decoded.data), lower_case);
        EXPECT_EQ(bech32::LocateErrors(text), Complaint{});
    }
}

TEST(Bech32, ExplainsMalformedText)
{
    // Length is judged before characters, as the 91 spaces show. In "a1uel5l" only five characters
    // follow the separator, too few for a six-character checksum. "a12ubl5o" has two foreign
    // characters, 'b' and 'o', but the first alone is reported.
    const std::pair<std::string, Complaint> cases[]{
        {std::string(91, ' '), {"Bech32 string too long", {90}}},
        {"a12UeL5l", {"Invalid character or mixed case", {3, 5}}},
        {"A12u L5\xff", {"Invalid character or mixed case", {3, 4, 7}}},
        {"a2uel5l", {"Missing separator", {}}},
        {"12uel5l", {"Invalid separator position", {0}}},
        {"a1uel5l", {"Invalid separator position", {1}}},
        {"a12ubl5o", {"Invalid Base 32 character", {4}}},
        {"a1qqqqqq", {"Invalid checksum", {}}},
    };
    for (const auto& [text, complaint] : cases) {
        EXPECT_EQ(bech32::Decode(text).encoding, Encoding::INVALID) << text;
        EXPECT_EQ(bech32::LocateErrors(text), complaint) << text;
    }
}

TEST(Bech32, LocatesAnyOneOrTwoTypos)
{
    // The result differs from the input and stays within the Bech32 alphabet, so the checksum is
    // what catches it.
    const auto mistype{[](char& c) { c = c == 'z' ? 'r' : 'z'; }};
    const std::string address{"qzn1qqqqsyqcyq5rqwzqfpg9scrgwpugpzysnwtqlh7"};
    // Index 4 is the first character after the "qzn1" prefix and separator.
    for (int first = 4; first < std::ssize(address); ++first) {
        std::string once{address};
        mistype(once[first]);
        ASSERT_EQ(bech32::LocateErrors(once), (Complaint{"Invalid Bech32 checksum", {first}}));
        for (int second = first + 1; second < std::ssize(address); ++second) {
            std::string twice{once};
            mistype(twice[second]);
            ASSERT_EQ(bech32::LocateErrors(twice), (Complaint{"Invalid Bech32 checksum", {first, second}}));
        }
    }

    std::string taproot{"qzn1pqqqsyqcyq5rqwzqfpg9scrgwpugpzysnzs23v9ccrydpk8qarc0s0ld6l0"};
    mistype(taproot[10]);
    mistype(taproot[50]);
    EXPECT_EQ(bech32::LocateErrors(taproot), (Complaint{"Invalid Bech32m checksum", {10, 50}}));
}

} // namespace
