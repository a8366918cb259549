/*
 * Tests the hex, base32, base64 and URL codecs in both directions. Decoders must refuse text that
 * their encoder could not have written, whereas URL decoding never fails and leaves broken escapes
 * as they stand.
 */
#include "util/encodings.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

std::vector<unsigned char> Bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

TEST(Encodings, MatchTheVectorsOfRfc4648)
{
    const std::string vectors[][4]{
        {"", "", "", ""},
        {"f", "66", "my======", "Zg=="},
        {"fo", "666f", "mzxq====", "Zm8="},
        {"foo", "666f6f", "mzxw6===", "Zm9v"},
        {"foob", "666f6f62", "mzxw6yq=", "Zm9vYg=="},
        {"fooba", "666f6f6261", "mzxw6ytb", "Zm9vYmE="},
        {"foobar", "666f6f626172", "mzxw6ytboi======", "Zm9vYmFy"},
    };
    for (const auto& [plain, hex, base32, base64] : vectors) {
        EXPECT_EQ(HexStr(plain), hex);
        EXPECT_EQ(ParseHexBytes(hex), Bytes(plain));
        EXPECT_EQ(Base32Encode(plain), base32);
        // Where there is no '=', `find` returns `npos` and `substr` keeps the whole text, as for
        // "fooba".
        EXPECT_EQ(Base32Encode(plain, /*pad=*/false), base32.substr(0, base32.find('=')));
        EXPECT_EQ(Base32Decode(base32), Bytes(plain));
        EXPECT_EQ(Base64Encode(plain), base64);
        EXPECT_EQ(Base64Decode(base64), Bytes(plain));
    }
    EXPECT_EQ(Base32Decode("MY======"), Bytes("f"));
    EXPECT_EQ(Base64Decode("+/8="), Bytes("\xfb\xff"));
}

TEST(Encodings, RefuseWhatNoEncoderWrites)
{
    // "QR==" would decode like "QQ==" but leaves non-zero bits after the last whole byte.
    for (const char* text : {"QR==", "QQ=", "QQ", "QQ==QQ==", "Q===", "====", "QQ =", "-_8=", "QQ\xff="}) {
        EXPECT_FALSE(Base64Decode(text)) << text;
    }
    // One, three or six letters before the padding match no whole number of bytes.
    for (const char* text :
         {"my", "mz======", "my=====a", "m=======", "mzx=====", "mzxw6y==", "========", "m1======"}) {
        EXPECT_FALSE(Base32Decode(text)) << text;
    }
}

TEST(Encodings, HexAllowsWhiteSpaceOnlyBetweenPairs)
{
    EXPECT_EQ(ParseHexBytes(" 0a\tFB\n"), Bytes("\x0a\xfb"));
    for (const char* text : {"0 a", "abc", "0x12", "g0", "0\xb0"}) {
        EXPECT_FALSE(ParseHexBytes(text)) << text;
        EXPECT_FALSE(IsHex(text)) << text;
    }
    EXPECT_TRUE(IsHex("0aF9"));
    // `IsHex` refuses empty text, though `ParseHexBytes` turns it into no bytes.
    EXPECT_FALSE(IsHex(""));
    EXPECT_FALSE(IsHex("0a  "));
}

TEST(Encodings, UrlDecodingKeepsBrokenEscapes)
{
    EXPECT_EQ(UrlEncode("aZ9-._~ /\xe9%"), "aZ9-._~%20%2F%E9%25");
    // Decoding makes one pass, so "%2541" stops at "%41", and '+' stays. The `s` suffix keeps the
    // text beyond its zero byte.
    EXPECT_EQ(UrlDecode("%2f%E9%00+%2541"), "/\xe9\0+%41"s);
    EXPECT_EQ(UrlDecode("%%41%-1%g0%4"), "%A%-1%g0%4");
}

} // namespace
