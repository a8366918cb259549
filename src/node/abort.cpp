/*
 * Sends one unrecoverable error to the warnings, the user, the exit status and the shutdown
 * request, in that order.
 */
#include "node/abort.h"

#include "interfaces/ui_signals.h"
#include "interfaces/warnings.h"
#include "logging/log.h"
#include "logging/logger.h"
#include "util/fs.h"

#include <cstdlib>

namespace node {

void AbortNode(const std::function<bool()>& request_shutdown, std::atomic<int>& exit_status,
               const bilingual_str& message, Warnings* warnings)
{
    if (warnings) warnings->Set(Warning::FatalInternalError, message);
    InitError(strprintf(Translate("A fatal internal error occurred, see %s for details: %s"),
                        PathToUtf8String(GlobalLogger().m_file_path.filename()), message));
    // Set before the request, so that a shutdown which begins at once already finds the failing
    // status.
    exit_status = EXIT_FAILURE;
    if (request_shutdown && !request_shutdown()) LogError("Failed to send shutdown signal\n");
}

} // namespace node
