#pragma once

#include "common/setting_conversions.h"
#include "common/settings.h"
#include "util/chain_type.h"
#include "util/fs.h"
#include "util/sync.h"

#include <concepts>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

inline constexpr const char* QUORVANE_CONF_FILENAME{"quorvane.conf"};
inline constexpr const char* QUORVANE_SETTINGS_FILENAME{"settings.json"};

/// The groups of the help text, in the order in which they are printed.
enum class OptionsCategory {
    OPTIONS,
    CONNECTION,
    WALLET,
    WALLET_DEBUG_TEST,
    ZMQ,
    DEBUG_TEST,
    CHAIN_SELECTION,
    NODE_RELAY,
    BLOCK_CREATION,
    RPC,
    UI,
    COMMANDS,
    REGISTER_COMMANDS,
    CLI_COMMANDS,
    IPC,
    /// Options that only some commands accept; listed under each of those commands.
    COMMAND_OPTIONS,
    /// Accepted but never listed.
    HIDDEN,
};

/// Where a configuration file names a section.
struct SectionInfo {
    std::string m_name;
    std::string m_file;
    int m_line;
};

/// Everything a user can configure: the registry of options, and their values from the command line, the settings file
/// and the configuration file. See doc/configuration.md for the precedence.
///
/// Options are named with their leading dash ("-datadir"). Every public member may be called from any thread. The
/// getters throw as the conversions of setting_conversions.h do.
class ArgsManager
{
public:
    enum Flags : uint32_t {
        ALLOW_ANY = 0x01,
        /// `-nofoo` is an error.
        DISALLOW_NEGATION = 0x20,
        /// `-foo` without `=value` is an error.
        DISALLOW_ELISION = 0x40,
        /// Listed only with -help-debug.
        DEBUG_ONLY = 0x100,
        /// The default section of the configuration file applies to the main network only.
        NETWORK_ONLY = 0x200,
        /// The value is masked in the log.
        SENSITIVE = 0x400,
        /// A command word. Set by `AddCommand` alone.
        COMMAND = 0x800,
    };

    struct Command {
        /// Empty if the program registered no commands; `args` then starts with the first word.
        std::string command;
        std::vector<std::string> args;
    };

    ArgsManager();
    ~ArgsManager();

    /// Registers an option. `name` may carry a help parameter ("-conf=<file>"). Registering a name twice is fatal,
    /// except that a visible option may also be registered as hidden.
    void AddArg(const std::string& name, const std::string& help, unsigned int flags, OptionsCategory category)
        EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    void AddHiddenArgs(const std::vector<std::string>& names) EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// Registers a command word and the `COMMAND_OPTIONS` it accepts, which must be registered already. From then on
    /// the first word of the command line that is not an option must be a command.
    void AddCommand(const std::string& cmd, const std::string& help, std::set<std::string> options = {})
        EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// Registers -help, -h and -?.
    void SetupHelpOptions() EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// While set, unregistered options are accepted as if they had these flags.
    void SetDefaultFlags(std::optional<unsigned int> flags) EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// Forgets all registrations and values. The command, the network and the paths stay.
    void ClearArgs() EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    std::optional<unsigned int> GetArgFlags(const std::string& name) const EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// The registered options and commands, by category.
    std::string GetHelpMessage() const EXCLUSIVE_LOCKS_REQUIRED(!cs_args);

    /// Replaces the command-line values with those of `argv`, whose first entry is skipped. Options end at a lone "-"
    /// or at the first word that is not an option; that word and the rest are kept for `GetCommand`.
    [[nodiscard]] bool ParseParameters(int argc, const char* const argv[], std::string& error)
        EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    std::optional<Command> GetCommand() const EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// Fails if an option of `COMMAND_OPTIONS` is set that `command` does not accept, with one error for each.
    [[nodiscard]] bool CheckCommandOptions(const std::string& command, std::vector<std::string>* errors = nullptr) const
        EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// Throws `std::runtime_error` if more than one option of `CLI_COMMANDS` is set.
    void CheckMultipleCLIArgs() const EXCLUSIVE_LOCKS_REQUIRED(!cs_args);

    /// Reads the configuration file and the files it includes, in place of any read before. -datadir must have passed
    /// `CheckDataDirOption`. Throws as `GetChainTypeString` does.
    [[nodiscard]] bool ReadConfigFiles(std::string& error, bool skip_unregistered = false)
        EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// Adds the values of one configuration stream. Those before a failure stay.
    [[nodiscard]] bool ReadConfigStream(std::istream& stream, const std::string& file_name, std::string& error,
                                        bool skip_unregistered = false) EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// Replaces the configuration values with those of `text`.
    [[nodiscard]] bool ReadConfigText(const std::string& text) EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// The path must have been set by `ReadConfigFiles` or `SetConfigFilePath`. It is empty with -noconf.
    fs::path GetConfigFilePath() const EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// The path must not be known yet.
    void SetConfigFilePath(fs::path path) EXCLUSIVE_LOCKS_REQUIRED(!cs_args);

    /// Replaces the read-write settings with the file's. Does nothing with -nosettings. Errors are appended to
    /// `errors`, or logged if it is null.
    bool ReadSettingsFile(std::vector<std::string>* errors = nullptr) EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// Replaces the settings file, or its backup, atomically. With -nosettings the values live in memory only, and
    /// this fails without writing. Errors are appended to `errors`, or logged if it is null.
    bool WriteSettingsFile(std::vector<std::string>* errors = nullptr, bool backup = false)
        EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// Changes the read-write setting `name` in place with `update`, which is given its value (null when there is
    /// none) and returns whether to save the change, and then replaces the settings file with the read-write settings,
    /// all under one hold of the lock: no other write puts the change in the file before its own write has been made.
    /// A setting whose own write failed keeps the value that the file held, so that its change lasts for this run only
    /// unless a write of that setting succeeds later; other changes in memory are written. Once such a write failed,
    /// `update` may run a second time, on the value that the file holds, to learn whether the file holds what it asks:
    /// it must change nothing but its argument. True when the file holds what `update` asks: it asked for no write of
    /// a value that the file holds, or the file was written; false, with the change kept in memory, when the file
    /// lacks it after a failed write (its errors are appended to `errors`, or logged if it is null), or when `update`
    /// asked for a write and the file is disabled (-nosettings, told to nobody). `update` runs under the lock, and must
    /// not use the manager.
    template <std::invocable<common::SettingsValue&> Fn>
    bool UpdateRwSetting(const std::string& name, Fn&& update, std::vector<std::string>* errors = nullptr)
        EXCLUSIVE_LOCKS_REQUIRED(!cs_args)
    {
        fs::path path;
        fs::path temp_path;
        const bool enabled{GetSettingsPath(&path) && GetSettingsPath(&temp_path, /*temp=*/true)};
        LOCK(cs_args);
        const auto found{m_settings.rw_settings.find(name)};
        common::SettingsValue value{found == m_settings.rw_settings.end() ? common::SettingsValue{} : found->second};
        const bool write{update(value)};
        common::SetOrEraseSetting(m_settings.rw_settings, name, std::move(value));
        if (!enabled) return !write;
        if (!write && !m_unsaved_settings.contains(name)) return true;
        // After a failed write of its own the value in memory may hold a change that the file lacks, though this
        // update found nothing to change; and a write that fails leaves the file as it was, which may hold what was
        // asked all the same, as when it never held what the update takes away.
        const auto held_by_file{[&]() EXCLUSIVE_LOCKS_REQUIRED(cs_args) {
            const auto saved{m_saved_rw_settings.find(name)};
            common::SettingsValue file_value{saved == m_saved_rw_settings.end() ? common::SettingsValue{}
                                                                                : saved->second};
            return !update(file_value);
        }};
        if (!write && held_by_file()) return true;
        return WriteSettingLocked(name, path, temp_path, errors) || held_by_file();
    }
    /// Saves the settings file's values to its backup, then empties the read-write settings and the file, under one
    /// hold of the lock. The backup holds what the file held: a change whose own write failed is not in it. False when
    /// a write failed or the file is disabled, the read-write settings emptied all the same; errors as above.
    bool ResetSettingsFile(std::vector<std::string>* errors = nullptr) EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// For tests: from now on `hold` runs whenever a change of a read-write setting, made in memory, is about to be
    /// written, with the setting's name and the settings' lock. From another thread it may try the lock, to learn
    /// whether another change could come in before this write; it must not wait for the lock on this thread. An empty
    /// function ends this. Set it while no setting is being changed.
    using SettingWriteHoldForTests = std::function<void(const std::string& name, Mutex& settings_lock)>;
    void SetSettingWriteHoldForTests(SettingWriteHoldForTests hold) { m_setting_write_hold = std::move(hold); }

    /// The network chosen by the options, or the value of -chain if it names none. This and the next two throw
    /// `std::runtime_error` if more than one network is chosen.
    std::variant<ChainType, std::string> GetChainArg() const EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// Also throws if -chain names no network.
    ChainType GetChainType() const EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    std::string GetChainTypeString() const EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// Makes the section of this name apply.
    void SelectConfigNetwork(const std::string& network) EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// The sections of the configuration files that name no network.
    std::list<SectionInfo> GetUnrecognizedSections() const EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// The `NETWORK_ONLY` options that are set in the default section alone, and so miss the selected network.
    std::set<std::string> GetUnsuitableSectionOnlyArgs() const EXCLUSIVE_LOCKS_REQUIRED(!cs_args);

    /// The effective value; null if the option is not set.
    common::SettingsValue GetSetting(const std::string& name) const EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    std::vector<common::SettingsValue> GetSettingsList(const std::string& name) const
        EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// The value that the settings file and the configuration file give. `name` has no dash.
    common::SettingsValue GetPersistentSetting(const std::string& name) const EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// A negated option counts as set.
    bool IsArgSet(const std::string& name) const EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    bool IsArgNegated(const std::string& name) const EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    std::optional<std::string> GetArg(const std::string& name) const EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    std::string GetArg(const std::string& name, const std::string& default_value) const
        EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// Every value of an option that may be repeated; none if it is negated.
    std::vector<std::string> GetArgs(const std::string& name) const EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    std::optional<bool> GetBoolArg(const std::string& name) const EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    bool GetBoolArg(const std::string& name, bool default_value) const EXCLUSIVE_LOCKS_REQUIRED(!cs_args);

    /// The value clamped to `T`, which is `int64_t` unless named: the default's own type plays no part.
    template <std::integral T = int64_t>
    std::optional<T> GetIntegerArg(const std::string& name) const EXCLUSIVE_LOCKS_REQUIRED(!cs_args)
    {
        return SettingValueToInteger<T>(GetSetting(name));
    }
    template <std::integral T = int64_t>
    T GetIntegerArg(const std::string& name, std::type_identity_t<T> default_value) const
        EXCLUSIVE_LOCKS_REQUIRED(!cs_args)
    {
        return SettingValueToInteger<T>(GetSetting(name), default_value);
    }

    /// The value as a normalised path without a trailing separator: empty if negated, the default if unset or empty.
    fs::path GetPathArg(const std::string& name, const fs::path& default_value = {}) const
        EXCLUSIVE_LOCKS_REQUIRED(!cs_args);

    /// Gives the option a value unless it has one or is negated. Returns whether it did.
    bool SoftSetArg(const std::string& name, const std::string& value) EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    bool SoftSetBoolArg(const std::string& name, bool value) EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// Gives the option a value that overrides every other source.
    void ForceSetArg(const std::string& name, const std::string& value) EXCLUSIVE_LOCKS_REQUIRED(!cs_args);

    /// Calls `fn` on the stored values with the lock held, and returns its result. `fn` must not call the manager.
    template <std::invocable<common::Settings&> Fn>
    auto LockSettings(Fn&& fn) EXCLUSIVE_LOCKS_REQUIRED(!cs_args)
    {
        LOCK(cs_args);
        return fn(m_settings);
    }
    /// The same, for reading only.
    template <std::invocable<const common::Settings&> Fn>
    auto LockSettings(Fn&& fn) const EXCLUSIVE_LOCKS_REQUIRED(!cs_args)
    {
        LOCK(cs_args);
        return fn(m_settings);
    }

    /// The absolute data directory; empty if -datadir names no existing directory. Creates nothing.
    fs::path GetDataDirBase() const EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// The selected network's directory within it. The network must have been selected.
    fs::path GetDataDirNet() const EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// The selected network's blocks directory, which is created; empty if -blocksdir names no existing directory.
    fs::path GetBlocksDirPath() const EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// False with -nosettings. Otherwise stores in `path`, if given, where the settings file, its backup, or the
    /// temporary form of either lies.
    bool GetSettingsPath(fs::path* path = nullptr, bool temp = false, bool backup = false) const
        EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// The three directories are computed once; this makes the next call look at the options again.
    void ClearPathCache() EXCLUSIVE_LOCKS_REQUIRED(!cs_args);

    /// Logs every value that the user gave, by source, with those of `SENSITIVE` options masked.
    void LogArgs() const EXCLUSIVE_LOCKS_REQUIRED(!cs_args);

private:
    struct Arg {
        std::string m_help_param;
        std::string m_help_text;
        unsigned int m_flags;
    };
    using ArgsByName = std::map<std::string, Arg>;

    /// The entries of one category; none if it was never used.
    const ArgsByName& ArgsIn(OptionsCategory category) const EXCLUSIVE_LOCKS_REQUIRED(cs_args);
    std::optional<unsigned int> GetArgFlagsLocked(const std::string& name) const EXCLUSIVE_LOCKS_REQUIRED(cs_args);
    bool CommandAccepts(const std::string& command, const std::string& option) const EXCLUSIVE_LOCKS_REQUIRED(cs_args);
    std::string CommandOptionsHelp(const std::string& command, bool show_debug) const EXCLUSIVE_LOCKS_REQUIRED(cs_args);

    /// Whether the default section counts for the option, named with its dash or without.
    bool UseDefaultSection(const std::string& name) const EXCLUSIVE_LOCKS_REQUIRED(cs_args);
    common::SettingsValue GetSettingLocked(const std::string& name) const EXCLUSIVE_LOCKS_REQUIRED(cs_args);
    fs::path GetPathArgLocked(const std::string& name, const fs::path& default_value = {}) const
        EXCLUSIVE_LOCKS_REQUIRED(cs_args);
    fs::path GetDataDir(bool use_network_dir) const EXCLUSIVE_LOCKS_REQUIRED(cs_args);
    bool IsChainFlagSet(const std::string& name) const EXCLUSIVE_LOCKS_REQUIRED(!cs_args);

    bool ParseOption(std::string_view argument, std::string_view key, const std::string* value, std::string& error)
        EXCLUSIVE_LOCKS_REQUIRED(cs_args);

    bool ReadMainConfigFile(std::string& error, bool skip_unregistered) EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    bool ReadIncludedConfigFiles(std::string& error, bool skip_unregistered) EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// Appends the files that `section` includes, but for its first `skip` values. Returns how many values it has.
    size_t CollectIncludes(const std::string& section, size_t skip, std::vector<std::string>& names) const
        EXCLUSIVE_LOCKS_REQUIRED(!cs_args);

    /// Where the settings file, or its backup, and its temporary form lie; false, with the error, with -nosettings.
    bool SettingsPaths(fs::path& path, fs::path& temp_path, bool backup, std::vector<std::string>* errors) const
        EXCLUSIVE_LOCKS_REQUIRED(!cs_args);
    /// Writes the read-write settings, with the values that the file held in place of those whose own write failed
    /// but for `name`'s, to `temp_path`, which then replaces `path`; notes whether `name`'s change was saved.
    bool WriteSettingLocked(const std::string& name, const fs::path& path, const fs::path& temp_path,
                            std::vector<std::string>* errors) EXCLUSIVE_LOCKS_REQUIRED(cs_args);
    /// Writes `values` to `temp_path`, which then replaces `path`.
    bool WriteSettingsLocked(const std::map<std::string, common::SettingsValue>& values, const fs::path& path,
                             const fs::path& temp_path, std::vector<std::string>* errors) const
        EXCLUSIVE_LOCKS_REQUIRED(cs_args);

    void logArgsPrefix(const std::string& prefix, const std::string& section,
                       const common::SettingsByName& values) const EXCLUSIVE_LOCKS_REQUIRED(cs_args);

    /// Taken before the logger's mutex.
    mutable Mutex cs_args;
    common::Settings m_settings GUARDED_BY(cs_args);
    /// The read-write settings as the settings file holds them since it was last read or written.
    std::map<std::string, common::SettingsValue> m_saved_rw_settings GUARDED_BY(cs_args);
    /// The settings whose last write of their own failed.
    std::set<std::string> m_unsaved_settings GUARDED_BY(cs_args);
    /// Set before any setting changes, and read without the lock.
    SettingWriteHoldForTests m_setting_write_hold;
    std::vector<std::string> m_command GUARDED_BY(cs_args);
    std::string m_network GUARDED_BY(cs_args);
    std::set<std::string> m_network_only_args GUARDED_BY(cs_args);
    std::map<OptionsCategory, ArgsByName> m_available_args GUARDED_BY(cs_args);
    std::optional<unsigned int> m_default_flags GUARDED_BY(cs_args);
    std::map<std::string, std::set<std::string>> m_command_options GUARDED_BY(cs_args);
    bool m_accept_any_command GUARDED_BY(cs_args){true};
    std::list<SectionInfo> m_config_sections GUARDED_BY(cs_args);
    std::optional<fs::path> m_config_path GUARDED_BY(cs_args);
    mutable fs::path m_cached_blocks_path GUARDED_BY(cs_args);
    mutable fs::path m_cached_datadir_path GUARDED_BY(cs_args);
    mutable fs::path m_cached_network_datadir_path GUARDED_BY(cs_args);
};

/// The options of this process.
extern ArgsManager gArgs;

/// True if -?, -h, -help or -help-debug is given in any form.
bool HelpRequested(const ArgsManager& args);
/// A heading of the help text.
std::string HelpMessageGroup(const std::string& message);
/// One entry of the help text: the name with its parameter, then the wrapped description. `nested` indents it as an
/// option of a command.
std::string FormatHelpLine(std::string_view name, std::string_view help_param, std::string_view help_text,
                           bool nested = false);

/// What -test accepts, each as "value (explanation)".
extern const std::vector<std::string> TEST_OPTION_DESCRIPTIONS;
/// True if `-test=<name>` is given.
bool HasTestOption(const ArgsManager& args, const std::string& name);

/// `.quorvane` in the user's home directory.
fs::path GetDefaultDataDir();
/// False if -datadir is given and names no existing directory.
bool CheckDataDirOption(const ArgsManager& args);
/// Resolves a relative path against the network's or the base data directory. Absolute and empty paths are unchanged.
fs::path AbsPathForConfigVal(const ArgsManager& args, const fs::path& path, bool use_network_dir = true);
