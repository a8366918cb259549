/*
 * Checks what kernel notifications do to the node around them: the warnings they record, the alert
 * command they run, the exit status they set and the shutdown they request. The fixture holds each
 * of these targets, so a test sends a notification and then reads its effects from the fixture. A
 * separate test without the fixture compares what a message box prints with what it logs.
 */
#include "node/kernel_notifications.h"

#include "common/args.h"
#include "interfaces/ui_signals.h"
#include "interfaces/warnings.h"
#include "node/console_messages.h"
#include "unit/support/log_capture.h"
#include "unit/support/patience.h"
#include "unit/support/temp_directory.h"
#include "util/fs_helpers.h"
#include "json/json_value.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

namespace {

class KernelNotificationsTest : public testing::Test
{
protected:
    int shutdown_requests{0};
    const std::function<bool()> request_shutdown{[this] { return ++shutdown_requests > 0; }};
    std::atomic<int> exit_status{0};
    node::Warnings warnings;
    // Declared last because it is built from the members above and works on them directly, which
    // lets tests read its effects there.
    node::KernelNotifications notifications{request_shutdown, exit_status, warnings};
};

TEST_F(KernelNotificationsTest, WarningsKeepTheirFirstMessageAndListValidationsFirst)
{
    int changes{0};
    const auto connection{g_ui_signals.NotifyAlertChanged.connect([&] { ++changes; })};
    EXPECT_EQ(GetWarningsForRpc(warnings, /*use_deprecated_form=*/true).GetString(), "");

    warnings.Set(node::Warning::ClockOutOfSync, Untranslated("clock"));
    notifications.warningSet(kernel::Warning::LargeInvalidChain, Untranslated("chain"));
    // The repeat and the unset of a warning never set both change nothing: "chain" stays, and the
    // signal count stays at 2.
    notifications.warningSet(kernel::Warning::LargeInvalidChain, Untranslated("again"));
    notifications.warningUnset(kernel::Warning::UnknownRulesActivated);
    EXPECT_EQ(warnings.GetMessages(), (std::vector{Untranslated("chain"), Untranslated("clock")}));
    // The deprecated form is one string, the last message in listed order, though "clock" was set
    // first.
    EXPECT_EQ(GetWarningsForRpc(warnings, /*use_deprecated_form=*/true).GetString(), "clock");
    EXPECT_EQ(changes, 2);
    // The signal is global and the slot refers to a local, so it must not outlive the test.
    connection.disconnect();
}

TEST_F(KernelNotificationsTest, AnAlertReachesItsCommandAsOneInertWord)
{
    const TempDirectory directory;
    const fs::path output{directory / "alert"};
    gArgs.ForceSetArg("-alertnotify", "echo %s > " + PathToUtf8String(output));
    // The quote and the dollar sign are dropped; the semicolon, space and parentheses reach echo
    // as plain text.
    notifications.warningSet(kernel::Warning::LargeInvalidChain, Untranslated("a'b;c $(d)"));
    gArgs.ForceSetArg("-alertnotify", "");

    // The command may still be running when warningSet returns, so its output is polled for.
    EXPECT_TRUE(Eventually([&] { return !ReadBinaryFileContents(output).second.empty(); }));
    EXPECT_EQ(ReadBinaryFileContents(output).second, "ab;c (d)\n");
}

TEST_F(KernelNotificationsTest, OnlyAFatalErrorCanBeKeptFromStoppingTheNode)
{
    notifications.m_shutdown_on_fatal = false;
    notifications.fatalError(Untranslated("disk full"));
    EXPECT_EQ(exit_status, 1);
    EXPECT_EQ(shutdown_requests, 0);

    // The flag does not hold back a flush error: the request count goes from 0 to 1, while no
    // warning is added.
    notifications.flushError(Untranslated("flush failed"));
    EXPECT_EQ(shutdown_requests, 1);
    EXPECT_EQ(warnings.GetMessages(), std::vector{Untranslated("disk full")});
}

TEST(ConsoleMessages, ASecureMessageIsShownButNotLogged)
{
    LogCapture log;
    testing::internal::CaptureStderr();
    noui_ThreadSafeMessageBox(Untranslated("private"), NodeUiSignals::MSG_WARNING | NodeUiSignals::SECURE);
    noui_ThreadSafeMessageBox(Untranslated("public"), NodeUiSignals::MSG_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: private\nError: public\n");
    EXPECT_THAT(log.Text(), HasSubstr("public"));
    EXPECT_THAT(log.Text(), Not(HasSubstr("private")));
}

} // namespace
