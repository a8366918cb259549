#include "wallet/load.h"

#include "common/args.h"
#include "interfaces/chain.h"
#include "logging/log.h"
#include "util/check.h"
#include "util/scheduler.h"
#include "util/text.h"
#include "wallet/context.h"
#include "wallet/db/database.h"
#include "wallet/keys/wallet_dir.h"
#include "wallet/lifecycle.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace wallet {
namespace {

constexpr std::chrono::milliseconds RESEND_INTERVAL{60000};

const std::string WALLET_SETTING{"wallet"};

bilingual_str InvalidWalletValue()
{
    return Translate("Invalid value detected for '-wallet' or '-nowallet'. '-wallet' requires a string value, while "
                     "'-nowallet' accepts only '1' to disable all wallets");
}

/// The wallets that -wallet and the settings file list, each once whatever its spelling; with `warn`, a second
/// spelling is warned of. Nothing, after telling the user, when a value is no name.
std::optional<std::vector<std::string>> ListedWallets(interfaces::Chain& chain, bool warn)
{
    const fs::path wallet_dir{GetWalletDir()};
    // Every spelling of one wallet counts once: "x", "x/", its absolute path, a link to it, a second mount, and a
    // directory whose data file is a hard link to its own, which its lock would refuse as another program's.
    std::vector<WalletLocation> seen;
    std::vector<std::string> names;
    for (const JsonValue& value : chain.getSettingsList(WALLET_SETTING)) {
        if (!value.IsString()) {
            chain.initError(InvalidWalletValue());
            return std::nullopt;
        }
        // An entry that an earlier version kept with a separator at its end loads by the name without it.
        const std::string name{WalletNameOf(value.GetString())};
        const fs::path place{AbsolutePathJoin(wallet_dir, PathFromUtf8(name))};
        std::error_code unseen;
        WalletLocation location{LocateWallet(fs::is_regular_file(place, unseen) ? place : SqliteWalletFilePath(place))};
        if (std::ranges::none_of(seen,
                                 [&](const WalletLocation& listed) { return SameWalletLocation(listed, location); })) {
            seen.push_back(std::move(location));
            names.push_back(name);
        } else if (warn) {
            chain.initWarning(strprintf(Translate("Ignoring duplicate -wallet %s."), value.GetString()));
        }
    }
    return names;
}

DatabaseOptions StartupDatabaseOptions(const WalletContext& context, bool verify)
{
    DatabaseOptions options;
    ReadWalletDatabaseArgs(*context.args, options);
    options.require_existing = true;
    options.verify = verify;
    return options;
}

/// Settles -walletdir to its canonical form; false, after telling the user, when it is no usable directory.
bool VerifyWalletDir(WalletContext& context)
{
    ArgsManager& args{*context.args};
    if (!args.IsArgSet("-walletdir")) return true;
    const fs::path given{args.GetPathArg("-walletdir")};
    std::error_code error;
    const fs::path canonical{fs::canonical(given, error)};
    interfaces::Chain& chain{*context.chain};
    // The system would read the path only up to a NUL, and so take another directory than the one named.
    if (ContainsNul(given.native()) || error || !fs::exists(canonical)) {
        chain.initError(strprintf(Translate("Specified -walletdir \"%s\" does not exist"), PathToUtf8String(given)));
        return false;
    }
    if (!fs::is_directory(canonical)) {
        chain.initError(
            strprintf(Translate("Specified -walletdir \"%s\" is not a directory"), PathToUtf8String(given)));
        return false;
    }
    if (!given.is_absolute()) {
        chain.initError(
            strprintf(Translate("Specified -walletdir \"%s\" is a relative path"), PathToUtf8String(given)));
        return false;
    }
    args.ForceSetArg("-walletdir", PathToUtf8String(canonical));
    return true;
}

/// A start-up's message about one of the wallets it was told to load says which one, since there may be several.
bilingual_str OfWallet(const std::string& name, const bilingual_str& message)
{
    return Untranslated(name.empty() ? "The unnamed wallet: " : strprintf("Wallet %s: ", QuotePath(name))) + message;
}

/// The message of a start-up that a listed wallet cannot go on with: which wallet and why, then its file and how to
/// start without it, which depends on where it is listed.
bilingual_str StartupFailure(const WalletContext& context, const std::string& name, const bilingual_str& error)
{
    bilingual_str message{OfWallet(name, error)};
    // Some reasons end their line, after which the hint would stand apart, and some end without a full stop, as the
    // database's own words for a damaged file do; the hint starts a sentence of its own.
    for (std::string* text : {&message.untranslated, &message.translated}) {
        while (!text->empty() && text->back() == '\n')
            text->pop_back();
        if (!text->empty() && std::string_view{".!?"}.find(text->back()) == std::string_view::npos) {
            text->push_back('.');
        }
    }
    const util::Result<fs::path> path{WalletPathOfName(name)};
    if (!path) return message;
    const std::string file{PathToUtf8String(LegacyWalletFilePath(*path))};
    const auto times_named{[&](std::span<const JsonValue> values) {
        return std::ranges::count_if(values, [&](const JsonValue& value) {
            return value.IsString() && WalletNameOf(value.GetString()) == name;
        });
    }};
    const JsonValue saved{context.chain->getRwSetting(WALLET_SETTING)};
    const auto in_settings_file{saved.IsArray() ? times_named(saved.GetValues()) : 0};
    const bool in_settings{in_settings_file > 0};
    // A name that the settings file lists may also be given by -wallet, which the list adds to the file's; taking it
    // out of the file alone would then start the same way.
    const bool also_given{times_named(context.chain->getSettingsList(WALLET_SETTING)) > in_settings_file};
    fs::path settings_file;
    bilingual_str how;
    std::error_code unseen;
    if (name.empty() && HasCreationMarker(*path)) {
        // The marker of a creation or a restore that did not finish keeps the name from loading, file or not.
        const std::string marker{QuotePath(PathToUtf8String(CreationMarkerFile(*path)))};
        how = fs::exists(fs::symlink_status(SqliteWalletFilePath(*path), unseen))
                  ? strprintf(Translate("Its file is %s. To start without this wallet, move the file and %s out of "
                                        "the wallets directory."),
                              QuotePath(file), marker)
                  : strprintf(Translate("To start without this wallet, move %s out of the wallets directory."), marker);
    } else if (name.empty()) {
        how = strprintf(Translate("Its file is %s. To start without this wallet, move the file out of the wallets "
                                  "directory."),
                        QuotePath(file));
    } else if (in_settings && also_given && context.args->GetSettingsPath(&settings_file)) {
        how = strprintf(Translate("Its file is %s. To start without this wallet, take %s out of the \"wallet\" list in "
                                  "%s and leave out -wallet=%s, on the command line and in the configuration file, "
                                  "or move its directory out of the wallets directory."),
                        QuotePath(file), QuotePath(name), QuotePath(PathToUtf8String(settings_file)), name);
    } else if (in_settings && context.args->GetSettingsPath(&settings_file)) {
        how = strprintf(Translate("Its file is %s. To start without this wallet, take %s out of the \"wallet\" list in "
                                  "%s, or move its directory out of the wallets directory."),
                        QuotePath(file), QuotePath(name), QuotePath(PathToUtf8String(settings_file)));
    } else {
        how = strprintf(Translate("Its file is %s. To start without this wallet, leave out -wallet=%s, on the command "
                                  "line and in the configuration file."),
                        QuotePath(file), name);
    }
    return message + Untranslated(" ") + how;
}

} // namespace

bool VerifyWallets(WalletContext& context)
{
    Assert(context.args);
    if (!VerifyWalletDir(context)) return false;
    interfaces::Chain& chain{*Assert(context.chain)};

    const fs::path wallet_dir{GetWalletDir()};
    LogInfo("Using wallet directory %s", PathToUtf8String(wallet_dir));
    LogDBInfo();
    chain.initMessage(Translate("Verifying wallet(s)…").Translation());

    if (!context.args->IsArgSet("-wallet")) {
        DatabaseStatus status;
        bilingual_str error;
        // The default wallet, when it exists, counts as listed; the settings file is left as it is. One that exists
        // and cannot be opened counts too, so that the check below tells the user why, as for any listed wallet;
        // an old-format one is left for the migration to offer.
        const bool opened{OpenWalletDatabase("", StartupDatabaseOptions(context, /*verify=*/false), status, error)};
        // What a creation or a restore of it that did not finish left is no wallet, and is not listed: the start goes
        // on without it, and the words of its load say what to do.
        if (!opened && (HasCreationMarker(wallet_dir) || IsUnmadeDatabaseFile(SqliteWalletFilePath(wallet_dir)))) {
            chain.initWarning(OfWallet("", error));
        } else if (opened ||
                   (status != DatabaseStatus::FAILED_NOT_FOUND && status != DatabaseStatus::FAILED_LEGACY_DISABLED)) {
            JsonValue listed{JsonValue::Array};
            listed.Append("");
            chain.overwriteRwSetting(WALLET_SETTING, std::move(listed), interfaces::SettingsAction::SKIP_WRITE);
        }
    }

    const std::optional<std::vector<std::string>> names{ListedWallets(chain, /*warn=*/true)};
    if (!names) return false;
    for (const std::string& name : *names) {
        DatabaseStatus status;
        bilingual_str error;
        if (OpenWalletDatabase(name, StartupDatabaseOptions(context, /*verify=*/true), status, error)) continue;
        if (status == DatabaseStatus::FAILED_NOT_FOUND) {
            chain.initWarning(
                Untranslated(strprintf("Skipping -wallet path that doesn't exist. %s", error.untranslated)));
        } else if (status != DatabaseStatus::FAILED_LEGACY_DISABLED) {
            chain.initError(StartupFailure(context, name, error));
            return false;
        }
    }
    return true;
}

bool LoadWallets(WalletContext& context)
{
    interfaces::Chain& chain{*Assert(context.chain)};
    std::string loading;
    try {
        // A second spelling of one wallet was warned of in the verification; opening it again would fail on the
        // first one's lock.
        const std::optional<std::vector<std::string>> names{ListedWallets(chain, /*warn=*/false)};
        if (!names) return false;
        for (const std::string& name : *names) {
            loading = name;
            DatabaseStatus status;
            bilingual_str error;
            std::unique_ptr<WalletDatabase> database{
                OpenWalletDatabase(name, StartupDatabaseOptions(context, /*verify=*/false), status, error)};
            if (!database && status == DatabaseStatus::FAILED_NOT_FOUND) continue;
            if (!database && status == DatabaseStatus::FAILED_LEGACY_DISABLED) {
                chain.initWarning(error);
                continue;
            }

            chain.initMessage(Translate("Loading wallet…").Translation());
            std::vector<bilingual_str> warnings;
            std::shared_ptr<CWallet> wallet;
            bool awaits_blocks{false};
            if (database) {
                wallet = CWallet::LoadExisting(context, name, std::move(database), error, warnings, &awaits_blocks);
            }
            if (!warnings.empty()) chain.initWarningLines(warnings);
            // Such a wallet loads once the node has the blocks under its snapshot, or the one that the wallet names,
            // which it can only get once it has started.
            if (!wallet && awaits_blocks) {
                chain.initWarning(OfWallet(name, error));
                continue;
            }
            if (!wallet) {
                chain.initError(StartupFailure(context, name, error));
                return false;
            }
            NotifyWalletLoaded(context, wallet);
            // In use once its post-load step has run, when the node starts.
            AddWallet(context, wallet, /*in_use=*/false);
        }
        return true;
    } catch (const StopRequested&) {
        // A load that the shutdown cut short, in the derivation of its keys or in its rescan, is no failure of the
        // start-up, which stops in order; the next start takes it up again.
        LogInfo("Loading the wallets ended by the shutdown request");
        return true;
    } catch (const std::runtime_error& e) {
        chain.initError(StartupFailure(context, loading, Untranslated(e.what())));
        return false;
    }
}

bool StartWallets(WalletContext& context)
{
    try {
        // The payments that the mempool's file brings are the start's to record, as those of the blocks are: what a
        // wallet cannot write of them refuses the start, rather than stopping the node once the wallet is in use.
        context.chain->waitForMempoolRestore();
        for (const std::shared_ptr<CWallet>& wallet : GetWallets(context)) {
            bilingual_str error;
            if (!wallet->FinishLoad(error, /*into_use=*/true)) {
                context.chain->initError(StartupFailure(context, wallet->GetName(), error));
                return false;
            }
        }
    } catch (const StopRequested&) {
        // The stop cut a top-up short; the start ends in order, and the next one takes the wallets up again.
        LogInfo("Starting the wallets ended by the shutdown request");
        return true;
    }
    Assert(context.scheduler)->scheduleEvery([&context] { MaybeResendWalletTxs(context); }, RESEND_INTERVAL);
    return true;
}

void UnloadWallets(WalletContext& context)
{
    std::vector<std::shared_ptr<CWallet>> wallets{GetWallets(context)};
    while (!wallets.empty()) {
        std::shared_ptr<CWallet> wallet{std::move(wallets.back())};
        wallets.pop_back();
        RemoveWallet(context, wallet, /*load_on_start=*/std::nullopt);
        WaitForWalletRelease(std::move(wallet));
    }
}

} // namespace wallet
