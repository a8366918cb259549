/*
 * Checks how logging options change the global logger, which errors they give, and what the log
 * says about its configuration. The fixture registers the options and applies a list of arguments
 * to a logger whose categories are first cleared, as that logger is shared by the whole process.
 * The last test starts real logging in a child process, which copies its log to standard error for
 * the parent to match.
 */
#include "init/logging_options.h"

#include "common/args.h"
#include "common/chain_selection.h"
#include "common/system.h"
#include "logging/logger.h"
#include "unit/support/command_line.h"
#include "unit/support/temp_directory.h"
#include "util/fs_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace init {
namespace {

class LoggingOptions : public testing::Test
{
protected:
    LoggingOptions()
    {
        RegisterTestOptions(args);
        AddLoggingArgs(args);
    }
    ~LoggingOptions() override { GlobalLogger().TurnOffCategory(QZLog::ALL); }

    /// The error of applying the categories and the levels; empty on success.
    std::string Apply(const std::vector<std::string>& arguments)
    {
        GlobalLogger().TurnOffCategory(QZLog::ALL);
        EXPECT_EQ(ParseCommandLine(args, arguments), "");
        // Both steps run even if the first fails, and an error about categories stands before one
        // about levels.
        return (ResultErrorText(SetLoggingCategories(args)) + ResultErrorText(SetLoggingLevel(args))).untranslated;
    }

    ArgsManager args;
};

TEST_F(LoggingOptions, NoneResetsTheCategoriesAndExclusionsWin)
{
    // The value 0 drops what came before it, so net is gone and only mempool remains.
    ASSERT_EQ(Apply({"-debug=net", "-debug=0", "-debug=mempool"}), "");
    EXPECT_EQ(GlobalLogger().EnabledCategorySet(), QZLog::MEMPOOL);
    // An unknown category is no error when a later none discards it.
    ASSERT_EQ(Apply({"-debug=unknown", "-debug=none"}), "");
    EXPECT_TRUE(GlobalLogger().NoCategoryEnabled());
    // A bare -debug turns on all categories, and the exclusion holds although it was given first.
    ASSERT_EQ(Apply({"-debugexclude=net", "-debug"}), "");
    EXPECT_TRUE(GlobalLogger().IsCategoryEnabled(QZLog::MEMPOOL));
    EXPECT_FALSE(GlobalLogger().IsCategoryEnabled(QZLog::NET));
}

TEST_F(LoggingOptions, EachBadValueGivesItsMessage)
{
    // Names are case-sensitive, so NONE is an unknown category. The value ab:debug is reported as
    // a global level in spite of its colon, while net:warning is reported as a category's level.
    const std::pair<const char*, const char*> cases[]{
        {"-debug=NONE", "Unsupported logging category -debug=NONE."},
        {"-debugexclude=x", "Unsupported logging category -debugexclude=x."},
        {"-loglevel=error", "Unsupported global logging level -loglevel=error. Valid values: info, debug, trace."},
        {"-loglevel=ab:debug", "Unsupported global logging level"},
        {"-loglevel=net:warning", "Unsupported category-specific logging level -loglevel=net:warning. Expected"},
        {"-loglevel=net:trace:x", "Unsupported category-specific logging level"},
    };
    for (const auto& [argument, message] : cases) {
        EXPECT_THAT(Apply({argument}), StartsWith(message));
    }
    EXPECT_EQ(Apply({"-loglevel=debug", "-loglevel=net:debug"}), "");
}

/// Starts logging with a secret in every source, and copies the debug log to standard error.
void StartAndDumpLog(ArgsManager& args)
{
    const TempDirectory dir;
    ASSERT_TRUE(
        WriteBinaryFileContents(dir / "quorvane.conf", "norpcpassword=hunter\n[main]\nx=1\nrpcpassword=hunter"));
    ASSERT_TRUE(WriteBinaryFileContents(dir / "settings.json", R"({"regtest.rpcpassword": "hunter", "old": 5})"));
    // On the main chain the log lies directly in the data directory, where it is read below.
    SelectBaseParams(ChainType::MAIN);
    // Must come before the files are read, since -datadir tells where they are.
    ParseCommandLine(args, {"-datadir=" + dir.Path().string(), "-rpcpassword=hunter", "-noprinttoconsole"});
    std::string error;
    ASSERT_TRUE(args.ReadConfigFiles(error) && args.ReadSettingsFile());
    SetLoggingOptions(args);
    ASSERT_TRUE(StartLogging(args));
    // A command that fails leaves a line with its exit code in the log, which must be open by now.
    runCommand("exit 3");
    std::cerr << ReadBinaryFileContents(dir / "debug.log").second;
}

TEST_F(LoggingOptions, TheLogShowsEverySourceButNoSecret)
{
    // The log can be opened only once, so this needs a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A failed ASSERT in the helper only returns from it, and the child still exits with success;
    // the test then fails because the expected lines are missing. _Exit skips the usual cleanup,
    // but std::cerr is unbuffered, so the copied log is not lost.
    EXPECT_EXIT(
        (StartAndDumpLog(args), std::_Exit(EXIT_SUCCESS)), testing::ExitedWithCode(EXIT_SUCCESS),
        testing::AllOf(
            HasSubstr("Config file arg: [main] x=\"1\"\n"), HasSubstr("Config file arg: [main] rpcpassword=****\n"),
            HasSubstr("Setting file arg: regtest.rpcpassword = ****\n"), HasSubstr("Setting file arg: old = 5\n"),
            HasSubstr("Ignoring unknown rw_settings value old\n"),
            HasSubstr("Command-line arg: printtoconsole=false\n"), HasSubstr("Command-line arg: rpcpassword=****\n"),
            HasSubstr("system(exit 3) returned 3\n"), Not(HasSubstr("hunter"))));
}

} // namespace
} // namespace init
