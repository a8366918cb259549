#include "common/args.h"
#include "common/messages.h"
#include "interfaces/chain.h"
#include "interfaces/handler.h"
#include "keys/output_type.h"
#include "util/build_settings.h"
#include "util/check.h"
#include "util/money_text.h"
#include "util/sync.h"
#include "util/translation.h"
#include "wallet/context.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/flags.h"
#include "wallet/wallet.h"

#include <chrono>
#include <functional>

namespace wallet {
namespace {

/// Above these the options still apply, with a warning: a hundredth of a coin per 1000 virtual bytes, the extra fee
/// of avoiding partial spends, and the fee of one transaction.
constexpr CAmount HIGH_TX_FEE_PER_KB{COIN / 100};
constexpr CAmount HIGH_APS_FEE{COIN / 10000};
constexpr CAmount HIGH_MAX_TX_FEE{100 * HIGH_TX_FEE_PER_KB};

int64_t MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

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
    apply(*type);
    return true;
}

bilingual_str InvalidAmountError(const ArgsManager& args, const std::string& option)
{
    return strprintf(Translate("Invalid amount for %s=<amount>: '%s'"), option, args.GetArg(option, ""));
}

/// Sets `amount` to the coin amount of an option when the option is given. False, with `error` set to `invalid`,
/// when its value is no amount.
bool ReadAmountOption(const ArgsManager& args, const std::string& option, const bilingual_str& invalid,
                      std::optional<CAmount>& amount, bilingual_str& error)
{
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
    if (*fee > HIGH_TX_FEE_PER_KB) warnings.push_back(HighWarning(option, explanation));
    rate = CFeeRate{*fee};
    return true;
}

} // namespace

CWallet::CWallet(interfaces::Chain* chain, const std::string& name, std::unique_ptr<WalletDatabase> database)
    : m_chain{chain}, m_wallet_name{name}, m_database{std::move(database)}
{}

CWallet::~CWallet()
{
    // Whoever listens for the unload must have let go before the wallet goes.
    Assert(NotifyUnload.empty());
}

void CWallet::ReleaseWallet(CWallet* wallet)
{
    const std::string name{wallet->GetName()};
    wallet->WalletLogPrintf("Releasing wallet %s..\n", name);
    delete wallet;
    bool released{false};
    {
        LOCK(g_unloading_wallets_mutex);
        released = g_unloading_wallets.erase(name) > 0;
    }
    if (released) g_wallet_released.notify_all();
}

std::string CWallet::GetDisplayName() const
{
    return m_wallet_name.empty() ? "default wallet" : m_wallet_name;
}

WalletDatabase& CWallet::GetDatabase() const
{
    Assert(static_cast<bool>(m_database));
    return *m_database;
}

interfaces::Chain& CWallet::chain() const
{
    Assert(m_chain);
    return *m_chain;
}

void CWallet::Close()
{
    GetDatabase().Close();
}

void CWallet::DisconnectChainNotifications()
{
    if (!m_notifications_handler) return;
    m_notifications_handler->disconnect();
    chain().waitForNotifications();
    m_notifications_handler.reset();
}

void CWallet::SetLastBlockProcessed(int block_height, uint256 block_hash)
{
    AssertLockHeld(cs_wallet);
    m_last_block_processed_height = block_height;
    m_last_block_processed = block_hash;
}

void CWallet::LowerBirthTime(int64_t time)
{
    int64_t birth_time{m_birth_time};
    while (time < birth_time && !m_birth_time.compare_exchange_weak(birth_time, time)) {
    }
}

bool CWallet::LoadWalletArgs(const std::shared_ptr<CWallet>& wallet, const WalletContext& context, bilingual_str& error,
                             std::vector<bilingual_str>& warnings)
{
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
        if (chain && CFeeRate{*max_tx_fee} < chain->relayMinFee()) {
            error = strprintf(Translate("Invalid amount for %s=<amount>: '%s' (must be at least the minrelay fee of "
                                        "%s to prevent stuck transactions)"),
                              "-maxtxfee", args.GetArg("-maxtxfee", ""), chain->relayMinFee().ToString());
            return false;
        }
        wallet->m_max_tx_fee = *max_tx_fee;
    }

    std::optional<CAmount> consolidate_rate;
    if (!ReadAmountOption(args, "-consolidatefeerate",
                          AmountErrMsg("consolidatefeerate", args.GetArg("-consolidatefeerate", "")), consolidate_rate,
                          error)) {
        return false;
    }
    if (consolidate_rate) wallet->m_consolidate_feerate = CFeeRate{*consolidate_rate};

    if (chain && chain->relayMinFee().GetFeePerK() > HIGH_TX_FEE_PER_KB) {
        warnings.push_back(HighWarning("-minrelaytxfee", Translate("The wallet will avoid paying less than the "
                                                                   "minimum relay fee.")));
    }

    wallet->m_tx_confirm_target =
        static_cast<unsigned int>(args.GetIntegerArg("-txconfirmtarget", DEFAULT_TX_CONFIRM_TARGET));
    wallet->m_spend_zero_conf_change = args.GetBoolArg("-spendzeroconfchange", DEFAULT_SPEND_ZEROCONF_CHANGE);
    if (const std::optional<bool> rbf{args.GetBoolArg("-walletrbf")}) {
        warnings.push_back(Translate("-walletrbf is deprecated and will be fully removed in the next release."));
        wallet->m_wallet_rbf = *rbf;
    } else {
        wallet->m_wallet_rbf = DEFAULT_WALLET_RBF;
    }
    wallet->m_keypool_size = std::max(args.GetIntegerArg("-keypool", DEFAULT_KEYPOOL_SIZE), int64_t{1});
    wallet->m_walletnotify_command = args.GetArg("-walletnotify", "");
    wallet->m_broadcast_transactions = args.GetBoolArg("-walletbroadcast", DEFAULT_WALLETBROADCAST);
    return true;
}

std::shared_ptr<CWallet> CWallet::Create(WalletContext& context, const std::string& name,
                                         std::unique_ptr<WalletDatabase> database, uint64_t wallet_creation_flags,
                                         bool deferred_setup, bilingual_str& error,
                                         std::vector<bilingual_str>& warnings)
{
    const std::string walletFile{database->Filename()};
    const auto start{std::chrono::steady_clock::now()};

    std::shared_ptr<CWallet> walletInstance(new CWallet(context.chain, name, std::move(database)), ReleaseWallet);
    if (!LoadWalletArgs(walletInstance, context, error, warnings)) return nullptr;

    {
        auto batch{walletInstance->GetDatabase().MakeBatch()};
        if (!batch->Write(std::string{"version"}, WALLET_CLIENT_VERSION)) {
            error = strprintf(Translate("Error creating %s: Could not write version metadata."), walletFile);
            return nullptr;
        }
    }

    {
        LOCK(walletInstance->cs_wallet);
        walletInstance->InitWalletFlags(wallet_creation_flags | WALLET_FLAG_LAST_HARDENED_XPUB_CACHED);
        Assert(walletInstance->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
        if (!deferred_setup) walletInstance->SetupDescriptorsIfNeeded();

        if (interfaces::Chain * chain{walletInstance->m_chain}) {
            if (const std::optional<int> tip_height{chain->getHeight()}) {
                walletInstance->SetLastBlockProcessed(*tip_height, chain->getBlockHash(*tip_height));
                walletInstance->WriteBestBlock();
            }
        }
    }
    walletInstance->WalletLogPrintf("Wallet completed creation in %15dms\n", MillisecondsSince(start));

    std::ignore = walletInstance->TopUpKeyPool();

    if (context.chain && !AttachChain(walletInstance, *context.chain, /*rescan_required=*/false, error)) {
        walletInstance->DisconnectChainNotifications();
        return nullptr;
    }
    return walletInstance;
}

std::shared_ptr<CWallet> CWallet::LoadExisting(WalletContext& context, const std::string& name,
                                               std::unique_ptr<WalletDatabase> database, bilingual_str& error,
                                               std::vector<bilingual_str>& warnings)
{
    const std::string walletFile{database->Filename()};
    const auto start{std::chrono::steady_clock::now()};

    std::shared_ptr<CWallet> walletInstance(new CWallet(context.chain, name, std::move(database)), ReleaseWallet);
    if (!LoadWalletArgs(walletInstance, context, error, warnings)) return nullptr;

    const DBErrors load_result{walletInstance->PopulateWalletFromDB(error, warnings)};
    if (load_result != DBErrors::LOADED && load_result != DBErrors::NEEDS_RESCAN &&
        load_result != DBErrors::NONCRITICAL_LOSS) {
        return nullptr;
    }

    if (walletInstance->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        LOCK(walletInstance->cs_wallet);
        for (const ScriptPubKeyMan* manager : walletInstance->GetActiveScriptPubKeyMans()) {
            if (manager->HavePrivateKeys()) {
                warnings.push_back(strprintf(Translate("Warning: Private keys detected in wallet {%s} with disabled "
                                                       "private keys"),
                                             walletFile));
                break;
            }
        }
    }

    walletInstance->WalletLogPrintf("Wallet completed loading in %15dms\n", MillisecondsSince(start));
    std::ignore = walletInstance->TopUpKeyPool();

    if (context.chain && !AttachChain(walletInstance, *context.chain,
                                      /*rescan_required=*/load_result == DBErrors::NEEDS_RESCAN, error)) {
        walletInstance->DisconnectChainNotifications();
        return nullptr;
    }

    {
        LOCK(walletInstance->cs_wallet);
        walletInstance->WalletLogPrintf("setKeyPool.size() = %u\n", walletInstance->GetKeyPoolSize());
        walletInstance->WalletLogPrintf("mapWallet.size() = %u\n", walletInstance->mapWallet.size());
        walletInstance->WalletLogPrintf("m_address_book.size() = %u\n", walletInstance->m_address_book.size());
    }
    return walletInstance;
}

DBErrors CWallet::PopulateWalletFromDB(bilingual_str& error, std::vector<bilingual_str>& warnings)
{
    LOCK(cs_wallet);
    Assert(m_spk_managers.empty());
    Assert(m_wallet_flags == 0);
    const DBErrors result{WalletBatch{GetDatabase()}.LoadWallet(this)};
    if (m_spk_managers.empty()) {
        Assert(m_external_spk_managers.empty());
        Assert(m_internal_spk_managers.empty());
    }

    const std::string file{GetDatabase().Filename()};
    switch (result) {
    case DBErrors::LOADED:
    case DBErrors::NEEDS_REWRITE: break;
    case DBErrors::NEEDS_RESCAN:
        warnings.push_back(strprintf(Translate("Error reading %s! Transaction data may be missing or incorrect. "
                                               "Rescanning wallet."),
                                     file));
        break;
    case DBErrors::SIGNER_SUPPORT_MISSING:
        error = strprintf(Translate("Error loading %s: External signer wallet being loaded without external signer "
                                    "support compiled"),
                          file);
        break;
    case DBErrors::NONCRITICAL_LOSS:
        warnings.push_back(strprintf(Translate("Error reading %s! All keys read correctly, but transaction data or "
                                               "address metadata may be missing or incorrect."),
                                     file));
        break;
    case DBErrors::VERSION_TOO_NEW:
        error =
            strprintf(Translate("Error loading %s: Wallet requires newer version of %s"), file, build::PRODUCT_NAME);
        break;
    case DBErrors::UNRECOGNIZED_DESCRIPTOR:
        error = strprintf(Translate("Unrecognized descriptor found. Loading wallet %s\n\nThe wallet might have been "
                                    "created on a newer version.\nPlease try running the latest software version.\n"),
                          file);
        break;
    case DBErrors::LOAD_FAILED: error = strprintf(Translate("Error loading %s"), file); break;
    case DBErrors::LEGACY_ENTRY_IN_DESCRIPTOR_WALLET:
        error = strprintf(Translate("Unexpected legacy entry in descriptor wallet found. Loading wallet %s\n\nThe "
                                    "wallet might have been tampered with or created with malicious intent.\n"),
                          file);
        break;
    case DBErrors::LEGACY_WALLET_REFUSED:
        error = strprintf(Translate("Error loading %s: Wallet is a legacy wallet. Please migrate to a descriptor "
                                    "wallet using the migration tool (migratewallet RPC)."),
                          file);
        break;
    case DBErrors::CORRUPTED: error = strprintf(Translate("Error loading %s: Wallet corrupted"), file); break;
    }
    return result;
}

} // namespace wallet
