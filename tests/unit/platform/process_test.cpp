/*
 * Checks process-wide services by their effects: the permissions of a new file, the thread that
 * runs a signal's callback and the exit code of a shell command.
 */
#include "platform/process.h"

#include "platform/child_process.h"
#include "platform/termination.h"
#include "unit/support/temp_directory.h"
#include "util/fs_helpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>

namespace {

TEST(Process, NewFilesArePrivate)
{
    platform::SetUpProcess();
    const TempDirectory directory;
    ASSERT_TRUE(WriteBinaryFileContents(directory / "file", ""));
    EXPECT_EQ(fs::status(directory / "file").permissions(), fs::perms{0600});
}

TEST(Process, TerminationSignalsAreDeliveredOnAnotherThread)
{
    for (const int number : {SIGINT, SIGTERM}) {
        // A promise can be set only once, so each signal gets its own. It is declared before the
        // watcher and so outlives it.
        std::promise<std::thread::id> delivered;
        const platform::TerminationWatcher watcher{[&] { delivered.set_value(std::this_thread::get_id()); }};
        std::raise(number);
        EXPECT_NE(delivered.get_future().get(), std::this_thread::get_id());
    }
}

TEST(Process, ShellCommandGivesItsExitCode)
{
    EXPECT_EQ(platform::RunShellCommand("true && exit $((3 + 4))"), 7);
}

} // namespace
