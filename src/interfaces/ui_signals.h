#pragma once

#include "util/signals.h"
#include "util/translation.h"

#include <cstdint>
#include <string>
#include <vector>

class CBlockIndex;
enum class SynchronizationState;

/// How the node talks to whichever user interface is attached: the daemon's console handlers or the GUI. Handlers run
/// on the emitting thread.
struct NodeUiSignals {
    /// The style of a message. The buttons have the values of the GUI toolkit's own.
    enum MessageStyle : uint32_t {
        ICON_WARNING = 0x1,
        ICON_ERROR = 0x2,

        BTN_OK = 0x400,
        BTN_ABORT = 0x40000,
        /// Every bit that names a button.
        BTN_MASK = 0x07fd4400,

        /// A box that blocks until it is answered, not a notification.
        MODAL = 0x10000000,
        /// The text must not be logged.
        SECURE = 0x40000000,
        /// The sender logged the text itself, a record a line, so the log takes it no more.
        LOGGED = 0x20000000,

        MSG_INFORMATION = 0,
        MSG_WARNING = ICON_WARNING | BTN_OK | MODAL,
        MSG_ERROR = ICON_ERROR | BTN_OK | MODAL,
    };

    qznsignals::signal<void(const bilingual_str& message, uint32_t style)> ThreadSafeMessageBox;
    /// True if any handler says yes. One that cannot ask the user shows `noninteractive_message` instead.
    qznsignals::signal<bool(const bilingual_str& message, const std::string& noninteractive_message, uint32_t style),
                       qznsignals::any_of>
        ThreadSafeQuestion;
    /// What start-up is busy with.
    qznsignals::signal<void(const std::string& text)> InitMessage;
    /// The wallet loader exists.
    qznsignals::signal<void()> InitWallet;
    qznsignals::signal<void(int connection_count)> NotifyNumConnectionsChanged;
    qznsignals::signal<void(bool network_active)> NotifyNetworkActiveChanged;
    /// A warning of the node was set or cleared.
    qznsignals::signal<void()> NotifyAlertChanged;
    qznsignals::signal<void(const std::string& title, int percent, bool resume_possible)> ShowProgress;
    qznsignals::signal<void(SynchronizationState state, const CBlockIndex& tip, double verification_progress)>
        NotifyBlockTip;
    qznsignals::signal<void(SynchronizationState state, int64_t height, int64_t block_time, bool presync)>
        NotifyHeaderTip;
    qznsignals::signal<void()> BannedListChanged;
};

extern NodeUiSignals g_ui_signals;

/// Shows a start-up error. Always returns false, so that a step can report and fail in one statement.
bool InitError(const bilingual_str& message);
/// The same, with the untranslated `details` listed below the message.
bool InitErrorWithDetails(const bilingual_str& message, const std::vector<std::string>& details);
/// A start-up error of several lines, shown as one message; the log keeps each line as a record of its own, and
/// writes a line feed inside a line escaped, as any other message's.
bool InitErrorLines(const std::vector<bilingual_str>& lines);
void InitWarning(const bilingual_str& message);
/// The same for a warning.
void InitWarningLines(const std::vector<bilingual_str>& lines);
