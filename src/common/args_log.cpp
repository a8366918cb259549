/*
 * Writes the settings in force to the log, in turn from the configuration file, the settings file
 * and the command line. Each value passes through LoggedValue, which puts MASKED_VALUE in place of
 * those whose option is flagged SENSITIVE.
 */
#include "common/args.h"

#include "common/option_key.h"
#include "logging/log.h"

namespace {

std::string LoggedValue(const common::SettingsValue& value, unsigned int flags)
{
    return flags & ArgsManager::SENSITIVE ? MASKED_VALUE : value.Write();
}

} // namespace

void ArgsManager::LogArgs() const
{
    LOCK(cs_args);
    for (const auto& [section, values] : m_settings.config_sections) {
        logArgsPrefix("Config file arg:", section, values);
    }
    for (const auto& [key, value] : m_settings.rw_settings) {
        // These keys are stored as written, so a secret may hide behind a prefix ("regtest.rpcpassword").
        const unsigned int flags{GetArgFlagsLocked("-" + InterpretKey(key).name).value_or(0)};
        LogInfo("Setting file arg: %s = %s\n", key, LoggedValue(value, flags));
    }
    logArgsPrefix("Command-line arg:", "", m_settings.command_line_values);
}

// Writes one line per value, so a repeated option shows up repeatedly. A section is put in
// brackets before the name, as in "Config file arg: [regtest] name=value". LogArgs holds cs_args
// during the call.
void ArgsManager::logArgsPrefix(const std::string& prefix, const std::string& section,
                                const common::SettingsByName& values) const
{
    const std::string section_text{section.empty() ? "" : "[" + section + "] "};
    for (const auto& [name, given] : values) {
        const std::optional<unsigned int> flags{GetArgFlagsLocked("-" + name)};
        // Without flags there is no telling whether the value is secret, so the name is left out
        // of the log.
        if (!flags) continue;
        for (const common::SettingsValue& value : given) {
            LogInfo("%s %s%s=%s\n", prefix, section_text, name, LoggedValue(value, *flags));
        }
    }
}
