/*
 * Reads the wallet's options from the argument manager, checks them and stores the results in the
 * fields of one CWallet. The helpers each deal with one option and return false only for a value
 * they cannot read, having filled in the error; an option that is not given counts as success.
 * LoadWalletArgs runs through the options in order and stops at the first failure, so settings
 * stored before that point stay in the wallet. Warnings pile up in the caller's vector and stop
 * nothing. The chain may be null, and then the comparisons with the node's relay fee are left out.
 */
#include "common/args.h"
#include "common/messages.h"
#include "interfaces/chain.h"
#include "keys/output_type.h"
#include "util/check.h"
#include "util/money_text.h"
#include "util/translation.h"
#include "wallet/context.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wallet {
namespace {

/// Above these the options still apply, with a warning: a hundredth of a coin per 1000 virtual bytes, the extra fee
/// of avoiding partial spends, and the fee of one transaction.
constexpr CAmount HIGH_TX_FEE_PER_KB{COIN / 100};
constexpr CAmount HIGH_APS_FEE{COIN / 10000};
// A hundred times a hundredth is one whole coin, which is what 100,000 virtual bytes cost at the
// high rate above.
constexpr CAmount HIGH_MAX_TX_FEE{100 * HIGH_TX_FEE_PER_KB};

bilingual_str HighWarning(const std::string& option, const bilingual_str& explanation)
{
    return AmountHighWarn(option) + Untranslated(" ") + explanation;
}

/// Hands the output type that an option names to `apply`, unless the option is empty or absent. False, with `error`
/// set from `unknown`, for a name that is no output type.
bool ReadOutputTypeOption(const ArgsManager& args, const std::string& option, BilingualFormat<1> unknown,
                          bilingual_str& error, const std::function<void(OutputType)>& apply)
{
    const std::string text{args.GetArg(option, "")};
    if (text.empty()) return true;
    const std::optional<OutputType> type{ParseOutputType(text)};
    if (!type) {
        error = textformat::format(unknown, text);
        return false;
    }
    // Reached only with a parsed type, so an unknown name leaves the caller's setting as it was.
    apply(*type);
    return true;
}

// Callers build this message before the option is read, so it is also made when the option is
// absent; the quoted value is then empty and the message goes unused.
bilingual_str InvalidAmountError(const ArgsManager& args, const std::string& option)
{
    return strprintf(Translate("Invalid amount for %s=<amount>: '%s'"), option, args.GetArg(option, ""));
}

/// Sets `amount` to the coin amount of an option when the option is given. False, with `error` set to `invalid`,
/// when its value is no amount.
bool ReadAmountOption(const ArgsManager& args, const std::string& option, const bilingual_str& invalid,
                      std::optional<CAmount>& amount, bilingual_str& error)
{
    // Success alone does not mean there is an amount: callers pass an empty optional and look at
    // it afterwards to tell "not given" from "given". An option given with an empty value is not
    // skipped here, as it is for output types, but goes on to ParseAmount.
    if (!args.IsArgSet(option)) return true;
    amount = ParseAmount(args.GetArg(option, ""));
    if (!amount) error = invalid;
    return amount.has_value();
}

/// Sets `rate` from a fee-rate option given in coins per 1000 virtual bytes, and warns above a hundredth of a coin.
/// Leaves `rate` alone when the option is not given; false, with `error` set to `invalid`, when it is no amount.
bool ReadFeeRateOption(const ArgsManager& args, const std::string& option, const bilingual_str& invalid,
                       const bilingual_str& explanation, CFeeRate& rate, bilingual_str& error,
                       std::vector<bilingual_str>& warnings)
{
    std::optional<CAmount> fee;
    if (!ReadAmountOption(args, option, invalid, fee, error)) return false;
    if (!fee) return true;
    // The comparison is strict and the rate is stored either way: 0.01 passes quietly, 0.02 adds a
    // warning and still takes effect.
    if (*fee > HIGH_TX_FEE_PER_KB) warnings.push_back(HighWarning(option, explanation));
    rate = CFeeRate{*fee};
    return true;
}

} // namespace

bool CWallet::LoadWalletArgs(const std::shared_ptr<CWallet>& wallet, const WalletContext& context, bilingual_str& error,
                             std::vector<bilingual_str>& warnings)
{
    // The arguments are required, whereas the chain pointer is tested before each use.
    const ArgsManager& args{*Assert(context.args)};
    interfaces::Chain* chain{context.chain};

    if (!ReadOutputTypeOption(args, "-addresstype", Translate("Unknown address type '%s'"), error,
                              [&](OutputType type) { wallet->m_address_type = type; })) {
        return false;
    }
    if (!ReadOutputTypeOption(args, "-changetype", Translate("Unknown change type '%s'"), error,
                              [&](OutputType type) { wallet->m_change_type = type; })) {
        return false;
    }

    if (!ReadFeeRateOption(args, "-mintxfee", AmountErrMsg("mintxfee", args.GetArg("-mintxfee", "")),
                           Translate("This is the minimum transaction fee you pay on every transaction."),
                           wallet->m_min_tx_fee, error, warnings)) {
        return false;
    }

    if (args.IsArgSet("-maxapsfee")) {
        const std::string text{args.GetArg("-maxapsfee", "")};
        // Compared as text before any parsing, because the field then holds the bare number -1 and
        // not an amount of minus one coin. This special value is why the option does not go
        // through ReadAmountOption.
        if (text == "-1") {
            wallet->m_max_aps_fee = -1;
        } else {
            const std::optional<CAmount> fee{ParseAmount(text)};
            if (!fee) {
                error = AmountErrMsg("maxapsfee", text);
                return false;
            }
            if (*fee > HIGH_APS_FEE) {
                warnings.push_back(HighWarning("-maxapsfee", Translate("This is the maximum transaction fee you pay "
                                                                       "(in addition to the normal fee) to prioritize "
                                                                       "partial spend avoidance over regular coin "
                                                                       "selection.")));
            }
            wallet->m_max_aps_fee = *fee;
        }
    }

    // Has to come before the flag below, which is worked out from the stored rate even when the
    // option is absent.
    if (!ReadFeeRateOption(args, "-fallbackfee", InvalidAmountError(args, "-fallbackfee"),
                           Translate("This is the transaction fee you may pay when fee estimates are not available."),
                           wallet->m_fallback_fee, error, warnings)) {
        return false;
    }
    // A fallback of zero switches the fallback off, which is also the default.
    wallet->m_allow_fallback_fee = wallet->m_fallback_fee.GetFeePerK() != 0;

    if (!ReadFeeRateOption(args, "-discardfee", InvalidAmountError(args, "-discardfee"),
                           Translate("This is the transaction fee you may discard if change is smaller than dust at "
                                     "this level"),
                           wallet->m_discard_fee, error, warnings)) {
        return false;
    }

    // A total for one transaction, not a rate, so it is read as a plain amount and kept aside
    // until it has passed the relay check.
    std::optional<CAmount> max_tx_fee;
    if (!ReadAmountOption(args, "-maxtxfee", AmountErrMsg("maxtxfee", args.GetArg("-maxtxfee", "")), max_tx_fee,
                          error)) {
        return false;
    }
    if (max_tx_fee) {
        if (*max_tx_fee > HIGH_MAX_TX_FEE) {
            warnings.push_back(strprintf(Translate("%s is set very high! Fees this large could be paid on a single "
                                                   "transaction."),
                                         "-maxtxfee"));
        }
        // Treats the total as the fee for 1000 virtual bytes, so the maximum must at least pay for
        // a transaction of that size at the relay minimum. With a minimum of 1000 units per 1000
        // virtual bytes, a maximum of 999 is refused and 1000 is accepted.
        if (chain && CFeeRate{*max_tx_fee} < chain->relayMinFee()) {
            error = strprintf(Translate("Invalid amount for %s=<amount>: '%s' (must be at least the minrelay fee of "
                                        "%s to prevent stuck transactions)"),
                              "-maxtxfee", args.GetArg("-maxtxfee", ""), chain->relayMinFee().ToString());
            return false;
        }
        wallet->m_max_tx_fee = *max_tx_fee;
    }

    // Read as an amount and turned into a rate afterwards, so a high value here brings no warning,
    // unlike the rates read through ReadFeeRateOption.
    std::optional<CAmount> consolidate_rate;
    if (!ReadAmountOption(args, "-consolidatefeerate",
                          AmountErrMsg("consolidatefeerate", args.GetArg("-consolidatefeerate", "")), consolidate_rate,
                          error)) {
        return false;
    }
    if (consolidate_rate) wallet->m_consolidate_feerate = CFeeRate{*consolidate_rate};

    // This looks at the node's own minimum, so the warning can appear even when no fee option was
    // given to the wallet.
    if (chain && chain->relayMinFee().GetFeePerK() > HIGH_TX_FEE_PER_KB) {
        warnings.push_back(HighWarning("-minrelaytxfee", Translate("The wallet will avoid paying less than the "
                                                                   "minimum relay fee.")));
    }

    wallet->m_tx_confirm_target =
        static_cast<unsigned int>(args.GetIntegerArg("-txconfirmtarget", DEFAULT_TX_CONFIRM_TARGET));
    wallet->m_spend_zero_conf_change = args.GetBoolArg("-spendzeroconfchange", DEFAULT_SPEND_ZEROCONF_CHANGE);
    // The condition tests whether the option was given, not its value: turning it off explicitly
    // also warns, and stores false instead of the default.
    if (const std::optional<bool> rbf{args.GetBoolArg("-walletrbf")}) {
        warnings.push_back(Translate("-walletrbf is deprecated and will be fully removed in the next release."));
        wallet->m_wallet_rbf = *rbf;
    } else {
        wallet->m_wallet_rbf = DEFAULT_WALLET_RBF;
    }
    // Values out of range are pulled to the nearest limit without an error, so 0 or a negative
    // number gives 1. The literal is spelled as int64_t because std::clamp needs all its arguments
    // to have one type.
    wallet->m_keypool_size =
        std::clamp(args.GetIntegerArg("-keypool", DEFAULT_KEYPOOL_SIZE), int64_t{1}, MAX_KEYPOOL_SIZE);
    wallet->m_walletnotify_command = args.GetArg("-walletnotify", "");
    wallet->m_broadcast_transactions = args.GetBoolArg("-walletbroadcast", DEFAULT_WALLETBROADCAST);
    return true;
}

} // namespace wallet
