#include "logging/logger.h"
#include "util/format.h"
#include "util/text.h"
#include "util/time.h"

using namespace std::chrono_literals;

std::string EscapeLogMessage(std::string_view message)
{
    constexpr unsigned char FIRST_PRINTABLE{0x20};
    constexpr unsigned char DELETE{0x7f};

    // Only the line feeds that end the message end a line: any other, like any control character, could come from
    // outside (a wallet name, a peer's text) and make what follows look like a line of its own. The program logs its
    // own records of several lines a line at a time. The line feeds that end it end its one line together, so that
    // no line of the log goes without its prefix.
    const size_t text_end{message.find_last_not_of('\n') + 1};
    const bool ends_line{text_end < message.size()};
    message.remove_suffix(message.size() - text_end);
    std::string escaped;
    escaped.reserve(message.size() + 1);
    const auto escape{[&](unsigned char byte) { escaped += strprintf("\\x%02x", unsigned{byte}); }};
    for (size_t index{0}; index < message.size();) {
        const auto byte{static_cast<unsigned char>(message[index])};
        if (const size_t length{LayoutControlLength(message.substr(index))}; length > 0) {
            for (size_t part{0}; part < length; ++part) {
                escape(static_cast<unsigned char>(message[index + part]));
            }
            index += length;
            continue;
        }
        if (byte >= FIRST_PRINTABLE && byte != DELETE) {
            escaped += message[index];
        } else {
            escape(byte);
        }
        ++index;
    }
    if (ends_line) escaped += '\n';
    return escaped;
}

namespace QZLog {
namespace {

std::string FormatSourceLocation(const util::log::Origin& origin)
{
    constexpr std::string_view CURRENT_DIRECTORY{"./"};
    std::string_view file{origin.file};
    if (file.starts_with(CURRENT_DIRECTORY)) file.remove_prefix(CURRENT_DIRECTORY.size());
    return strprintf("[%s:%d] [%s] ", file, origin.line, origin.function);
}

} // namespace

std::string Logger::FormatLogLine(const util::log::Entry& entry) const
{
    std::string line{FormatTimestamp(entry.wall_time, entry.mock_time)};
    if (m_show_thread_names) line += strprintf("[%s] ", entry.thread_label.empty() ? "unknown" : entry.thread_label);
    if (m_show_source_locations) line += FormatSourceLocation(entry.origin);
    line += BuildCategoryLevelPrefix(entry.category_flags, entry.severity);
    line += EscapeLogMessage(entry.text);
    if (!line.ends_with('\n')) line += '\n';
    return line;
}

std::string Logger::FormatTimestamp(std::chrono::system_clock::time_point wall_time,
                                    std::chrono::seconds mock_time) const
{
    if (!m_show_timestamps) return {};

    const auto seconds{std::chrono::time_point_cast<std::chrono::seconds>(wall_time)};
    std::string text{FormatIsoDateTime(seconds.time_since_epoch().count())};
    if (m_show_micros) {
        text.pop_back(); // The fraction goes before the final "Z".
        text += strprintf(".%06dZ", (wall_time - seconds) / 1us);
    }
    if (mock_time > 0s) text += " (mocktime: " + FormatIsoDateTime(mock_time.count()) + ")";
    return text += ' ';
}

std::string Logger::BuildCategoryLevelPrefix(LogFlags category_flags, Level severity) const
{
    const LogFlags category{category_flags == NONE ? ALL : category_flags};
    if (!m_always_show_level && category == ALL) {
        return severity == Level::Info ? "" : "[" + LogLevelName(severity) + "] ";
    }

    std::string prefix{"["};
    prefix += LogCategoryName(category);
    if (m_always_show_level || severity != Level::Debug) prefix += ":" + LogLevelName(severity);
    return prefix += "] ";
}

} // namespace QZLog
