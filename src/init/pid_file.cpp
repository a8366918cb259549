/*
 * Writes the process identifier to a file at start-up and deletes that file at shutdown. A
 * process-wide flag links the two steps, while the path is worked out afresh from the options each
 * time, so -pid must not change in between.
 */
#include "init/pid_file.h"

#include "common/args.h"
#include "interfaces/ui_signals.h"
#include "logging/log.h"
#include "platform/process.h"
#include "util/error_text.h"
#include "util/fs_helpers.h"

#include <cerrno>
#include <system_error>

namespace {

bool g_pid_file_created{false};

fs::path GetPidFilePath(const ArgsManager& args)
{
    return AbsPathForConfigVal(args, args.GetPathArg("-pid", QUORVANE_PID_FILENAME));
}

} // namespace

bool WritePidFile(const ArgsManager& args)
{
    if (args.IsArgNegated("-pid")) return true;

    const fs::path path{GetPidFilePath(args)};
    if (!WriteBinaryFileContents(path, strprintf("%d\n", platform::ProcessId()))) {
        // Fetched first, before another call can overwrite errno.
        const std::string reason{SystemErrorString(errno)};
        return InitError(
            strprintf(Translate("Unable to create the PID file '%s': %s"), PathToUtf8String(path), reason));
    }
    g_pid_file_created = true;
    return true;
}

void RemovePidFile(const ArgsManager& args)
{
    if (!g_pid_file_created) return;

    const fs::path path{GetPidFilePath(args)};
    // A file that is already gone gives false without an error code, hence the separate text.
    if (std::error_code error; !fs::remove(path, error)) {
        LogWarning("Unable to remove PID file (%s): %s", PathToUtf8String(path),
                   error ? error.message() : "File does not exist");
    }
}
