/*
 * Rates are settled in two stages: a candidate from the caller, the node's estimate or the
 * fallback, then lower bounds that can replace it. Each replacement also replaces the reason, so
 * the reason tells transaction creation which rule had the last word. The discard rate is derived
 * separately and judges change, not the payment.
 */
#include "wallet/spend/fee_policy.h"

#include "interfaces/chain.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/wallet.h"

#include <algorithm>

namespace wallet {
namespace {

/// An estimate counts only when it names a rate above zero.
std::optional<FeeRateEstimation> UsableEstimate(const FeeRateEstimate& estimate)
{
    if (!estimate || estimate->feerate == CFeeRate{}) return std::nullopt;
    return *estimate;
}

} // namespace

CFeeRate GetRequiredFeeRate(const CWallet& wallet)
{
    return std::max(wallet.m_min_tx_fee, wallet.chain().relayMinFee());
}

CAmount GetRequiredFee(const CWallet& wallet, unsigned int tx_bytes)
{
    return GetRequiredFeeRate(wallet).GetFee(static_cast<int32_t>(tx_bytes));
}

FeeRateChoice GetMinimumFeeRate(const CWallet& wallet, const CCoinControl& coin_control)
{
    if (coin_control.m_fee_rate) {
        const CFeeRate required{GetRequiredFeeRate(wallet)};
        // The caller's rate is not compared with the mempool minimum, only with the wallet's
        // floor.
        if (!coin_control.m_override_fee_rate && required > *coin_control.m_fee_rate) {
            return {required, FeeReason::REQUIRED, std::nullopt};
        }
        return {*coin_control.m_fee_rate, FeeReason::USER_SPECIFIED, std::nullopt};
    }

    const unsigned int target{coin_control.m_confirm_target.value_or(wallet.m_tx_confirm_target)};
    // A replaceable spend can be bumped later, so an economical estimate suffices.
    bool conservative;
    switch (coin_control.m_fee_mode) {
    case FeeEstimateMode::CONSERVATIVE: conservative = true; break;
    case FeeEstimateMode::ECONOMICAL: conservative = false; break;
    default: conservative = !coin_control.m_signal_rbf.value_or(wallet.m_wallet_rbf); break;
    }

    FeeRateChoice choice;
    if (const auto estimate{UsableEstimate(wallet.chain().estimateSmartFee(static_cast<int>(target), conservative))}) {
        choice = {estimate->feerate, FeeReason::ESTIMATOR, estimate->target};
    } else {
        // Returns before the bounds below, which would raise the zero rate and hide the FALLBACK
        // reason.
        if (wallet.m_fallback_fee == CFeeRate{}) return {wallet.m_fallback_fee, FeeReason::FALLBACK, std::nullopt};
        choice = {wallet.m_fallback_fee, FeeReason::FALLBACK, std::nullopt};
    }

    // The bounds apply in turn, so the higher one wins: an estimate of 2, a mempool minimum of 3
    // and a floor of 5 give 5 with reason REQUIRED.
    const CFeeRate mempool_min{wallet.chain().mempoolMinFee()};
    if (choice.feerate < mempool_min) choice = {mempool_min, FeeReason::MEMPOOL_MIN, std::nullopt};
    const CFeeRate required{GetRequiredFeeRate(wallet)};
    if (choice.feerate < required) choice = {required, FeeReason::REQUIRED, std::nullopt};
    return choice;
}

CAmount GetMinimumFee(const FeeRateChoice& choice, unsigned int tx_bytes)
{
    return choice.feerate.GetFee(static_cast<int32_t>(tx_bytes));
}

CFeeRate GetDiscardRate(const CWallet& wallet)
{
    interfaces::Chain& chain{wallet.chain()};
    const auto estimate{UsableEstimate(chain.estimateSmartFee(static_cast<int>(chain.estimateMaxBlocks()), false))};
    CFeeRate discard{estimate ? std::min(estimate->feerate, wallet.m_discard_fee) : wallet.m_discard_fee};
    // Applied last, so the dust rate holds even above the configured discard rate.
    return std::max(discard, chain.relayDustFee());
}

} // namespace wallet
