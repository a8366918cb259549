/*
 * Carries a log statement from its format string and arguments to the process-wide logger. The
 * message is formatted first, then stamped with time and thread in an Entry, and handed over only
 * if the logger has somewhere to put it. The accept functions let callers test a category before
 * paying for any of that.
 */
#include "logging/log.h"

#include "logging/entry.h"
#include "logging/logger.h"
#include "logging/record_lines.h"
#include "util/thread.h"
#include "util/time.h"

#include <algorithm>
#include <utility>

bool g_log_ips{DEFAULT_LOGIPS};

bool LogAcceptDebug(QZLog::LogFlags category)
{
    return GlobalLogger().AcceptsCategoryLevel(category, QZLog::Level::Debug);
}

bool LogAcceptTrace(QZLog::LogFlags category)
{
    return GlobalLogger().AcceptsCategoryLevel(category, QZLog::Level::Trace);
}

// Splits at line feeds and skips empty lines: "a\n\nb" gives "a" and "b". The views point into the
// caller's text, which must outlive them.
std::vector<std::string_view> LogLinesOf(std::string_view record)
{
    std::vector<std::string_view> lines;
    while (!record.empty()) {
        const size_t end{std::min(record.find('\n'), record.size())};
        if (end > 0) lines.push_back(record.substr(0, end));
        // The last line may have no line feed, and then end + 1 would exceed what is left.
        record.remove_prefix(std::min(end + 1, record.size()));
    }
    return lines;
}

void SubmitLogEntry(util::log::Entry entry)
{
    QZLog::Logger& logger{GlobalLogger()};
    if (logger.HasOutput()) logger.LogPrint(std::move(entry));
}

namespace util::log {
namespace {

std::string FormatMessage(const char* format, std::span<const textformat::detail::FormatArg> args)
{
    try {
        return textformat::detail::FormatToString(format, args.data(), static_cast<int>(args.size()));
    } catch (const textformat::format_error& error) {
        // A bad format becomes the message itself, so a faulty statement does not throw this error
        // into the code that logs.
        return std::string{"Error \""} + error.what() + "\" while formatting log message: " + format;
    }
}

} // namespace

Entry MakeEntry(const Origin& origin, QZLog::LogFlags category_flags, QZLog::Level severity, bool rate_limit,
                std::string text)
{
    // Time and thread are taken here, in the calling thread, so an entry that is buffered and
    // written later still shows when and where it arose.
    return {
        .category_flags = category_flags,
        .severity = severity,
        .rate_limit = rate_limit,
        .wall_time = std::chrono::system_clock::now(),
        .mock_time = GetMockedTime(),
        .thread_label = GetInternalThreadName(),
        .origin = origin,
        .text = std::move(text),
    };
}

void FormatAndSubmit(const Origin& origin, QZLog::LogFlags category_flags, QZLog::Level severity, bool rate_limit,
                     const char* format, std::span<const textformat::detail::FormatArg> args)
{
    SubmitLogEntry(MakeEntry(origin, category_flags, severity, rate_limit, FormatMessage(format, args)));
}

} // namespace util::log
