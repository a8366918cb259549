#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// How cautious a fee estimate should be.
enum class FeeEstimateMode {
    UNSET,
    ECONOMICAL,
    CONSERVATIVE,
};

/// What decided the fee rate of a wallet transaction.
enum class FeeReason {
    ESTIMATOR,
    MEMPOOL_MIN,
    USER_SPECIFIED,
    FALLBACK,
    REQUIRED,
};

using NamedFeeMode = std::pair<std::string, FeeEstimateMode>;

/// Every mode with the name by which users choose it.
const std::vector<NamedFeeMode>& FeeModeList();
/// Looks a mode up by name, ignoring case. Leaves `mode` alone on failure.
[[nodiscard]] bool FeeModeFromString(std::string_view name, FeeEstimateMode& mode);
/// The names of all modes, joined by `delimiter`.
std::string FeeModes(const std::string& delimiter);
/// One mode's line of help. `default_info` says what happens when no mode is set.
std::string FeeModeInfo(const NamedFeeMode& mode, const std::string& default_info);
/// The names of all modes, then the help of each.
std::string FeeModesDetail(const std::string& default_info);
std::string InvalidEstimateModeErrorMessage();

std::string FeeReasonString(FeeReason reason);
