/*
 * Keeps the registry of options and answers questions about their values. A read brings the name
 * into its stored form, decides whether the default section counts and lets the settings functions
 * pick the value, which is then converted to the type asked for. Public methods take `cs_args`
 * themselves or through another public method, so code that already holds it must use the helpers
 * that expect it held. Values set by the program go into the forced values, beside those the user
 * gave.
 */
#include "common/args.h"

#include "common/option_key.h"
#include "util/check.h"

#include <algorithm>
#include <utility>

using common::SettingsValue;

ArgsManager gArgs;

ArgsManager::ArgsManager() = default;
ArgsManager::~ArgsManager() = default;

void ArgsManager::AddArg(const std::string& name, const std::string& help, unsigned int flags, OptionsCategory category)
{
    Assert(!(flags & COMMAND));
    const size_t key_size{std::min(name.find('='), name.size())};
    const std::string key{name.substr(0, key_size)};

    LOCK(cs_args);
    const bool hidden{category == OptionsCategory::HIDDEN};
    // All categories are searched because `emplace` would notice a duplicate only within its own,
    // and silently keep the older entry.
    for (const auto& [other_category, entries] : m_available_args) {
        const bool already_registered{hidden == (other_category == OptionsCategory::HIDDEN) && entries.contains(key)};
        Assert(!already_registered);
    }
    m_available_args[category].emplace(key, Arg{name.substr(key_size), help, flags});
    if (flags & NETWORK_ONLY) m_network_only_args.insert(key);
}

void ArgsManager::AddHiddenArgs(const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        AddArg(name, "", ALLOW_ANY, OptionsCategory::HIDDEN);
    }
}

void ArgsManager::AddCommand(const std::string& cmd, const std::string& help, std::set<std::string> options)
{
    Assert(cmd.find('=') == std::string::npos);
    // `at` throws `std::out_of_range` for an empty word.
    Assert(cmd.at(0) != '-');

    LOCK(cs_args);
    m_accept_any_command = false;
    const bool is_new{m_available_args[OptionsCategory::COMMANDS].emplace(cmd, Arg{"", help, COMMAND}).second};
    Assert(is_new);
    const ArgsByName& command_options{ArgsIn(OptionsCategory::COMMAND_OPTIONS)};
    for (const std::string& option : options) {
        Assert(command_options.contains(option));
    }
    // A command without an entry here accepts no command options, as `CommandAccepts` reads it.
    if (!options.empty()) m_command_options.emplace(cmd, std::move(options));
}

void ArgsManager::SetupHelpOptions()
{
    AddArg("-help", "Print this help message and exit (also -h or -?)", ALLOW_ANY, OptionsCategory::OPTIONS);
    AddHiddenArgs({"-h", "-?"});
}

void ArgsManager::SetDefaultFlags(std::optional<unsigned int> flags)
{
    LOCK(cs_args);
    m_default_flags = flags;
}

void ArgsManager::ClearArgs()
{
    LOCK(cs_args);
    m_settings = {};
    m_available_args.clear();
    m_command_options.clear();
    m_network_only_args.clear();
    m_config_sections.clear();
}

// The reference points into the registry, so use it only while the lock is held. The empty map is
// static so that a reference to it stays valid after the return.
const ArgsManager::ArgsByName& ArgsManager::ArgsIn(OptionsCategory category) const
{
    static const ArgsByName NONE;
    const auto it{m_available_args.find(category)};
    return it == m_available_args.end() ? NONE : it->second;
}

bool ArgsManager::CommandAccepts(const std::string& command, const std::string& option) const
{
    const auto it{m_command_options.find(command)};
    return it != m_command_options.end() && it->second.contains(option);
}

std::optional<unsigned int> ArgsManager::GetArgFlagsLocked(const std::string& name) const
{
    // The map runs in the order of the enum, with `HIDDEN` last, so a name registered both ways
    // gets the flags of its visible entry.
    for (const auto& [category, entries] : m_available_args) {
        if (const auto it{entries.find(name)}; it != entries.end()) return it->second.m_flags;
    }
    return m_default_flags;
}

std::optional<unsigned int> ArgsManager::GetArgFlags(const std::string& name) const
{
    LOCK(cs_args);
    return GetArgFlagsLocked(name);
}

// Registered names keep their dash, so it is put back after `SettingName`: "wallet" and "-wallet"
// are both looked up as "-wallet". Callers pass the negated result on, as the order to ignore the
// default section.
bool ArgsManager::UseDefaultSection(const std::string& name) const
{
    // Values are stored under the name without its dash, and so found under either spelling: so must the rule be,
    // or a reader that names the option as it is stored (the wallet, through the chain interface) would get the
    // default section's values on every network.
    return m_network == ChainTypeName(ChainType::MAIN) || !m_network_only_args.contains("-" + SettingName(name));
}

// For callers that must look at a value and act on it under one hold of the lock, as `SoftSetArg`
// does.
SettingsValue ArgsManager::GetSettingLocked(const std::string& name) const
{
    return common::GetSetting(m_settings, m_network, SettingName(name), !UseDefaultSection(name),
                              /*persistent_only=*/false, /*chain_type_lookup=*/false);
}

SettingsValue ArgsManager::GetSetting(const std::string& name) const
{
    LOCK(cs_args);
    return GetSettingLocked(name);
}

std::vector<SettingsValue> ArgsManager::GetSettingsList(const std::string& name) const
{
    LOCK(cs_args);
    return common::GetSettingsList(m_settings, m_network, SettingName(name), !UseDefaultSection(name));
}

SettingsValue ArgsManager::GetPersistentSetting(const std::string& name) const
{
    LOCK(cs_args);
    // `name` is in its stored form already, so unlike in the other getters it goes to the lookup
    // unchanged.
    return common::GetSetting(m_settings, m_network, name, !UseDefaultSection(name), /*persistent_only=*/true,
                              /*chain_type_lookup=*/false);
}

bool ArgsManager::IsArgSet(const std::string& name) const
{
    return !GetSetting(name).IsNull();
}

bool ArgsManager::IsArgNegated(const std::string& name) const
{
    return common::IsNegation(GetSetting(name));
}

std::optional<std::string> ArgsManager::GetArg(const std::string& name) const
{
    return SettingToString(GetSetting(name));
}

std::string ArgsManager::GetArg(const std::string& name, const std::string& default_value) const
{
    return SettingToString(GetSetting(name), default_value);
}

std::vector<std::string> ArgsManager::GetArgs(const std::string& name) const
{
    std::vector<std::string> texts;
    for (const SettingsValue& value : GetSettingsList(name)) {
        // A bool takes the conversion that `GetArg` uses, so both spell it alike. The dereference
        // relies on that conversion giving a text for true and for false.
        texts.push_back(value.IsBool() ? *SettingToString(value) : value.GetString());
    }
    return texts;
}

std::optional<bool> ArgsManager::GetBoolArg(const std::string& name) const
{
    return SettingToBool(GetSetting(name));
}

bool ArgsManager::GetBoolArg(const std::string& name, bool default_value) const
{
    return SettingToBool(GetSetting(name), default_value);
}

// The test and the store share one hold of the lock; otherwise two threads could both find the
// option unset, and the later would overwrite the earlier. A negated option is not null, so it
// keeps its negation.
bool ArgsManager::SoftSetArg(const std::string& name, const std::string& value)
{
    LOCK(cs_args);
    if (!GetSettingLocked(name).IsNull()) return false;
    m_settings.forced_values[SettingName(name)] = value;
    return true;
}

bool ArgsManager::SoftSetBoolArg(const std::string& name, bool value)
{
    return SoftSetArg(name, value ? "1" : "0");
}

// Writes to the same map as `SoftSetArg` but without looking first, so it also replaces a value
// set softly or forced before.
void ArgsManager::ForceSetArg(const std::string& name, const std::string& value)
{
    LOCK(cs_args);
    m_settings.forced_values[SettingName(name)] = value;
}
