/*
 * Registers the wallet's command-line options and, in a later step, settles the ones whose values
 * depend on each other. `AddWalletOptions` stores no values: it hands names, help texts, flags and
 * categories to the `ArgsManager`, which then knows what the command line may hold.
 * `WalletParameterInteraction` reads the parsed values, so it has to run after parsing. It can
 * also change -walletbroadcast, so it has to run before the code that reads that option. The two
 * functions share no state but the `ArgsManager` passed to them.
 */
#include "wallet/init.h"

#include "common/args.h"
#include "interfaces/ui_signals.h"
#include "keys/output_type.h"
#include "logging/log.h"
#include "util/amount.h"
#include "util/format.h"
#include "util/money_text.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/wallet.h"

namespace wallet {
namespace {

// The flag sets used below. The last two add a restriction bit to `ALLOW_ANY` instead of replacing
// it, so a restricted option still accepts the same kinds of value. They bear the names of
// `ArgsManager` members but hold the combination, so inside this namespace the bare name and the
// qualified one differ in value.
constexpr unsigned int ANY{ArgsManager::ALLOW_ANY};
constexpr unsigned int NETWORK_ONLY{ArgsManager::ALLOW_ANY | ArgsManager::NETWORK_ONLY};
constexpr unsigned int DEBUG_ONLY{ArgsManager::ALLOW_ANY | ArgsManager::DEBUG_ONLY};

} // namespace

void AddWalletOptions(ArgsManager& args)
{
    // Puts the flags before the category, so that the category can be left out. An option added
    // without one is listed under `OptionsCategory::WALLET`; the fee cap and the test options
    // below name another.
    const auto add{
        [&](const std::string& name, const std::string& help, unsigned int flags,
            OptionsCategory category = OptionsCategory::WALLET) { args.AddArg(name, help, flags, category); }};

    add("-addresstype",
        strprintf("What type of addresses to use (%s, default: \"%s\")", FormatAllOutputTypes(),
                  FormatOutputType(DEFAULT_ADDRESS_TYPE)),
        ANY);
    add("-avoidpartialspends",
        strprintf("Group outputs by address, selecting many (possibly all) or none, instead of selecting on a "
                  "per-output basis. Privacy is improved as addresses are mostly swept with fewer transactions and "
                  "outputs are aggregated in clean change addresses. It may result in higher fees due to less optimal "
                  "coin selection caused by this added limitation and possibly a larger-than-necessary number of "
                  "inputs being used. Always enabled for wallets with \"avoid_reuse\" enabled, otherwise default: %u.",
                  DEFAULT_AVOIDPARTIALSPENDS),
        ANY);
    add("-changetype",
        strprintf("What type of change to use (%s). Default is \"legacy\" when -addresstype=legacy, else it is an "
                  "implementation detail.",
                  FormatAllOutputTypes()),
        ANY);
    // The part from the equals sign on tells the reader of the help what to type. Lookups use the
    // bare name, as `WalletParameterInteraction` does with "-keypool" for the option registered as
    // "-keypool=<n>".
    add("-consolidatefeerate=<amt>",
        strprintf("The maximum feerate (in %s/kvB) at which transaction building may use more inputs than strictly "
                  "necessary so that the wallet's UTXO pool can be reduced (default: %s).",
                  CURRENCY_UNIT, FormatAmount(DEFAULT_CONSOLIDATE_FEERATE)),
        ANY);
    add("-disablewallet", "Do not load the wallet and disable wallet RPC calls", ANY);
    add("-discardfee=<amt>",
        strprintf("The fee rate (in %s/kvB) that indicates your tolerance for discarding change by adding it to the "
                  "fee (default: %s). Note: An output is discarded if it is dust at this rate, but we will always "
                  "discard up to the dust relay fee and a discard fee above that is limited by the fee estimate for "
                  "the longest target",
                  CURRENCY_UNIT, FormatAmount(DEFAULT_DISCARD_FEE)),
        ANY);
    add("-fallbackfee=<amt>",
        strprintf("A fee rate (in %s/kvB) that will be used when fee estimation has insufficient data. 0 to entirely "
                  "disable the fallbackfee feature. (default: %s)",
                  CURRENCY_UNIT, FormatAmount(DEFAULT_FALLBACK_FEE)),
        ANY);
    add("-keypool=<n>",
        strprintf("Set key pool size to <n> (default: %u). Warning: Smaller sizes may increase the risk of losing "
                  "funds when restoring from an old backup, if none of the addresses in the original keypool have "
                  "been used.",
                  DEFAULT_KEYPOOL_SIZE),
        ANY);
    add("-maxapsfee=<n>",
        strprintf("Spend up to this amount in additional (absolute) fees (in %s) if it allows the use of partial "
                  "spend avoidance (default: %s)",
                  CURRENCY_UNIT, FormatAmount(DEFAULT_MAX_AVOIDPARTIALSPEND_FEE)),
        ANY);
    add("-maxtxfee=<amt>",
        strprintf("Maximum total fees (in %s) to use in a single wallet transaction; setting this too low may abort "
                  "large transactions (default: %s)",
                  CURRENCY_UNIT, FormatAmount(DEFAULT_TRANSACTION_MAXFEE)),
        ANY, OptionsCategory::DEBUG_TEST);
    add("-mintxfee=<amt>",
        strprintf("Fee rates (in %s/kvB) smaller than this are considered zero fee for transaction creation "
                  "(default: %s)",
                  CURRENCY_UNIT, FormatAmount(DEFAULT_TRANSACTION_MINFEE)),
        ANY);
    add("-signer=<cmd>", "External signing tool, see doc/external-signer.md", ANY);
    add("-spendzeroconfchange",
        strprintf("Spend unconfirmed change when sending transactions (default: %u)", DEFAULT_SPEND_ZEROCONF_CHANGE),
        ANY);
    add("-txconfirmtarget=<n>",
        strprintf("Include enough fee so transactions begin confirmation on average within n blocks (default: %u)",
                  DEFAULT_TX_CONFIRM_TARGET),
        ANY);
    // The two options that say where wallets lie, this one and -walletdir, carry `NETWORK_ONLY`;
    // the other options here do not. This one may be repeated, so it is read as a list with
    // `GetArgs`, not as a single value.
    add("-wallet=<path>",
        "Specify wallet path to load at startup. Can be used multiple times to load multiple wallets. Path is to a "
        "directory containing wallet data and log files. If the path is not absolute, it is interpreted relative to "
        "<walletdir>. This only loads existing wallets and does not create new ones. For backwards compatibility "
        "this also accepts names of existing top-level data files in <walletdir>.",
        NETWORK_ONLY);
    add("-walletbroadcast", strprintf("Make the wallet broadcast transactions (default: %u)", DEFAULT_WALLETBROADCAST),
        ANY);
    add("-walletdir=<dir>",
        "Specify directory to hold wallets (default: <datadir>/wallets if it exists, otherwise <datadir>)",
        NETWORK_ONLY);
    // This help is passed as it stands, not through `strprintf`: its %s, %w, %b and %h are meant
    // for the user to read, and a format call would take them for its own arguments.
    add("-walletnotify=<cmd>",
        "Execute command when a wallet transaction changes. %s in cmd is replaced by TxID, %w is replaced by wallet "
        "name, %b is replaced by the hash of the block including the transaction (set to 'unconfirmed' if the "
        "transaction is not included) and %h is replaced by the block height (-1 if not included). %w should NOT be "
        "quoted because this would break shell escaping used to invoke the command.",
        ANY);
    add("-walletrbf",
        strprintf("(DEPRECATED) Send transactions with full-RBF opt-in enabled (default: %u)", DEFAULT_WALLET_RBF),
        ANY);

    // The default is written out in this text, while the two options after it format theirs from a
    // constant. A change of this default therefore needs a change of the text as well.
    add("-unsafesqlitesync",
        "Set SQLite synchronous=OFF to disable waiting for the database to sync to disk. This is unsafe and can "
        "cause data loss and corruption. This option is only used by tests to improve their performance (default: "
        "false)",
        DEBUG_ONLY, OptionsCategory::WALLET_DEBUG_TEST);
    add("-walletrejectlongchains",
        strprintf("Wallet will not create transactions that violate mempool chain limits (default: %u)",
                  DEFAULT_WALLET_REJECT_LONG_CHAINS),
        DEBUG_ONLY, OptionsCategory::WALLET_DEBUG_TEST);
    add("-walletcrosschain",
        strprintf("Allow reusing wallet files across chains (default: %u)", DEFAULT_WALLETCROSSCHAIN), DEBUG_ONLY,
        OptionsCategory::WALLET_DEBUG_TEST);
}

bool WalletParameterInteraction(ArgsManager& args)
{
    // With the wallet disabled the function ends here, so neither the broadcast setting nor the
    // key pool size is looked at. Two -wallet values give two log lines, one for each ignored
    // path.
    if (args.GetBoolArg("-disablewallet", DEFAULT_DISABLE_WALLET)) {
        for (const std::string& wallet : args.GetArgs("-wallet")) {
            LogInfo("Parameter interaction: -disablewallet -> ignoring -wallet=%s", wallet);
        }
        return true;
    }
    // The order of the conditions matters: the soft set has a side effect and must happen only
    // under -blocksonly. It yields to a value the user gave, so -blocksonly=1 with
    // -walletbroadcast=1 keeps broadcasting on and logs nothing, while -blocksonly=1 alone turns
    // it off and logs the change.
    if (args.GetBoolArg("-blocksonly", false) && args.SoftSetBoolArg("-walletbroadcast", false)) {
        LogInfo("Parameter interaction: -blocksonly=1 -> setting -walletbroadcast=0");
    }
    // Each wallet takes the bound as its size when it loads (see `LoadWalletArgs`); the user hears of it once.
    if (const int64_t keypool{args.GetIntegerArg("-keypool", DEFAULT_KEYPOOL_SIZE)}; keypool > MAX_KEYPOOL_SIZE) {
        // The bound itself is still accepted silently; one key more brings the warning. Nothing is
        // written back to `args`, so a later reader of -keypool still sees the user's number and
        // has to apply the bound itself.
        InitWarning(strprintf(Translate("-keypool=%d is more keys than one top-up derives; the key pool size is %d."),
                              keypool, MAX_KEYPOOL_SIZE));
    }
    return true;
}

} // namespace wallet
