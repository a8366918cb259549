#include "wallet/lifecycle.h"

#include "interfaces/chain.h"
#include "util/text.h"
#include "wallet/keys/wallet_dir.h"

#include <system_error>
#include <utility>

namespace wallet {
namespace {

const std::string LOAD_ON_STARTUP_SETTING{"wallet"};
constexpr char NOT_NORMAL[]{"Wallet name given as a path must be normalized"};

bilingual_str InvalidWalletPath(const std::string& name, const fs::path& wallet_dir)
{
    return Untranslated(strprintf(
        "Invalid -wallet path '%s'. -wallet path should point to a directory where wallet.dat and "
        "database/log.?????????? files can be stored, a location where such a directory could be created, or (for "
        "backwards compatibility) the name of an existing data file in -walletdir (%s)",
        name, QuotePath(PathToUtf8String(wallet_dir))));
}

/// A path's shortest spelling. A separator at its end names the same place, and the listing of the wallets directory
/// could never show it: the shortest spelling has none.
fs::path ShortestForm(const fs::path& path)
{
    fs::path normal{path.lexically_normal()};
    if (!normal.empty() && normal.filename().empty() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

/// Why a name in its shortest form is no wallet's name, if it is not.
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

std::string ListedWalletName(const std::string& listed)
{
    // Earlier versions took a name with a separator at its end, and kept it so in the list of wallets to load.
    const fs::path path{PathFromUtf8(listed)};
    if (path.lexically_normal().native() != path.native()) return listed;
    const fs::path shortest{ShortestForm(path)};
    if (shortest.native() == path.native() || RefusalOfShortestForm(shortest)) return listed;
    return PathToUtf8String(shortest);
}

bool AddWalletSetting(interfaces::Chain& chain, const std::string& wallet_name)
{
    const auto add{[&](JsonValue& setting) -> std::optional<interfaces::SettingsAction> {
        if (!setting.IsArray()) setting.SetArray();
        for (const JsonValue& value : setting.GetValues()) {
            if (value.IsString() && ListedWalletName(value.GetString()) == wallet_name) {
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
            if (!value.IsString() || ListedWalletName(value.GetString()) != wallet_name) kept.Append(value);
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
    const fs::path path{PathFromUtf8(name)};
    // Compared as text, since paths compare part by part and "a//b" has the same parts as "a/b".
    if (const fs::path shortest{ShortestForm(path)}; path.native() != shortest.native()) {
        // Only a name that would be taken is suggested.
        if (RefusalOfShortestForm(shortest)) return util::Error{Untranslated(NOT_NORMAL)};
        return util::Error{
            Untranslated(strprintf("%s: '%s' is written '%s'", NOT_NORMAL, name, PathToUtf8String(shortest)))};
    }
    if (const auto refusal{RefusalOfShortestForm(path)}) return util::Error{*refusal};

    return AbsolutePathJoin(GetWalletDir(), path);
}

util::Result<fs::path> ResolveWalletPath(const std::string& name)
{
    util::Result<fs::path> joined{WalletPathOfName(name)};
    if (!joined) return joined;
    const fs::path path{PathFromUtf8(name)};
    std::error_code error;
    const fs::file_status status{fs::symlink_status(*joined, error)};
    const bool accepted{status.type() == fs::file_type::not_found || fs::is_directory(status) ||
                        (fs::is_symlink(status) && fs::is_directory(*joined, error)) ||
                        (fs::is_regular_file(status) && path == path.filename())};
    if (accepted) return joined;
    if (error == std::errc::filename_too_long) return util::Error{NameTooLongError()};
    return util::Error{InvalidWalletPath(name, GetWalletDir())};
}

bilingual_str NameTooLongError()
{
    // Not the option's text, which says where a wallet may lie: that is not what is wrong with such a name.
    return Untranslated("Wallet name is too long to be a path on this system.");
}

} // namespace wallet
