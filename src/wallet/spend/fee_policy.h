#pragma once

// The wallet's choice of fee rates. Nothing here keeps state or takes a lock; the wallet must be attached to a chain.

#include "common/fee_modes.h"
#include "policy/fee_rate.h"
#include "util/amount.h"

#include <optional>

namespace wallet {

class CCoinControl;
class CWallet;

/// The rate chosen for one spend, and why.
struct FeeRateChoice {
    CFeeRate feerate;
    FeeReason reason{FeeReason::REQUIRED};
    /// The target that the node's estimate answered for; present only when the estimate decided the rate.
    std::optional<int> estimate_target;
};

/// The floor below which the wallet never pays: the higher of -mintxfee and the node's minimum relay rate.
CFeeRate GetRequiredFeeRate(const CWallet& wallet);
CAmount GetRequiredFee(const CWallet& wallet, unsigned int tx_bytes);

/// The coin control's rate, checked against the floor unless it overrides it; otherwise the node's estimate or the
/// fallback rate, raised to the mempool minimum and the floor. With no estimate and the fallback disabled, a zero rate
/// with reason `FeeReason::FALLBACK`, which transaction creation refuses.
FeeRateChoice GetMinimumFeeRate(const CWallet& wallet, const CCoinControl& coin_control);
CAmount GetMinimumFee(const FeeRateChoice& choice, unsigned int tx_bytes);

/// The rate below which change is given up to the fee: the lower of the longest-target estimate and -discardfee, but
/// never below the node's dust relay rate.
CFeeRate GetDiscardRate(const CWallet& wallet);

} // namespace wallet
