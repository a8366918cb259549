#pragma once

#include "consensus/validation_state.h"
#include "kernel/notifications.h"
#include "util/translation.h"

/// Tells the host of a fatal error and records it in `state`. Returns false, for the caller to pass on.
inline bool ReportFatalError(kernel::Notifications& notifications, BlockValidationState& state,
                             const bilingual_str& message)
{
    notifications.fatalError(message);
    return state.Error(message.untranslated);
}
