/*
 * Turns argv into stored settings and an optional command. Each argument is split into key and
 * value; dashed keys go through ParseOption into m_settings.command_line_values, while the first
 * other word starts m_command and ends the parsing. The command getter and the two checks at the
 * end work on the results, so they are meant to run after ParseParameters. The shared state is
 * guarded by cs_args, which ParseOption expects its caller to hold.
 */
#include "common/args.h"

#include "common/option_key.h"
#include "util/format.h"
#include "util/text.h"

#include <stdexcept>
#include <utility>

namespace {

/// One argument, cut at its first '='.
struct SplitArgument {
    /// In lower case, with a leading '/' turned into a dash.
    std::string key;
    // Unset when there is no '=', but an empty string for "-foo="; ParseOption receives the first
    // as null and the second as a pointer.
    std::optional<std::string> value;
};

SplitArgument SplitAtEquals(std::string_view argument)
{
    const size_t equals{argument.find('=')};
    // Without '=', substr(0, npos) takes the whole argument. Only the key is lowered: "-Foo=A=b"
    // gives "-foo" and "A=b".
    SplitArgument split{AsciiToLower(argument.substr(0, equals)), std::nullopt};
    if (equals != std::string_view::npos) split.value = argument.substr(equals + 1);
    if (split.key.starts_with('/')) split.key.front() = '-';
    return split;
}

/// Only the configuration file may include others; the command line can do no more than switch that off.
bool CheckNoIncludes(const common::SettingsByName& command_line, std::string& error)
{
    const auto it{command_line.find("includeconf")};
    if (it == command_line.end()) return true;
    const common::SettingsSpan includes{it->second};
    // The span leaves out what a later negation cancels, so "-includeconf=a -noincludeconf" passes
    // while the reverse order is refused.
    if (includes.empty()) return true;
    error = "-includeconf cannot be used from commandline; -includeconf=" + includes.begin()->Write();
    return false;
}

} // namespace

bool ArgsManager::ParseParameters(int argc, const char* const argv[], std::string& error)
{
    LOCK(cs_args);
    m_settings.command_line_values.clear();

    for (int i{1}; i < argc; ++i) {
        const std::string_view argument{argv[i]};
        if (argument == "-") break;
        const auto [key, value]{SplitAtEquals(argument)};
        if (key.starts_with('-')) {
            if (!ParseOption(argument, key, value ? &*value : nullptr, error)) return false;
            continue;
        }
        if (!m_accept_any_command && m_command.empty() && !(GetArgFlagsLocked(key).value_or(0) & COMMAND)) {
            error = strprintf("Invalid command '%s'", argument);
            return false;
        }
        m_command.push_back(key);
        // Everything after the command is copied as typed, so "-x" placed there becomes an
        // argument of the command and not an option.
        m_command.insert(m_command.end(), argv + i + 1, argv + argc);
        break;
    }
    return CheckNoIncludes(m_settings.command_line_values, error);
}

bool ArgsManager::ParseOption(std::string_view argument, std::string_view key, const std::string* value,
                              std::string& error)
{
    key.remove_prefix(key.starts_with("--") ? 2 : 1);
    const KeyInfo info{InterpretKey(key)};
    const std::optional<unsigned int> flags{GetArgFlagsLocked("-" + info.name)};
    // Sections belong to the configuration file, so "-regtest.foo=1" is refused even if foo is
    // registered.
    if (!flags || !info.section.empty()) {
        error = strprintf("Invalid parameter %s", argument);
        return false;
    }
    std::optional<common::SettingsValue> setting{InterpretValue(info, value, *flags, error)};
    if (!setting) return false;
    m_settings.command_line_values[info.name].push_back(std::move(*setting));
    return true;
}

std::optional<ArgsManager::Command> ArgsManager::GetCommand() const
{
    LOCK(cs_args);
    if (m_command.empty()) return std::nullopt;
    // Here the words are not interpreted: {"a", "b"} gives an empty command name with both words
    // as arguments, where the line below would give command "a" with argument "b".
    if (m_accept_any_command) return Command{"", m_command};
    return Command{m_command.front(), {m_command.begin() + 1, m_command.end()}};
}

bool ArgsManager::CheckCommandOptions(const std::string& command, std::vector<std::string>* errors) const
{
    LOCK(cs_args);
    bool all_accepted{true};
    for (const auto& [option, entry] : ArgsIn(OptionsCategory::COMMAND_OPTIONS)) {
        // The loop goes on after a mismatch so that errors receives one message per offending
        // option; errors may be null when only the verdict matters.
        if (GetSettingLocked(option).IsNull() || CommandAccepts(command, option)) continue;
        all_accepted = false;
        if (errors) {
            errors->push_back(strprintf("The %s option cannot be used with the '%s' command.", option, command));
        }
    }
    return all_accepted;
}

void ArgsManager::CheckMultipleCLIArgs() const
{
    LOCK(cs_args);
    std::vector<std::string> given;
    for (const auto& [option, entry] : ArgsIn(OptionsCategory::CLI_COMMANDS)) {
        if (!GetSettingLocked(option).IsNull()) given.push_back(option);
    }
    if (given.size() > 1) throw std::runtime_error{strprintf("Only one of %s may be specified.", Join(given, ", "))};
}
