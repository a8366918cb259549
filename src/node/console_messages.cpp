/*
 * Answers the node's message, question and start-up signals with log records and standard error
 * output. g_connections holds the one set of handlers in force: noui_connect fills it with the
 * ordinary handlers, and the other two functions drop its connections and fill it again. Both
 * question handlers return false, which stands as the answer no.
 */
#include "node/console_messages.h"

#include "interfaces/ui_signals.h"
#include "logging/log.h"

#include <array>
#include <iostream>

namespace {

std::array<qznsignals::connection, 3> g_connections;

bool noui_ThreadSafeMessageBoxRedirect(const bilingual_str& message, uint32_t style)
{
    if ((style & NodeUiSignals::LOGGED) == 0) LogInfo("%s", message.untranslated);
    return false;
}

bool noui_ThreadSafeQuestionRedirect(const bilingual_str&, const std::string& message, uint32_t /*style*/)
{
    LogInfo("%s", message);
    return false;
}

void DisconnectHandlers()
{
    for (const auto& connection : g_connections) {
        connection.disconnect();
    }
}

} // namespace

bool noui_ThreadSafeMessageBox(const bilingual_str& message, uint32_t style)
{
    // One message is one record of the log, whose line feeds it writes escaped: a name or other text from outside
    // in it may hold them. A sender of several lines logged them one a line itself.
    const bool may_log{(style & (NodeUiSignals::SECURE | NodeUiSignals::LOGGED)) == 0};
    const std::string& text{message.untranslated};
    const char* caption{""};
    // The two flags are masked off so that only the kind of message is compared. MSG_ERROR |
    // SECURE thus still gets the caption "Error: " but leaves may_log false. A style that matches
    // no kind is logged as information and printed without a caption.
    switch (style & ~(NodeUiSignals::SECURE | NodeUiSignals::LOGGED)) {
    case NodeUiSignals::MSG_ERROR:
        caption = "Error: ";
        if (may_log) LogError("%s", text);
        break;
    case NodeUiSignals::MSG_WARNING:
        caption = "Warning: ";
        if (may_log) LogWarning("%s", text);
        break;
    case NodeUiSignals::MSG_INFORMATION: caption = "Information: "; [[fallthrough]];
    default:
        if (may_log) LogInfo("%s", text);
    }
    // Standard error gets the text even when the flags keep it out of the log.
    std::cerr << strprintf("%s%s\n", caption, text);
    return false;
}

bool noui_ThreadSafeQuestion(const bilingual_str&, const std::string& message, uint32_t style)
{
    return noui_ThreadSafeMessageBox(Untranslated(message), style);
}

void noui_InitMessage(const std::string& message)
{
    LogInfo("init message: %s", message);
}

void noui_connect()
{
    g_connections = {g_ui_signals.ThreadSafeMessageBox.connect(noui_ThreadSafeMessageBox),
                     g_ui_signals.ThreadSafeQuestion.connect(noui_ThreadSafeQuestion),
                     g_ui_signals.InitMessage.connect(noui_InitMessage)};
}

void noui_reconnect()
{
    // Must come before the assignment, which overwrites the only record of the old connections.
    DisconnectHandlers();
    g_connections = {g_ui_signals.ThreadSafeMessageBox.connect(noui_ThreadSafeMessageBoxRedirect),
                     g_ui_signals.ThreadSafeQuestion.connect(noui_ThreadSafeQuestionRedirect),
                     g_ui_signals.InitMessage.connect(noui_InitMessage)};
}

void noui_disconnect()
{
    DisconnectHandlers();
    noui_connect();
}
