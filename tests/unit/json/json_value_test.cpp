/*
 * Holds the JSON reader, writer and value type to exact texts: input goes through Parsed(), and
 * the outcome is compared as Write() gives it back or as a converted number. Number texts and
 * repeated keys must survive that path unchanged, while string escapes come back in one normal
 * form. Failures are checked for what they leave behind as well: null after a failed read, the old
 * value after a failed setter.
 */
#include "json/json_value.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace std::string_literals;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// A refusal is recorded as a failure without stopping the test, so the caller goes on with
// whatever the failed read left.
JsonValue Parsed(std::string_view text)
{
    JsonValue value;
    EXPECT_TRUE(value.Read(text)) << text;
    return value;
}

std::string Nested(size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonReader, Nests512DeepAndNoDeeper)
{
    EXPECT_EQ(Parsed(Nested(512)).Write(), Nested(512));
    EXPECT_FALSE(JsonValue{}.Read(Nested(513)));
    // A reader that recursed for each bracket before checking its limit could run out of stack
    // here.
    EXPECT_FALSE(JsonValue{}.Read(Nested(1'000'000)));
}

TEST(JsonReader, KeepsNumberTextsAndRepeatedKeys)
{
    // A reader that stored numbers as doubles would turn 0.10 into 0.1 and cut the long number to
    // about 17 digits.
    for (const std::string text : {"-0", "0.10", "1E+07", "-1.5e-3", "123456789012345678901234567890.5", "null", "true",
                                   R"({"a":1,"a":[{},[],false],"":"x"})"}) {
        EXPECT_EQ(Parsed(" \t" + text + "\r\n").Write(), text);
    }
}

TEST(JsonReader, RefusesMalformedTextAndLeavesNull)
{
    // The s suffix keeps a zero byte in the text; without it the literal "[]\0" would end early
    // and become a valid empty array.
    const std::vector<std::vector<std::string>> groups{
        {"", " ", "1 2", "[] x", "[]\0"s, "\v1", "nul", "True", "nullx", "]", ":", ","},
        {"[1,2", "[1,]", "[,1]", "[1,,2]", "[1 2]", "[1:2]", "[}", "[[]1]"},
        {"{", "{,}", "{1:2}", R"({"a"})", R"({"a" 1})", R"({"a":})", R"({"a":1,})", R"({"a":1 "b":2})", "{]"},
        {"01", "-01", "-", "-a", "+1", ".5", "1.", "1e", "1e+-1", "1.5.3", "0x1"},
        {"\"", "\"a", "\"\\", "\"\t\"", "\"\0\""s, R"("\x")", R"("\u12")", R"("\u+123")", R"("\u12g4")"},
        {R"("\ud83d")", R"("\ude00")", R"("\ud83d\u0041")", R"("\ud83da\ude00")", R"("\ud83d\ud83d\ude00")"},
        {"\"\xff\"", "\"\x80\"", "\"\xc3\"", "\"\xc3z\xa9\"", "\"\xc3\\u00a9\"", "\"\xf8\x80\x80\x80\x80\""},
    };
    for (const auto& group : groups) {
        for (const std::string& text : group) {
            // Starts as a string, so a null afterwards can only come from the failed read.
            JsonValue value{"before"};
            EXPECT_FALSE(value.Read(text)) << text;
            EXPECT_TRUE(value.IsNull()) << text;
        }
    }
}

TEST(JsonReader, ReencodesStringsInShortestUtf8)
{
    // The halves of a surrogate pair join even when the first is raw bytes and the second an
    // escape. Overlong forms shrink: c1 81 carries 1 * 64 + 1 = 65, which is A.
    const std::pair<std::string, std::string> cases[]{
        {R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"}, {R"(\u0000\u00e9\u20AC)", "\0\xc3\xa9\xe2\x82\xac"s},
        {R"(\ud83d\ude00)", "\xf0\x9f\x98\x80"},    {"\xed\xa0\xbd\\ude00", "\xf0\x9f\x98\x80"},
        {"\xc3\xa9\x7f", "\xc3\xa9\x7f"},           {"\xc1\x81\xc0\x80", "A\0"s},
        {"\xf7\xbf\xbf\xbf", "\xf7\xbf\xbf\xbf"},
    };
    for (const auto& [content, bytes] : cases) {
        EXPECT_EQ(Parsed('"' + content + '"').GetString(), bytes);
    }
}

TEST(JsonReader, DamagedDocumentsAreRefusedOrRoundTrip)
{
    const std::string document{R"({"a":[1,-2.5e+3,true,null,{"b":"\u00e9\ud83d\ude00\n"}],"c":{}})"};
    // The fixed seed gives the same damage on each run, so a failure can be repeated.
    std::mt19937 random{1};
    for (int round{0}; round < 20'000; ++round) {
        std::string damaged{document};
        // Odd rounds write an arbitrary byte, even rounds one copied from the document, which more
        // often leaves valid JSON. Every third round also cuts the text, possibly down to nothing.
        damaged[random() % damaged.size()] =
            round % 2 ? static_cast<char>(random()) : damaged[random() % damaged.size()];
        if (round % 3 == 0) damaged.resize(random() % damaged.size());
        JsonValue value;
        if (!value.Read(damaged)) continue;
        // Indentation must not change the content: the indented form, read again, has to give the
        // same compact text.
        ASSERT_EQ(Parsed(value.Write(2)).Write(), value.Write());
    }
}

TEST(JsonWriter, IndentsOneMemberToALine)
{
    EXPECT_EQ(Parsed(R"({"a":[1,2],"b":[]})").Write(2), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": [\n  ]\n}");
    EXPECT_EQ(Parsed("{}").Write(4), "{\n}");
    // The second argument is the nesting level: elements stand at 2 * 2 = 4 spaces and the closing
    // bracket one level less, at 2.
    EXPECT_EQ(Parsed("[1]").Write(2, 2), "[\n    1\n  ]");
}

TEST(JsonWriter, EscapesControlBytesInKeysAndStrings)
{
    EXPECT_EQ(JsonEscape("\0\x01\b\t\n\v\f\r\x1f\x7f/\xc3\xa9"s),
              R"(\u0000\u0001\b\t\n\u000b\f\r\u001f\u007f/)" + "\xc3\xa9"s);
    EXPECT_EQ(Parsed(R"({"\"":"\\"})").Write(), R"({"\"":"\\"})");
}

TEST(JsonValue, ARepeatedKeyIsFoundFirstButMappedLast)
{
    JsonValue object{Parsed(R"({"a":1})")};
    // Merging appends without looking for the key, so two members named a now exist; SetMember
    // then replaces the first and leaves the second at 2.
    object.MergeMembers(Parsed(R"({"a":2,"b":null})"));
    object.SetMember("a", 3);
    EXPECT_EQ(object.Write(), R"({"a":3,"a":2,"b":null})");
    EXPECT_EQ(FindMemberValue(object, "a").GetInt<int>(), 3);
    // The stale entry must vanish, leaving a and b as the two members counted below.
    std::map<std::string, JsonValue> members{{"stale", 0}};
    object.ToMemberMap(members);
    EXPECT_EQ(members.size(), 2U);
    EXPECT_EQ(members["a"].GetInt<int>(), 2);
    EXPECT_TRUE(object.CheckMemberTypes({{"a", JsonValue::Number}, {"b", JsonValue::Null}}));
    // A missing member fails the check even when null is the type asked for.
    EXPECT_FALSE(object.CheckMemberTypes({{"c", JsonValue::Null}}));
    EXPECT_EQ(&object.Member("c"), &g_null_json);
    EXPECT_EQ(&object.Element(3), &g_null_json);
}

TEST(JsonValue, TakesItsOwnChildrenSafely)
{
    JsonValue value{Parsed(R"([[1,[2]],3])")};
    // The source lives inside the value being replaced, so releasing the old content first would
    // destroy it before it is taken. The next line appends a list to itself, where growth could
    // move the elements still being read.
    value = value.Element(0);
    value.AppendAll(value.GetValues());
    EXPECT_EQ(value.Write(), "[1,[2],1,[2]]");
}

TEST(JsonValue, NumbersConvertOnlyWhenTheyFit)
{
    EXPECT_EQ(JsonValue{0.1}.Text(), "0.1");
    EXPECT_EQ(JsonValue{-0.0}.Text(), "-0");
    EXPECT_EQ(JsonValue{1e21}.Text(), "1e+21");
    EXPECT_EQ(JsonValue{1.5e-7}.Text(), "1.5e-07");
    EXPECT_EQ(JsonValue{std::numeric_limits<uint64_t>::max()}.Text(), "18446744073709551615");
    EXPECT_EQ(Parsed("-2147483648").GetInt<int32_t>(), std::numeric_limits<int32_t>::min());
    // 256 is one above the range of uint8_t. The others have values that would fit, but a sign,
    // fraction or exponent rules them out for an unsigned integer.
    for (const char* text : {"256", "-0", "1.0", "1e1"}) {
        EXPECT_THAT([&] { Parsed(text).GetInt<uint8_t>(); },
                    ThrowsMessage<std::runtime_error>(StrEq("JSON integer out of range")));
    }
    EXPECT_EQ(Parsed("-2.5e1").GetReal(), -25.0);
    EXPECT_THAT([] { Parsed("1e400").GetReal(); },
                ThrowsMessage<std::runtime_error>(StrEq("JSON double out of range")));
}

TEST(JsonValue, AFailedOperationChangesNothing)
{
    JsonValue value{7};
    EXPECT_THROW(value.SetDouble(std::nan("")), std::runtime_error);
    // Blanks around the number are refused here, although Read() accepts them around a document.
    for (const char* text : {"", "01", "1 ", " 1", "1.5.3"}) {
        EXPECT_THROW(value.SetNumberString(text), std::runtime_error) << text;
    }
    EXPECT_THAT([&] { value.SetMember("a", 1); }, ThrowsMessage<JsonValue::type_error>(StrEq(
                                                      "JSON value of type number is not of expected type object")));
    EXPECT_THROW(value.Append(1), JsonValue::type_error);
    EXPECT_THROW(value.GetValues(), std::runtime_error);
    EXPECT_EQ(value.Write(), "7");
}

} // namespace
