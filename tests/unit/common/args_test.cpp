/*
 * Pins down how command lines and config text become typed settings, including the exact wording
 * of the errors. Tests on the fixture start from its registered options, feed in text through
 * Parse or the config readers, and then query the manager. A later Parse replaces what an earlier
 * one set, which lets one test run many cases, while config text is added to the command line
 * already there. ParseCommandLine returns its error as text, and an empty string means success.
 */
#include "common/args.h"

#include "common/option_key.h"
#include "unit/support/command_line.h"
#include "unit/support/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

class Args : public testing::Test
{
protected:
    Args() { RegisterTestOptions(args); }

    void Parse(const std::vector<std::string>& arguments) { ASSERT_EQ(ParseCommandLine(args, arguments), ""); }

    // Returns the message for a config text that has to be refused. ASSERT cannot be used in a
    // function with a result, so an accepted text is reported and the test goes on.
    std::string ConfigError(const std::string& text)
    {
        std::istringstream stream{text};
        std::string error;
        EXPECT_FALSE(args.ReadConfigStream(stream, "file", error)) << text;
        return error;
    }

    ArgsManager args;
};

TEST(OptionKeys, SplitIntoSectionNegationAndName)
{
    // The first dot ends the section and later dots stay in the name. The "no" prefix is looked
    // for after that split.
    const struct {
        const char* key;
        const char* section;
        const char* name;
        bool negated;
    } cases[]{
        {"regtest.nolisten", "regtest", "listen", true},
        {"a.b.c", "a", "b.c", false},
        // Any name that starts with "no" is a negation, even where that was not meant.
        {"node", "", "de", true},
        {"no", "", "", true},
        {"n", "", "n", false},
    };
    for (const auto& test : cases) {
        const KeyInfo key{InterpretKey(test.key)};
        EXPECT_EQ(key.section, test.section) << test.key;
        EXPECT_EQ(key.name, test.name) << test.key;
        EXPECT_EQ(key.negated, test.negated) << test.key;
    }
}

TEST_F(Args, ReadsEachFormOfAnOptionAsTextBoolAndInteger)
{
    // A value is true if it is empty or its leading integer is not zero, so "0x10" stops at the x
    // and is false. Negation flips this: the empty value of -nox= is true and gives "0", while abc
    // in -nox=abc is false and gives "1". Integers too large for the type are clamped.
    const struct {
        const char* argument;
        const char* text;
        bool boolean;
        int32_t integer;
    } cases[]{
        {"-x", "", true, 0},           {"--X=Ab=c", "Ab=c", false, 0},
        {"/x= +7 ", " +7 ", true, 7},  {"-x=12abc", "12abc", true, 12},
        {"-x=0x10", "0x10", false, 0}, {"-x=-99999999999", "-99999999999", true, INT32_MIN},
        {"-x=abc", "abc", false, 0},   {"-nox", "0", false, 0},
        {"-nox=", "0", false, 0},      {"-nox=0", "1", true, 1},
        {"-nox=abc", "1", true, 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.argument);
        Parse({test.argument});
        EXPECT_EQ(args.GetArg("-x"), test.text);
        EXPECT_EQ(args.GetBoolArg("-x"), test.boolean);
        EXPECT_EQ(args.GetIntegerArg<int32_t>("-x"), test.integer);
    }
}

TEST_F(Args, WarnsOfADoubleNegativeWithoutShowingASecret)
{
    // Has to exist before Parse, since that is when the warnings are logged.
    const LogCapture log;
    Parse({"-nox=no", "-norpcpassword=hunter2"});
    EXPECT_EQ(args.GetBoolArg("-x"), true);
    EXPECT_EQ(args.GetBoolArg("-rpcpassword"), true);
    EXPECT_THAT(log.Text(), AllOf(HasSubstr("Parsed potentially confusing double-negative -x=no\n"),
                                  HasSubstr("Parsed potentially confusing double-negative -rpcpassword=****\n"),
                                  Not(HasSubstr("hunter2"))));
}

TEST_F(Args, AnIntegerIsAsWideAsAskedWhateverItsDefault)
{
    Parse({"-x=99999999999"});
    EXPECT_EQ(args.GetIntegerArg("-x", 1), 99999999999);
    // Text beyond the range is clamped to the type asked for, here 255. The JSON number 300 stored
    // below is treated more strictly: reading it as int8_t throws.
    EXPECT_EQ(args.GetIntegerArg<uint8_t>("-x", 1), 255);
    EXPECT_EQ(args.GetIntegerArg("-y", 1), 1);

    args.LockSettings([](common::Settings& settings) { settings.rw_settings["y"] = 300; });
    EXPECT_EQ(args.GetArg("-y"), "300");
    EXPECT_THROW(args.GetIntegerArg<int8_t>("-y"), std::runtime_error);
}

TEST_F(Args, EachBadCommandLineGivesItsMessage)
{
    // Once a command is registered, a bare word has to name one. Without any, as in
    // ClientCommandsExcludeEachOther, it is accepted as an argument.
    args.AddCommand("create", "");
    // Two leading dashes count as one, so ---x still has one too many. A negated -includeconf
    // drops the values before it but not those after it. A lone dash ends parsing, so the -unknown
    // behind it is not looked at.
    const std::pair<std::vector<std::string>, const char*> cases[]{
        {{"-unknown=1"}, "Invalid parameter -unknown=1"},
        {{"---x"}, "Invalid parameter ---x"},
        {{"-regtest.x=1"}, "Invalid parameter -regtest.x=1"},
        {{"-nostrict"}, "Negating of -strict is meaningless and therefore forbidden"},
        {{"-strict"}, "Can not set -strict with no value. Please specify value with -strict=value."},
        {{"-noincludeconf", "-includeconf=a"}, "-includeconf cannot be used from commandline; -includeconf=\"a\""},
        {{"-includeconf=a", "-noincludeconf"}, ""},
        {{"-", "-unknown"}, ""},
        {{"Destroy"}, "Invalid command 'Destroy'"},
        {{""}, "Invalid command ''"},
    };
    for (const auto& [arguments, message] : cases) {
        EXPECT_EQ(ParseCommandLine(args, arguments), message);
    }
}

TEST_F(Args, ACommandEndsTheOptionsAndAcceptsOnlyItsOwn)
{
    args.AddArg("-format", "", ArgsManager::ALLOW_ANY, OptionsCategory::COMMAND_OPTIONS);
    args.AddCommand("dump", "", {"-format"});
    args.AddCommand("create", "");
    // The command is matched in lower case, but what follows it is kept as typed: -X=1 belongs to
    // the command and does not set -x.
    Parse({"-format", "Create", "-X=1", "Name"});

    EXPECT_EQ(args.GetCommand().value().command, "create");
    EXPECT_THAT(args.GetCommand().value().args, ElementsAre("-X=1", "Name"));
    EXPECT_FALSE(args.IsArgSet("-x"));
    EXPECT_TRUE(args.CheckCommandOptions("dump"));
    std::vector<std::string> errors;
    EXPECT_FALSE(args.CheckCommandOptions("create", &errors));
    EXPECT_THAT(errors, ElementsAre("The -format option cannot be used with the 'create' command."));
}

TEST_F(Args, ClientCommandsExcludeEachOther)
{
    args.AddArg("-netinfo", "", ArgsManager::ALLOW_ANY, OptionsCategory::CLI_COMMANDS);
    args.AddArg("-getinfo", "", ArgsManager::ALLOW_ANY, OptionsCategory::CLI_COMMANDS);
    Parse({"-netinfo", "4"});
    EXPECT_NO_THROW(args.CheckMultipleCLIArgs());
    EXPECT_THAT(args.GetCommand().value().args, ElementsAre("4"));
    Parse({"-netinfo", "-getinfo"});
    // The names are listed alphabetically, not in the order they were registered or typed.
    EXPECT_THAT([&] { args.CheckMultipleCLIArgs(); },
                ThrowsMessage<std::runtime_error>(StrEq("Only one of -getinfo, -netinfo may be specified.")));
}

TEST_F(Args, SoftSettingYieldsEvenToANegation)
{
    Parse({"-nox"});
    // A negated option counts as set, so the soft value is turned down, whereas a forced one wins.
    // Neither the command line nor a forced value is persistent, hence the null at the end.
    EXPECT_FALSE(args.SoftSetBoolArg("-x", true));
    EXPECT_TRUE(args.SoftSetBoolArg("-y", true));
    args.ForceSetArg("-x", "forced");
    EXPECT_EQ(args.GetArg("-x"), "forced");
    EXPECT_TRUE(args.GetPersistentSetting("x").IsNull());
}

TEST_F(Args, ChoosesOneNetwork)
{
    // A selector that is switched off takes no part, so -chain=test with -regtest=0 is no
    // conflict.
    const std::pair<std::vector<std::string>, ChainType> cases[]{
        {{}, ChainType::MAIN},
        {{"-regtest=0", "-nosignet"}, ChainType::MAIN},
        {{"-testnet4"}, ChainType::TESTNET4},
        {{"-chain=test", "-regtest=0"}, ChainType::TESTNET},
    };
    for (const auto& [arguments, chain] : cases) {
        Parse(arguments);
        EXPECT_EQ(args.GetChainType(), chain);
    }

    Parse({"-chain=testnet"});
    // The string form returns the -chain value unchecked, and only the conversion to ChainType
    // refuses it. The config line then adds a second selector to the -chain that is still set,
    // which makes even the string form throw.
    EXPECT_EQ(args.GetChainTypeString(), "testnet");
    EXPECT_THAT([&] { args.GetChainType(); }, ThrowsMessage<std::runtime_error>(StrEq("Unknown chain testnet.")));
    ASSERT_TRUE(args.ReadConfigText("regtest=1"));
    EXPECT_THAT([&] { args.GetChainTypeString(); },
                ThrowsMessage<std::runtime_error>(StrEq(
                    "Invalid combination of -regtest, -signet, -testnet, -testnet4 and -chain. Can use at most one.")));
}

TEST_F(Args, ReadsSectionsPrefixesAndComments)
{
    // The first = splits name from value, so x keeps its second one. Section names are not
    // trimmed: [ test ] opens a section other than [test], and [] goes back to the settings
    // outside any section.
    ASSERT_TRUE(args.ReadConfigText("# rpcpassword=old\r\n x = a b = c # why\r\ntest.y=1\nport=1\n\n"
                                    "[test]\ny=2\n[ test ]\ny=3\n[]\ny=4"));
    EXPECT_EQ(args.GetArg("-x"), "a b = c");
    const std::list<SectionInfo> unrecognized{args.GetUnrecognizedSections()};
    ASSERT_EQ(unrecognized.size(), 2U);
    EXPECT_EQ(unrecognized.front().m_name, " test ");
    EXPECT_EQ(unrecognized.front().m_line, 8);

    args.SelectConfigNetwork("main");
    EXPECT_EQ(args.GetArg("-port"), "1");
    EXPECT_THAT(args.GetUnsuitableSectionOnlyArgs(), IsEmpty());

    args.SelectConfigNetwork("test");
    // Values of the selected section come first, in file order, then those outside any section.
    // The 3 belongs to " test " and is not found.
    EXPECT_THAT(args.GetArgs("-y"), ElementsAre("1", "2", "4"));
    // Outside a section -port applies to main alone, so on test it is ignored and reported as
    // unsuitable.
    EXPECT_FALSE(args.IsArgSet("-port"));
    EXPECT_THAT(args.GetUnsuitableSectionOnlyArgs(), ElementsAre("-port"));
}

TEST_F(Args, EachBadConfigLineGivesItsMessage)
{
    // Blank lines and section headers count towards the line number. A section does not get round
    // the rules for rpcpassword and conf.
    const std::pair<const char*, const char*> cases[]{
        {"\n-x=1", "parse error on line 2: -x=1, options in configuration file must be specified without leading -"},
        {"x", "parse error on line 1: x"},
        {"nox", "parse error on line 1: nox, if you intended to specify a negated option, use nox=1 instead"},
        {"[test]\nrpcpassword=a#b",
         "parse error on line 2, using # in rpcpassword can be ambiguous and should be avoided"},
        {"[test]\nnoconf=1", "conf cannot be set in the configuration file; use includeconf= if you want to include "
                             "additional config files"},
        {"[test]\nX=1", "Invalid configuration value test.X"},
        {"nostrict=1", "Negating of -strict is meaningless and therefore forbidden"},
    };
    for (const auto& [text, message] : cases) {
        EXPECT_EQ(ConfigError(text), message);
    }
}

TEST(Help, ListsCategoriesInOrderAndWrapsEachEntryAndLeavesOutAHeadingOverNothing)
{
    const std::string long_text{"123456789 123456789 123456789 123456789 123456789 123456789 123456789 1 abc"};
    // A manager of its own holds just the options added here, so the whole help text can be
    // compared.
    ArgsManager args;
    args.AddArg("-format=<f>", long_text, ArgsManager::ALLOW_ANY, OptionsCategory::COMMAND_OPTIONS);
    args.AddCommand("dump", "Dump", {"-format"});
    args.AddArg("-help-debug", "More", ArgsManager::DEBUG_ONLY, OptionsCategory::DEBUG_TEST);
    args.AddArg("-conf=<file>", long_text, ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
    args.SetupHelpOptions();

    EXPECT_FALSE(HelpRequested(args));
    // Spaces and line ends in this literal are part of the comparison. Seven groups and the 1 are
    // 71 characters, 78 with the indent of 7, and " abc" would make 82. At the indent of 12, six
    // groups end at 71 and a seventh would reach 81. The debug heading is absent until -help-debug
    // is given.
    EXPECT_EQ(args.GetHelpMessage(), R"(Options:

  -conf=<file>
       123456789 123456789 123456789 123456789 123456789 123456789 123456789 1
       abc

  -help
       Print this help message and exit (also -h or -?)

Commands:

  dump
       Dump

       -format=<f>
            123456789 123456789 123456789 123456789 123456789 123456789
            123456789 1 abc

)");

    ASSERT_EQ(ParseCommandLine(args, {"-help-debug"}), "");
    EXPECT_TRUE(HelpRequested(args));
    EXPECT_THAT(args.GetHelpMessage(),
                testing::HasSubstr("Debugging/Testing options:\n\n  -help-debug\n       More\n"));
}

} // namespace
