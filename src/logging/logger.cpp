/*
 * Writes log entries to the console and the debug log file, with one mutex guarding buffer, file
 * and rate limiter. Entries first collect in a bounded buffer; StartLogging opens the file, ends
 * buffering and replays them in order. From then on each entry is formatted, charged to the rate
 * limiter if it asks for that, and written at once. ShrinkDebugFile works on the file by its path
 * and so belongs before StartLogging.
 */
#include "logging/logger.h"

#include "logging/rate_limiter.h"
#include "support/memory_usage.h"
#include "util/format.h"

#include <cassert>
#include <system_error>
#include <utility>

using util::log::Entry;
using util::log::MakeEntry;

QZLog::Logger& GlobalLogger()
{
    static auto* const logger{new QZLog::Logger};
    return *logger;
}

namespace QZLog {
namespace {

constexpr std::size_t EARLY_BYTE_LIMIT{1'000'000};
// Charged for every entry on top of its strings, so even entries with no text are bounded: at most
// 6,250 of them fit in the limit.
constexpr std::size_t EARLY_ENTRY_OVERHEAD{160};

constexpr long SHRUNK_FILE_SIZE{10'000'000};
constexpr std::uintmax_t SHRINK_ABOVE_SIZE{11'000'000};

constexpr std::string_view RUN_SEPARATOR{"\n\n\n\n\n"};
constexpr std::string_view SUPPRESSION_MARKER{"[*] "};

std::size_t EarlyCharge(const Entry& entry)
{
    return EARLY_ENTRY_OVERHEAD + memusage::DynamicUsage(entry.thread_label) + memusage::DynamicUsage(entry.text);
}

/// There is nowhere to report a failure to.
void WriteText(FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

} // namespace

bool Logger::HasOutput() const
{
    LOCK(m_mutex);
    // Buffering counts as output because entries kept now may still be written once logging
    // starts.
    return m_buffering || m_to_console || m_to_file;
}

void Logger::InstallRateLimiter(std::shared_ptr<LogRateLimiter> limiter)
{
    LOCK(m_mutex);
    m_rate_limiter = std::move(limiter);
}

void Logger::LogPrint(Entry entry)
{
    LOCK(m_mutex);
    LogPrint_(std::move(entry));
}

void Logger::LogPrint_(Entry entry)
{
    if (m_buffering) return BufferEarlyEntry(std::move(entry));

    using enum LogRateLimiter::Verdict;
    std::string line{FormatLogLine(entry)};
    // The charge covers the whole formatted line, prefix included, but not the suppression marker,
    // which is added later.
    const auto verdict{m_rate_limiter && entry.rate_limit ? m_rate_limiter->Charge(entry.origin, line) : ACCEPTED};
    if (verdict == BUDGET_EXHAUSTED) {
        // The notice goes out ahead of the line that used up the budget, and that line still
        // reaches the file. Being exempt from the limit, the notice cannot trigger another one, so
        // the recursion ends after one step.
        LogPrint_(MakeEntry(LOG_ORIGIN, ALL, Level::Warning, /*rate_limit=*/false, ExcessiveLoggingText(entry.origin)));
    }
    if (m_rate_limiter && m_rate_limiter->AnySuppressed()) line.insert(0, SUPPRESSION_MARKER);

    if (m_to_console) {
        WriteText(stdout, line);
        std::fflush(stdout);
    }
    if (m_to_file && verdict != SUPPRESSED) {
        assert(m_fileout != nullptr);
        WriteText(m_fileout.get(), line);
    }
}

std::string Logger::ExcessiveLoggingText(const util::log::Origin& origin) const
{
    return strprintf("Excessive logging detected from %s:%d (%s): >%d bytes logged during the last time window of %is. "
                     "Suppressing logging to disk from this source location until time window resets. "
                     "Console logging unaffected. Last log entry.",
                     origin.file, origin.line, origin.function, m_rate_limiter->m_budget_bytes,
                     m_rate_limiter->m_window.count());
}

void Logger::BufferEarlyEntry(Entry entry)
{
    // Measured on the stored entry, so that eviction later subtracts the same amount as was added
    // here.
    m_early_bytes += EarlyCharge(m_early_entries.emplace_back(std::move(entry)));
    // Drops the oldest entries first. An entry that alone exceeds the limit is dropped too, which
    // brings the total to zero and ends the loop before the empty list is read.
    while (m_early_bytes > EARLY_BYTE_LIMIT) {
        m_early_bytes -= EarlyCharge(m_early_entries.front());
        m_early_entries.pop_front();
        ++m_early_lines_dropped;
    }
}

bool Logger::StartLogging()
{
    LOCK(m_mutex);
    assert(m_buffering && m_fileout == nullptr);
    // Returning before any state changes keeps the buffered entries when the file cannot be
    // opened.
    if (m_to_file && !OpenLogFile()) return false;

    // Must come before the notice below, which LogPrint_ would otherwise put in the buffer. The
    // notice precedes the replay because the lost lines were the oldest.
    m_buffering = false;
    if (m_early_lines_dropped != 0) {
        LogPrint_(
            MakeEntry(LOG_ORIGIN, ALL, Level::Info, /*rate_limit=*/false,
                      strprintf("Early logging buffer overflowed, %d log lines discarded.", m_early_lines_dropped)));
    }
    ReplayEarlyEntries();
    return true;
}

bool Logger::OpenLogFile()
{
    assert(!m_file_path.empty());
    m_fileout.reset(OpenFile(m_file_path, "a"));
    if (!m_fileout) return false;

    // Unbuffered, so that the last lines before a crash are in the file.
    std::setbuf(m_fileout.get(), nullptr);
    WriteText(m_fileout.get(), RUN_SEPARATOR);
    return true;
}

void Logger::ReplayEarlyEntries()
{
    for (const Entry& entry : std::exchange(m_early_entries, {})) {
        // Formatted only now, so the display switches in force at the start apply to early entries
        // too. The rate limiter is not consulted.
        const std::string line{FormatLogLine(entry)};
        if (m_to_file) WriteText(m_fileout.get(), line);
        if (m_to_console) WriteText(stdout, line);
    }
    m_early_bytes = 0;
    if (m_to_console) std::fflush(stdout);
}

void Logger::ShrinkDebugFile()
{
    LOCK(m_mutex);
    assert(!m_file_path.empty());

    File file{OpenFile(m_file_path, "r")};
    std::error_code size_error;
    const std::uintmax_t size{fs::file_size(m_file_path, size_error)};
    // A missing or unreadable file ends here quietly. The threshold lies above the size kept, so a
    // file just cut must grow by 1,000,000 bytes before it is cut again, and the seek below stays
    // within the file.
    if (!file || size_error || size <= SHRINK_ABOVE_SIZE) return;

    if (std::fseek(file.get(), -SHRUNK_FILE_SIZE, SEEK_END) != 0) {
        LogPrint_(MakeEntry(LOG_ORIGIN, ALL, Level::Warning, /*rate_limit=*/true,
                            "Failed to shrink debug log file: fseek(...) failed"));
        return;
    }
    std::string tail(SHRUNK_FILE_SIZE, '\0');
    // Keeps only the bytes actually read, so a short read leaves no zero bytes in the new file.
    tail.resize(std::fread(tail.data(), 1, tail.size(), file.get()));
    // The tail is in memory by now; the read handle is closed before "w" truncates the same file.
    file.reset();

    if (const File rewritten{OpenFile(m_file_path, "w")}) WriteText(rewritten.get(), tail);
}

} // namespace QZLog
