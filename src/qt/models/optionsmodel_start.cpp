// Which choices of the options dialog the node's next start would refuse beside the options given on the command line
// and in the configuration file, and what the configuration file gives the options that bound those choices.

#include "qt/models/optionsmodel.h"

#include "common/args.h"
#include "common/setting_conversions.h"
#include "common/settings.h"
#include "interfaces/node.h"
#include "kernel/index_defaults.h"
#include "net/connman/options.h"
#include "net/local_addresses.h"
#include "netbase/network.h"
#include "netbase/tor_control.h"
#include "util/chain_type.h"
#include "util/parse.h"
#include "json/json_value.h"

#include <QStringList>

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {
// The options given elsewhere that bound the dialog's choices: the first are given many times, the others once.
constexpr const char* BOUNDING_LISTS[]{"bind", "whitebind", "onlynet"};
constexpr const char* BOUNDING_SWITCHES[]{"listenonion", "privatebroadcast", "txindex", "txospenderindex"};
// The node refuses pruning beside any of these.
constexpr const char* REFUSE_PRUNING[]{"txindex", "txospenderindex", "reindex-chainstate"};

QString Entry(const std::string& name, const std::string& value)
{
    return QString::fromStdString("-" + name + "=" + value);
}

/// The value of the setting `name` that decides on the command line, its last; nothing when the line gives none.
std::optional<common::SettingsValue> CommandLineValue(const std::string& name)
{
    return gArgs.LockSettings([&](const common::Settings& settings) -> std::optional<common::SettingsValue> {
        const auto found{settings.command_line_values.find(name)};
        if (found == settings.command_line_values.end() || found->second.empty()) return std::nullopt;
        return found->second.back();
    });
}

/// A command-line value of `name` as the user gives it: a bare option stands alone, and a negation as "-noname".
QString CommandLineEntry(const std::string& name, const common::SettingsValue& value)
{
    if (common::IsNegation(value)) return QString::fromStdString("-no" + name);
    if (value.IsString() && value.GetString().empty()) return QString::fromStdString("-" + name);
    return Entry(name, SettingToString(value, ""));
}

/// The settings that a start reads, without the values that this run forced or derived from others, each read as the
/// node reads it on the selected network.
class StartSettings
{
public:
    StartSettings()
    {
        gArgs.LockSettings([&](const common::Settings& settings) {
            m_settings = settings;
            m_settings.forced_values.clear();
        });
    }

    common::Settings& settings() { return m_settings; }

    common::SettingsValue Value(const std::string& name) const
    {
        return common::GetSetting(m_settings, m_network, name, NetworkOnly(name), /*persistent_only=*/false,
                                  /*chain_type_lookup=*/false);
    }
    std::vector<common::SettingsValue> Values(const std::string& name) const
    {
        return common::GetSettingsList(m_settings, m_network, name, NetworkOnly(name));
    }
    std::vector<std::string> Texts(const std::string& name) const
    {
        std::vector<std::string> texts;
        for (const auto& value : Values(name))
            texts.push_back(SettingToString(value, ""));
        return texts;
    }
    bool Given(const std::string& name) const { return !Value(name).IsNull(); }
    bool Bool(const std::string& name, bool default_value) const { return SettingToBool(Value(name), default_value); }
    std::string Text(const std::string& name) const { return SettingToString(Value(name), ""); }

private:
    bool NetworkOnly(const std::string& name) const
    {
        const auto flags{gArgs.GetArgFlags("-" + name)};
        return m_network != ChainTypeName(ChainType::MAIN) && flags && (*flags & ArgsManager::NETWORK_ONLY);
    }

    common::Settings m_settings;
    const std::string m_network{gArgs.GetChainTypeString()};
};

bool UsesProxy(const StartSettings& start)
{
    return NamesProxy(start.Text("proxy"));
}

/// The entry whose rule switches listening off, as the interaction of the node's parameters decides where -listen
/// itself is not given: an address to bind switches it on first, then connections to chosen peers only or a proxy
/// switch it off. Nothing where it is given or stays on.
std::optional<QString> ListenSwitchedOffBy(const StartSettings& start)
{
    if (start.Given("listen")) return std::nullopt;
    if (!start.Values("bind").empty() || !start.Values("whitebind").empty()) return std::nullopt;
    if (!start.Values("connect").empty() || common::IsNegation(start.Value("connect"))) {
        return CommandLineEntry("connect", start.Value("connect"));
    }
    if (SettingValueToInteger<int64_t>(start.Value("maxconnections"), DEFAULT_MAX_CONNECTIONS) <= 0) {
        return CommandLineEntry("maxconnections", start.Value("maxconnections"));
    }
    if (UsesProxy(start)) return Entry("proxy", start.Text("proxy"));
    return std::nullopt;
}

bool Listens(const StartSettings& start)
{
    if (start.Given("listen")) return start.Bool("listen", DEFAULT_LISTEN);
    return !ListenSwitchedOffBy(start);
}

/// The same for port mapping, which a proxy switches off, and so does listening switched off by any means.
std::optional<QString> NatpmpSwitchedOffBy(const StartSettings& start)
{
    if (start.Given("natpmp")) return std::nullopt;
    if (UsesProxy(start)) return Entry("proxy", start.Text("proxy"));
    if (start.Given("listen")) {
        if (start.Bool("listen", DEFAULT_LISTEN)) return std::nullopt;
        return CommandLineEntry("listen", start.Value("listen"));
    }
    return ListenSwitchedOffBy(start);
}

/// Whether a proxy reaches onion services: -onion, or else the last -proxy that names them or no network at all.
bool HasOnionProxy(const StartSettings& start)
{
    const std::string onion{start.Text("onion")};
    if (!onion.empty()) return NamesProxy(onion);
    bool reached{false};
    for (const std::string& value : start.Texts("proxy")) {
        const size_t separator{value.rfind('=')};
        if (separator != std::string::npos && ParseNetwork(value.substr(separator + 1)) != NET_ONION) continue;
        reached = NamesProxy(value.substr(0, separator));
    }
    return reached;
}

/// The options beside which the node refuses to start with `start`, as it checks them: listening switched off beside
/// an address to bind or onion listening asked for, pruning beside a full index, and the Tor network needed with no
/// proxy to it and no onion listening, whose controller could learn one.
QStringList RefusedBy(const StartSettings& start)
{
    QStringList refused_by;
    const auto add_values = [&](const std::string& name) {
        for (const std::string& text : start.Texts(name))
            refused_by << Entry(name, text);
    };

    const bool listens{Listens(start)};
    if (!listens) {
        add_values("bind");
        add_values("whitebind");
    }
    const bool listen_onion_given{start.Given("listenonion")};
    const bool listens_onion{listen_onion_given ? start.Bool("listenonion", DEFAULT_LISTEN_ONION)
                                                : listens && DEFAULT_LISTEN_ONION};
    if (!listens && listen_onion_given && listens_onion) refused_by << Entry("listenonion", "1");

    if (SettingValueToInteger<int64_t>(start.Value("prune"), 0) != 0) {
        for (const std::string name : REFUSE_PRUNING) {
            if (start.Bool(name, false)) refused_by << Entry(name, "1");
        }
    }

    const std::vector<std::string> onlynet{start.Texts("onlynet")};
    const auto names = [&](Network network) {
        return std::ranges::any_of(onlynet, [&](const std::string& name) { return ParseNetwork(name) == network; });
    };
    const bool reaches_onion{HasOnionProxy(start) || listens_onion};
    const bool onion_named{names(NET_ONION)};
    const auto add_onion_listening = [&] {
        if (listen_onion_given && !listens_onion) refused_by << Entry("listenonion", "0");
    };
    if (onion_named && !reaches_onion) {
        for (const std::string& name : onlynet) {
            if (ParseNetwork(name) == NET_ONION) refused_by << Entry("onlynet", name);
        }
        add_onion_listening();
    }
    if (start.Bool("privatebroadcast", DEFAULT_PRIVATE_BROADCAST)) {
        const bool i2p{!start.Text("i2psam").empty() && (onlynet.empty() || names(NET_I2P))};
        if (!((onlynet.empty() || onion_named) && reaches_onion) && !i2p) {
            refused_by << Entry("privatebroadcast", "1");
            add_onion_listening();
        }
    }
    refused_by.removeDuplicates();
    return refused_by;
}
} // namespace

QString SetInConfigFile(std::vector<std::string> names)
{
    const std::string network{gArgs.GetChainTypeString()};
    common::Settings config;
    gArgs.LockSettings([&](const common::Settings& settings) { config.config_sections = settings.config_sections; });
    const auto network_only = [&](const std::string& name) {
        const auto flags{gArgs.GetArgFlags("-" + name)};
        return network != ChainTypeName(ChainType::MAIN) && flags && (*flags & ArgsManager::NETWORK_ONLY);
    };
    QStringList entries;
    for (const char* name : BOUNDING_LISTS) {
        for (const auto& value : common::GetSettingsList(config, network, name, network_only(name))) {
            entries << Entry(name, SettingToString(value, ""));
        }
    }
    names.insert(names.end(), std::begin(BOUNDING_SWITCHES), std::end(BOUNDING_SWITCHES));
    for (const std::string& name : names) {
        const auto value{common::GetSetting(config, network, name, network_only(name), /*persistent_only=*/false,
                                            /*chain_type_lookup=*/false)};
        if (!value.IsNull()) entries << Entry(name, SettingToString(value, ""));
    }
    return entries.join(' ');
}

bool NamesProxy(const std::string& address)
{
    return !address.empty() && address != "0";
}

QString ProxyOfCommandLine()
{
    const std::vector<common::SettingsValue> values{gArgs.LockSettings([](const common::Settings& settings) {
        const auto found{settings.command_line_values.find("proxy")};
        return found == settings.command_line_values.end() ? std::vector<common::SettingsValue>{} : found->second;
    })};
    const auto last_negation{std::ranges::find_if(values.rbegin(), values.rend(), common::IsNegation)};
    if (last_negation == values.rend()) return {};
    QStringList entries{"-noproxy"};
    for (auto value{last_negation.base()}; value != values.end(); ++value)
        entries << Entry("proxy", SettingToString(*value, ""));
    return entries.join(' ');
}

std::optional<std::string> CommandLineProxyInUse()
{
    try {
        StartSettings start;
        auto& settings{start.settings()};
        if (settings.rw_settings.contains("proxy") || !ProxyOfCommandLine().isEmpty()) return std::nullopt;
        // A value that names a network sets the proxy of that network alone.
        const auto for_every_network = [](const std::string& value) { return value.find('=') == std::string::npos; };
        const std::vector<std::string> all{start.Texts("proxy")};
        for (auto& [section, values] : settings.config_sections)
            values.erase("proxy");
        const std::vector<std::string> command_line{start.Texts("proxy")};
        // The configuration file's values come after the command line's.
        if (std::any_of(all.begin() + command_line.size(), all.end(), for_every_network)) return std::nullopt;
        const auto last{std::ranges::find_if(command_line.rbegin(), command_line.rend(), for_every_network)};
        if (last == command_line.rend()) return std::nullopt;
        return *last;
    } catch (const std::exception&) {
        // A value of the wrong kind is the start's own refusal.
        return std::nullopt;
    }
}

std::optional<QString> OptionsModel::getSwitchedOffBy(OptionID option) const
{
    if (option != Listen && option != UseNatpmp) return std::nullopt;
    try {
        const StartSettings start;
        return option == Listen ? ListenSwitchedOffBy(start) : NatpmpSwitchedOffBy(start);
    } catch (const std::exception&) {
        // A value of the wrong kind is the start's own refusal.
        return std::nullopt;
    }
}

std::optional<OptionsModel::PruneBeyondBox> OptionsModel::getPruneBeyondBox() const
{
    // The command line's value holds the box; any other is the one that the model reads.
    const auto given{CommandLineValue("prune")};
    const common::SettingsValue value{given ? *given : m_node.getPersistentSetting("prune")};
    try {
        const int64_t mib{SettingValueToInteger<int64_t>(value, 0)};
        if (mib <= 0 || (mib != 1 && PruneGBtoMiB(PruneMiBtoGB(mib)) == mib)) return std::nullopt;
        return PruneBeyondBox{Entry("prune", SettingToString(value, "")), mib};
    } catch (const std::exception&) {
        // A value of the wrong kind is the start's own refusal.
        return std::nullopt;
    }
}

void OptionsModel::addOverriddenOption(const std::string& name)
{
    // The foot reads each option as the argument manager gives it, "-name=value": a bare -server is "-server=", and a
    // negation "-listen=0".
    m_overridden_by_command_line +=
        QString::fromStdString("-" + name + "=" + gArgs.GetArg("-" + name).value_or("")) + " ";
}

std::optional<OptionsModel::HeldByCommandLine> OptionsModel::getHeldByCommandLine(OptionID option) const
{
    const char* name{NodeSettingName(option)};
    if (!name || std::string_view{name} == "proxy") return std::nullopt;
    const auto given{CommandLineValue(name)};
    if (!given) return std::nullopt;
    try {
        // A host, port or size whose feature the command line switches off shows what the dialog keeps for it.
        return HeldByCommandLine{CommandLineEntry(name, *given), readNodeOption(option, "", *given, "")};
    } catch (const std::exception&) {
        // A value of the wrong kind is the start's own refusal.
        return std::nullopt;
    }
}

std::optional<OptionsModel::HeldProxy> OptionsModel::getHeldProxy() const
{
    try {
        StartSettings start;
        const std::vector<std::string> all{start.Texts("proxy")};
        const auto held = [](const std::string& value, bool on_command_line) {
            HeldProxy proxy{Entry("proxy", value), on_command_line, NamesProxy(value), {}, {}};
            if (proxy.is_set) {
                // As the node reads it, a proxy without a port is on the default port of Tor's.
                uint16_t port{DEFAULT_TOR_SOCKS_PORT};
                std::string host;
                SplitHostPort(value, port, host);
                proxy.ip = QString::fromStdString(host.find(':') != std::string::npos ? "[" + host + "]" : host);
                proxy.port = QString::number(port);
            }
            return proxy;
        };
        // A value that names a network sets the proxy of that network alone.
        const auto for_every_network = [](const std::string& value) { return value.find('=') == std::string::npos; };
        // The configuration file's values come last in the list, after those of the other sources.
        for (auto& [section, values] : start.settings().config_sections)
            values.erase("proxy");
        const std::vector<std::string> before_config{start.Texts("proxy")};
        const auto from_config{std::find_if(all.rbegin(), all.rend() - before_config.size(), for_every_network)};
        if (from_config != all.rend() - before_config.size()) return held(*from_config, /*on_command_line=*/false);
        // Past a negation on the command line, the list holds that line's values alone before the file's.
        if (const QString entries{ProxyOfCommandLine()}; !entries.isEmpty()) {
            const auto from_command_line{
                std::ranges::find_if(before_config.rbegin(), before_config.rend(), for_every_network)};
            if (from_command_line != before_config.rend()) return held(*from_command_line, /*on_command_line=*/true);
            HeldProxy none{held("", /*on_command_line=*/true)};
            none.entry = "-noproxy";
            // The fields show the proxy that the settings file keeps for when the box is free again, or else the
            // default; never the configuration file's, which the negation passes over as well.
            const auto kept{start.settings().rw_settings.find("proxy")};
            const std::string kept_text{kept == start.settings().rw_settings.end() ? ""
                                                                                   : SettingToString(kept->second, "")};
            const HeldProxy shown{
                held(kept_text.empty() || kept_text == "0" ? GetDefaultProxyAddress().toStdString() : kept_text,
                     /*on_command_line=*/true)};
            none.ip = shown.ip;
            none.port = shown.port;
            return none;
        }
    } catch (const std::exception&) {
        // A value of the wrong kind is the start's own refusal.
    }
    return std::nullopt;
}

QString OptionsModel::getRefusedBeside(const StartChoices& choices) const
{
    try {
        StartSettings start;
        auto& kept = start.settings().rw_settings;
        // The dialog writes a choice only where it differs from what the model reads; any plain proxy address reaches
        // every network.
        const auto choose = [&](OptionID row, const char* name, bool chosen, const JsonValue& value) {
            if (getOption(row).toBool() != chosen) kept[name] = value;
        };
        const JsonValue proxy{GetDefaultProxyAddress().toStdString()};
        choose(Listen, "listen", choices.listen, JsonValue{choices.listen});
        choose(UseProxy, "proxy", choices.proxy, choices.proxy ? proxy : JsonValue{""});
        choose(UseSeparateProxyTor, "onion", choices.onion, choices.onion ? proxy : JsonValue{""});
        choose(Prune, "prune", choices.prune,
               JsonValue{choices.prune ? PruneGBtoMiB(getOption(PruneSize).toInt()) : int64_t{0}});
        return RefusedBy(start).join(' ');
    } catch (const std::exception&) {
        // A value of the wrong kind is the start's own refusal, which no choice here causes.
        return {};
    }
}
