/*
 * Checks how a path becomes a wallet database: which format is found, what the options allow, and
 * what a directory listing reports. Helpers lay out old and new wallet files in a temporary
 * directory, and another opens a path and reduces the outcome to a status and one string. The
 * recognition of new files depends on the selected chain, which is shared state, so the fixture
 * sets it before each test.
 */
#include "common/chain_selection.h"
#include "unit/support/log_capture.h"
#include "unit/support/old_wallet_file.h"
#include "unit/support/temp_directory.h"
#include "util/fs_helpers.h"
#include "wallet/db/database.h"
#include "wallet/db/sqlite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace wallet {
namespace {

class WalletPathTest : public testing::Test
{
protected:
    // Selected anew for each test, since one of them ends with another chain selected.
    WalletPathTest() { SelectParams(ChainType::REGTEST); }

    // Makes the parent directories and writes a small old-format file. A nonzero `size` cuts the
    // bytes or pads them with zeros to that length; 0 keeps them as written.
    void OldFile(const fs::path& path, size_t size = 0) const
    {
        fs::create_directories(path.parent_path());
        auto bytes{old_wallet_file::Write({{{1}, {2}}}).bytes};
        if (size != 0) bytes.resize(size);
        ASSERT_TRUE(WriteBinaryFileContents(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
    }

    // The returned database is a temporary that is destroyed within its statement, so the new
    // wallet is closed before a test opens or reads it.
    void NewWallet(const fs::path& directory) const
    {
        DatabaseStatus status{};
        bilingual_str error;
        ASSERT_TRUE(MakeDatabase(directory, {.require_create = true}, status, error)) << error.untranslated;
    }

    // The string is the format's name when a database was made and the untranslated error
    // otherwise. The database closes on return, so the next call can open the same path.
    std::pair<DatabaseStatus, std::string> Open(const fs::path& path, const DatabaseOptions& options) const
    {
        DatabaseStatus status{};
        bilingual_str error;
        const auto database{MakeDatabase(path, options, status, error)};
        return {status, database ? database->Format() : error.untranslated};
    }

    const TempDirectory m_dir;
};

TEST_F(WalletPathTest, TheFormatFoundAndTheOptionsChooseTheOutcome)
{
    NewWallet(m_dir / "new");
    OldFile(m_dir / "old" / "wallet.dat");
    OldFile(m_dir / "file.dat");
    ASSERT_TRUE(WriteBinaryFileContents(m_dir / "plain", "not a wallet"));
    fs::create_directories(m_dir / "empty");

    const std::string old{PathToUtf8String(m_dir / "old")};
    const std::string sqlite{PathToUtf8String(m_dir / "new")};
    const struct {
        fs::path path;
        DatabaseOptions options;
        DatabaseStatus status;
        std::string result;
    } cases[]{
        {m_dir / "new", {.require_existing = true}, DatabaseStatus::SUCCESS, "sqlite"},
        {m_dir / "new",
         {.require_create = true},
         DatabaseStatus::FAILED_ALREADY_EXISTS,
         "Failed to create database path '" + sqlite + "'. Database already exists."},
        {m_dir / "new",
         {.require_format = DatabaseFormat::BERKELEY_RO},
         DatabaseStatus::FAILED_BAD_FORMAT,
         "Failed to load database path '" + sqlite + "'. Data is not in required format."},
        {m_dir / "old",
         {},
         DatabaseStatus::FAILED_LEGACY_DISABLED,
         "Failed to open database path '" + old +
             "'. The wallet appears to be a Legacy wallet, please use the "
             "wallet migration tool (migratewallet RPC or the GUI option)."},
        {m_dir / "old", {.require_format = DatabaseFormat::SQLITE}, DatabaseStatus::FAILED_LEGACY_DISABLED, ""},
        {m_dir / "old", {.require_format = DatabaseFormat::BERKELEY_RO}, DatabaseStatus::SUCCESS, "bdb_ro"},
        {m_dir / "file.dat", {.require_format = DatabaseFormat::BERKELEY_RO}, DatabaseStatus::SUCCESS, "bdb_ro"},
        {m_dir / "missing",
         {.require_existing = true},
         DatabaseStatus::FAILED_NOT_FOUND,
         "Failed to load database path '" + PathToUtf8String(m_dir / "missing") + "'. Path does not exist."},
        {m_dir / "empty", {.require_existing = true}, DatabaseStatus::FAILED_BAD_FORMAT, ""},
        {m_dir / "empty", {.require_create = true}, DatabaseStatus::SUCCESS, "sqlite"},
        // A file in neither format is taken for a directory to create the wallet in, which it is not.
        {m_dir / "plain", {}, DatabaseStatus::FAILED_LOAD, ""},
    };
    // The cases share their paths and run in order: "empty" must be tried with `require_existing`
    // before `require_create` puts a wallet there.
    for (const auto& [path, options, status, result] : cases) {
        const auto [found_status, found]{Open(path, options)};
        EXPECT_EQ(found_status, status) << PathToUtf8String(path) << ": " << found;
        if (!result.empty()) {
            EXPECT_EQ(found, result) << PathToUtf8String(path);
        }
    }
}

TEST_F(WalletPathTest, FilesAreRecognisedByTheirSizeAndHeader)
{
    // Both files begin with the same 4095 bytes and differ by one byte in length, so the size
    // alone decides.
    OldFile(m_dir / "short", 4095);
    OldFile(m_dir / "long_enough", 4096);
    EXPECT_FALSE(IsBDBFile(m_dir / "short"));
    EXPECT_TRUE(IsBDBFile(m_dir / "long_enough"));
    EXPECT_FALSE(IsBDBFile(m_dir / "missing"));

    NewWallet(m_dir / "w");
    const fs::path wallet{m_dir / "w" / "wallet.dat"};
    EXPECT_TRUE(IsSQLiteFile(wallet));
    std::string bytes{ReadBinaryFileContents(wallet).second};
    ASSERT_TRUE(WriteBinaryFileContents(m_dir / "cut", bytes.substr(0, 511)));
    EXPECT_FALSE(IsSQLiteFile(m_dir / "cut"));
    // The file was created under REGTEST, and the same bytes are no longer recognised once another
    // chain is selected.
    SelectParams(ChainType::MAIN);
    EXPECT_FALSE(IsSQLiteFile(wallet));
}

TEST_F(WalletPathTest, TheWalletDirectoryListsWalletsAtEveryDepth)
{
    // The wallet in the listed directory itself appears under the empty path. `old.bak` holds the
    // same bytes as `legacy.dat` but is not listed; a link to a directory is listed, and a link to
    // a file is not.
    NewWallet(m_dir.Path());
    OldFile(m_dir / "old.bak");
    OldFile(m_dir / "legacy.dat");
    NewWallet(m_dir / "w1");
    OldFile(m_dir / "w1" / "inner" / "wallet.dat");
    NewWallet(m_dir / "elsewhere" / "target");
    fs::create_directory_symlink(m_dir / "elsewhere" / "target", m_dir / "linked");
    fs::create_symlink(m_dir / "legacy.dat", m_dir / "link.dat");

    auto listed{ListDatabases(m_dir.Path())};
    std::sort(listed.begin(), listed.end());
    const std::vector<std::pair<fs::path, std::string>> expected{
        {"", "sqlite"},        {"elsewhere/target", "sqlite"},
        {"legacy.dat", "bdb"}, {"linked", "sqlite"},
        {"w1", "sqlite"},      {"w1/inner", "bdb"},
    };
    EXPECT_EQ(listed, expected);

    // The capture must exist before the call whose message it is to hold. A missing directory
    // gives an empty list and a log line.
    const LogCapture log;
    EXPECT_TRUE(ListDatabases(m_dir / "missing").empty());
    EXPECT_NE(log.Text().find("Error scanning directory entries under"), std::string::npos);
}

} // namespace
} // namespace wallet
