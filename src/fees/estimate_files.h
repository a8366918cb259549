#pragma once

// Where the fee estimators keep their data.

#include "util/fs.h"

class ArgsManager;

/// The files of the block policy estimator and of the mempool estimator. Nothing is created.
fs::path FeeEstimatesPath(const ArgsManager& args);
fs::path MempoolFeeEstimatesPath(const ArgsManager& args);

/// Moves the estimates file of older versions to `FeeEstimatesPath`, or removes it if there is a newer one already.
/// A failure to do either is only logged.
void MaybeMigrateLegacyFeeEstimates(const ArgsManager& args);
