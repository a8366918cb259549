#include "wallet/lifecycle.h"

#include "interfaces/chain.h"
#include "util/text.h"
#include "wallet/db/database.h"
#include "wallet/keys/wallet_dir.h"

#include <system_error>
#include <utility>

namespace wallet {
namespace {

const std::string LOAD_ON_STARTUP_SETTING{"wallet"};

bilingual_str InvalidWalletPath(const std::string& name, const fs::path& wallet_dir)
{
    return Untranslated(strprintf(
        "Invalid -wallet path '%s'. -wallet path should point to a directory where wallet.dat and "
        "database/log.?????????? files can be stored, a location where such a directory could be created, or (for "
        "backwards compatibility) the name of an existing data file in -walletdir (%s)",
        name, QuotePath(PathToUtf8String(wallet_dir))));
}

/// Why a name that is already in its shortest form names no wallet, if it does not.
std::optional<bilingual_str> RefusalOfShortestForm(const fs::path& path)
{
    if (!path.empty() && (*path.begin() == "." || *path.begin() == "..")) {
        return Untranslated("Wallet name given as a relative path cannot begin with ./ or ../, for wallets not in the "
                            "walletdir, please use an absolute path.");
    }
    if (path.has_root_path() && path == path.root_path()) return Untranslated("Wallet name cannot be the root path");
    return std::nullopt;
}

} // namespace

std::string WalletNameOf(const std::string& spelled)
{
    // A lone separator is the root, which keeps its one separator so that it is refused as the root.
    std::string name{spelled};
    while (name.size() > 1 && name.back() == fs::path::preferred_separator)
        name.pop_back();
    return name;
}

bool AddWalletSetting(interfaces::Chain& chain, const std::string& wallet_name)
{
    const auto add{[&](JsonValue& setting) -> std::optional<interfaces::SettingsAction> {
        if (!setting.IsArray()) setting.SetArray();
        for (const JsonValue& value : setting.GetValues()) {
            if (value.IsString() && WalletNameOf(value.GetString()) == wallet_name) {
                return interfaces::SettingsAction::SKIP_WRITE;
            }
        }
        setting.Append(wallet_name);
        return interfaces::SettingsAction::WRITE;
    }};
    return chain.updateRwSetting(LOAD_ON_STARTUP_SETTING, add);
}

bool RemoveWalletSetting(interfaces::Chain& chain, const std::string& wallet_name)
{
    const auto remove{[&](JsonValue& setting) -> std::optional<interfaces::SettingsAction> {
        if (!setting.IsArray()) {
            // An empty list, unlike a missing one, keeps the default wallet from being loaded at start-up.
            if (!wallet_name.empty() || !setting.IsNull()) return interfaces::SettingsAction::SKIP_WRITE;
            setting.SetArray();
            return interfaces::SettingsAction::WRITE;
        }
        JsonValue kept{JsonValue::Array};
        for (const JsonValue& value : setting.GetValues()) {
            if (!value.IsString() || WalletNameOf(value.GetString()) != wallet_name) kept.Append(value);
        }
        if (kept.size() == setting.size()) return interfaces::SettingsAction::SKIP_WRITE;
        setting = std::move(kept);
        return interfaces::SettingsAction::WRITE;
    }};
    return chain.updateRwSetting(LOAD_ON_STARTUP_SETTING, remove);
}

void UpdateLoadOnStartupSetting(interfaces::Chain& chain, const std::string& wallet_name,
                                std::optional<bool> load_on_start, std::vector<bilingual_str>& warnings)
{
    if (!load_on_start) return;
    if (*load_on_start && !AddWalletSetting(chain, wallet_name)) {
        warnings.push_back(Untranslated("Wallet load on startup setting could not be updated, so wallet may not be "
                                        "loaded next node startup."));
    } else if (!*load_on_start && !RemoveWalletSetting(chain, wallet_name)) {
        warnings.push_back(Untranslated("Wallet load on startup setting could not be updated, so wallet may still be "
                                        "loaded next node startup."));
    }
}

util::Result<fs::path> WalletPathOfName(const std::string& name)
{
    // The system would read the path only up to the NUL, and so act on the wallet of another name.
    if (ContainsNul(name)) return util::Error{InvalidWalletPath(name, GetWalletDir())};
    const std::string named{WalletNameOf(name)};
    const fs::path path{PathFromUtf8(named)};
    // Compared as text, since paths compare part by part and "a//b" has the same parts as "a/b".
    if (const std::string shortest{WalletNameOf(PathToUtf8String(path.lexically_normal()))};
        path.native() != shortest) {
        // A form that would be refused in its turn is not offered: its own refusal is the answer.
        if (auto refusal{RefusalOfShortestForm(PathFromUtf8(shortest))}) return util::Error{std::move(*refusal)};
        return util::Error{Untranslated(
            strprintf("Wallet name given as a path must be normalized: '%s' is written '%s'", named, shortest))};
    }
    if (auto refusal{RefusalOfShortestForm(path)}) return util::Error{std::move(*refusal)};

    return AbsolutePathJoin(GetWalletDir(), path);
}

util::Result<fs::path> ResolveWalletPath(const std::string& name)
{
    util::Result<fs::path> joined{WalletPathOfName(name)};
    if (!joined) return joined;
    const fs::path path{PathFromUtf8(WalletNameOf(name))};
    std::error_code error;
    const fs::file_status status{fs::symlink_status(*joined, error)};
    const bool accepted{status.type() == fs::file_type::not_found || fs::is_directory(status) ||
                        (fs::is_symlink(status) && fs::is_directory(*joined, error)) ||
                        (fs::is_regular_file(status) && path == path.filename())};
    if (accepted) return joined;
    if (error == std::errc::filename_too_long) return util::Error{NameTooLongError()};
    return util::Error{InvalidWalletPath(name, GetWalletDir()) + Untranslated(LinkRefusedAsAWallet(*joined))};
}

bilingual_str NameTooLongError()
{
    // Not the option's text, which says where a wallet may lie: that is not what is wrong with such a name.
    return Untranslated("Wallet name is too long to be a path on this system.");
}

} // namespace wallet
