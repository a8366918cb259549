#pragma once

#include "kernel/notifications.h"
#include "util/sync.h"
#include "util/translation.h"

#include <map>
#include <variant>
#include <vector>

class JsonValue;

namespace node {

/// The warnings that arise outside validation.
enum class Warning {
    ClockOutOfSync = 0,
    FatalInternalError = 2,
    UnsentNotifications = 3,
};

/// Validation's warnings sort first.
using WarningId = std::variant<kernel::Warning, Warning>;

/// The warnings that are in force, for any thread to use. Each change is announced through `NotifyAlertChanged`, with
/// no lock held.
class Warnings
{
public:
    /// False if this warning is already set; it then keeps its first message.
    bool Set(WarningId id, bilingual_str message) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    /// False if it was not set.
    bool Unset(WarningId id) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    /// In the order of their identifiers.
    std::vector<bilingual_str> GetMessages() const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

private:
    mutable Mutex m_mutex;
    std::map<WarningId, bilingual_str> m_warnings GUARDED_BY(m_mutex);
};

/// An array of the untranslated messages. The deprecated form is only the last of them, or an empty string.
JsonValue GetWarningsForRpc(const Warnings& warnings, bool use_deprecated_form);

} // namespace node
