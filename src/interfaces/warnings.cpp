/*
 * Keeps the active warnings in a mutex-guarded map and reports them to RPC callers. The signal
 * goes out only when a call really changed the map, and JSON is built from a copied list.
 */
#include "interfaces/warnings.h"

#include "interfaces/ui_signals.h"
#include "json/json_value.h"

#include <utility>

namespace node {

bool Warnings::Set(WarningId id, bilingual_str message)
{
    // The lock ends with this expression, so a signal handler may call GetMessages without
    // deadlock.
    const bool added{WITH_LOCK(m_mutex, return m_warnings.try_emplace(id, std::move(message)).second)};
    if (added) g_ui_signals.NotifyAlertChanged();
    return added;
}

bool Warnings::Unset(WarningId id)
{
    const bool removed{WITH_LOCK(m_mutex, return m_warnings.erase(id) != 0)};
    if (removed) g_ui_signals.NotifyAlertChanged();
    return removed;
}

std::vector<bilingual_str> Warnings::GetMessages() const
{
    LOCK(m_mutex);
    std::vector<bilingual_str> messages;
    messages.reserve(m_warnings.size());
    for (const auto& [id, message] : m_warnings) {
        messages.push_back(message);
    }
    return messages;
}

JsonValue GetWarningsForRpc(const Warnings& warnings, bool use_deprecated_form)
{
    const auto messages{warnings.GetMessages()};
    // The map is sorted, so back() has the greatest identifier and need not be the newest warning.
    if (use_deprecated_form) return messages.empty() ? std::string{} : messages.back().untranslated;

    JsonValue texts{JsonValue::Array};
    for (const bilingual_str& message : messages) {
        texts.Append(message.untranslated);
    }
    return texts;
}

} // namespace node
