#pragma once

#include "logging/categories.h"
#include "logging/origin.h"
#include "util/format.h"

#include <array>
#include <span>

/// Whether a debug statement of `category` would be written. Takes no lock while the category is off.
bool LogAcceptDebug(QZLog::LogFlags category);
bool LogAcceptTrace(QZLog::LogFlags category);

/// Whether log lines may show the addresses of peers (-logips). Set at start-up, before any other thread runs.
extern bool g_log_ips;
inline constexpr bool DEFAULT_LOGIPS{false};

namespace util::log {

/// `FormatAndLog` behind its template. A format that does not match `args` is logged as an error text.
void FormatAndSubmit(const Origin& origin, QZLog::LogFlags category_flags, QZLog::Level severity, bool rate_limit,
                     const char* format, std::span<const textformat::detail::FormatArg> args);

} // namespace util::log

/// Formats one message and submits it, whatever its category and level. A final newline is optional.
/// The statements below are the usual way in; call this with `LOG_ORIGIN` to be exempt from the rate limit.
template <typename... Args>
void FormatAndLog(const util::log::Origin& origin, QZLog::LogFlags category_flags, QZLog::Level severity,
                  bool rate_limit, util::ConstevalFormatString<sizeof...(Args)> format, const Args&... args)
{
    using textformat::detail::FormatArg;
    const std::array<FormatArg, sizeof...(Args)> erased{FormatArg{args}...};
    util::log::FormatAndSubmit(origin, category_flags, severity, rate_limit, format.fmt, erased);
}

// Always written, but each statement has a budget of bytes in the file: keep them off paths that a peer can drive.
#define LogInfo(...) ::FormatAndLog(LOG_ORIGIN, ::QZLog::ALL, ::QZLog::Level::Info, true, __VA_ARGS__)
#define LogWarning(...) ::FormatAndLog(LOG_ORIGIN, ::QZLog::ALL, ::QZLog::Level::Warning, true, __VA_ARGS__)
#define LogError(...) ::FormatAndLog(LOG_ORIGIN, ::QZLog::ALL, ::QZLog::Level::Error, true, __VA_ARGS__)

#define LOG_IF_ACCEPTED(level, category, ...)                                                                          \
    do {                                                                                                               \
        if (::LogAccept##level(category)) {                                                                            \
            ::FormatAndLog(LOG_ORIGIN, category, ::QZLog::Level::level, false, __VA_ARGS__);                           \
        }                                                                                                              \
    } while (false)

// Written only while their one category is enabled; otherwise not even the arguments are evaluated.
#define LogDebug(category, ...) LOG_IF_ACCEPTED(Debug, category, __VA_ARGS__)
#define LogTrace(category, ...) LOG_IF_ACCEPTED(Trace, category, __VA_ARGS__)
