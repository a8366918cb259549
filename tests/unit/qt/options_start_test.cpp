// The options dialog against the checks of the node's start: no choice that it offers leaves a node that refuses to
// start beside what the configuration file or the command line gives, and a choice kept from before such an option
// came is refused with the way back.

#include "common/args.h"
#include "consensus/chain_params.h"
#include "init/options.h"
#include "init/parameter_checks.h"
#include "init/parameter_interaction.h"
#include "init/phases.h"
#include "interfaces/node.h"
#include "interfaces/ui_signals.h"
#include "kernel/block_manager_options.h"
#include "kernel/notifications.h"
#include "netbase/proxy.h"
#include "netbase/reachable.h"
#include "netbase/resolve.h"
#include "node/context.h"
#include "qt/models/optionsdialog.h"
#include "qt/models/optionsmodel.h"
#include "storage/storage_args.h"
#include "unit/qt/settings_node.h"
#include "util/translation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

/// The dialog on the node interface of a data directory of the test's own, whose options are the node's own.
class OptionsDialogBesideTheStart : public GuiSettingsTest
{
protected:
    void SetUp() override
    {
        GuiSettingsTest::SetUp();
        static const bool registered{[] {
            RegisterServerOptions(gArgs);
            return true;
        }()};
        ASSERT_TRUE(registered);
        // The wallet's and the GUI's own options, which the server's table lacks.
        gArgs.SetDefaultFlags(ArgsManager::ALLOW_ANY);
        fs::create_directories(gArgs.GetDataDirNet());
        // The data directory alone: what other tests forced in this process is no option of a start.
        m_forced = gArgs.LockSettings([](common::Settings& settings) {
            return std::map<std::string, common::SettingsValue>{{"datadir", settings.forced_values.at("datadir")}};
        });
        m_context.args = &gArgs;
        m_node_interface = interfaces::MakeNode(m_context);
    }
    void TearDown() override
    {
        Configure("", std::nullopt);
        gArgs.SetDefaultFlags(std::nullopt);
        GuiSettingsTest::TearDown();
    }

    /// A start on the test network with `config` as the configuration file, and a settings file that holds `kept`
    /// alone, if anything.
    void Configure(const std::string& config, const std::optional<std::pair<std::string, JsonValue>>& kept)
    {
        EXPECT_TRUE(gArgs.ReadConfigText(config));
        gArgs.LockSettings([&](common::Settings& settings) {
            settings.forced_values = m_forced;
            settings.rw_settings.clear();
            if (kept) settings.rw_settings.insert(*kept);
            settings.command_line_values.clear();
            settings.command_line_values["regtest"].emplace_back("1");
        });
        fs::remove(gArgs.GetDataDirNet() / "settings.json");
        EXPECT_TRUE(gArgs.WriteSettingsFile());
    }

    /// Runs the checks of the node's start that can refuse what the dialog keeps, in the start's order, as the next
    /// start runs them; gives the first line of its refusal and what follows, or nothing when the node would start.
    std::optional<std::string> StartRefusal()
    {
        std::vector<std::string> refusals;
        const auto connection{g_ui_signals.ThreadSafeMessageBox.connect(
            [&](const bilingual_str& message, uint32_t) { refusals.push_back(message.untranslated); })};
        // What an earlier interaction derived, as the model's own at its start, belongs to that start alone.
        gArgs.LockSettings([&](common::Settings& settings) { settings.forced_values = m_forced; });
        g_reachable_networks.Reset();
        g_enabled_block_filters.clear();
        InitParameterInteraction(gArgs);
        node::NodeContext node;
        init::Startup startup{.node = node, .args = gArgs, .tip_info = nullptr};
        const bool started{AppInitParameterInteraction(gArgs) && CheckHostPortOptions(gArgs) &&
                           init::ChooseReachableNetworks(startup) && init::ConfigureProxies(startup) &&
                           init::ChooseOutboundPeers(startup) && init::ConfigureI2p(startup) &&
                           init::CheckPrivateBroadcast(startup)};
        connection.disconnect();
        EXPECT_EQ(started, refusals.empty());
        if (refusals.empty()) return std::nullopt;
        return refusals.front();
    }

    /// The model of this start, read as at the program's start, and the dialog on it.
    struct Opened {
        std::unique_ptr<OptionsModel> model;
        std::unique_ptr<OptionsDialog> dialog;
    };
    Opened Open()
    {
        Opened opened{std::make_unique<OptionsModel>(*m_node_interface), nullptr};
        bilingual_str error;
        EXPECT_TRUE(opened.model->Init(error)) << error.untranslated;
        opened.dialog = std::make_unique<OptionsDialog>(nullptr, /*enable_wallet=*/true);
        opened.dialog->setModel(opened.model.get());
        return opened;
    }

    bool Kept(const std::string& name) const
    {
        return gArgs.LockSettings(
            [&](const common::Settings& settings) { return settings.rw_settings.contains(name); });
    }

    std::map<std::string, common::SettingsValue> m_forced;
    node::NodeContext m_context;
    std::unique_ptr<interfaces::Node> m_node_interface;
};

/// What the settings file keeps, as one text.
std::string RwSettings()
{
    return gArgs.LockSettings([](const common::Settings& settings) {
        std::string text;
        for (const auto& [name, value] : settings.rw_settings)
            text += name + "=" + value.Write() + " ";
        return text;
    });
}

/// A box of the dialog beside a configuration file: whether it is held, and what the start says of its change when
/// the settings file keeps the change from before the configuration file said what holds it.
struct Pair {
    const char* name;
    const char* config;
    const char* box;
    OptionsModel::OptionID row;
    /// What the tool tip of the held box names; null when the box is free and its change starts.
    const char* held_by;
    /// The first line of the start's refusal of the kept change, its setting and label in the dialog, and the option
    /// that takes the start past it.
    const char* refusal{nullptr};
    const char* setting{nullptr};
    const char* label{nullptr};
    const char* way_back{nullptr};
    /// The proxy that the settings file keeps from an earlier choice, if any.
    const char* kept_proxy{nullptr};
};

constexpr const char* LISTEN_LABEL{"Allow incoming connections"};
constexpr const char* PROXY_LABEL{"Connect through SOCKS5 proxy (default proxy)"};
constexpr const char* ONION_LABEL{"Use separate SOCKS5 proxy to reach peers via Tor onion services"};
constexpr const char* PRUNE_LABEL{"Prune block storage to"};
constexpr const char* TOR_REFUSAL{"Outbound connections restricted to Tor (-onlynet=onion) but the proxy for reaching "
                                  "the Tor network is not provided: none of -proxy, -onion or -listenonion is given"};
constexpr const char* PRIVATE_REFUSAL{
    "Private broadcast of own transactions requested (-privatebroadcast), but none of Tor or I2P networks is reachable"};

TEST_F(OptionsDialogBesideTheStart, NoChoiceOfTheDialogLeavesANodeThatWillNotStart)
{
    using O = OptionsModel;
    const Pair pairs[]{
        // Incoming connections switched off.
        {"listen off beside -bind", "[regtest]\nbind=127.0.0.1:1", "allowIncoming", O::Listen, "-bind=127.0.0.1:1",
         "Cannot set -bind or -whitebind together with -listen=0", "listen", LISTEN_LABEL, "-listen=1"},
        {"listen off beside -whitebind", "[regtest]\nwhitebind=noban@127.0.0.1:1", "allowIncoming", O::Listen,
         "-whitebind=noban@127.0.0.1:1", "Cannot set -bind or -whitebind together with -listen=0", "listen",
         LISTEN_LABEL, "-listen=1"},
        {"listen off beside -listenonion=1", "listenonion=1", "allowIncoming", O::Listen, "-listenonion=1",
         "Cannot set -listen=0 together with -listenonion=1", "listen", LISTEN_LABEL, "-listen=1"},
        {"listen off beside -onlynet=onion without a proxy", "onlynet=onion", "allowIncoming", O::Listen,
         "-onlynet=onion", TOR_REFUSAL, "listen", LISTEN_LABEL, "-listen=1"},
        {"listen off beside -privatebroadcast without a proxy", "privatebroadcast=1", "allowIncoming", O::Listen,
         "-privatebroadcast=1", PRIVATE_REFUSAL, "listen", LISTEN_LABEL, "-listen=1"},
        {"listen off beside -listenonion=0", "listenonion=0", "allowIncoming", O::Listen, nullptr},
        {"listen off beside -onlynet=onion with -onion", "onlynet=onion\nonion=127.0.0.1:9050", "allowIncoming",
         O::Listen, nullptr},
        {"listen off beside -privatebroadcast with -i2psam", "privatebroadcast=1\ni2psam=127.0.0.1:7656",
         "allowIncoming", O::Listen, nullptr},
        {"listen off beside -onlynet=i2p with -i2psam", "onlynet=i2p\ni2psam=127.0.0.1:7656", "allowIncoming",
         O::Listen, nullptr},
        // The proxy switched on, which switches incoming connections off unless they are asked for, and off.
        {"proxy on beside -listenonion=1", "listenonion=1", "connectSocks", O::UseProxy, "-listenonion=1",
         "Cannot set -listen=0 together with -listenonion=1", "proxy", PROXY_LABEL, "-proxy=0"},
        {"proxy on beside -listenonion=1 and -bind", "listenonion=1\n[regtest]\nbind=127.0.0.1:1", "connectSocks",
         O::UseProxy, nullptr},
        {"proxy on beside -onlynet=onion", "onlynet=onion", "connectSocks", O::UseProxy, nullptr},
        // A proxy switched off in the dialog leaves the one that the configuration file gives in use.
        {"proxy off beside -onlynet=onion and -listenonion=0", "onlynet=onion\nlistenonion=0", "connectSocks",
         O::UseProxy, "-onlynet=onion -listenonion=0", TOR_REFUSAL, "proxy", PROXY_LABEL, "-onion=127.0.0.1:9050",
         "127.0.0.1:9050"},
        {"proxy off beside -privatebroadcast and -listenonion=0", "privatebroadcast=1\nlistenonion=0", "connectSocks",
         O::UseProxy, "-privatebroadcast=1 -listenonion=0", PRIVATE_REFUSAL, "proxy", PROXY_LABEL,
         "-onion=127.0.0.1:9050", "127.0.0.1:9050"},
        {"proxy off beside -onlynet=onion with -onion", "onlynet=onion\nlistenonion=0\nonion=127.0.0.1:9050",
         "connectSocks", O::UseProxy, nullptr, nullptr, nullptr, nullptr, nullptr, "127.0.0.1:9050"},
        {"proxy off beside -onlynet=onion with onion listening", "onlynet=onion", "connectSocks", O::UseProxy, nullptr,
         nullptr, nullptr, nullptr, nullptr, "127.0.0.1:9050"},
        // The proxy for onion services switched off.
        {"onion proxy off beside -onlynet=onion and -listenonion=0",
         "onlynet=onion\nlistenonion=0\nonion=127.0.0.1:9050", "connectSocksTor", O::UseSeparateProxyTor,
         "-onlynet=onion -listenonion=0", TOR_REFUSAL, "onion", ONION_LABEL, "-onion=127.0.0.1:9050"},
        {"onion proxy off beside -onlynet=onion and -connect=0",
         "onlynet=onion\nonion=127.0.0.1:9050\n[regtest]\nconnect=0", "connectSocksTor", O::UseSeparateProxyTor,
         "-onlynet=onion", TOR_REFUSAL, "onion", ONION_LABEL, "-onion=127.0.0.1:9050"},
        {"onion proxy off beside -privatebroadcast and -listenonion=0",
         "privatebroadcast=1\nlistenonion=0\nonion=127.0.0.1:9050", "connectSocksTor", O::UseSeparateProxyTor,
         "-privatebroadcast=1 -listenonion=0", PRIVATE_REFUSAL, "onion", ONION_LABEL, "-onion=127.0.0.1:9050"},
        {"onion proxy off beside -onlynet=onion with -proxy",
         "onlynet=onion\nlistenonion=0\nonion=127.0.0.1:9050\nproxy=127.0.0.1:9050", "connectSocksTor",
         O::UseSeparateProxyTor, nullptr},
        {"onion proxy off beside -onlynet=onion with onion listening", "onlynet=onion\nonion=127.0.0.1:9050",
         "connectSocksTor", O::UseSeparateProxyTor, nullptr},
        {"onion proxy on beside -onlynet=ipv4", "onlynet=ipv4", "connectSocksTor", O::UseSeparateProxyTor, nullptr},
        // Pruning switched on.
        {"prune on beside -txindex", "txindex=1", "prune", O::Prune, "-txindex=1",
         "Prune mode is incompatible with -txindex.", "prune", PRUNE_LABEL, "-prune=0"},
        {"prune on beside -txospenderindex", "txospenderindex=1", "prune", O::Prune, "-txospenderindex=1",
         "Prune mode is incompatible with -txospenderindex.", "prune", PRUNE_LABEL, "-prune=0"},
        {"prune on beside -reindex-chainstate", "reindex-chainstate=1", "prune", O::Prune, "-reindex-chainstate=1",
         "Prune mode is incompatible with -reindex-chainstate. Use full -reindex instead.", "prune", PRUNE_LABEL,
         "-prune=0"},
        {"prune on beside -blockfilterindex and -coinstatsindex", "blockfilterindex=1\ncoinstatsindex=1", "prune",
         O::Prune, nullptr},
        {"prune on beside -txindex=0", "txindex=0", "prune", O::Prune, nullptr},
        // The options that no check of the start refuses beside another.
        {"port mapping off beside -listen=0", "listen=0", "mapPortNatpmp", O::UseNatpmp, nullptr},
        {"RPC server on beside -rpcallowip", "rpcallowip=127.0.0.1/32\n[regtest]\nrpcbind=127.0.0.1", "enableServer",
         O::Server, nullptr},
        {"spending unconfirmed change off beside -disablewallet", "disablewallet=1", "spendZeroConfChange",
         O::SpendZeroConfChange, nullptr},
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.name);
        Configure(pair.config, pair.kept_proxy
                                   ? std::optional{std::pair{std::string{"proxy"}, JsonValue{pair.kept_proxy}}}
                                   : std::nullopt);
        ASSERT_EQ(StartRefusal(), std::nullopt);
        OptionsModel model{*m_node_interface};
        bilingual_str error;
        ASSERT_TRUE(model.Init(error)) << error.untranslated;
        OptionsDialog dialog{nullptr, /*enable_wallet=*/true};
        dialog.setModel(&model);
        auto* box = dialog.findChild<QCheckBox*>(pair.box);
        ASSERT_TRUE(box);
        const bool was_checked{box->isChecked()};
        const std::string setting{SettingName(pair.row)};

        box->click();
        dialog.findChild<QPushButton*>("okButton")->click();
        if (!pair.held_by) {
            EXPECT_TRUE(box->isEnabled());
            EXPECT_TRUE(Kept(setting));
            EXPECT_EQ(StartRefusal(), std::nullopt);
            continue;
        }
        EXPECT_FALSE(box->isEnabled());
        EXPECT_EQ(box->isChecked(), was_checked);
        EXPECT_TRUE(box->toolTip().contains(QString{" while "} + pair.held_by + " is set"))
            << box->toolTip().toStdString();
        EXPECT_EQ(Kept(setting), pair.kept_proxy != nullptr);
        EXPECT_EQ(StartRefusal(), std::nullopt);

        // The same change, kept from before the configuration file said what holds it, names the file, the dialog's
        // option and the way back, which starts.
        ASSERT_TRUE(model.setOption(pair.row, !was_checked));
        const auto refusal{StartRefusal()};
        ASSERT_TRUE(refusal);
        const std::string settings_file{PathToUtf8String(gArgs.GetDataDirNet() / "settings.json")};
        EXPECT_TRUE(refusal->starts_with(std::string{pair.refusal} + "\n-" + pair.setting + " is kept ")) << *refusal;
        EXPECT_NE(
            refusal->find(" in " + settings_file + ", which the options dialog writes when \"" + pair.label + "\""),
            std::string::npos)
            << *refusal;
        EXPECT_NE(refusal->find(std::string{"Start once with "} + pair.way_back + " and set that option back"),
                  std::string::npos)
            << *refusal;
        const std::string way_back{pair.way_back};
        const size_t equals{way_back.find('=')};
        gArgs.LockSettings([&](common::Settings& settings) {
            settings.command_line_values[way_back.substr(1, equals - 1)].emplace_back(way_back.substr(equals + 1));
        });
        EXPECT_EQ(StartRefusal(), std::nullopt);
    }
}

TEST_F(OptionsDialogBesideTheStart, TheProxyBoxShowsTheProxyThatTheNodeUses)
{
    struct Case {
        const char* config;
        /// The proxy that the settings file keeps from an earlier choice, if any.
        const char* kept;
        /// The entry that holds the box, named by its tool tip with where it is given; null when the box is free.
        const char* held_by;
        /// The command line's values of -proxy, false for -noproxy.
        std::vector<JsonValue> command_line{};
        /// What the dialog's foot says that the command line overrides of the proxy.
        const char* overridden{""};
    };
    const JsonValue negation{false};
    const Case cases[]{
        // The configuration file's proxy for every network comes after the one kept, and takes its place.
        {"proxy=127.0.0.5:1080", "", "-proxy=127.0.0.5:1080 is set in the configuration file"},
        {"proxy=127.0.0.5:1080", "127.0.0.9:9999", "-proxy=127.0.0.5:1080 is set in the configuration file"},
        {"proxy=127.0.0.5:1080", nullptr, "-proxy=127.0.0.5:1080 is set in the configuration file"},
        {"proxy=127.0.0.5", "", "-proxy=127.0.0.5 is set in the configuration file"},
        {"proxy=127.0.0.9:9999\nproxy=0", "127.0.0.9:9999", "-proxy=0 is set in the configuration file"},
        {"proxy=127.0.0.5:1080\nproxy=127.0.0.6:1080=onion", "127.0.0.9:9999",
         "-proxy=127.0.0.5:1080 is set in the configuration file"},
        {"onlynet=onion\nlistenonion=0\nproxy=127.0.0.1:9050", "",
         "-proxy=127.0.0.1:9050 is set in the configuration file"},
        // A negation on the command line passes over the dialog's proxy, and the configuration file's unless no value
        // follows it there.
        {"proxy=127.0.0.5:1080", nullptr, "-noproxy is given on the command line", {negation}, "-noproxy"},
        {"proxy=127.0.0.5:1080", "127.0.0.8:1081", "-noproxy is given on the command line", {negation}, "-noproxy"},
        {"",
         "127.0.0.8:1081",
         "-proxy=127.0.0.11:1111 is given on the command line",
         {negation, JsonValue{"127.0.0.11:1111"}},
         "-noproxy -proxy=127.0.0.11:1111"},
        {"proxy=127.0.0.5:1080",
         "127.0.0.8:1081",
         "-proxy=127.0.0.5:1080 is set in the configuration file",
         {negation, JsonValue{"127.0.0.11:1111"}},
         "-noproxy -proxy=127.0.0.11:1111"},
        // Without a negation, the dialog's proxy takes the place of the command line's; with none kept there, the
        // command line's is the one in use, and switching it off here takes its place.
        {"", "127.0.0.9:1082", nullptr, {JsonValue{"127.0.0.11:1111"}}},
        {"", nullptr, nullptr, {JsonValue{"127.0.0.11:1111"}}, "-proxy=127.0.0.11:1111"},
        {"", "", nullptr, {JsonValue{"127.0.0.11:1111"}}},
        // An empty value, or 0, gives no network a proxy, and the dialog's takes its place as it does another value's.
        {"", nullptr, nullptr, {JsonValue{""}}, "-proxy="},
        {"", nullptr, nullptr, {JsonValue{"0"}}, "-proxy=0"},
        {"", "", nullptr, {JsonValue{""}}},
        {"", "127.0.0.9:1082", nullptr, {JsonValue{""}}},
        {"", nullptr, nullptr, {JsonValue{"127.0.0.11:1111"}, JsonValue{""}}, "-proxy="},
        // A proxy for one network, or a negation, leaves the dialog's proxy in use for the others.
        {"proxy=127.0.0.5:1080=onion", "", nullptr},
        {"proxy=127.0.0.5:1080=onion", "127.0.0.9:9999", nullptr},
        {"noproxy=1", "127.0.0.9:9999", nullptr},
        {"", "127.0.0.9:9999", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string{c.config} + " beside " + (c.kept ? c.kept : "nothing kept") + ", " +
                     std::to_string(c.command_line.size()) + " on the command line");
        Configure(c.config, c.kept ? std::optional{std::pair{std::string{"proxy"}, JsonValue{c.kept}}} : std::nullopt);
        if (!c.command_line.empty()) {
            gArgs.LockSettings(
                [&](common::Settings& settings) { settings.command_line_values["proxy"] = c.command_line; });
        }
        const auto kept_before{gArgs.GetPersistentSetting("proxy")};
        // A start sets the proxies that it finds and leaves the others as they were: a mark in their place tells.
        const Proxy unset{LookupNumeric("127.0.0.254", 1)};
        const auto start = [&] {
            SetProxy(NET_IPV4, unset);
            EXPECT_EQ(StartRefusal(), std::nullopt);
        };
        // Gives the proxy box of the dialog, and checks that it says what the node uses.
        const auto shown = [&](OptionsDialog& dialog) {
            auto* box = dialog.findChild<QCheckBox*>("connectSocks");
            const QString ip{dialog.findChild<QLineEdit*>("proxyIp")->text()};
            const QString port{dialog.findChild<QLineEdit*>("proxyPort")->text()};
            auto in_use{m_node_interface->getProxy(NET_IPV4)};
            if (in_use && in_use->ToString() == unset.ToString()) in_use.reset();
            EXPECT_EQ(box->isChecked(), in_use.has_value());
            if (in_use && box->isChecked()) {
                EXPECT_EQ(QString{ip + ":" + port}.toStdString(), in_use->ToString());
            }
            // Held without a proxy, the fields show the one that the dialog keeps for when the box is free again, or
            // else the default: never the configuration file's, which the node passes over.
            if (!in_use && !box->isEnabled()) {
                EXPECT_EQ(QString{ip + ":" + port}.toStdString(),
                          c.kept && *c.kept ? std::string{c.kept} : GetDefaultProxyAddress().toStdString());
            }
            return box;
        };
        start();
        OptionsModel model{*m_node_interface};
        bilingual_str error;
        ASSERT_TRUE(model.Init(error)) << error.untranslated;
        OptionsDialog dialog{nullptr, /*enable_wallet=*/true};
        dialog.setModel(&model);
        QCheckBox* box{shown(dialog)};
        EXPECT_EQ(model.getOverriddenByCommandLine().trimmed().toStdString(), c.overridden);
        if (c.held_by) {
            EXPECT_FALSE(box->isEnabled());
            EXPECT_FALSE(dialog.findChild<QLineEdit*>("proxyIp")->isEnabled());
            EXPECT_FALSE(dialog.findChild<QLineEdit*>("proxyPort")->isEnabled());
            EXPECT_TRUE(box->toolTip().contains(QString{" while "} + c.held_by)) << box->toolTip().toStdString();
            dialog.findChild<QPushButton*>("okButton")->click();
            EXPECT_EQ(gArgs.GetPersistentSetting("proxy").Write(), kept_before.Write());
            continue;
        }
        // A free box's change is in use after the next start, and the next dialog shows it.
        EXPECT_TRUE(box->isEnabled());
        box->click();
        dialog.findChild<QPushButton*>("okButton")->click();
        start();
        OptionsDialog next{nullptr, /*enable_wallet=*/true};
        next.setModel(&model);
        EXPECT_EQ(shown(next)->isChecked(), box->isChecked());
    }
}

TEST_F(OptionsDialogBesideTheStart, AnOptionOnTheCommandLineIsShownHeldAndListedAsItStandsThere)
{
    struct Case {
        const char* setting;
        /// The command line's values of the setting, false for a negation and true for a double one.
        std::vector<JsonValue> command_line;
        /// What the settings file keeps from an earlier choice, if anything.
        std::optional<JsonValue> kept;
        /// The entry as it stands on the command line, which the controls' tool tip names.
        const char* entry;
        /// What the foot lists as overridden by the command line: the option with the value that it is given there.
        const char* foot;
        /// The controls of the setting and what each shows: what the node reads from the command line.
        std::vector<std::pair<const char*, QString>> shown;
    };
    const JsonValue negation{false};
    const Case cases[]{
        {"natpmp", {JsonValue{"0"}}, std::nullopt, "-natpmp=0", "-natpmp=0", {{"mapPortNatpmp", "false"}}},
        {"natpmp", {JsonValue{true}}, JsonValue{false}, "-natpmp=1", "-natpmp=1", {{"mapPortNatpmp", "true"}}},
        {"server", {JsonValue{""}}, std::nullopt, "-server", "-server=", {{"enableServer", "true"}}},
        // The last value on the command line is the one that the node reads.
        {"server", {JsonValue{""}, negation}, JsonValue{true}, "-noserver", "-server=0", {{"enableServer", "false"}}},
        {"listen", {negation}, JsonValue{true}, "-nolisten", "-listen=0", {{"allowIncoming", "false"}}},
        {"spendzeroconfchange",
         {JsonValue{"0"}},
         std::nullopt,
         "-spendzeroconfchange=0",
         "-spendzeroconfchange=0",
         {{"spendZeroConfChange", "false"}}},
        {"dbcache", {JsonValue{"300"}}, JsonValue{"100"}, "-dbcache=300", "-dbcache=300", {{"databaseCache", "300"}}},
        {"par", {JsonValue{"3"}}, std::nullopt, "-par=3", "-par=3", {{"threadsScriptVerif", "3"}}},
        {"signer",
         {JsonValue{"/opt/signer/run"}},
         std::nullopt,
         "-signer=/opt/signer/run",
         "-signer=/opt/signer/run",
         {{"externalSignerPath", "/opt/signer/run"}}},
        // 1000 MiB are 1.048576 GB, which the size shows rounded up.
        {"prune",
         {JsonValue{"1000"}},
         std::nullopt,
         "-prune=1000",
         "-prune=1000",
         {{"prune", "true"}, {"pruneSize", "2"}}},
        // Switched off there, the fields that follow the box show what the dialog keeps: 4 GB are 3814.7 MiB.
        {"prune",
         {JsonValue{"0"}},
         JsonValue{"3814"},
         "-prune=0",
         "-prune=0",
         {{"prune", "false"}, {"pruneSize", "4"}}},
        {"onion",
         {JsonValue{"127.0.0.1:9150"}},
         std::nullopt,
         "-onion=127.0.0.1:9150",
         "-onion=127.0.0.1:9150",
         {{"connectSocksTor", "true"}, {"proxyIpTor", "127.0.0.1"}, {"proxyPortTor", "9150"}}},
        {"onion",
         {negation},
         JsonValue{"127.0.0.1:9151"},
         "-noonion",
         "-onion=0",
         {{"connectSocksTor", "false"}, {"proxyIpTor", "127.0.0.1"}, {"proxyPortTor", "9151"}}},
        {"lang", {JsonValue{""}}, std::nullopt, "-lang", "-lang=", {{"lang", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        Configure("", c.kept ? std::optional{std::pair{std::string{c.setting}, *c.kept}} : std::nullopt);
        gArgs.LockSettings(
            [&](common::Settings& settings) { settings.command_line_values[c.setting] = c.command_line; });
        OptionsModel model{*m_node_interface};
        bilingual_str error;
        ASSERT_TRUE(model.Init(error)) << error.untranslated;
        OptionsDialog dialog{nullptr, /*enable_wallet=*/true};
        dialog.setModel(&model);
        EXPECT_EQ(model.getOverriddenByCommandLine().trimmed().toStdString(), c.foot);
        for (const auto& [name, value] : c.shown) {
            SCOPED_TRACE(name);
            auto* control = dialog.findChild<QWidget*>(name);
            ASSERT_TRUE(control);
            EXPECT_EQ(control->metaObject()->userProperty().read(control).toString().toStdString(),
                      value.toStdString());
            EXPECT_FALSE(control->isEnabled());
            EXPECT_TRUE(control->toolTip().contains(QString{" while "} + c.entry + " is given on the command line"))
                << control->toolTip().toStdString();
        }
        // OK keeps what the settings file had: a choice there would never be used.
        const std::string kept_before{RwSettings()};
        dialog.findChild<QPushButton*>("okButton")->click();
        EXPECT_EQ(RwSettings(), kept_before);
    }

    // Without them on the command line the same controls are free, and the foot lists nothing.
    Configure("", std::nullopt);
    OptionsModel model{*m_node_interface};
    bilingual_str error;
    ASSERT_TRUE(model.Init(error)) << error.untranslated;
    OptionsDialog dialog{nullptr, /*enable_wallet=*/true};
    dialog.setModel(&model);
    EXPECT_EQ(model.getOverriddenByCommandLine().toStdString(), "");
    for (const Case& c : cases) {
        for (const auto& [name, value] : c.shown) {
            // The size and the onion proxy's fields follow their boxes, which are off.
            if (std::string_view{name} == "pruneSize" || std::string_view{name}.starts_with("proxy")) continue;
            EXPECT_TRUE(dialog.findChild<QWidget*>(name)->isEnabled()) << name;
        }
    }
}

/// One way of giving options: on the command line, or in the configuration file (where an option that is read on the
/// test network's section alone goes there).
struct Form {
    bool on_command_line;
    std::vector<std::pair<std::string, std::string>> options;

    std::string Text() const
    {
        std::string text{on_command_line ? "on the command line:" : "in the configuration file:"};
        for (const auto& [name, value] : options)
            text += " -" + name + "=" + value;
        return text;
    }
};

TEST_F(OptionsDialogBesideTheStart, EachOptionThatTheModelReadsShowsAsTheNodeUsesIt)
{
    // The values that the help of each option offers.
    const std::map<std::string, std::vector<std::string>> offered{
        {"dbcache", {"4", "300"}},
        {"par", {"0", "3", "-1"}},
        {"spendzeroconfchange", {"0", "1"}},
        {"signer", {"/opt/signer/run"}},
        {"natpmp", {"0", "1"}},
        {"listen", {"0", "1"}},
        {"server", {"0", "1"}},
        {"prune", {"0", "1", "550", "600", "1907", "3814"}},
        {"proxy", {"127.0.0.7:1081", "127.0.0.7", "0"}},
        {"onion", {"127.0.0.1:9150", "0"}},
        {"lang", {"de_DE", "en", "pt"}},
    };
    // The options whose interaction at the start turns listening, port mapping and the proxies.
    const std::vector<std::pair<std::string, std::string>> turning{
        {"connect", "0"},     {"maxconnections", "0"}, {"proxy", "127.0.0.1:9050"},
        {"listenonion", "0"}, {"listenonion", "1"},    {"bind", "127.0.0.1:1"},
    };
    const std::set<std::string> turned{"listen", "natpmp", "proxy"};
    std::vector<Form> forms;
    for (const bool on_command_line : {true, false}) {
        for (const auto& option : turning)
            forms.push_back({on_command_line, {option}});
        for (const OptionsModel::OptionID row : NODE_OPTIONS_READ_AT_INIT) {
            const std::string name{SettingName(row)};
            ASSERT_TRUE(offered.contains(name)) << name;
            for (const std::string& value : offered.at(name)) {
                forms.push_back({on_command_line, {{name, value}}});
                if (!turned.contains(name)) continue;
                for (const auto& option : turning) {
                    if (option.first != name) forms.push_back({on_command_line, {{name, value}, option}});
                }
            }
        }
    }

    size_t started{0};
    for (const Form& form : forms) {
        SCOPED_TRACE(form.Text());
        std::string config;
        std::string network_config;
        for (const auto& [name, value] : form.options) {
            const auto flags{gArgs.GetArgFlags("-" + name)};
            (flags && (*flags & ArgsManager::NETWORK_ONLY) ? network_config : config) += name + "=" + value + "\n";
        }
        Configure(form.on_command_line ? "" : config + "[regtest]\n" + network_config, std::nullopt);
        if (form.on_command_line) {
            gArgs.LockSettings([&](common::Settings& settings) {
                for (const auto& [name, value] : form.options)
                    settings.command_line_values[name].emplace_back(value);
            });
        }
        // A start sets the proxies that it finds and leaves the others as they were: a mark in their place tells.
        const Proxy unset{LookupNumeric("127.0.0.254", 1)};
        for (const Network network : {NET_IPV4, NET_IPV6, NET_ONION})
            SetProxy(network, unset);
        const auto proxy_of = [&](Network network) {
            auto used{GetProxy(network)};
            if (used && used->ToString() == unset.ToString()) used.reset();
            return used;
        };
        // A form that the start refuses, as -listenonion=1 beside listening switched off, shows nothing in use.
        if (StartRefusal()) continue;
        ++started;

        // What the node uses, as getnetworkinfo and getblockchaininfo say it.
        const bool listens{gArgs.GetBoolArg("-listen", true)};
        const bool maps_port{gArgs.GetBoolArg("-natpmp", true)};
        kernel::Notifications notifications;
        kernel::BlockManagerOptions storage{.chainparams = Params(), .notifications = notifications};
        ASSERT_TRUE(node::ApplyArgsManOptions(gArgs, storage));
        const std::optional<Proxy> proxy{proxy_of(NET_IPV4)};
        const std::optional<Proxy> onion{proxy_of(NET_ONION)};
        const std::string onion_option{gArgs.GetArg("-onion", "")};

        OptionsModel model{*m_node_interface};
        bilingual_str error;
        ASSERT_TRUE(model.Init(error)) << error.untranslated;
        OptionsDialog dialog{nullptr, /*enable_wallet=*/true};
        dialog.setModel(&model);
        const auto box = [&](const char* name) { return dialog.findChild<QCheckBox*>(name); };
        const auto text = [&](const char* name) { return dialog.findChild<QLineEdit*>(name)->text().toStdString(); };
        const auto number = [&](const char* name) { return dialog.findChild<QSpinBox*>(name)->value(); };

        EXPECT_EQ(box("allowIncoming")->isChecked(), listens);
        EXPECT_EQ(box("mapPortNatpmp")->isChecked(), maps_port);
        EXPECT_EQ(box("enableServer")->isChecked(), gArgs.GetBoolArg("-server", false));
        EXPECT_EQ(box("spendZeroConfChange")->isChecked(), gArgs.GetBoolArg("-spendzeroconfchange", true));
        EXPECT_EQ(number("databaseCache"),
                  gArgs.GetIntegerArg("-dbcache", int64_t(m_node_interface->getDefaultDbCacheSize() >> 20)));
        EXPECT_EQ(number("threadsScriptVerif"), gArgs.GetIntegerArg("-par", 0));
        EXPECT_EQ(text("externalSignerPath"), gArgs.GetArg("-signer", ""));

        // A box that the start switches off where nothing gives its option names the option that does it.
        for (const auto& [name, control, on] :
             {std::tuple{"listen", "allowIncoming", listens}, std::tuple{"natpmp", "mapPortNatpmp", maps_port}}) {
            if (on || std::ranges::any_of(form.options, [&](const auto& option) { return option.first == name; })) {
                continue;
            }
            const std::string tip{box(control)->toolTip().toStdString()};
            EXPECT_TRUE(std::ranges::any_of(form.options,
                                            [&](const auto& option) {
                                                return tip.find(" while -" + option.first + "=" + option.second +
                                                                " is set") != std::string::npos;
                                            }))
                << control << ": " << tip;
        }

        // Pruning: the size box holds whole GB of 10^9 bytes, rounded up; what it cannot hold is said beside it.
        const uint64_t target{storage.prune_target};
        EXPECT_EQ(box("prune")->isChecked(), target != 0);
        const auto* note{dialog.findChild<QLabel*>("pruneSizeNote")};
        ASSERT_TRUE(note);
        const std::string prune_entry{"-prune=" + gArgs.GetArg("-prune", "")};
        if (target == PRUNE_TARGET_MANUAL) {
            EXPECT_FALSE(note->isHidden());
            EXPECT_TRUE(dialog.findChild<QSpinBox*>("pruneSize")->isHidden());
            EXPECT_EQ(note->text().toStdString(), "only when asked to (" + prune_entry + ")");
        } else if (target != 0) {
            const uint64_t gb{(target + 999'999'999) / 1'000'000'000};
            EXPECT_EQ(uint64_t(number("pruneSize")), gb);
            const uint64_t mib{target >> 20};
            EXPECT_EQ(note->isHidden(), gb * 1'000'000'000 / 1'048'576 == mib) << note->text().toStdString();
            if (!note->isHidden()) {
                EXPECT_EQ(note->text().toStdString(),
                          "the client keeps " + std::to_string(mib) + " MiB (" + prune_entry + ")");
            }
        } else {
            EXPECT_TRUE(note->isHidden());
        }

        // The proxies, and the networks that the dialog's proxy reaches.
        EXPECT_EQ(box("connectSocks")->isChecked(), proxy.has_value());
        if (proxy) {
            EXPECT_EQ(text("proxyIp") + ":" + text("proxyPort"), proxy->ToString());
            for (const auto& [reach, network] :
                 {std::pair{"proxyReachIPv4", NET_IPV4}, std::pair{"proxyReachIPv6", NET_IPV6},
                  std::pair{"proxyReachTor", NET_ONION}}) {
                const auto used{proxy_of(network)};
                EXPECT_EQ(box(reach)->isChecked(), used && used->ToString() == proxy->ToString()) << reach;
            }
        }
        EXPECT_EQ(box("connectSocksTor")->isChecked(), !onion_option.empty() && onion_option != "0");
        if (box("connectSocksTor")->isChecked()) {
            ASSERT_TRUE(onion);
            EXPECT_EQ(text("proxyIpTor") + ":" + text("proxyPortTor"), onion->ToString());
        }

        // The language: the one that the program loads, under its own name.
        auto* lang{dialog.findChild<QComboBox*>("lang")};
        EXPECT_EQ(lang->currentData().toString().toStdString(), gArgs.GetArg("-lang", ""));
        EXPECT_FALSE(lang->currentText().isEmpty());

        // The foot lists what the command line gives, and the proxy when the command line's is the one in use.
        const std::string foot{model.getOverriddenByCommandLine().toStdString()};
        for (const auto& [name, value] : form.options) {
            const bool listed{form.on_command_line &&
                              std::ranges::any_of(NODE_OPTIONS_READ_AT_INIT, [&](OptionsModel::OptionID row) {
                                  return SettingName(row) == name;
                              })};
            EXPECT_EQ(foot.find("-" + name + "=" + value + " ") != std::string::npos, listed) << foot;
        }

        // OK writes nothing: a box that shows what the node uses has nothing to change.
        const std::string kept_before{RwSettings()};
        dialog.findChild<QPushButton*>("okButton")->click();
        EXPECT_EQ(RwSettings(), kept_before);
    }
    EXPECT_GT(started, forms.size() / 2);
}

TEST_F(OptionsDialogBesideTheStart, AChoiceBesideWhatTheNodesRulesDecideIsWrittenAndUsed)
{
    struct Case {
        const char* config;
        /// The control that the user changes, and what the settings file keeps after OK.
        const char* control;
        const char* setting;
        const char* written;
    };
    const Case cases[]{
        {"[regtest]\nconnect=0", "allowIncoming", "listen", "true"},
        {"maxconnections=0", "allowIncoming", "listen", "true"},
        {"proxy=127.0.0.1:9050", "allowIncoming", "listen", "true"},
        {"prune=600", "pruneSize", "prune", "\"1907\""},
        {"prune=1", "prune", "prune", "\"0\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string{c.config} + ", " + c.control);
        Configure(c.config, std::nullopt);
        ASSERT_EQ(StartRefusal(), std::nullopt);
        const Opened opened{Open()};
        OptionsDialog& dialog{*opened.dialog};
        bool chosen{false};
        if (auto* box = dialog.findChild<QCheckBox*>(c.control)) {
            ASSERT_TRUE(box->isEnabled());
            box->click();
            chosen = box->isChecked();
        } else {
            auto* size = dialog.findChild<QSpinBox*>(c.control);
            // A size shown beside a note of what the node reads is chosen as it is shown.
            size->setValue(2);
            EXPECT_TRUE(dialog.findChild<QLabel*>("pruneSizeNote")->isHidden());
            EXPECT_FALSE(size->isHidden());
        }
        dialog.findChild<QPushButton*>("okButton")->click();
        EXPECT_EQ(gArgs.GetPersistentSetting(c.setting).Write(), c.written);
        // The next start uses the choice, and the next dialog shows it.
        ASSERT_EQ(StartRefusal(), std::nullopt);
        if (std::string_view{c.setting} == "listen") {
            EXPECT_TRUE(gArgs.GetBoolArg("-listen", false));
        }
        const Opened reopened{Open()};
        OptionsDialog& next{*reopened.dialog};
        if (auto* box = next.findChild<QCheckBox*>(c.control)) {
            EXPECT_EQ(box->isChecked(), chosen);
        } else {
            EXPECT_EQ(next.findChild<QSpinBox*>(c.control)->value(), 2);
            EXPECT_TRUE(next.findChild<QLabel*>("pruneSizeNote")->isHidden());
        }
    }
}

TEST_F(OptionsDialogBesideTheStart, APruneSizeChosenBesideItsNoteIsTheOneShownAndKept)
{
    // Whatever the user does to the box or the size, the note goes, and OK keeps what the controls then show: a size
    // of whole GB, 953 MiB for 1 GB and 1907 MiB for 2 GB, or pruning switched off with the size shown kept for later.
    struct Case {
        const char* config;
        const char* done;
        std::function<void(QCheckBox& prune, QSpinBox& size)> change;
        bool pruned;
        int gb;
        /// The settings file's "prune" and "prune-prev" after OK.
        const char* kept;
        const char* kept_before;
    };
    const Case cases[]{
        {"prune=600", "switched off and on",
         [](QCheckBox& prune, QSpinBox&) {
             prune.click();
             prune.click();
         },
         true, 1, "\"953\"", "null"},
        {"prune=600", "moved up and down",
         [](QCheckBox&, QSpinBox& size) {
             size.stepUp();
             size.stepDown();
         },
         true, 1, "\"953\"", "null"},
        {"prune=600", "moved up", [](QCheckBox&, QSpinBox& size) { size.stepUp(); }, true, 2, "\"1907\"", "null"},
        {"prune=600", "switched off", [](QCheckBox& prune, QSpinBox&) { prune.click(); }, false, 1, "\"0\"", "\"953\""},
        // Pruning only when asked to shows no size; switched off and on, the box shows the size offered.
        {"prune=1", "switched off and on",
         [](QCheckBox& prune, QSpinBox&) {
             prune.click();
             prune.click();
         },
         true, 2, "\"1907\"", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string{c.config} + ", " + c.done);
        Configure(c.config, std::nullopt);
        {
            const Opened opened{Open()};
            OptionsDialog& dialog{*opened.dialog};
            auto& prune{*dialog.findChild<QCheckBox*>("prune")};
            auto& size{*dialog.findChild<QSpinBox*>("pruneSize")};
            ASSERT_FALSE(dialog.findChild<QLabel*>("pruneSizeNote")->isHidden());
            c.change(prune, size);
            EXPECT_TRUE(dialog.findChild<QLabel*>("pruneSizeNote")->isHidden());
            EXPECT_FALSE(size.isHidden());
            EXPECT_EQ(prune.isChecked(), c.pruned);
            EXPECT_EQ(size.value(), c.gb);
            dialog.findChild<QPushButton*>("okButton")->click();
        }
        EXPECT_EQ(gArgs.GetPersistentSetting("prune").Write(), c.kept);
        EXPECT_EQ(gArgs.GetPersistentSetting("prune-prev").Write(), c.kept_before);
        // The next start reads the value kept, and its dialog shows the same, with no note.
        ASSERT_EQ(StartRefusal(), std::nullopt);
        const Opened reopened{Open()};
        OptionsDialog& next{*reopened.dialog};
        EXPECT_TRUE(next.findChild<QLabel*>("pruneSizeNote")->isHidden());
        EXPECT_EQ(next.findChild<QCheckBox*>("prune")->isChecked(), c.pruned);
        EXPECT_EQ(next.findChild<QSpinBox*>("pruneSize")->value(), c.gb);
    }
}

TEST_F(OptionsDialogBesideTheStart, PruningChosenAtTheFirstStartIsRefusedWithTheWayBack)
{
    Configure("txindex=1", std::nullopt);
    OptionsModel model{*m_node_interface};
    bilingual_str error;
    ASSERT_TRUE(model.Init(error)) << error.untranslated;
    // The first start's dialog chose 2 GB; that start runs with the value forced.
    model.SetPruneTargetGB(2);
    m_forced["prune"] =
        gArgs.LockSettings([](const common::Settings& settings) { return settings.forced_values.at("prune"); });
    const std::string settings_file{PathToUtf8String(gArgs.GetDataDirNet() / "settings.json")};
    const auto first{StartRefusal()};
    ASSERT_TRUE(first);
    EXPECT_EQ(*first,
              "Prune mode is incompatible with -txindex.\n-prune is kept in " + settings_file +
                  ", which the dialog of the first start writes when \"Limit block chain storage to\" is ticked "
                  "there. Start once with -prune=0 and set \"Prune block storage to\" (Settings, Options, Main) "
                  "back, or remove \"prune\" from that file.");

    // The next start shows no such dialog, and names the options dialog's box; the way back starts.
    m_forced.erase("prune");
    const auto next{StartRefusal()};
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->starts_with("Prune mode is incompatible with -txindex.\n-prune is kept in " + settings_file +
                                  ", which the options dialog writes when \"Prune block storage to\""))
        << *next;
    gArgs.LockSettings([](common::Settings& settings) { settings.command_line_values["prune"].emplace_back("0"); });
    EXPECT_EQ(StartRefusal(), std::nullopt);
}

} // namespace
