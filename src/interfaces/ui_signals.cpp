/*
 * Holds the process-wide signals and the helpers that report start-up trouble through them.
 * Helpers for one message emit it without `LOGGED`; those for several lines log each line first,
 * then emit the joined text with `LOGGED`, so that it is not logged twice.
 */
#include "interfaces/ui_signals.h"

#include "logging/log.h"
#include "util/text.h"

NodeUiSignals g_ui_signals;

namespace {

bilingual_str JoinedLines(const std::vector<bilingual_str>& lines)
{
    bilingual_str joined;
    for (size_t i{0}; i < lines.size(); ++i) {
        // The break goes before each line but the first, so none trails; no lines give an empty
        // message.
        if (i > 0) joined += Untranslated("\n");
        joined += lines[i];
    }
    return joined;
}

} // namespace

bool InitError(const bilingual_str& message)
{
    g_ui_signals.ThreadSafeMessageBox(message, NodeUiSignals::MSG_ERROR);
    return false;
}

bool InitErrorWithDetails(const bilingual_str& message, const std::vector<std::string>& details)
{
    if (details.empty()) return InitError(message);
    // "Bad" with details "a" and "b" becomes "Bad:", "- a" and "- b", hence three log records.
    std::vector<bilingual_str> lines{message + Untranslated(":")};
    for (const std::string& detail : details)
        lines.push_back(Untranslated("- " + detail));
    return InitErrorLines(lines);
}

bool InitErrorLines(const std::vector<bilingual_str>& lines)
{
    for (const bilingual_str& line : lines)
        LogError("%s", line.untranslated);
    g_ui_signals.ThreadSafeMessageBox(JoinedLines(lines), NodeUiSignals::MSG_ERROR | NodeUiSignals::LOGGED);
    return false;
}

void InitWarning(const bilingual_str& message)
{
    g_ui_signals.ThreadSafeMessageBox(message, NodeUiSignals::MSG_WARNING);
}

void InitWarningLines(const std::vector<bilingual_str>& lines)
{
    for (const bilingual_str& line : lines)
        LogWarning("%s", line.untranslated);
    g_ui_signals.ThreadSafeMessageBox(JoinedLines(lines), NodeUiSignals::MSG_WARNING | NodeUiSignals::LOGGED);
}
