#pragma once

#include "json/json_value.h"

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace common {

/// One value of one option. Null means "no value", false is a negation (`-nofoo`), and option texts are strings.
/// The settings file may hold any JSON value.
using SettingsValue = JsonValue;

/// Every value that one source gives each option, in the order given.
using SettingsByName = std::map<std::string, std::vector<SettingsValue>>;

/// The values of all options, by source. Names carry neither the leading dash nor a section prefix.
struct Settings {
    /// Set by the program itself.
    std::map<std::string, SettingsValue> forced_values;
    SettingsByName command_line_values;
    /// The contents of the read-write settings file.
    std::map<std::string, SettingsValue> rw_settings;
    /// The configuration file, by section. The default section has the empty name.
    std::map<std::string, SettingsByName> config_sections;
};

/// The places a value can come from, highest precedence first.
enum class SettingsSource {
    Forced,
    CommandLine,
    RwSettings,
    ConfigNetworkSection,
    ConfigDefaultSection,
};

/// True for the value that the "no" form of an option stores.
bool IsNegation(const SettingsValue& value);

/// A view of the values that one source holds for one option. It iterates over those after the last negation.
class SettingsSpan
{
public:
    explicit SettingsSpan(const SettingsValue& value) : m_values{&value, 1} {}
    explicit SettingsSpan(const std::vector<SettingsValue>& values) : m_values{values} {}

    const SettingsValue* begin() const { return m_values.data() + negated(); }
    const SettingsValue* end() const { return m_values.data() + m_values.size(); }
    /// True when there is no value, or the last one is a negation.
    bool empty() const { return m_values.empty() || last_negated(); }
    bool last_negated() const { return !m_values.empty() && IsNegation(m_values.back()); }
    /// The number of values up to and including the last negation.
    size_t negated() const;

private:
    std::span<const SettingsValue> m_values;
};

/// The effective value of a single-valued option, or null. The first source that has anything to say decides. On the
/// command line the last value wins; in a configuration section, the first one after the last negation.
///
/// @param section                 the selected network's section; empty for none
/// @param ignore_default_section  pass over the default section, unless it ends in a negation
/// @param persistent_only         pass over forced values and the command line
/// @param chain_type_lookup       pass over sources that end in a negation, and let the last value win everywhere
SettingsValue GetSetting(const Settings& settings, const std::string& section, const std::string& name,
                         bool ignore_default_section, bool persistent_only, bool chain_type_lookup);

/// The values of an option that may be given many times, gathered from all sources in order of precedence. An array
/// contributes its elements. A negation or a forced value shuts out the later sources, except that the configuration
/// file still contributes unless the negation left the list empty.
std::vector<SettingsValue> GetSettingsList(const Settings& settings, const std::string& section,
                                           const std::string& name, bool ignore_default_section);

/// True when the default section of the configuration file is the only source that gives the option a value.
bool OnlyHasDefaultSectionSetting(const Settings& settings, const std::string& section, const std::string& name);

/// Stores `value` under `name`, or removes the name if it is null.
void SetOrEraseSetting(std::map<std::string, SettingsValue>& values, const std::string& name, SettingsValue value);

} // namespace common
