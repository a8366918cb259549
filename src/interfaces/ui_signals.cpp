#include "interfaces/ui_signals.h"

#include "util/text.h"

NodeUiSignals g_ui_signals;

bool InitError(const bilingual_str& message)
{
    g_ui_signals.ThreadSafeMessageBox(message, NodeUiSignals::MSG_ERROR);
    return false;
}

bool InitErrorWithDetails(const bilingual_str& message, const std::vector<std::string>& details)
{
    if (details.empty()) return InitError(message);
    const std::string list{Join(details, "\n", [](const std::string& detail) { return "- " + detail; })};
    return InitError(message + Untranslated(strprintf(":\n%s", list)));
}

void InitWarning(const bilingual_str& message)
{
    g_ui_signals.ThreadSafeMessageBox(message, NodeUiSignals::MSG_WARNING);
}
