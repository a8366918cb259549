#include "apps/wallet_init.h"
#include "common/args.h"
#include "init/options.h"
#include "init/wallet_hook.h"
#include "unit/support/command_line.h"
#include "util/format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

/// Every option that the node's help lists, debugging ones included, without its dash.
std::set<std::string> ListedOptions(const ArgsManager& args)
{
    const std::string help{args.GetHelpMessage()};
    const std::regex entry{R"(^  -([a-z0-9-]+))", std::regex::multiline};
    std::set<std::string> names;
    for (auto it{std::sregex_iterator(help.begin(), help.end(), entry)}; it != std::sregex_iterator{}; ++it) {
        names.insert((*it)[1]);
    }
    return names;
}

/// The options that doc/configuration.md names as reaching only the main network from the default section.
std::set<std::string> OptionsThatTheGuideKeepsToMain()
{
    std::ifstream file{QUORVANE_SOURCE_DIR "/doc/configuration.md"};
    std::stringstream text;
    text << file.rdbuf();
    const std::string guide{std::regex_replace(text.str(), std::regex{"\n"}, " ")};
    std::smatch sentence;
    EXPECT_TRUE(
        std::regex_search(guide, sentence, std::regex{"these options reach only the main network: ([^.]*)\\."}));
    const std::string list{sentence[1]};
    std::set<std::string> names;
    const std::regex quoted{"`([a-z0-9-]+)`"};
    for (auto it{std::sregex_iterator(list.begin(), list.end(), quoted)}; it != std::sregex_iterator{}; ++it) {
        names.insert((*it)[1]);
    }
    return names;
}

} // namespace

// The guide's list is held against what the node does with every option that it registers, each set in the default
// section of a regtest node's configuration alone.
TEST(OptionTable, TheOptionsThatTheDefaultSectionKeepsToMainAreThoseThatTheGuideLists)
{
    const WalletInitInterface* const before{g_wallet_init};
    g_wallet_init = &wallet::g_wallet_init_interface;
    ArgsManager args;
    RegisterServerOptions(args);
    g_wallet_init = before;
    ASSERT_EQ(ParseCommandLine(args, {"-help-debug"}), "");

    // Each on a line of its own, as the file refuses a few (-conf) whatever their section.
    for (const std::string& name : ListedOptions(args)) {
        std::istringstream line{name + "=1\n"};
        std::string error;
        if (!args.ReadConfigStream(line, "quorvane.conf", error)) {
            EXPECT_EQ(name, "conf") << error;
        }
    }
    args.SelectConfigNetwork("regtest");
    std::set<std::string> kept_to_main;
    for (const std::string& option : args.GetUnsuitableSectionOnlyArgs()) {
        kept_to_main.insert(option.substr(1));
    }

    EXPECT_THAT(kept_to_main, testing::Contains("port"));
    EXPECT_EQ(OptionsThatTheGuideKeepsToMain(), kept_to_main);
}

namespace {

/// The node's options, the wallet's among them, as the daemon registers them.
void RegisterNodeOptions(ArgsManager& args)
{
    const WalletInitInterface* const before{g_wallet_init};
    g_wallet_init = &wallet::g_wallet_init_interface;
    RegisterServerOptions(args);
    g_wallet_init = before;
}

/// The places that a user gives a value in, each of which a case of the table below may use.
enum Place : unsigned {
    COMMAND_LINE = 1,
    SETTINGS_FILE = 2,
    NETWORK_SECTION = 4,
    DEFAULT_SECTION = 8,
};

} // namespace

// Each option that the node flags as kept to the main network, given in every combination of the command line, the
// settings file, the network's section and the default section, and read on every network in each way that the code
// reads options: with its dash or without (as the wallet asks through the chain interface), one value or all. The
// expected values are those of the places in their order, the default section's on the main network alone.
TEST(OptionTable, AnOptionKeptToMainGetsItsValueFromTheDefaultSectionOnTheMainNetworkAloneHoweverItIsRead)
{
    ArgsManager registry;
    RegisterNodeOptions(registry);
    ASSERT_EQ(ParseCommandLine(registry, {"-help-debug"}), "");
    std::vector<std::string> kept_to_main;
    for (const std::string& name : ListedOptions(registry)) {
        const auto flags{registry.GetArgFlags("-" + name)};
        if (flags && (*flags & ArgsManager::NETWORK_ONLY)) kept_to_main.push_back(name);
    }
    EXPECT_THAT(kept_to_main, testing::IsSupersetOf({"addnode", "bind", "connect", "rpcbind", "wallet", "walletdir"}));

    for (const std::string& network : {"main", "test", "testnet4", "signet", "regtest"}) {
        ArgsManager args;
        RegisterNodeOptions(args);
        args.SelectConfigNetwork(network);
        for (const std::string& name : kept_to_main) {
            for (unsigned places{1}; places < 16; ++places) {
                SCOPED_TRACE(strprintf("-%s on %s from places %u", name, network, places));
                std::vector<std::string> expected;
                std::vector<std::string> arguments;
                if (places & COMMAND_LINE) {
                    arguments.push_back("-" + name + "=given");
                    expected.push_back("given");
                }
                ASSERT_EQ(ParseCommandLine(args, arguments), "");
                args.LockSettings([&](common::Settings& settings) {
                    settings.rw_settings.clear();
                    if (places & SETTINGS_FILE) settings.rw_settings[name] = "stored";
                });
                if (places & SETTINGS_FILE) expected.push_back("stored");
                std::string config;
                if (places & DEFAULT_SECTION) config += name + "=default\n";
                if (places & NETWORK_SECTION) {
                    config += "[" + network + "]\n" + name + "=section\n";
                    expected.push_back("section");
                }
                if ((places & DEFAULT_SECTION) && network == "main") expected.push_back("default");
                ASSERT_TRUE(args.ReadConfigText(config));

                EXPECT_EQ(args.GetArgs("-" + name), expected);
                std::vector<std::string> undashed;
                for (const common::SettingsValue& value : args.GetSettingsList(name)) {
                    undashed.push_back(value.GetString());
                }
                EXPECT_EQ(undashed, expected);
                const std::optional<std::string> first{expected.empty() ? std::nullopt
                                                                        : std::optional{expected.front()}};
                EXPECT_EQ(args.GetArg("-" + name), first);
                EXPECT_EQ(SettingToString(args.GetSetting(name)), first);
                const auto stored{std::ranges::find_if(expected, [](const std::string& v) { return v != "given"; })};
                EXPECT_EQ(SettingToString(args.GetPersistentSetting(name)),
                          stored == expected.end() ? std::nullopt : std::optional{*stored});
                EXPECT_EQ(args.GetUnsuitableSectionOnlyArgs().contains("-" + name),
                          places == DEFAULT_SECTION && network != "main");
            }
        }
    }
}
