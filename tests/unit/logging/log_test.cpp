#include "logging/log.h"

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
    util::log::FormatAndSubmit(LOG_ORIGIN, QZLog::ALL, QZLog::Level::Warning, /*rate_limit=*/false, "%s\n", {});
    EXPECT_EQ(log.Text(), "[warning] Error \"textformat: Too many conversion specifiers in format string\" while "
                          "formatting log message: %s\n");
}

TEST(LogTimer, LogsStartAndElapsedTimeWhileItsCategoryIsOn)
{
    const LogCapture log;
    {
        const QZLog::Timer<std::chrono::seconds> always{"Dump", "writing"};
        const QZLog::Timer<std::chrono::milliseconds> debug{"Check", "checking", QZLog::BENCH, false};
        GlobalLogger().TurnOnCategory(QZLog::BENCH);
    }
    GlobalLogger().TurnOffCategory(QZLog::BENCH);
    EXPECT_THAT(log.Text(), testing::MatchesRegex("Dump: writing started\n"
                                                  "\\[bench\\] Check: completed \\([0-9]+\\.[0-9]{2}ms\\)\n"
                                                  "Dump: writing completed \\([0-9]+\\.[0-9]{2}s\\)\n"));
}

} // namespace
