#include "common/init_config.h"

#include "common/args.h"
#include "unit/support/command_line.h"
#include "unit/support/temp_directory.h"
#include "util/fs_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

namespace common {
namespace {

/// Starts up with a data directory of its own. Selecting a network acts on `gArgs`, so that is the manager used.
class StartUp : public testing::Test
{
protected:
    ~StartUp() override { Reset(); }

    static void Reset()
    {
        gArgs.ClearArgs();
        gArgs.ClearPathCache();
        gArgs.SelectConfigNetwork("");
    }

    void Write(const fs::path& name, const std::string& text)
    {
        fs::create_directories((dir / name).parent_path());
        ASSERT_TRUE(WriteBinaryFileContents(dir / name, text));
    }

    std::string Read(const fs::path& name) { return ReadBinaryFileContents(dir / name).second; }

    std::optional<ConfigError> Start(std::vector<std::string> arguments = {}, const SettingsAbortFn& abort_fn = {})
    {
        Reset();
        RegisterTestOptions(gArgs);
        arguments.insert(arguments.begin(), "-datadir=" + dir.string() + '/');
        EXPECT_EQ(ParseCommandLine(gArgs, arguments), "");
        return InitConfig(gArgs, abort_fn);
    }

    std::string StartError(const std::vector<std::string>& arguments = {})
    {
        const std::optional<ConfigError> error{Start(arguments)};
        return error ? error->message.untranslated : "";
    }

    const TempDirectory temp;
    const fs::path dir{temp.Path()};
};

TEST_F(StartUp, MergesEverySourceInOrderOfPrecedence)
{
    Write("quorvane.conf", "regtest=1\nunknown=1\nx=default\ny=default\n[regtest]\nx=section\ny=section\n[main]\nx=no");
    Write("regtest/settings.json", R"({"x": "settings"})");
    ASSERT_EQ(StartError({"-x=first", "-x=last"}), "");
    EXPECT_EQ(gArgs.GetArg("-x"), "last");
    EXPECT_THAT(gArgs.GetArgs("-x"), ElementsAre("first", "last", "settings", "section", "default"));
    EXPECT_EQ(gArgs.GetPersistentSetting("x").GetString(), "settings");
    EXPECT_EQ(gArgs.GetArg("-y"), "section");

    ASSERT_EQ(StartError({"-nox"}), "");
    EXPECT_THAT(gArgs.GetArgs("-x"), IsEmpty());
}

TEST_F(StartUp, LaysOutTheDirectoriesOfTheNetwork)
{
    ASSERT_EQ(StartError({"-testnet"}), "");
    EXPECT_EQ(gArgs.GetDataDirBase().string(), dir.string());
    EXPECT_TRUE(fs::is_directory(dir / "testnet3/wallets"));
    EXPECT_FALSE(fs::exists(dir / "wallets"));
    EXPECT_EQ(gArgs.GetBlocksDirPath(), dir / "testnet3/blocks");
    EXPECT_EQ(AbsPathForConfigVal(gArgs, "a.log"), dir / "testnet3/a.log");

    ASSERT_EQ(StartError({"-blocksdir=" + (dir / "testnet3").string()}), "");
    EXPECT_EQ(gArgs.GetDataDirNet().string(), dir.string());
    EXPECT_TRUE(fs::is_directory(gArgs.GetBlocksDirPath()));
    ASSERT_EQ(StartError({"-blocksdir=" + (dir / "missing").string()}), "");
    EXPECT_EQ(gArgs.GetBlocksDirPath(), "");
}

TEST_F(StartUp, OnlyTheMainFileIncludes)
{
    Write("quorvane.conf", "includeconf=a.conf\nx=main\n[main]\nincludeconf=b.conf\n[test]\nincludeconf=missing");
    Write("a.conf", "x=a\nincludeconf=nested.conf");
    Write("b.conf", "x=b");
    Write("nested.conf", "x=nested");

    testing::internal::CaptureStderr();
    EXPECT_EQ(StartError(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: -includeconf cannot be used from included files; ignoring -includeconf=nested.conf\n");
    EXPECT_THAT(gArgs.GetArgs("-x"), ElementsAre("main", "b", "a"));

    ASSERT_EQ(StartError({"-noincludeconf"}), "");
    EXPECT_THAT(gArgs.GetArgs("-x"), ElementsAre("main"));
    ASSERT_EQ(StartError({"-noconf"}), "");
    EXPECT_FALSE(gArgs.IsArgSet("-x"));
}

TEST_F(StartUp, EachMissingFileOrDirectoryGivesItsMessage)
{
    const std::string reading{"Error reading configuration file: "};
    const std::string sub{(dir / "sub").string()};
    Write("sub/include_missing", "includeconf=missing");
    Write("sub/include_directory", "includeconf=sub");
    Write("sub/move", "datadir=/no/such/directory");
    const std::pair<std::string, std::string> cases[]{
        {"-datadir=/no/such/directory", "Specified data directory \"/no/such/directory\" does not exist."},
        {"-conf=sub", reading + "Config file \"" + sub + "\" is a directory."},
        {"-conf=sub/missing", reading + "specified config file \"" + sub + "/missing\" could not be opened."},
        {"-conf=sub/include_missing", reading + "Failed to include configuration file missing: \"" + dir.string() +
                                          "/missing\" could not be opened."},
        {"-conf=sub/include_directory", reading + "Included config file \"" + sub + "\" is a directory."},
        {"-chain=other", "Unknown chain other."},
    };
    for (const auto& [argument, message] : cases) {
        EXPECT_EQ(StartError({argument}), message);
    }

    ASSERT_EQ(ParseCommandLine(gArgs, {"-conf=" + sub + "/move"}), "");
    EXPECT_EQ(InitConfig(gArgs).value().message.untranslated,
              reading + "specified data directory \"/no/such/directory\" does not exist.");
}

TEST_F(StartUp, ADefaultConfigFileThatCannotBeReadIsAnError)
{
    // Unlike a lack of permission, a link to itself stops the superuser too.
    fs::create_symlink("quorvane.conf", dir / "quorvane.conf");
    EXPECT_THAT(StartError(), HasSubstr("quorvane.conf\" could not be opened."));
}

TEST_F(StartUp, RefusesToIgnoreTheConfigFileOfTheDataDirectory)
{
    Write("quorvane.conf", "");
    Write("a&b.conf", "");
    EXPECT_THAT(StartError({"-conf=a&b.conf"}), HasSubstr(" from command line argument \"-conf=a&&b.conf\" is being"));
    EXPECT_EQ(StartError({"-conf=a&b.conf", "-allowignoredconf"}), "");
    fs::create_symlink("quorvane.conf", dir / "link.conf");
    EXPECT_EQ(StartError({"-conf=link.conf"}), "");
}

TEST_F(StartUp, RewritesTheSettingsFileAndKeepsUnknownValues)
{
    Write("settings.json", R"({"z":1.50,"list":["p","q"],"_warning_":0})");
    ASSERT_EQ(StartError(), "");
    const std::string expected{
        "{\n    \"_warning_\": \"This file is automatically generated and updated by Quorvane Core. Please do not edit "
        "this file while the node is running, as any changes might be ignored or overwritten.\",\n"
        "    \"list\": [\n        \"p\",\n        \"q\"\n    ],\n    \"z\": 1.50\n}\n"};
    EXPECT_EQ(Read("settings.json"), expected);
    ASSERT_TRUE(gArgs.WriteSettingsFile(nullptr, /*backup=*/true));
    EXPECT_EQ(Read("settings.json.bak"), expected);
}

TEST_F(StartUp, ACorruptSettingsFileStopsStartUpAndIsLeftAlone)
{
    const std::string path{(dir / "settings.json").string()};
    const std::pair<std::string, std::string> cases[]{
        {"", "Settings file " + path + " does not contain valid JSON."},
        {"[]", "Found non-object value [] in settings file " + path},
        {R"({"y":1,"x":1,"x":2})", "Found duplicate key x in settings file " + path},
    };
    for (const auto& [text, detail] : cases) {
        Write("settings.json", text);
        const ConfigError error{Start().value()};
        EXPECT_EQ(error.kind, ConfigErrorKind::Failed);
        EXPECT_EQ(error.message.untranslated, "Settings file could not be read");
        EXPECT_THAT(error.details, ElementsAre(StartsWith(detail)));
        EXPECT_EQ(Start({}, [](auto&&...) { return true; }).value().kind, ConfigErrorKind::Aborted);
        EXPECT_EQ(Read("settings.json"), text);
    }

    EXPECT_FALSE(Start({}, [](auto&&...) { return false; }));
    EXPECT_THAT(Read("settings.json"), Not(HasSubstr("\"y\"")));
}

TEST_F(StartUp, ReportsASettingsFileThatCannotBeWritten)
{
    const ConfigError error{Start({"-settings=missing/s.json"}).value()};
    EXPECT_EQ(error.kind, ConfigErrorKind::WriteFailed);
    EXPECT_THAT(error.details,
                ElementsAre("Error: Unable to open settings file " + dir.string() + "/missing/s.json.tmp for writing"));

    // When the new file cannot be moved into place, what stood there stays, and the new text goes with the write.
    ASSERT_FALSE(Start());
    const fs::path path{dir / "settings.json"};
    fs::remove(path);
    Write("settings.json/kept", "old");
    std::vector<std::string> errors;
    EXPECT_FALSE(gArgs.WriteSettingsFile(&errors));
    EXPECT_THAT(errors,
                ElementsAre("Failed renaming settings file " + path.string() + ".tmp to " + path.string() + "\n"));
    EXPECT_EQ(Read("settings.json/kept"), "old");
    EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
}

TEST_F(StartUp, WithoutASettingsFileChangesStayInMemory)
{
    Write("settings.json", R"({"x": "file"})");
    ASSERT_EQ(StartError({"-nosettings"}), "");
    EXPECT_FALSE(gArgs.IsArgSet("-x"));
    gArgs.LockSettings([](Settings& settings) { settings.rw_settings["x"] = "kept"; });
    std::vector<std::string> errors;
    EXPECT_FALSE(gArgs.WriteSettingsFile(&errors));
    EXPECT_THAT(errors, ElementsAre("Attempt to write settings file when dynamic settings are disabled."));
    EXPECT_TRUE(gArgs.ReadSettingsFile());
    EXPECT_EQ(gArgs.GetArg("-x"), "kept");
    EXPECT_EQ(Read("settings.json"), R"({"x": "file"})");
    EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
}

} // namespace
} // namespace common
