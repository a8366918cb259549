/*
 * Serves the lookup, the help texts and the error message for fee modes from one table of names,
 * so a name added to it reaches all of them in table order. The texts for fee reasons come from a
 * separate switch.
 */
#include "common/fee_modes.h"

#include "util/check.h"
#include "util/format.h"
#include "util/text.h"

const std::vector<NamedFeeMode>& FeeModeList()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // returned reference.
    static const std::vector<NamedFeeMode> MODES{
        {"unset", FeeEstimateMode::UNSET},
        {"economical", FeeEstimateMode::ECONOMICAL},
        {"conservative", FeeEstimateMode::CONSERVATIVE},
    };
    return MODES;
}

bool FeeModeFromString(std::string_view name, FeeEstimateMode& mode)
{
    for (const auto& [known_name, known_mode] : FeeModeList()) {
        if (CaseInsensitiveEqual(name, known_name)) {
            mode = known_mode;
            return true;
        }
    }
    return false;
}

std::string FeeModes(const std::string& delimiter)
{
    return Join(FeeModeList(), delimiter, &NamedFeeMode::first);
}

std::string FeeModeInfo(const NamedFeeMode& mode, const std::string& default_info)
{
    const std::string& name{mode.first};
    switch (mode.second) {
    case FeeEstimateMode::UNSET: return strprintf("%s means no mode set (%s). \n", name, default_info);
    case FeeEstimateMode::ECONOMICAL:
        return strprintf("%s mode potentially returns a lower fee rate estimate.\n", name);
    case FeeEstimateMode::CONSERVATIVE: return strprintf("%s potentially returns a higher fee rate estimate.\n", name);
    }
    // Each case returns, so only a value outside the enumerators gets here.
    assert(false);
}

std::string FeeModesDetail(const std::string& default_info)
{
    const auto info = [&](const NamedFeeMode& mode) { return FeeModeInfo(mode, default_info); };
    // The lines from FeeModeInfo bring their own line feeds, hence the empty delimiter in the
    // second join.
    return strprintf("%s \n%s", FeeModes(", "), Join(FeeModeList(), "", info));
}

std::string InvalidEstimateModeErrorMessage()
{
    // The delimiter closes one quotation and opens the next, which gives "unset", "economical",
    // "conservative" between the two outer quotes.
    return "Invalid estimate_mode parameter, must be one of: \"" + FeeModes("\", \"") + '"';
}

std::string FeeReasonString(FeeReason reason)
{
    switch (reason) {
    case FeeReason::ESTIMATOR: return "Fee Rate Estimator";
    case FeeReason::MEMPOOL_MIN: return "Mempool Min Fee";
    case FeeReason::USER_SPECIFIED: return "User Specified Fee";
    case FeeReason::FALLBACK: return "Fallback fee";
    case FeeReason::REQUIRED: return "Minimum Required Fee";
    }
    return "Unknown";
}
