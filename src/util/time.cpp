#include "util/time.h"

#include "util/check.h"
#include "util/format.h"
#include "util/parse.h"

#include <array>
#include <atomic>
#include <thread>

namespace {

namespace chrono = std::chrono;

std::atomic<chrono::seconds> g_mock_time{0s};
std::atomic<chrono::milliseconds> g_mock_steady_time{0ms};

constexpr int64_t SECONDS_PER_DAY{86'400};

/// The times whose year has four digits.
constexpr int64_t START_OF_YEAR_0{-62'167'219'200};
constexpr int64_t START_OF_YEAR_10000{253'402'300'800};

constexpr std::array WEEKDAY_NAMES{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array MONTH_NAMES{"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

/// An instant in UTC and the proleptic Gregorian calendar.
struct CalendarTime {
    int year;
    unsigned month;
    unsigned day;
    unsigned weekday; ///< 0 is Sunday.
    int64_t hour;
    int64_t minute;
    int64_t second;
};

CalendarTime ToCalendar(int64_t time)
{
    // Rounding down by hand cannot overflow, whatever time a peer or a file claims.
    const bool borrow{time % SECONDS_PER_DAY < 0};
    const chrono::sys_days day{chrono::days{time / SECONDS_PER_DAY - borrow}};
    const chrono::hh_mm_ss clock{chrono::seconds{time % SECONDS_PER_DAY + borrow * SECONDS_PER_DAY}};
    const chrono::year_month_day date{day};
    return {
        .year = int{date.year()},
        .month = unsigned{date.month()},
        .day = unsigned{date.day()},
        .weekday = chrono::weekday{day}.c_encoding(),
        .hour = clock.hours().count(),
        .minute = clock.minutes().count(),
        .second = clock.seconds().count(),
    };
}

} // namespace

NodeClock::time_point NodeClock::now() noexcept
{
    const chrono::seconds mocked{GetMockedTime()};
    const duration ret{mocked != 0s ? mocked : SystemClock::now().time_since_epoch()};
    Assert(ret > 0s);
    return time_point{ret};
}

MockableSteadyClock::time_point MockableSteadyClock::now() noexcept
{
    const chrono::milliseconds mocked{g_mock_steady_time.load(std::memory_order_relaxed)};
    return time_point{mocked != 0s ? mocked : SteadyClock::now().time_since_epoch()};
}

void MockableSteadyClock::SetMockTime(chrono::milliseconds mock_time_in)
{
    Assert(mock_time_in >= 0s);
    g_mock_steady_time.store(mock_time_in, std::memory_order_relaxed);
}

void MockableSteadyClock::ClearMockTime()
{
    SetMockTime(0ms);
}

void SetMockTime(chrono::seconds mock_time_in)
{
    Assert(mock_time_in >= 0s);
    g_mock_time.store(mock_time_in, std::memory_order_relaxed);
}

void SetMockTime(int64_t mock_time_in)
{
    SetMockTime(chrono::seconds{mock_time_in});
}

chrono::seconds GetMockedTime()
{
    return g_mock_time.load(std::memory_order_relaxed);
}

NodeSeconds NowSeconds()
{
    return chrono::time_point_cast<chrono::seconds>(NodeClock::now());
}

int64_t GetTimeSeconds()
{
    return NowSeconds().time_since_epoch().count();
}

void SleepUninterruptible(chrono::microseconds duration)
{
    std::this_thread::sleep_for(duration);
}

Timeval MillisecondsToTimeval(int64_t milliseconds)
{
    return {static_cast<int32_t>(milliseconds / 1000), static_cast<int32_t>(milliseconds % 1000 * 1000)};
}

Timeval MillisecondsToTimeval(chrono::milliseconds duration)
{
    return MillisecondsToTimeval(duration.count());
}

std::string FormatIsoDateTime(int64_t time)
{
    const CalendarTime at{ToCalendar(time)};
    return strprintf("%04i-%02u-%02uT%02i:%02i:%02iZ", at.year, at.month, at.day, at.hour, at.minute, at.second);
}

std::string FormatIsoDate(int64_t time)
{
    const CalendarTime at{ToCalendar(time)};
    return strprintf("%04i-%02u-%02u", at.year, at.month, at.day);
}

std::string FormatHttpDate(int64_t time)
{
    if (time < START_OF_YEAR_0 || time >= START_OF_YEAR_10000) return {};
    const CalendarTime at{ToCalendar(time)};
    return strprintf("%03s, %02u %03s %04i %02i:%02i:%02i GMT", WEEKDAY_NAMES[at.weekday], at.day,
                     MONTH_NAMES[at.month - 1], at.year, at.hour, at.minute, at.second);
}

std::optional<int64_t> ParseIsoDateTime(std::string_view text)
{
    constexpr std::string_view LAYOUT{"0000-00-00T00:00:00Z"};
    if (text.size() != LAYOUT.size()) return std::nullopt;
    for (size_t i{0}; i < LAYOUT.size(); ++i) {
        if (IsDigit(LAYOUT[i]) ? !IsDigit(text[i]) : text[i] != LAYOUT[i]) return std::nullopt;
    }
    const auto field = [&](size_t start, size_t length) { return *ToIntegral<uint16_t>(text.substr(start, length)); };

    const chrono::year_month_day date{chrono::year{field(0, 4)}, chrono::month{field(5, 2)}, chrono::day{field(8, 2)}};
    if (!date.ok()) return std::nullopt;
    const auto clock{chrono::hours{field(11, 2)} + chrono::minutes{field(14, 2)} + chrono::seconds{field(17, 2)}};
    return TicksSinceEpoch<chrono::seconds>(chrono::sys_days{date} + clock);
}
