#pragma once

#include "logging/categories.h"
#include "logging/origin.h"

#include <chrono>
#include <string>

namespace util::log {

/// One statement on its way to the logger.
struct Entry {
    QZLog::LogFlags category_flags{QZLog::ALL};
    QZLog::Level severity{QZLog::Level::Info};
    bool rate_limit{false};
    std::chrono::system_clock::time_point wall_time{};
    /// Zero when the clock is not mocked.
    std::chrono::seconds mock_time{0};
    std::string thread_label{};
    Origin origin{};
    /// The formatted message, not yet escaped.
    std::string text{};
};

/// An entry stamped with the present time and the calling thread's name.
Entry MakeEntry(const Origin& origin, QZLog::LogFlags category_flags, QZLog::Level severity, bool rate_limit,
                std::string text);

} // namespace util::log

/// Hands an entry to the process-wide logger, which drops it if no output can take it.
void SubmitLogEntry(util::log::Entry entry);
