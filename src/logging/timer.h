#pragma once

#include "logging/categories.h"

#include <chrono>
#include <optional>
#include <string>

namespace QZLog {

/// Logs the start of an operation and, at the end of its scope, how long it took.
/// `TimeType` is the unit shown: `std::chrono::milliseconds` or `std::chrono::seconds`.
template <typename TimeType>
class Timer
{
public:
    /// The category `ALL` gives info lines; any other gives debug lines of that category.
    Timer(std::string line_prefix, std::string operation, LogFlags category = ALL, bool repeat_operation_at_end = true);
    ~Timer();

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    /// Writes one line with the prefix, `message` and the time so far.
    void Log(const std::string& message) const;

private:
    /// Empty until the start line is written, which therefore shows no duration and is not measured.
    std::optional<std::chrono::steady_clock::time_point> m_start_time;
    const std::string m_line_prefix;
    const std::string m_operation;
    const LogFlags m_category;
    const bool m_repeat_operation_at_end;
};

extern template class Timer<std::chrono::milliseconds>;
extern template class Timer<std::chrono::seconds>;

} // namespace QZLog
