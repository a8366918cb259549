#include "init/kept_choices.h"

#include "common/args.h"
#include "common/setting_conversions.h"
#include "common/settings.h"
#include "util/format.h"
#include "util/fs.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace init {
namespace {

/// An option that the options dialog writes to the settings file: its name there, the box and page that write it,
/// whether the option is read as a list, whose values from the configuration file count beside the one kept, and the
/// box of the first start's dialog that writes it too, if any.
struct DialogChoice {
    std::string_view name;
    const char* box;
    const char* page;
    bool list{false};
    const char* first_start_box{nullptr};
};

constexpr auto DIALOG_CHOICES{std::to_array<DialogChoice>({
    {"listen", "Allow incoming connections", "Network"},
    {"proxy", "Connect through SOCKS5 proxy (default proxy)", "Network", /*list=*/true},
    {"onion", "Use separate SOCKS5 proxy to reach peers via Tor onion services", "Network"},
    {"prune", "Prune block storage to", "Main", /*list=*/false, "Limit block chain storage to"},
})};

/// The proxy that the dialog remembers beside `name` while it is switched off, if any.
std::optional<std::string> Remembered(const common::Settings& settings, const std::string& name)
{
    const auto previous{settings.rw_settings.find(name + "-prev")};
    if (previous == settings.rw_settings.end() || !previous->second.IsString() || previous->second.Text().empty()) {
        return std::nullopt;
    }
    return previous->second.Text();
}

/// The value that the configuration file gives `name`, on the selected network or in its default section, as the start
/// reads it there.
std::optional<std::string> ConfigValue(const common::Settings& settings, const std::string& network,
                                       const std::string& name)
{
    common::Settings config;
    config.config_sections = settings.config_sections;
    return SettingToString(common::GetSetting(config, network, name, /*ignore_default_section=*/false,
                                              /*persistent_only=*/false, /*chain_type_lookup=*/false));
}

/// How a start gets past the kept `value` of `name`: a switch or a size given its other value, a proxy switched off
/// given the address that it had, as the dialog remembers it beside, or else that the configuration file gives. The
/// values of -proxy from all sources add up, and the empty one kept comes after those of the command line: a start
/// gets past it to the Tor network with that address as -onion.
std::string WayBack(const common::Settings& settings, const std::string& network, const std::string& name,
                    const common::SettingsValue& value)
{
    if (value.IsBool()) return strprintf("-%s=%d", name, value.IsTrue() ? 0 : 1);
    if (!value.IsString() || !value.Text().empty()) return strprintf("-%s=0", name);
    const std::string option{name == "proxy" ? "onion" : name};
    if (const auto remembered{Remembered(settings, name)}) return strprintf("-%s=%s", option, *remembered);
    return strprintf("-%s=%s", option, ConfigValue(settings, network, name).value_or("<host>:<port>"));
}

/// The second line for `name` when the settings file keeps a value of it that `takes_part` accepts.
template <typename Predicate>
bilingual_str KeptChoiceHint(const ArgsManager& args, std::string_view wanted, Predicate takes_part)
{
    const auto choice{std::ranges::find(DIALOG_CHOICES, wanted, &DialogChoice::name)};
    fs::path path;
    if (choice == DIALOG_CHOICES.end() || !args.GetSettingsPath(&path)) return {};
    const std::string name{wanted};
    const std::string network{args.GetChainTypeString()};
    return args.LockSettings([&](const common::Settings& settings) -> bilingual_str {
        const auto kept{settings.rw_settings.find(name)};
        // The first start's dialog forces its choice on that start, and keeps it for the next ones; any other forced
        // value is the program's own.
        const bool chosen_at_first_start{choice->first_start_box && settings.forced_values.contains(name)};
        if (kept == settings.rw_settings.end() || (settings.forced_values.contains(name) && !chosen_at_first_start) ||
            settings.command_line_values.contains(name) || !takes_part(kept->second)) {
            return {};
        }
        if (chosen_at_first_start) {
            return Untranslated(strprintf("\n-%s is kept in %s, which the dialog of the first start writes when \"%s\" "
                                          "is ticked there. Start once with %s and set \"%s\" (Settings, Options, %s) "
                                          "back, or remove \"%s\" from that file.",
                                          name, PathToUtf8String(path), choice->first_start_box,
                                          WayBack(settings, network, name, kept->second), choice->box, choice->page,
                                          name));
        }
        const bool empty{kept->second.IsString() && kept->second.Text().empty()};
        // A list's values from the configuration file come after the one kept and stay in use: its empty value ends
        // only those before it, of which the settings file had none but the proxy that the dialog switched off and
        // remembers beside.
        if (choice->list && empty && !Remembered(settings, name)) return {};
        const auto config{choice->list ? std::nullopt : ConfigValue(settings, network, name)};
        const std::string replaced{
            config ? strprintf(", and there takes the place of -%s=%s from the configuration file", name, *config)
                   : ""};
        return Untranslated(strprintf("\n-%s is kept %sin %s, which the options dialog writes when \"%s\" (Settings, "
                                      "Options, %s) changes%s. Start once with %s and set that option back, or remove "
                                      "\"%s\" from that file.",
                                      name, empty ? "empty " : "", PathToUtf8String(path), choice->box, choice->page,
                                      replaced, WayBack(settings, network, name, kept->second), name));
    });
}

bool SwitchesOff(const common::SettingsValue& value)
{
    return value.IsFalse() || (value.IsString() && value.Text().empty());
}

} // namespace

bilingual_str KeptChoicesHint(const ArgsManager& args, std::initializer_list<std::string_view> names)
{
    bilingual_str hint;
    for (const std::string_view name : names) {
        hint += KeptChoiceHint(args, name, [](const common::SettingsValue&) { return true; });
    }
    return hint;
}

bilingual_str KeptTorRouteHint(const ArgsManager& args)
{
    bilingual_str hint{KeptChoiceHint(args, "onion", SwitchesOff) + KeptChoiceHint(args, "proxy", SwitchesOff)};
    if (!IsGivenByUser(args, "listenonion")) hint += KeptChoiceHint(args, "listen", SwitchesOff);
    return hint;
}

bool IsGivenByUser(const ArgsManager& args, const std::string& name)
{
    const std::string network{args.GetChainTypeString()};
    return args.LockSettings([&](const common::Settings& settings) {
        return settings.command_line_values.contains(name) || settings.rw_settings.contains(name) ||
               ConfigValue(settings, network, name).has_value();
    });
}

} // namespace init
