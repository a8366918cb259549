#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using namespace std::chrono_literals;

/// The wall clock of the node, which tests can mock. Any thread may read or mock it.
struct NodeClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<NodeClock>;
    static constexpr bool is_steady{false};

    /// The time since the Unix epoch; always positive.
    static time_point now() noexcept;
};
using NodeSeconds = std::chrono::time_point<NodeClock, std::chrono::seconds>;

/// The clocks that are never mocked: for measuring and waiting, and for the timestamps of the log.
using SteadyClock = std::chrono::steady_clock;
using SystemClock = std::chrono::system_clock;

/// A monotonic clock with a mock of its own, which `SetMockTime` does not move.
struct MockableSteadyClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<MockableSteadyClock>;
    static constexpr bool is_steady{true};

    static time_point now() noexcept;

    /// Freezes the clock at a time that must not be negative; zero ends the mock.
    static void SetMockTime(std::chrono::milliseconds mock_time_in);
    static void ClearMockTime();
};

/// Freezes `NodeClock` at a time since the epoch that must not be negative; zero ends the mock.
void SetMockTime(std::chrono::seconds mock_time_in);
void SetMockTime(int64_t mock_time_in);

/// The mocked time, or zero if `NodeClock` follows the system.
std::chrono::seconds GetMockedTime();

/// `NodeClock::now` in whole seconds, as a time point and as a plain count.
NodeSeconds NowSeconds();
int64_t GetTimeSeconds();

/// The number of `Unit`s in a duration, truncated unless `Unit` is one of the floating-point units below.
template <typename Unit, typename Rep, typename Period>
constexpr auto Ticks(std::chrono::duration<Rep, Period> duration)
{
    return std::chrono::duration_cast<Unit>(duration).count();
}

template <typename Unit, typename Clock, typename Duration>
constexpr auto TicksSinceEpoch(std::chrono::time_point<Clock, Duration> time)
{
    return Ticks<Unit>(time.time_since_epoch());
}

using SecondsDouble = std::chrono::duration<double>;
using MillisecondsDouble = std::chrono::duration<double, std::milli>;

/// Blocks the calling thread for the whole duration, whatever signals or interrupts arrive.
void SleepUninterruptible(std::chrono::microseconds duration);

/// A time-out in the two parts that socket calls take. Both have the sign of the whole.
struct Timeval {
    int32_t seconds;
    int32_t microseconds;
};
Timeval MillisecondsToTimeval(int64_t milliseconds);
Timeval MillisecondsToTimeval(std::chrono::milliseconds duration);

/// Seconds since the epoch as UTC text: `2009-02-13T23:31:30Z`, and `2009-02-13`.
std::string FormatIsoDateTime(int64_t time);
std::string FormatIsoDate(int64_t time);

/// The date of an HTTP header, `Thu, 01 Jan 1970 00:00:00 GMT`; empty outside the years 0 to 9999.
std::string FormatHttpDate(int64_t time);

/// The inverse of `FormatIsoDateTime`. The date must exist; hours, minutes and seconds may each run up to 99.
std::optional<int64_t> ParseIsoDateTime(std::string_view text);
