#include "node/console_messages.h"

#include "interfaces/ui_signals.h"
#include "logging/log.h"
#include "logging/record_lines.h"

#include <array>
#include <iostream>
#include <string_view>
#include <vector>

namespace {

std::array<qznsignals::connection, 3> g_connections;

bool noui_ThreadSafeMessageBoxRedirect(const bilingual_str& message, uint32_t /*style*/)
{
    for (const std::string_view line : LogLinesOf(message.untranslated))
        LogInfo("%s", line);
    return false;
}

bool noui_ThreadSafeQuestionRedirect(const bilingual_str&, const std::string& message, uint32_t /*style*/)
{
    for (const std::string_view line : LogLinesOf(message))
        LogInfo("%s", line);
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
    const bool may_log{(style & NodeUiSignals::SECURE) == 0};
    const std::string& text{message.untranslated};
    const char* caption{""};
    // A message of several lines (errors listed one a line) is logged a line at a time.
    const std::vector<std::string_view> lines{may_log ? LogLinesOf(text) : std::vector<std::string_view>{}};
    switch (style & ~NodeUiSignals::SECURE) {
    case NodeUiSignals::MSG_ERROR:
        caption = "Error: ";
        for (const std::string_view line : lines)
            LogError("%s", line);
        break;
    case NodeUiSignals::MSG_WARNING:
        caption = "Warning: ";
        for (const std::string_view line : lines)
            LogWarning("%s", line);
        break;
    case NodeUiSignals::MSG_INFORMATION: caption = "Information: "; [[fallthrough]];
    default:
        for (const std::string_view line : lines)
            LogInfo("%s", line);
    }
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
