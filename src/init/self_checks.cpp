/*
 * Stops start-up when the cryptography or the directories are unusable. One locking helper serves
 * two passes: the self-checks only probe the locks, and a separate call then takes them. The first
 * check to fail tells the user and ends the sequence.
 */
#include "init/self_checks.h"

#include "common/args.h"
#include "interfaces/ui_signals.h"
#include "kernel/context.h"
#include "keys/ecc_context.h"
#include "util/build_settings.h"
#include "util/fs_helpers.h"

namespace {

bool LockDataDirectory(const fs::path& directory, bool probe_only)
{
    const util::LockResult result{util::LockDirectory(directory, ".lock", probe_only)};
    if (result == util::LockResult::WriteFailed) {
        return InitError(
            strprintf(Translate("Cannot write to directory '%s'; check permissions."), PathToUtf8String(directory)));
    }
    if (result == util::LockResult::LockFailed) {
        return InitError(strprintf(Translate("Cannot obtain a lock on directory %s. %s is probably already running."),
                                   PathToUtf8String(directory), build::PRODUCT_NAME));
    }
    return true;
}

// The blocks directory is not tried once the data directory has failed, so the user sees a single
// lock error.
bool LockDataDirectories(bool probe_only)
{
    return LockDataDirectory(gArgs.GetDataDirNet(), probe_only) &&
           LockDataDirectory(gArgs.GetBlocksDirPath(), probe_only);
}

} // namespace

bool AppInitSelfChecks(const kernel::Context& kernel)
{
    if (const auto sane{kernel::SanityChecks(kernel)}; !sane) {
        // The specific reason is shown first and the general message after it; only the second
        // call supplies the result.
        InitError(sane.error());
        return InitError(
            strprintf(Translate("Initialization sanity check failed. %s is shutting down."), build::PRODUCT_NAME));
    }
    if (!ECC_InitSanityCheck()) {
        return InitError(strprintf(Translate("Elliptic curve cryptography sanity check failure. %s is shutting down."),
                                   build::PRODUCT_NAME));
    }
    return LockDataDirectories(/*probe_only=*/true);
}

// A successful probe reserves nothing, so another process may have taken a lock since then and
// this call can still fail.
bool AppInitLockDataDirectories()
{
    return LockDataDirectories(/*probe_only=*/false);
}
