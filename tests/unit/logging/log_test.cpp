/*
 * Exercises the logging statements, the line splitter and the scoped timer through the global
 * logger, whose output LogCapture collects as text. Categories are switched on that shared logger,
 * so the tests turn them off again before they end.
 */
#include "logging/log.h"
#include "logging/record_lines.h"

#include "logging/logger.h"
#include "logging/timer.h"
#include "unit/support/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

TEST(LogStatement, DisabledStatementEvaluatesNoArgument)
{
    const LogCapture log;
    int evaluations{0};
    // The category is off here and Trace is below the threshold in the next statement, so the
    // counter first moves at "on 1".
    LogDebug(QZLog::NET, "off %d", ++evaluations);
    GlobalLogger().TurnOnCategory(QZLog::NET);
    LogTrace(QZLog::NET, "below the threshold %d", ++evaluations);
    LogDebug(QZLog::NET, "on %d", ++evaluations);
    GlobalLogger().TurnOffCategory(QZLog::NET);
    LogInfo("progress: 0%%");
    LogError("%s", "failed\n");

    EXPECT_EQ(evaluations, 1);
    EXPECT_EQ(log.Text(), "[net] on 1\nprogress: 0%\n[error] failed\n");
}

TEST(LogStatement, MismatchedFormatIsLoggedInsteadOfThrown)
{
    const LogCapture log;
    // One conversion and no argument: the error text and the raw format are logged in place of the
    // message.
    util::log::FormatAndSubmit(LOG_ORIGIN, QZLog::ALL, QZLog::Level::Warning, /*rate_limit=*/false, "%s\n", {});
    EXPECT_EQ(log.Text(), "[warning] Error \"textformat: Too many conversion specifiers in format string\" while "
                          "formatting log message: %s\n");
}

TEST(LogStatement, ARecordOfSeveralLinesIsLoggedALineAtATime)
{
    using Lines = std::vector<std::string_view>;
    // Blank lines vanish, indentation stays, and a final line feed adds no empty entry.
    EXPECT_EQ(LogLinesOf("CTransaction(a)\n    CTxIn(b)\n\n    CTxOut(c)\n"),
              (Lines{"CTransaction(a)", "    CTxIn(b)", "    CTxOut(c)"}));
    EXPECT_EQ(LogLinesOf("one"), Lines{"one"});
    EXPECT_EQ(LogLinesOf("\n\n"), Lines{});
    EXPECT_EQ(LogLinesOf(""), Lines{});

    const LogCapture log;
    for (const std::string_view line : LogLinesOf("first\nsecond\n"))
        LogWarning("%s", line);
    EXPECT_EQ(log.Text(), "[warning] first\n[warning] second\n");
}

TEST(LogTimer, LogsStartAndElapsedTimeWhileItsCategoryIsOn)
{
    const LogCapture log;
    {
        const QZLog::Timer<std::chrono::seconds> always{"Dump", "writing"};
        const QZLog::Timer<std::chrono::milliseconds> debug{"Check", "checking", QZLog::BENCH, false};
        // Switched on after both timers were built, so the second one's completion line shows that
        // the category is consulted at the end too. Destruction runs in reverse order, which puts
        // "Check" before the end of "Dump".
        GlobalLogger().TurnOnCategory(QZLog::BENCH);
    }
    GlobalLogger().TurnOffCategory(QZLog::BENCH);
    EXPECT_THAT(log.Text(), testing::MatchesRegex("Dump: writing started\n"
                                                  "\\[bench\\] Check: completed \\([0-9]+\\.[0-9]{2}ms\\)\n"
                                                  "Dump: writing completed \\([0-9]+\\.[0-9]{2}s\\)\n"));
}

} // namespace
