#include "common/init_config.h"

#include "common/args.h"
#include "common/chain_selection.h"
#include "logging/log.h"
#include "util/format.h"
#include "util/fs.h"

#include <exception>
#include <utility>

namespace common {
namespace {

/// Where the options pointed before the configuration file was read; a datadir= line may move the directory.
struct InitialPaths {
    fs::path data_dir;
    /// Empty with -noconf.
    fs::path config_file;
};

ConfigError Failure(bilingual_str message)
{
    return {ConfigErrorKind::Failed, std::move(message)};
}

std::string Quoted(const fs::path& path)
{
    return QuotePath(PathToUtf8String(path));
}

/// Only a new directory gets a "wallets" subdirectory: in an old one it would hide the wallets that lie at the top.
void CreateDataDirIfMissing(const fs::path& directory)
{
    if (!fs::exists(directory)) fs::create_directories(directory / "wallets");
}

std::string IgnoredConfigText(const ArgsManager& args, const InitialPaths& initial)
{
    const std::string conf_option{args.GetArg("-conf", "")};
    const std::string source{conf_option.empty()
                                 ? strprintf("data directory %s", Quoted(initial.data_dir))
                                 : strprintf("command line argument %s", QuotePath("-conf=" + conf_option))};
    return strprintf("Data directory %1$s contains a %2$s file which is ignored, because a different configuration "
                     "file %3$s from %4$s is being used instead. Possible ways to address this would be to:\n"
                     "- Delete or rename the %2$s file in data directory %1$s.\n"
                     "- Change datadir= or conf= options to specify one configuration file, not two, and use "
                     "includeconf= to include any other configuration files.",
                     Quoted(args.GetDataDirBase()), QuotePath(QUORVANE_CONF_FILENAME), Quoted(initial.config_file),
                     source);
}

/// A user who sees a configuration file in the data directory expects it to apply, so say when it does not.
std::optional<ConfigError> CheckForIgnoredConfigFile(const ArgsManager& args, const InitialPaths& initial)
{
    const fs::path data_dir{args.GetDataDirBase()};
    const fs::path file_in_data_dir{data_dir / QUORVANE_CONF_FILENAME};
    if (!fs::exists(file_in_data_dir)) return std::nullopt;
    if (initial.config_file.empty()) {
        LogInfo("Data directory %s contains a %s file which is explicitly ignored using -noconf.", Quoted(data_dir),
                QuotePath(QUORVANE_CONF_FILENAME));
        return std::nullopt;
    }
    if (fs::equivalent(initial.config_file, file_in_data_dir)) return std::nullopt;

    const std::string text{IgnoredConfigText(args, initial)};
    if (args.GetBoolArg("-allowignoredconf", false)) {
        LogWarning("%s", text);
        return std::nullopt;
    }
    return Failure(
        Untranslated(text + "\n- Set allowignoredconf=1 option to treat this condition as a warning, not an error."));
}

/// Writing the file back at once creates it, and shows now rather than at the first change that it cannot be written.
std::optional<ConfigError> LoadAndRewriteSettings(ArgsManager& args, const SettingsAbortFn& abort_fn)
{
    std::vector<std::string> details;
    if (!args.ReadSettingsFile(&details)) {
        const bilingual_str message = Translate("Settings file could not be read");
        if (!abort_fn) return ConfigError{ConfigErrorKind::Failed, message, details};
        if (abort_fn(message, details)) return ConfigError{ConfigErrorKind::Aborted, message, details};
        details.clear();
    }
    if (!args.WriteSettingsFile(&details)) {
        return ConfigError{ConfigErrorKind::WriteFailed, Translate("Settings file could not be written"), details};
    }
    return std::nullopt;
}

std::optional<ConfigError> Configure(ArgsManager& args, const SettingsAbortFn& abort_fn)
{
    if (!CheckDataDirOption(args)) {
        return Failure(
            strprintf(Translate("Specified data directory \"%s\" does not exist."), args.GetArg("-datadir", "")));
    }
    const InitialPaths initial{
        .data_dir = args.GetDataDirBase(),
        .config_file =
            AbsPathForConfigVal(args, args.GetPathArg("-conf", QUORVANE_CONF_FILENAME), /*use_network_dir=*/false),
    };
    if (std::string error; !args.ReadConfigFiles(error, /*skip_unregistered=*/true)) {
        return Failure(strprintf(Translate("Error reading configuration file: %s"), error));
    }

    SelectParams(args.GetChainType());
    CreateDataDirIfMissing(args.GetDataDirBase());
    CreateDataDirIfMissing(args.GetDataDirNet());

    if (auto error{CheckForIgnoredConfigFile(args, initial)}) return error;
    if (!args.GetSettingsPath()) return std::nullopt;
    return LoadAndRewriteSettings(args, abort_fn);
}

} // namespace

std::optional<ConfigError> InitConfig(ArgsManager& args, const SettingsAbortFn& settings_abort_fn)
{
    try {
        return Configure(args, settings_abort_fn);
    } catch (const std::exception& e) {
        return Failure(Untranslated(e.what()));
    }
}

} // namespace common
