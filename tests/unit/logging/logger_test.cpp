/*
 * Tests separate Logger instances: how a line is formatted, how early lines are buffered, how the
 * file is shrunk, how a noisy statement is throttled and how category thresholds combine. Lines
 * logged before StartLogging wait in memory and reach the file when it succeeds. LoggerTest points
 * a logger at a temporary file and reads back what was added. Warnings about a logger itself go to
 * the global logger, so those tests also hold a LogCapture.
 */
#include "logging/logger.h"

#include "logging/rate_limiter.h"
#include "unit/support/log_capture.h"
#include "unit/support/temp_directory.h"
#include "util/fs_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using QZLog::Level;
using testing::EndsWith;
using testing::StartsWith;
using util::log::Entry;

class LoggerTest : public testing::Test
{
protected:
    LoggerTest()
    {
        // Timestamps are off so that expected texts can be compared exactly.
        logger.m_to_file = true;
        logger.m_show_timestamps = false;
        logger.m_file_path = directory / "debug.log";
    }

    /// What the file has gained since the last call.
    std::string NewFileText()
    {
        const std::string text{ReadBinaryFileContents(logger.m_file_path).second};
        // std::exchange stores the new size and returns the old one, which becomes the start of
        // the result. The file must not have shrunk since the previous call, or substr throws
        // std::out_of_range.
        return text.substr(std::exchange(m_bytes_seen, text.size()));
    }

    // Declared before the logger and therefore destroyed after it.
    const TempDirectory directory;
    QZLog::Logger logger;

private:
    size_t m_bytes_seen{0};
};

TEST(LogLine, ShowsWhatTheSwitchesAskFor)
{
    // The 250'999 ns check truncation: with microseconds shown they print as .000250, not .000251.
    // The leading "./" of the path is dropped from the output.
    const Entry entry{.category_flags = QZLog::NET,
                      .severity = Level::Debug,
                      .wall_time = std::chrono::system_clock::time_point{1741064767s + 250'999ns},
                      .mock_time = 1735689600s,
                      .thread_label = "msghand",
                      .origin = {"HandleThing", "./example.cpp", 42},
                      .text = "sending ping"};
    QZLog::Logger logger;
    EXPECT_EQ(logger.FormatLogLine(entry),
              "2025-03-04T05:06:07Z (mocktime: 2025-01-01T00:00:00Z) [net] sending ping\n");

    logger.m_show_micros = logger.m_show_thread_names = logger.m_show_source_locations = true;
    logger.m_always_show_level = true;
    EXPECT_EQ(logger.FormatLogLine(entry), "2025-03-04T05:06:07.000250Z (mocktime: 2025-01-01T00:00:00Z) [msghand] "
                                           "[example.cpp:42] [HandleThing] [net:debug] sending ping\n");
    // An entry left at its defaults still gets every field: the epoch as time, "unknown" as thread
    // and "all:info" as category and level. Only the mock time is left out.
    EXPECT_EQ(logger.FormatLogLine({}), "1970-01-01T00:00:00.000000Z [unknown] [:0] [] [all:info] \n");
}

TEST_F(LoggerTest, PrefixOmitsWhatIsUsualAndControlCharactersAreEscaped)
{
    const auto line{[&](QZLog::LogFlags category, Level level, std::string text) {
        return logger.FormatLogLine({.category_flags = category, .severity = level, .text = std::move(text)});
    }};
    // Info without a category needs no prefix. Within a category Debug is the usual level and is
    // left out, whereas Info is spelled out, as in "[tor:info]" below.
    EXPECT_EQ(line(QZLog::ALL, Level::Info, ""), "\n");
    EXPECT_EQ(line(QZLog::NONE, Level::Warning, "a\n"), "[warning] a\n");
    // A text from outside cannot start a line of its own, nor turn the order of what follows.
    EXPECT_EQ(line(QZLog::TOR, Level::Trace, "a\nb"), "[tor:trace] a\\x0ab\n");
    // Line feeds that end a message let nothing follow them, and end its one line: no line goes without its prefix.
    EXPECT_EQ(line(QZLog::TOR, Level::Trace, "a\n\n"), "[tor:trace] a\n");
    EXPECT_EQ(line(QZLog::TOR, Level::Trace, "a\n\n\n"), "[tor:trace] a\n");
    EXPECT_EQ(line(QZLog::TOR, Level::Trace, "a\n\nb\n"), "[tor:trace] a\\x0a\\x0ab\n");
    EXPECT_EQ(line(QZLog::ALL, Level::Info, "[w\n2026-01-01T00:00:00Z x\x1b] ok\n"),
              "[w\\x0a2026-01-01T00:00:00Z x\\x1b] ok\n");
    // Direction marks and Unicode line breaks are escaped byte by byte.
    EXPECT_EQ(line(QZLog::ALL, Level::Info, "\u200f\u202e\u2028\u0085|\u2066x\u2069"),
              "\\xe2\\x80\\x8f\\xe2\\x80\\xae\\xe2\\x80\\xa8\\xc2\\x85|\\xe2\\x81\\xa6x\\xe2\\x81\\xa9\n");
    // Other characters beyond ASCII pass as they are.
    EXPECT_EQ(line(QZLog::ALL, Level::Info, "\u00e9\u2014\u20ac\u2030"), "\u00e9\u2014\u20ac\u2030\n");
    EXPECT_EQ(line(QZLog::TOR, Level::Info, "\r\t\x7f\xc3\xa9"), "[tor:info] \\x0d\\x09\\x7f\xc3\xa9\n");
}

TEST_F(LoggerTest, EarlyLinesAreReplayedEvenAfterAFailedStart)
{
    logger.LogPrint({.thread_label = "init", .text = "early"});
    // The directory "missing" does not exist, so opening fails; the buffered line must survive for
    // the next attempt.
    logger.m_file_path = directory / "missing/debug.log";
    EXPECT_FALSE(logger.StartLogging());

    logger.m_file_path = directory / "debug.log";
    // Set after "early" was logged, yet its replayed line shows "[init]": entries are buffered
    // unformatted and take the switches in force at replay.
    logger.m_show_thread_names = true;
    ASSERT_TRUE(logger.StartLogging());
    logger.LogPrint({.text = "late"});
    EXPECT_EQ(NewFileText(), "\n\n\n\n\n[init] early\n[unknown] late\n");
}

TEST_F(LoggerTest, EarlyBufferDropsItsOldestLines)
{
    // Short entries cost 160 bytes, so 6250 of them fit exactly.
    for (int i{0}; i < 6253; ++i)
        logger.LogPrint({.text = std::to_string(i)});
    ASSERT_TRUE(logger.StartLogging());
    const std::string text{NewFileText()};
    EXPECT_THAT(text, StartsWith("\n\n\n\n\nEarly logging buffer overflowed, 3 log lines discarded.\n3\n4\n"));
    EXPECT_THAT(text, EndsWith("\n6252\n"));
}

TEST_F(LoggerTest, OnlyAFileAboveElevenMegabytesIsCutToItsTail)
{
    // Exactly 11,000,000 bytes, which is still left alone. With one byte more the last 10,000,000
    // are kept: all the 'n' and the '!', but no 'o'.
    const std::string limit{std::string(1'000'001, 'o') + std::string(9'999'999, 'n')};
    ASSERT_TRUE(WriteBinaryFileContents(logger.m_file_path, limit));
    logger.ShrinkDebugFile();
    EXPECT_EQ(fs::file_size(logger.m_file_path), 11'000'000U);

    ASSERT_TRUE(WriteBinaryFileContents(logger.m_file_path, limit + '!'));
    logger.ShrinkDebugFile();
    // Compared inside EXPECT_TRUE, so a failure does not print two strings of ten million
    // characters.
    EXPECT_TRUE(NewFileText() == std::string(9'999'999, 'n') + '!');
}

TEST_F(LoggerTest, RunawayStatementLeavesTheFileButNotTheConsoleAndResumes)
{
    // Stands in for a scheduler: the limiter's periodic task is kept here and the test runs it by
    // hand to end a window.
    std::function<void()> end_window;
    logger.InstallRateLimiter(QZLog::LogRateLimiter::Create(
        [&](std::function<void()> task, std::chrono::milliseconds interval) {
            end_window = std::move(task);
            EXPECT_EQ(interval, 60s);
        },
        /*budget_bytes=*/10, 60s));
    logger.m_to_console = true;
    ASSERT_TRUE(logger.StartLogging());
    // Skips the blank lines written at the start.
    NewFileText();
    const auto log{[&](uint32_t line, std::string text, bool rate_limit = true) {
        logger.LogPrint({.rate_limit = rate_limit, .origin = {"Loop", "a.cpp", line}, .text = std::move(text)});
    }};

    testing::internal::CaptureStdout();
    // With its line feed each text is 5 bytes. The first two use up the budget of 10; "over"
    // exceeds it but is still written, after the warning; "gone" reaches the console alone.
    for (const char* text : {"fits", "just", "over", "gone"})
        log(1, text);
    // Another source line has its own budget, but "[*]" marks whatever is logged while some
    // location is suppressed.
    log(2, "other");
    log(1, "exempt", /*rate_limit=*/false);
    const std::string start{
        "fits\njust\n[*] [warning] Excessive logging detected from a.cpp:1 (Loop): >10 bytes logged "
        "during the last time window of 60s. Suppressing logging to disk from this source location "
        "until time window resets. Console logging unaffected. Last log entry.\n[*] over\n"};
    EXPECT_EQ(testing::internal::GetCapturedStdout(), start + "[*] gone\n[*] other\n[*] exempt\n");
    EXPECT_EQ(NewFileText(), start + "[*] other\n[*] exempt\n");

    const LogCapture global_log;
    end_window();
    // The 10 bytes are "over" and "gone", so the line that broke the budget counts as dropped
    // although it was written.
    EXPECT_EQ(global_log.Text(),
              "[warning] Restarting logging from a.cpp:1 (Loop): 10 bytes were dropped during the last 60s.\n");
    logger.m_to_console = false;
    log(1, "back");
    EXPECT_EQ(NewFileText(), "back\n");

    logger.InstallRateLimiter(nullptr);
    // The task can still run after the logger has let go of its limiter, and must cope with that.
    end_window();
}

TEST_F(LoggerTest, OwnThresholdOfACategoryOverridesTheGlobalOneBothWays)
{
    EXPECT_FALSE(logger.AcceptsCategoryLevel(QZLog::NET, Level::Debug));
    // Info passes with the category off; the switch matters for Debug and Trace.
    EXPECT_TRUE(logger.AcceptsCategoryLevel(QZLog::NET, Level::Info));
    ASSERT_TRUE(logger.TurnOnCategory("all"));
    EXPECT_TRUE(logger.AcceptsCategoryLevel(QZLog::NET, Level::Debug));
    EXPECT_FALSE(logger.AcceptsCategoryLevel(QZLog::NET, Level::Trace));

    ASSERT_TRUE(logger.SetCategoryLevelByName("net", "trace"));
    ASSERT_TRUE(logger.SetCategoryLevelByName("tor", "info"));
    // A threshold given to "all" counts for that name alone: RPC still accepts Debug below.
    ASSERT_TRUE(logger.SetCategoryLevelByName("all", "info"));
    EXPECT_TRUE(logger.AcceptsCategoryLevel(QZLog::NET, Level::Trace));
    EXPECT_FALSE(logger.AcceptsCategoryLevel(QZLog::TOR, Level::Debug));
    EXPECT_TRUE(logger.AcceptsCategoryLevel(QZLog::RPC, Level::Debug));

    ASSERT_TRUE(logger.SetGlobalLevelByName("info"));
    EXPECT_FALSE(logger.AcceptsCategoryLevel(QZLog::RPC, Level::Debug));
    ASSERT_TRUE(logger.TurnOffCategory("net"));
    // The category's own trace threshold does not help once the category is off.
    EXPECT_FALSE(logger.AcceptsCategoryLevel(QZLog::NET, Level::Trace));
}

TEST_F(LoggerTest, NamesAreMatchedExactly)
{
    for (const char* name : {"0", "none", "NET", " net"})
        EXPECT_FALSE(logger.TurnOnCategory(name)) << name;
    // "warning" and "error" are severities but cannot be chosen as thresholds.
    for (const char* name : {"warning", "error", "Debug", ""})
        EXPECT_FALSE(logger.SetGlobalLevelByName(name)) << name;

    const LogCapture global_log;
    EXPECT_TRUE(logger.TurnOnCategory("libevent"));
    EXPECT_THAT(global_log.Text(), StartsWith("[warning] The logging category `libevent` is deprecated"));
    // The deprecated name is accepted with a warning but switches nothing on.
    EXPECT_TRUE(logger.NoCategoryEnabled());

    EXPECT_TRUE(logger.TurnOnCategory("blockstorage"));
    EXPECT_EQ(logger.EnabledCategorySet(), 0x1000000U);
    EXPECT_EQ(logger.ListCategories().size(), 30U);
    EXPECT_THAT(logger.CategoryListText(), StartsWith("addrman, bench, blockstorage, "));
    EXPECT_EQ(logger.ListLevelNames(), "info, debug, trace");
}

} // namespace
