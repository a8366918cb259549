#pragma once

#include "logging/categories.h"
#include "logging/entry.h"
#include "util/fs.h"
#include "util/sync.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace QZLog {

class LogRateLimiter;

inline constexpr bool DEFAULT_LOGTIMESTAMPS{true};
inline constexpr bool DEFAULT_LOGTIMEMICROS{false};
inline constexpr bool DEFAULT_LOGTHREADNAMES{false};
inline constexpr bool DEFAULT_LOGSOURCELOCATIONS{false};
inline constexpr bool DEFAULT_LOGLEVELALWAYS{false};
inline constexpr Level DEFAULT_LOG_LEVEL{Level::Debug};
inline constexpr const char* DEFAULT_DEBUGLOGFILE{"debug.log"};

struct CategoryState {
    std::string name;
    bool enabled;
};

/// Turns log entries into lines on standard output and in the debug log file. Until `StartLogging` it keeps the
/// newest entries in a bounded buffer instead. Any thread may use it; lines never interleave.
class Logger
{
public:
    // Set before `StartLogging`, and not afterwards.
    bool m_to_console{false};
    bool m_to_file{false};
    bool m_show_timestamps{DEFAULT_LOGTIMESTAMPS};
    bool m_show_micros{DEFAULT_LOGTIMEMICROS};
    bool m_show_thread_names{DEFAULT_LOGTHREADNAMES};
    bool m_show_source_locations{DEFAULT_LOGSOURCELOCATIONS};
    bool m_always_show_level{DEFAULT_LOGLEVELALWAYS};
    fs::path m_file_path;

    /// Cuts a log file of more than 11 MB down to its last 10 MB. Call it before `StartLogging`.
    void ShrinkDebugFile() LOCKS_EXCLUDED(m_mutex);

    /// Opens the file, writes what was buffered and ends buffering for good. False, and still buffering, when the
    /// file cannot be opened.
    [[nodiscard]] bool StartLogging() LOCKS_EXCLUDED(m_mutex);

    /// Whether an entry would be buffered or written anywhere.
    bool HasOutput() const LOCKS_EXCLUDED(m_mutex);

    /// Buffers or writes `entry`, without testing its category or level. Write errors are ignored.
    void LogPrint(util::log::Entry entry) LOCKS_EXCLUDED(m_mutex);

    void InstallRateLimiter(std::shared_ptr<LogRateLimiter> limiter) LOCKS_EXCLUDED(m_mutex);

    /// The line for `entry` under the present switches, ending in a newline.
    std::string FormatLogLine(const util::log::Entry& entry) const;

    /// The categories that a user means by `name`: all for "", "1" and "all", and none, with a warning, for a
    /// retired name. Empty when the name is unknown.
    static std::optional<LogFlags> GetLogCategory(std::string_view name);

    void TurnOnCategory(LogFlags categories) { m_enabled_categories |= categories; }
    void TurnOffCategory(LogFlags categories) { m_enabled_categories &= ~categories; }

    /// False when the name is unknown.
    bool TurnOnCategory(std::string_view name);
    bool TurnOffCategory(std::string_view name);

    uint64_t EnabledCategorySet() const { return m_enabled_categories.load(std::memory_order_relaxed); }
    bool NoCategoryEnabled() const { return EnabledCategorySet() == NONE; }
    bool IsCategoryEnabled(LogFlags category) const { return (EnabledCategorySet() & category) != 0; }

    /// Sets the threshold of categories that have none of their own. False unless the name is in `ListLevelNames`.
    bool SetGlobalLevelByName(std::string_view level_name);

    /// False when either name is refused.
    bool SetCategoryLevelByName(std::string_view category_name, std::string_view level_name) LOCKS_EXCLUDED(m_mutex);

    /// Whether a statement would be written: always from info up, and below that when its category is enabled and
    /// the category's threshold admits it.
    bool AcceptsCategoryLevel(LogFlags category, Level level) const LOCKS_EXCLUDED(m_mutex)
    {
        return level >= Level::Info || (IsCategoryEnabled(category) && level >= Threshold(category));
    }

    /// Every category, ordered by name.
    std::vector<CategoryState> ListCategories() const;

    /// The names of the categories, separated by commas.
    std::string CategoryListText() const;

    /// The names of the levels that can be a threshold, separated by commas.
    static std::string ListLevelNames();

private:
    struct FileCloser {
        void operator()(FILE* file) const { std::fclose(file); }
    };
    using File = std::unique_ptr<FILE, FileCloser>;

    void LogPrint_(util::log::Entry entry) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    void BufferEarlyEntry(util::log::Entry entry) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    void ReplayEarlyEntries() EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    bool OpenLogFile() EXCLUSIVE_LOCKS_REQUIRED(m_mutex);

    /// The notice that `origin` has just used up its budget.
    std::string ExcessiveLoggingText(const util::log::Origin& origin) const EXCLUSIVE_LOCKS_REQUIRED(m_mutex);

    std::string FormatTimestamp(std::chrono::system_clock::time_point wall_time, std::chrono::seconds mock_time) const;
    std::string BuildCategoryLevelPrefix(LogFlags category_flags, Level severity) const;

    Level Threshold(LogFlags category) const LOCKS_EXCLUDED(m_mutex);

    /// Not recursive: code that holds it logs through `LogPrint_` only. Taken before the rate limiter's mutex.
    mutable Mutex m_mutex;
    File m_fileout GUARDED_BY(m_mutex);
    std::list<util::log::Entry> m_early_entries GUARDED_BY(m_mutex);
    bool m_buffering GUARDED_BY(m_mutex){true};
    std::size_t m_early_bytes GUARDED_BY(m_mutex){0};
    std::size_t m_early_lines_dropped GUARDED_BY(m_mutex){0};
    std::shared_ptr<LogRateLimiter> m_rate_limiter GUARDED_BY(m_mutex);
    std::unordered_map<LogFlags, Level> m_level_by_category GUARDED_BY(m_mutex);
    std::atomic<Level> m_global_level{DEFAULT_LOG_LEVEL};
    std::atomic<uint64_t> m_enabled_categories{NONE};
};

} // namespace QZLog

/// The logger of the process. It is never destroyed, so even the destructors of static objects may log.
QZLog::Logger& GlobalLogger();

/// `message` with every control character but the newlines that end it written as `\xNN`, and so are the characters
/// that a viewer could take for a line break or a change of direction, byte by byte: one message stays one line, which
/// the newlines that end it end as one.
std::string EscapeLogMessage(std::string_view message);
