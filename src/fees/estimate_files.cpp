/*
 * Builds the estimators' paths under the network's data directory, and moves an estimates file
 * from the top of that directory into `fees`. An estimator can only profit from the migration if
 * it reads its file afterwards.
 */
#include "fees/estimate_files.h"

#include "common/args.h"
#include "logging/log.h"

fs::path FeeEstimatesPath(const ArgsManager& args)
{
    return args.GetDataDirNet() / "fees" / "block_policy_estimates.dat";
}

fs::path MempoolFeeEstimatesPath(const ArgsManager& args)
{
    return args.GetDataDirNet() / "fees" / "mempool_policy_estimator.dat";
}

void MaybeMigrateLegacyFeeEstimates(const ArgsManager& args)
{
    const fs::path legacy{args.GetDataDirNet() / "fee_estimates.dat"};
    if (!fs::exists(legacy)) return;

    const fs::path current{FeeEstimatesPath(args)};
    std::error_code error;
    // Existence alone decides here: neither the age nor the content of the two files is compared.
    if (fs::exists(current)) {
        fs::remove(legacy, error);
        if (error) {
            LogWarning("Failed to remove legacy fee estimates file %s: %s. Continuing anyway.",
                       PathToUtf8String(legacy), error.message());
        } else {
            LogInfo("Removed legacy fee estimates file %s.", PathToUtf8String(legacy));
        }
        return;
    }

    // A rename does not create missing directories. One that exists already is no error.
    fs::create_directories(current.parent_path(), error);
    if (error) {
        LogWarning("Failed to create block policy fee estimates directory %s: %s. Continuing without "
                   "migration.",
                   PathToUtf8String(current.parent_path()), error.message());
        return;
    }
    // If this fails, the legacy file stays and a later call tries again, unless a file has
    // appeared at the new path by then: in that case the legacy one is deleted.
    fs::rename(legacy, current, error);
    if (error) {
        LogWarning("Failed to migrate fee estimates from %s to %s: %s. Continuing with fresh estimates.",
                   PathToUtf8String(legacy), PathToUtf8String(current), error.message());
    } else {
        LogInfo("Migrated fee estimates from %s to %s.", PathToUtf8String(legacy), PathToUtf8String(current));
    }
}
