/*
 * Builds the help text from the registered options. GetHelpMessage walks them category by
 * category, formats each through FormatHelpLine, and asks CommandOptionsHelp for the options to
 * print beneath each command. Options marked DEBUG_ONLY appear only when -help-debug is on.
 * CommandOptionsHelp takes no lock, as GetHelpMessage already holds cs_args when calling it.
 */
#include "common/args.h"

#include "util/format.h"
#include "util/text.h"

namespace {

constexpr int SCREEN_WIDTH{79};
constexpr int NAME_INDENT{2};
constexpr int TEXT_INDENT{7};
constexpr int NESTED_EXTRA_INDENT{5};

/// Null for the categories that have no section of their own.
const char* Heading(OptionsCategory category)
{
    switch (category) {
    case OptionsCategory::OPTIONS: return "Options:";
    case OptionsCategory::CONNECTION: return "Connection options:";
    case OptionsCategory::WALLET: return "Wallet options:";
    case OptionsCategory::WALLET_DEBUG_TEST: return "Wallet debugging/testing options:";
    case OptionsCategory::ZMQ: return "ZeroMQ notification options:";
    case OptionsCategory::DEBUG_TEST: return "Debugging/Testing options:";
    case OptionsCategory::CHAIN_SELECTION: return "Chain selection options:";
    case OptionsCategory::NODE_RELAY: return "Node relay options:";
    case OptionsCategory::BLOCK_CREATION: return "Block creation options:";
    case OptionsCategory::RPC: return "RPC server options:";
    case OptionsCategory::UI: return "UI Options:";
    case OptionsCategory::COMMANDS: return "Commands:";
    case OptionsCategory::REGISTER_COMMANDS: return "Register Commands:";
    case OptionsCategory::CLI_COMMANDS: return "CLI Commands:";
    case OptionsCategory::IPC: return "IPC interprocess connection options:";
    // Command options are printed beneath the commands that accept them, and hidden ones not at
    // all. With no default label, compilers can warn when a new category is left out of this
    // switch.
    case OptionsCategory::COMMAND_OPTIONS:
    case OptionsCategory::HIDDEN: break;
    }
    return nullptr;
}

bool IsListed(unsigned int flags, bool show_debug)
{
    return show_debug || !(flags & ArgsManager::DEBUG_ONLY);
}

} // namespace

bool HelpRequested(const ArgsManager& args)
{
    return args.IsArgSet("-?") || args.IsArgSet("-h") || args.IsArgSet("-help") || args.IsArgSet("-help-debug");
}

std::string HelpMessageGroup(const std::string& message)
{
    return message + "\n\n";
}

// Puts the name on one line and the wrapped text below it, followed by a blank line. Normally the
// name starts after 2 spaces and the text after 7, wrapped to 79 - 7 = 72 columns; nested entries
// use 7, 12 and 67. Nothing is put between name and help_param, so help_param has to bring its own
// separator, such as '='.
std::string FormatHelpLine(std::string_view name, std::string_view help_param, std::string_view help_text, bool nested)
{
    const int extra_indent{nested ? NESTED_EXTRA_INDENT : 0};
    const int text_indent{TEXT_INDENT + extra_indent};
    // "%*s" with an empty string prints just the padding. It reaches only the first line of the
    // text, so WrapParagraph is given the indent for the lines that follow.
    return strprintf("%*s%s%s\n%*s%s\n\n", NAME_INDENT + extra_indent, "", name, help_param, text_indent, "",
                     WrapParagraph(help_text, SCREEN_WIDTH - text_indent, text_indent));
}

std::string ArgsManager::GetHelpMessage() const
{
    const bool show_debug{GetBoolArg("-help-debug", false)};

    LOCK(cs_args);
    std::string help;
    for (const auto& [category, entries] : m_available_args) {
        const char* heading{Heading(category)};
        if (!heading) continue;
        // Collected apart from help, because whether the heading is needed is known only after the
        // entries have been filtered.
        std::string section;
        for (const auto& [name, entry] : entries) {
            if (!IsListed(entry.m_flags, show_debug)) continue;
            section += FormatHelpLine(name, entry.m_help_param, entry.m_help_text);
            // Comes after the filter above, so a command that is not listed takes its options with
            // it.
            if (category == OptionsCategory::COMMANDS) section += CommandOptionsHelp(name, show_debug);
        }
        // A heading whose options are all for -help-debug alone would stand over nothing.
        if (section.empty()) continue;
        if (show_debug || category != OptionsCategory::WALLET_DEBUG_TEST) help += HelpMessageGroup(heading);
        help += section;
    }
    return help;
}

// Goes through the command options afresh for each command, so one accepted by two commands is
// printed under both. The result is empty if the command has none to show.
std::string ArgsManager::CommandOptionsHelp(const std::string& command, bool show_debug) const
{
    std::string help;
    for (const auto& [name, entry] : ArgsIn(OptionsCategory::COMMAND_OPTIONS)) {
        if (!CommandAccepts(command, name) || !IsListed(entry.m_flags, show_debug)) continue;
        help += FormatHelpLine(name, entry.m_help_param, entry.m_help_text, /*nested=*/true);
    }
    return help;
}
