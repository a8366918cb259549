#pragma once

// What the fee estimators answer.

#include "policy/fee_rate.h"
#include "policy/fee_source.h"
#include "util/expected.h"

#include <string>

struct FeeRateEstimation {
    /// The estimator that produced it; never `AUTO`.
    FeeSource source;
    CFeeRate feerate;
    /// The number of blocks that the rate is for, which may differ from the number asked for.
    int target;
};

struct FeeRateEstimationError {
    FeeSource source;
    int target;
    std::string message;
};

using FeeRateEstimate = util::Expected<FeeRateEstimation, FeeRateEstimationError>;
