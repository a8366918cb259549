#include "apps/wallet_init.h"
#include "common/args.h"
#include "init/options.h"
#include "init/wallet_hook.h"
#include "unit/support/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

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
