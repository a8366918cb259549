/*
 * Turns validation events into user interface signals, stored warnings and requests to stop.
 * blockTip, SetChainLoaded and WakeTipWaiters share m_tip_mutex and m_tip_cv with the threads that
 * wait for a tip or for loading to end. Errors go to AbortNode together with the exit code and the
 * warnings.
 */
#include "node/kernel_notifications.h"

#include "common/args.h"
#include "common/text_arg.h"
#include "consensus/block_index.h"
#include "interfaces/ui_signals.h"
#include "interfaces/warnings.h"
#include "logging/log.h"
#include "node/abort.h"
#include "node/notify_command.h"
#include "util/text.h"

#include <utility>

namespace node {
namespace {

void RunAlertCommand(const std::string& message)
{
    std::string command{GetTextArg(gArgs, "-alertnotify")};
    // Sanitizing removes every quote, so the message reaches the command as one inert word.
    ReplaceAllOccurrences(command, "%s", "'" + SanitizeString(message) + "'");
    RunCommandInBackground(std::move(command));
}

} // namespace

kernel::InterruptResult KernelNotifications::blockTip(SynchronizationState state, const CBlockIndex& tip,
                                                      double verification_progress)
{
    {
        // The inner scope releases the mutex before the signal runs its handlers, so none of them
        // is called with it held.
        LOCK(m_tip_mutex);
        m_last_tip = tip.GetBlockHash();
        m_tip_cv.notify_all();
    }
    g_ui_signals.NotifyBlockTip(state, tip, verification_progress);

    // Any tip at or above the limit stops the node: with a limit of 100, height 99 continues while
    // 100 and 101 both interrupt.
    if (m_stop_height == 0 || tip.nHeight < m_stop_height) return kernel::InterruptResult::Continue;
    if (!m_request_shutdown()) LogError("Failed to send shutdown signal after reaching stop height\n");
    return kernel::InterruptResult::Interrupted;
}

void KernelNotifications::headerTip(SynchronizationState state, int64_t height, int64_t block_time, bool presync)
{
    g_ui_signals.NotifyHeaderTip(state, height, block_time, presync);
}

void KernelNotifications::progress(const bilingual_str& title, int percent, bool resume_possible)
{
    g_ui_signals.ShowProgress(title.translated, percent, resume_possible);
}

void KernelNotifications::warningSet(kernel::Warning id, const bilingual_str& message)
{
    if (m_warning_set.Set(id, message)) RunAlertCommand(message.untranslated);
}

void KernelNotifications::warningUnset(kernel::Warning id)
{
    m_warning_set.Unset(id);
}

void KernelNotifications::flushError(const bilingual_str& message)
{
    AbortNode(m_request_shutdown, m_exit_code, message, &m_warning_set);
}

void KernelNotifications::fatalError(const bilingual_str& message)
{
    // With m_shutdown_on_fatal cleared, AbortNode gets an empty function in place of the request;
    // flushError ignores that flag.
    AbortNode(m_shutdown_on_fatal ? m_request_shutdown : nullptr, m_exit_code, message, &m_warning_set);
}

void KernelNotifications::SetChainLoaded(bool loaded)
{
    LOCK(m_tip_mutex);
    m_chain_loaded = loaded;
    if (!loaded) m_last_tip.reset();
    m_tip_cv.notify_all();
}

void KernelNotifications::WakeTipWaiters()
{
    // A waiter holds this mutex from testing its condition until it sleeps, so the notification
    // cannot fall in between and be lost.
    LOCK(m_tip_mutex);
    m_tip_cv.notify_all();
}

void ApplyNotificationOptions(const ArgsManager& args, KernelNotifications& notifications)
{
    notifications.m_stop_height = args.GetIntegerArg<int>("-stopatheight", notifications.m_stop_height);
}

} // namespace node
