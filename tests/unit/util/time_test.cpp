/*
 * Checks the conversions between seconds since 1970 and their texts, then the mocks that replace
 * the two clocks. The limits of the years that HTTP dates cover are tested on both sides.
 */
#include "util/time.h"

#include <gtest/gtest.h>

namespace {

TEST(Time, IsoTextsRoundTrip)
{
    const std::pair<int64_t, const char*> cases[]{
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {1'234'567'890, "2009-02-13T23:31:30Z"},
        {1'709'208'000, "2024-02-29T12:00:00Z"},
        {-62'167'219'200, "0000-01-01T00:00:00Z"},
    };
    for (const auto& [time, text] : cases) {
        EXPECT_EQ(FormatIsoDateTime(time), text);
        EXPECT_EQ(FormatIsoDate(time), std::string(text, 10));
        EXPECT_EQ(ParseIsoDateTime(text), time);
    }
}

TEST(Time, ParsingChecksTheDateButNotTheClock)
{
    // Hour 24 is carried over: 1'704'067'200 for the start of the day plus 86'400 gives the start
    // of January 2.
    EXPECT_EQ(ParseIsoDateTime("2024-01-01T24:00:00Z"), 1'704'153'600);
    for (const char* text : {"2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-01-00T00:00:00Z",
                             "2024-01-01T00:00:00", "2024-01-01 00:00:00Z", "2024-01-01T+1:00:00Z"}) {
        EXPECT_EQ(ParseIsoDateTime(text), std::nullopt) << text;
    }
}

TEST(Time, HttpDatesCoverFourDigitYears)
{
    EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(FormatHttpDate(253'402'300'799), "Fri, 31 Dec 9999 23:59:59 GMT");
    EXPECT_EQ(FormatHttpDate(-62'167'219'200), "Sat, 01 Jan 0000 00:00:00 GMT");
    // One second outside the years 0000 to 9999 yields an empty text.
    EXPECT_EQ(FormatHttpDate(253'402'300'800), "");
    EXPECT_EQ(FormatHttpDate(-62'167'219'201), "");
}

TEST(Time, EachClockHasItsOwnMock)
{
    SetMockTime(1s);
    MockableSteadyClock::SetMockTime(5ms);
    EXPECT_EQ(GetTimeSeconds(), 1);
    // Zero hands the wall clock back to real time and must leave the steady clock at its mocked 5
    // ms.
    SetMockTime(0);
    EXPECT_GT(GetTimeSeconds(), 1'700'000'000);
    EXPECT_EQ(MockableSteadyClock::now().time_since_epoch(), 5ms);
    MockableSteadyClock::ClearMockTime();
    EXPECT_GT(MockableSteadyClock::now().time_since_epoch(), 5ms);
}

} // namespace
