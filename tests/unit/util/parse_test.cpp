/*
 * Checks the parsers for integers, fixed-point numbers, byte sizes, host and port, and money,
 * along with the money formatter and the saturating arithmetic. Most parsers answer refused text
 * with an empty optional, whereas SplitHostPort returns a flag and fills in its arguments even on
 * failure.
 */
#include "util/money_text.h"
#include "util/overflow.h"
#include "util/parse.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace std::string_literals;

namespace {

std::optional<int64_t> FixedPoint(std::string_view text, int decimals = 8)
{
    int64_t value{0};
    if (!ParseFixedPoint(text, decimals, &value)) return std::nullopt;
    return value;
}

TEST(Parse, OneIntegerParserIsStrictAndTheOtherLenient)
{
    // A row holds the text, the strict result, empty where refused, and the lenient one. The
    // lenient parser skips spaces, takes one plus sign, stops at the first foreign character and
    // clamps, so "-129x" gives -128 and "+-1" gives 0.
    const std::tuple<const char*, std::optional<int8_t>, int8_t> cases[]{
        {"-128", -128, -128}, {"007", 7, 7},   {"128", {}, 127}, {"-129x", {}, -128}, {"+1", {}, 1},
        {" 12 ", {}, 12},     {"12a", {}, 12}, {"+-1", {}, 0},   {"+", {}, 0},        {"", {}, 0},
    };
    for (const auto& [text, strict, lenient] : cases) {
        EXPECT_EQ(ToIntegral<int8_t>(text), strict) << text;
        EXPECT_EQ(SaturatingAtoi<int8_t>(text), lenient) << text;
    }
    EXPECT_EQ(SaturatingAtoi<uint8_t>("-5"), 0);
}

TEST(Parse, FixedPointNeverRounds)
{
    EXPECT_EQ(FixedPoint("0.00000001"), 1);
    EXPECT_EQ(FixedPoint("-1e-8"), -1);
    // Zeros past the eighth decimal change nothing and are accepted, while 0.000000001 below would
    // need rounding and is refused.
    EXPECT_EQ(FixedPoint("1.10000000000000000000000"), 110'000'000);
    // 10.05 times ten is 100.5, which scaled by 10^8 gives 10,050,000,000.
    EXPECT_EQ(FixedPoint("10.05E+1"), 10'050'000'000);
    EXPECT_EQ(FixedPoint("-0"), 0);
    // The largest accepted result is 10^18 - 1. The text 10000000000 would scale to 10^18 and is
    // refused, although int64_t could hold it.
    EXPECT_EQ(FixedPoint("9999999999.99999999"), 999'999'999'999'999'999);
    for (const char* text :
         {"", "-", "0.000000001", "01", ".5", "5.", "+5", "1e", "1e+", "1e+-1", " 5", "5 ", "10000000000",
          "10000000000.00000001", "1e99999999999999999999", "1e-999999999999999999"}) {
        EXPECT_EQ(FixedPoint(text), std::nullopt) << text;
    }
}

TEST(Parse, ByteSizesTakeDecimalAndBinaryUnits)
{
    // The second argument is the multiplier for a number without a unit: 5 * 2^20. A lower-case k
    // means 1000, whereas T means 2^40.
    EXPECT_EQ(ParseByteSize("5", 1 << 20), 5'242'880U);
    EXPECT_EQ(ParseByteSize("5k", 1), 5000U);
    EXPECT_EQ(ParseByteSize("2T", 1), 2'199'023'255'552U);
    // The last text is the largest uint64_t, which overflows once the default multiplier of 2 is
    // applied.
    for (const char* text : {"", "K", "5 K", "-1", "5KK", "18446744073709551615"}) {
        EXPECT_EQ(ParseByteSize(text, 2), std::nullopt) << text;
    }
}

TEST(Parse, OnlyAnUnambiguousColonSeparatesAPort)
{
    constexpr uint16_t PRESET{1};
    const std::tuple<const char*, bool, const char*, uint16_t> cases[]{
        {"[::1]:9733", true, "::1", 9733},
        {"::1", true, "::1", PRESET},
        {"[::1]", true, "::1", PRESET},
        {"a:0", false, "a", 0},
        {"a:", false, "a:", PRESET},
        {"a:65536", false, "a:65536", PRESET},
        {":5", true, "", 5},
        {"", true, "", PRESET},
        {"[", true, "[", PRESET},
    };
    for (const auto& [text, valid, expected_host, expected_port] : cases) {
        // The preset tells an untouched port from one that was read: "a:0" stores 0 though it is
        // not valid, but "a:65536" leaves the port alone and returns the whole text as host.
        uint16_t port{PRESET};
        std::string host{"stale"};
        EXPECT_EQ(SplitHostPort(text, port, host), valid) << text;
        EXPECT_EQ(host, expected_host);
        EXPECT_EQ(port, expected_port) << text;
    }
}

TEST(MoneyText, ShowsTwoToEightDecimals)
{
    EXPECT_EQ(FormatAmount(0), "0.00");
    EXPECT_EQ(FormatAmount(100 * COIN), "100.00");
    EXPECT_EQ(FormatAmount(-150'100'000), "-1.501");
    EXPECT_EQ(FormatAmount(-1), "-0.00000001");
    // The smallest amount has no positive counterpart, so the digits cannot come from plain
    // negation.
    EXPECT_EQ(FormatAmount(std::numeric_limits<CAmount>::min()), "-92233720368.54775808");
}

TEST(MoneyText, ReadsOnlyPlainAmountsInRange)
{
    EXPECT_EQ(ParseAmount(" 1.5 "), 150'000'000);
    EXPECT_EQ(ParseAmount(".00000001"), 1);
    EXPECT_EQ(ParseAmount("."), 0);
    // This is the upper bound; the first text in the list below exceeds it by one unit and is
    // refused.
    EXPECT_EQ(ParseAmount("15100000."), 1'510'000'000'000'000);
    for (const char* text : {"15100000.00000001", "00000000001", "1.000000001", "-1", "+1", "1 0", "1e8", "1..", " "}) {
        EXPECT_EQ(ParseAmount(text), std::nullopt) << text;
    }
    // The suffix keeps the NUL in the string, which a parser working on a C string would miss,
    // reading just "1".
    EXPECT_EQ(ParseAmount("1\0"s), std::nullopt);
}

TEST(Overflow, SaturatesAsWideArithmeticWouldClamp)
{
    // The counters are int because an int8_t could not pass 127 to end the loop.
    for (int a{-128}; a <= 127; ++a) {
        for (int b{-128}; b <= 127; ++b) {
            ASSERT_EQ(SaturatingAdd<int8_t>(a, b), std::clamp(a + b, -128, 127));
        }
        for (unsigned shift{0}; shift < 10; ++shift) {
            // Multiplying in int gives the exact product, also for shifts of 8 and 9, which exceed
            // the type's width.
            ASSERT_EQ(SaturatingLeftShift<int8_t>(a, shift), std::clamp(a * (1 << shift), -128, 127));
        }
    }
}

} // namespace
