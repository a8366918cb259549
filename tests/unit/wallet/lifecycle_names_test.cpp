// Wallet names as paths, and the list of wallets that the node loads at start-up.

#include "common/settings.h"
#include "interfaces/chain.h"
#include "platform/file.h"
#include "unit/support/node_fixture.h"
#include "unit/support/temp_directory.h"
#include "util/format.h"
#include "util/fs.h"
#include "wallet/keys/wallet_dir.h"
#include "wallet/lifecycle.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace wallet {
namespace {

std::string NotNormalised(const std::string& name, const std::string& normal)
{
    return "Wallet name given as a path must be normalized: '" + name + "' is written '" + normal + "'";
}
const std::string RELATIVE{"Wallet name given as a relative path cannot begin with ./ or ../, for wallets not in the "
                           "walletdir, please use an absolute path."};
const std::string ROOT{"Wallet name cannot be the root path"};

class WalletNames : public testing::Test
{
protected:
    WalletNames()
    {
        fs::create_directories(m_wallets / "sub");
        std::ofstream{m_wallets / "old.dat"} << "x";
        std::ofstream{m_wallets / "sub" / "old.dat"} << "x";
    }

    /// The error of a name that does not resolve, or nothing for one that resolves to `expected`.
    std::optional<std::string> Resolve(const std::string& name, const fs::path& expected = {})
    {
        const util::Result<fs::path> path{ResolveWalletPath(name)};
        if (!path) return path.error().untranslated;
        EXPECT_EQ(*path, expected) << name;
        return std::nullopt;
    }

    JsonValue Listed() { return m_chain->getRwSetting("wallet"); }

    NodeFixture m_node;
    const fs::path m_wallets{gArgs.GetDataDirNet() / "wallets"};
    const std::unique_ptr<interfaces::Chain> m_chain{m_node.MakeChain()};
};

TEST_F(WalletNames, ANameResolvesInsideTheWalletsDirectoryUnlessItBreaksAPathRule)
{
    const TempDirectory elsewhere;
    EXPECT_EQ(Resolve("", m_wallets), std::nullopt);
    EXPECT_EQ(Resolve("w", m_wallets / "w"), std::nullopt);
    EXPECT_EQ(Resolve("sub/w", m_wallets / "sub" / "w"), std::nullopt);
    EXPECT_EQ(Resolve(elsewhere.Path().string(), elsewhere.Path()), std::nullopt);
    // Separators at the end spell the name without them.
    for (const char* name : {"w/", "w//", "w///"})
        EXPECT_EQ(Resolve(name, m_wallets / "w"), std::nullopt) << name;
    EXPECT_EQ(Resolve("sub/w/", m_wallets / "sub" / "w"), std::nullopt);
    EXPECT_EQ(Resolve(elsewhere.Path().string() + "/", elsewhere.Path()), std::nullopt);
    EXPECT_EQ(Resolve("old.dat/", m_wallets / "old.dat"), std::nullopt);
    // An old data file directly in the directory still loads by its name.
    EXPECT_EQ(Resolve("old.dat", m_wallets / "old.dat"), std::nullopt);

    for (const auto& [name, error] : std::vector<std::pair<std::string, std::string>>{
             {"w/../x", NotNormalised("w/../x", "x")},
             {"x/./y", NotNormalised("x/./y", "x/y")},
             {"./x", NotNormalised("./x", "x")},
             {"a//b", NotNormalised("a//b", "a/b")},
             {"a/b/./", NotNormalised("a/b/.", "a/b")},
             {"w//x", NotNormalised("w//x", "w/x")},
             {"w//x/", NotNormalised("w//x", "w/x")},
             {"a/b/..", NotNormalised("a/b/..", "a")},
             // A form that is no name itself is not offered: the name gets that form's refusal.
             {"y/../", RELATIVE},
             {"y/..", RELATIVE},
             {"./", RELATIVE},
             {".", RELATIVE},
             {"/a/..", ROOT},
             {"//", ROOT},
             {elsewhere.Path().string() + "//w",
              NotNormalised(elsewhere.Path().string() + "//w", elsewhere.Path().string() + "/w")},
             {"../x", RELATIVE},
             {"..", RELATIVE},
             {"/", ROOT},
         }) {
        EXPECT_EQ(Resolve(name), error) << name;
    }
    const std::optional<std::string> nested_file{Resolve("sub/old.dat")};
    ASSERT_TRUE(nested_file);
    EXPECT_TRUE(nested_file->starts_with("Invalid -wallet path 'sub/old.dat'.")) << *nested_file;
    EXPECT_TRUE(nested_file->ends_with("(\"" + m_wallets.string() + "\")")) << *nested_file;
}

TEST_F(WalletNames, EverySpellingOfOnePlaceHasOneLocation)
{
    const TempDirectory elsewhere;
    fs::create_directory_symlink(m_wallets / "sub", elsewhere / "link");
    const auto path{[](const fs::path& spelling) { return LocateWallet(spelling).path; }};
    const fs::path sub{path(m_wallets / "sub")};
    EXPECT_EQ(sub, fs::canonical(m_wallets / "sub"));
    for (const fs::path& spelling : {m_wallets / "sub/", m_wallets / "sub" / "." / "", m_wallets / "w" / ".." / "sub",
                                     m_wallets / "sub//", elsewhere / "link", elsewhere / "link/"}) {
        EXPECT_EQ(path(spelling), sub) << spelling;
        EXPECT_TRUE(SameWalletLocation(spelling, m_wallets / "sub")) << spelling;
    }
    // A place that does not exist yet, and a file in a directory reached through a link.
    EXPECT_EQ(path(m_wallets / "new/"), path(m_wallets / "new"));
    EXPECT_EQ(path(m_wallets / "new").filename(), "new");
    EXPECT_EQ(path(elsewhere / "link" / "old.dat"), sub / "old.dat");
    EXPECT_NE(path(m_wallets / "sub" / "w"), sub);
    EXPECT_FALSE(SameWalletLocation(m_wallets / "sub" / "w", m_wallets / "sub"));
    EXPECT_FALSE(SameWalletLocation(m_wallets / "new", m_wallets / "sub"));

    const fs::path current{fs::current_path()};
    fs::current_path(m_wallets);
    EXPECT_EQ(path("sub"), sub);
    EXPECT_EQ(path("./sub/"), sub);
    fs::current_path(current);
}

TEST_F(WalletNames, SpellingsOfAPlaceNotYetMadeMeetBeforeAndWhileItIsMade)
{
    const TempDirectory elsewhere;
    // A link to the future directory, read as a path, and a link to the directory that will hold it.
    fs::create_directory_symlink("new", m_wallets / "future");
    fs::create_directory_symlink(m_wallets, elsewhere / "wallets");
    const std::vector<fs::path> spellings{m_wallets / "new", m_wallets / "future", elsewhere / "wallets" / "new",
                                          elsewhere / "wallets" / "future/"};
    std::vector<WalletLocation> before;
    for (const fs::path& spelling : spellings) {
        before.push_back(LocateWallet(spelling));
        EXPECT_TRUE(SameWalletLocation(before.front(), before.back())) << spelling;
    }
    EXPECT_FALSE(SameWalletLocation(before.front(), LocateWallet(m_wallets / "newer")));

    // Each spelling taken after the directory was made still meets each one taken before.
    fs::create_directory(m_wallets / "new");
    for (const WalletLocation& earlier : before) {
        for (const fs::path& spelling : spellings) {
            EXPECT_TRUE(SameWalletLocation(earlier, LocateWallet(spelling))) << earlier.path << " " << spelling;
        }
    }
    std::ofstream{m_wallets / "new" / "wallet.dat"} << "x";
    fs::create_directory(m_wallets / "twin");
    fs::create_hard_link(m_wallets / "new" / "wallet.dat", m_wallets / "twin" / "wallet.dat");
    EXPECT_TRUE(SameWalletLocation(m_wallets / "twin" / "wallet.dat", elsewhere / "wallets" / "future" / "wallet.dat"));
    EXPECT_FALSE(SameWalletLocation(m_wallets / "twin", m_wallets / "new"));
}

TEST_F(WalletNames, APlaceMadeWhereAFileWasRemovedIsAnotherPlaceThoughItTakesThatFilesNumber)
{
    // The file system gives a removed file's number to the next file or directory made, often at once: a location
    // taken of the removed file, as a claim holds it, is not the place that later takes that number.
    const fs::path old{m_wallets / "gone"};
    bool reused{false};
    for (int attempt{0}; attempt < 50 && !reused; ++attempt) {
        std::ofstream{old} << "x";
        const WalletLocation before{LocateWallet(old)};
        const std::optional<platform::FileIdentity> number{platform::IdentifyFile(old.c_str())};
        ASSERT_TRUE(number);
        fs::remove(old);
        const fs::path made{m_wallets / strprintf("made%d", attempt)};
        fs::create_directory(made);
        reused = platform::IdentifyFile(made.c_str()) == number;
        EXPECT_FALSE(SameWalletLocation(before, LocateWallet(made))) << made;
        EXPECT_FALSE(SameWalletLocation(before, LocateWallet(made / "wallet.dat"))) << made;
    }
    if (!reused) GTEST_SKIP() << "the file system gave no removed file's number to a new directory";
}

TEST_F(WalletNames, AClaimOnAWalletFileHoldsItsNameWhileTheFileBecomesADirectoryAndIsMadeAgain)
{
    // The migration of an old wallet that stands as a file directly in the wallets directory turns that file into a
    // directory of the same name, and its rollback makes the file again, each a new place on the disk: the claim that
    // the migration took before holds the name throughout, against every other caller.
    const fs::path file{m_wallets / "direct.dat"};
    std::ofstream{file} << "old";
    const WalletClaim claim{"direct.dat", WalletWork::MIGRATING};
    ASSERT_TRUE(claim.Held());
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_FALSE((WalletClaim{"direct.dat", WalletWork::LOADING}.Held())) << "once it is a directory";
    fs::remove(file);
    std::ofstream{file} << "old";
    EXPECT_FALSE((WalletClaim{"direct.dat", WalletWork::MIGRATING}.Held())) << "once the file is made again";
    EXPECT_FALSE((WalletClaim{PathToUtf8String(file), WalletWork::LOADING}.Held())) << "under another spelling";
    EXPECT_TRUE((WalletClaim{"direct.dat_watchonly", WalletWork::CREATING}.Held()));
}

TEST_F(WalletNames, OneFileUnderTwoNamesIsOneWalletToItsClaim)
{
    fs::create_hard_link(m_wallets / "old.dat", m_wallets / "twin.dat");
    {
        const WalletClaim claim{"old.dat", WalletWork::LOADING};
        ASSERT_TRUE(claim.Held());
        EXPECT_FALSE((WalletClaim{"twin.dat", WalletWork::LOADING}.Held()));
        EXPECT_TRUE((WalletClaim{"sub", WalletWork::LOADING}.Held()));
    }
    EXPECT_TRUE((WalletClaim{"twin.dat", WalletWork::LOADING}.Held()));
}

TEST_F(WalletNames, TheStartUpListGainsEachNameOnceAndLosesItAgain)
{
    EXPECT_TRUE(AddWalletSetting(*m_chain, "a"));
    EXPECT_TRUE(AddWalletSetting(*m_chain, "a"));
    EXPECT_TRUE(AddWalletSetting(*m_chain, "b"));
    ASSERT_TRUE(Listed().IsArray());
    EXPECT_EQ(Listed().Write(), R"(["a","b"])");

    EXPECT_TRUE(RemoveWalletSetting(*m_chain, "a"));
    EXPECT_TRUE(RemoveWalletSetting(*m_chain, "absent"));
    EXPECT_EQ(Listed().Write(), R"(["b"])");

    // What another program left there that is no list gives way to one.
    m_chain->overwriteRwSetting("wallet", JsonValue{"junk"});
    EXPECT_TRUE(AddWalletSetting(*m_chain, "c"));
    EXPECT_EQ(Listed().Write(), R"(["c"])");
}

TEST_F(WalletNames, UnloadingTheDefaultWalletWithoutAListLeavesAnEmptyOne)
{
    // Without any list the node loads the default wallet when there is one; an empty list stops that.
    ASSERT_TRUE(Listed().IsNull());
    EXPECT_TRUE(RemoveWalletSetting(*m_chain, ""));
    EXPECT_EQ(Listed().Write(), "[]");

    std::ifstream file{gArgs.GetDataDirNet() / "settings.json"};
    std::string written{std::istreambuf_iterator<char>{file}, {}};
    std::erase_if(written, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    EXPECT_NE(written.find("\"wallet\":[]"), std::string::npos) << written;

    // Another wallet's name leaves a missing list missing.
    m_chain->deleteRwSettings("wallet");
    EXPECT_TRUE(RemoveWalletSetting(*m_chain, "w"));
    EXPECT_TRUE(Listed().IsNull());
}

TEST_F(WalletNames, ASettingThatCannotBeWrittenGivesAWarning)
{
    // As -nosettings does it.
    gArgs.LockSettings([](common::Settings& settings) { settings.forced_values["settings"] = JsonValue{false}; });
    std::vector<bilingual_str> warnings;
    UpdateLoadOnStartupSetting(*m_chain, "w", /*load_on_start=*/true, warnings);
    UpdateLoadOnStartupSetting(*m_chain, "w", /*load_on_start=*/false, warnings);
    UpdateLoadOnStartupSetting(*m_chain, "w", /*load_on_start=*/std::nullopt, warnings);
    ASSERT_EQ(warnings.size(), 2U);
    EXPECT_EQ(warnings[0].untranslated, "Wallet load on startup setting could not be updated, so wallet may not be "
                                        "loaded next node startup.");
    EXPECT_EQ(warnings[1].untranslated, "Wallet load on startup setting could not be updated, so wallet may still be "
                                        "loaded next node startup.");
    gArgs.LockSettings([](common::Settings& settings) { settings.forced_values.erase("settings"); });
}

TEST_F(WalletNames, EachChangeOfTheStartUpListThatTheFileLacksGivesAWarning)
{
    const std::string not_loaded{"Wallet load on startup setting could not be updated, so wallet may not be loaded "
                                 "next node startup."};
    const std::string still_loaded{"Wallet load on startup setting could not be updated, so wallet may still be "
                                   "loaded next node startup."};
    const fs::path file{gArgs.GetDataDirNet() / "settings.json"};
    // As a start does, so that what the manager takes for the file's values is this directory's file.
    ASSERT_TRUE(gArgs.ReadSettingsFile());
    // A directory where the temporary file goes makes every write fail, as a full disk does.
    const fs::path temp{file.string() + ".tmp"};
    const auto file_list{[&]() -> std::string {
        std::ifstream stream{file};
        std::string written{std::istreambuf_iterator<char>{stream}, {}};
        std::erase_if(written, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
        const size_t at{written.find("\"wallet\":")};
        return at == std::string::npos ? "none" : written.substr(at + 9, written.find(']', at) - at - 8);
    }};
    // Each call's name and setting, whether the disk takes writes, the warning that the call must give, and the list
    // that the file holds after it. The list in memory may hold a change that the file lacks; each call answers for
    // the file alone.
    const struct {
        std::string name;
        bool load;
        bool room;
        std::string warning;
        std::string listed;
    } calls[]{
        {"a", true, false, not_loaded, "none"},
        // Memory holds "a" already; the file does not.
        {"a", true, false, not_loaded, "none"},
        {"a", true, true, "", R"(["a"])"},
        {"a", true, false, "", R"(["a"])"},
        {"b", true, false, not_loaded, R"(["a"])"},
        // The file holds "a", beside the change to "b" that it lacks.
        {"a", true, false, "", R"(["a"])"},
        {"a", false, false, still_loaded, R"(["a"])"},
        // Memory has lost "a" already; the file has not.
        {"a", false, false, still_loaded, R"(["a"])"},
        // The file never held "b".
        {"b", false, false, "", R"(["a"])"},
        {"b", true, false, not_loaded, R"(["a"])"},
        // Room again: the call writes what memory holds, "b" with it.
        {"a", false, true, "", R"(["b"])"},
        {"b", true, false, "", R"(["b"])"},
    };
    for (const auto& call : calls) {
        if (call.room) {
            fs::remove(temp);
        } else {
            fs::create_directories(temp);
        }
        std::vector<bilingual_str> warnings;
        UpdateLoadOnStartupSetting(*m_chain, call.name, call.load, warnings);
        const std::string step{call.name + (call.load ? " true" : " false") + (call.room ? "" : " on a full disk")};
        EXPECT_EQ(warnings.empty() ? "" : warnings.front().untranslated, call.warning) << step;
        EXPECT_EQ(warnings.size(), call.warning.empty() ? 0U : 1U) << step;
        EXPECT_EQ(file_list(), call.listed) << step;
    }
    fs::remove(temp);
}

} // namespace
} // namespace wallet
