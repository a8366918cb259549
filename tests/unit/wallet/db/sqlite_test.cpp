#include "common/chain_selection.h"
#include "platform/file_lock.h"
#include "unit/support/dying_files.h"
#include "unit/support/log_capture.h"
#include "unit/support/temp_directory.h"
#include "unit/wallet/db/records_fixture.h"
#include "util/format.h"
#include "util/fs_helpers.h"
#include "util/sync.h"
#include "util/translation.h"
#include "wallet/db/database.h"
#include "wallet/db/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace wallet {
namespace {

using test::Bytes;
using test::Contents;

constexpr char OTHER_PROCESS_WALLET[]{"QUORVANE_TEST_OTHER_PROCESS_WALLET"};

DataStream Stream(const Bytes& bytes)
{
    return DataStream{bytes};
}

/// What a connection of SQLite's own finds in the file. The databases configure the library when the first of them
/// starts it, so the view shuts it down again, and must not live beside a database.
struct FileView {
    explicit FileView(const fs::path& file, int flags = SQLITE_OPEN_READONLY)
    {
        EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, flags, nullptr), SQLITE_OK);
    }
    ~FileView()
    {
        sqlite3_close(db);
        sqlite3_shutdown();
    }

    int64_t Integer(const std::string& sql) const
    {
        sqlite3_stmt* statement{nullptr};
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
        const int64_t value{sqlite3_column_int64(statement, 0)};
        sqlite3_finalize(statement);
        return value;
    }

    /// Changes the file as another program would; the view must be writable.
    void Exec(const std::string& sql) const
    {
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    }

    sqlite3* db{nullptr};
};

class SQLiteTest : public testing::Test
{
protected:
    SQLiteTest() { SelectParams(ChainType::MAIN); }

    std::unique_ptr<SQLiteDatabase> Open(const DatabaseOptions& options = {})
    {
        DatabaseStatus status{};
        bilingual_str error;
        auto database{MakeSQLiteDatabase(m_dir.Path(), options, status, error)};
        EXPECT_EQ(status, DatabaseStatus::SUCCESS) << error.untranslated;
        return database;
    }

    /// The keys in the order a cursor hands them out.
    static std::vector<Bytes> Keys(DatabaseCursor& cursor)
    {
        std::vector<Bytes> keys;
        DataStream key;
        DataStream value;
        while (cursor.Next(key, value) == DatabaseCursor::Status::MORE) {
            keys.push_back(Contents(key));
        }
        return keys;
    }

    fs::path File() const { return m_dir / "wallet.dat"; }

    const TempDirectory m_dir;
};

TEST_F(SQLiteTest, ANewFileIsStampedWithTheNetworkAndSchemaAndKeepsThemOnReopening)
{
    for (int round{0}; round < 2; ++round) {
        Open().reset();
        const FileView view{File()};
        EXPECT_EQ(view.Integer("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='main'"), 1);
        // The main network's message start d5 f3 c7 e9, read big-endian and stored as a signed number.
        EXPECT_EQ(view.Integer("PRAGMA application_id"), int64_t{int32_t(0xd5f3c7e9)});
        EXPECT_EQ(view.Integer("PRAGMA user_version"), 0);
    }
    EXPECT_TRUE(IsSQLiteFile(File()));
}

TEST_F(SQLiteTest, VerifyRefusesAnotherNetworkAndAnotherSchema)
{
    Open().reset();
    SelectParams(ChainType::REGTEST);
    DatabaseStatus status{};
    bilingual_str error;
    EXPECT_FALSE(MakeSQLiteDatabase(m_dir.Path(), {}, status, error));
    EXPECT_EQ(status, DatabaseStatus::FAILED_VERIFY);
    EXPECT_EQ(error.untranslated, "SQLiteDatabase: Unexpected application id. Expected 4206867930, got 3589523433");
    EXPECT_FALSE(IsSQLiteFile(File()));

    SelectParams(ChainType::MAIN);
    {
        auto database{Open()};
        // A text left from something earlier is no finding.
        bilingual_str earlier{Untranslated("earlier")};
        EXPECT_TRUE(database->Verify(earlier));
        SQLiteDatabase::SetPragma(database->Connection(), "user_version", "1", "test");
        error = {};
        EXPECT_FALSE(database->Verify(error));
        EXPECT_EQ(error.untranslated,
                  "SQLiteDatabase: Unknown sqlite wallet schema version 1. Only version 0 is supported");
    }
}

TEST_F(SQLiteTest, AFileWithoutItsTableIsRefusedAndLeftAsItWas)
{
    for (const char* change : {"ALTER TABLE main RENAME TO kept", "DROP TABLE main"}) {
        {
            auto database{Open()};
            ASSERT_TRUE(database->MakeBatch()->WriteKey(Stream({1}), Stream({2})));
        }
        FileView{File(), SQLITE_OPEN_READWRITE}.Exec(change);
        const std::string before{ReadBinaryFileContents(File()).second};

        DatabaseStatus status{};
        bilingual_str error;
        EXPECT_FALSE(MakeSQLiteDatabase(m_dir.Path(), {}, status, error)) << change;
        EXPECT_EQ(status, DatabaseStatus::FAILED_LOAD) << change;
        EXPECT_EQ(error.untranslated, "SQLiteDatabase: The wallet file is corrupted: it has no table main\n");
        EXPECT_TRUE(ReadBinaryFileContents(File()).second == before) << change;
        fs::remove(File());
    }
}

TEST_F(SQLiteTest, VerifyRefusesARecordThatIsNotBlobs)
{
    const struct {
        const char* name;
        const char* insert;
    } cases[]{
        {"a key stored as text", "INSERT INTO main VALUES(CAST(x'0102' AS TEXT), x'03')"},
        {"a value stored as text", "INSERT INTO main VALUES(x'0102', CAST(x'03' AS TEXT))"},
        {"a value stored as a number", "INSERT INTO main VALUES(x'0102', 3)"},
    };
    for (const auto& [name, insert] : cases) {
        Open().reset();
        FileView{File(), SQLITE_OPEN_READWRITE}.Exec(insert);
        DatabaseStatus status{};
        bilingual_str error;
        EXPECT_FALSE(MakeSQLiteDatabase(m_dir.Path(), {}, status, error)) << name;
        EXPECT_EQ(status, DatabaseStatus::FAILED_VERIFY) << name;
        EXPECT_EQ(error.untranslated,
                  "SQLiteDatabase: The wallet file is corrupted: 1 records hold a key or value that is not a blob")
            << name;
        fs::remove(File());
    }
}

TEST_F(SQLiteTest, ASecondOpenerIsRefusedInThisProcessAndInAnother)
{
    const auto database{Open()};
    DatabaseStatus status{};
    bilingual_str error;
    EXPECT_FALSE(MakeSQLiteDatabase(m_dir.Path(), {}, status, error));
    EXPECT_EQ(status, DatabaseStatus::FAILED_LOAD);
    EXPECT_NE(error.untranslated.find("Unable to obtain an exclusive lock"), std::string::npos);

    // Reading the file's header, as a listing of the wallet directory does, closes a descriptor of the file, which
    // ends SQLite's own lock. The database's lock of its own outlasts that.
    ASSERT_TRUE(IsSQLiteFile(File()));
    const auto listed{ListDatabases(m_dir.Path())};
    ASSERT_EQ(listed.size(), 1U);
    // Another process starts afresh: this program again, running only the test below.
    const pid_t child{fork()};
    if (child == 0) {
        setenv(OTHER_PROCESS_WALLET, m_dir.Path().c_str(), 1);
        execl("/proc/self/exe", "test_wallet", "--gtest_filter=SQLiteOtherProcess.IsRefusedTheWallet", nullptr);
        _exit(127);
    }
    int child_result{-1};
    ASSERT_EQ(waitpid(child, &child_result, 0), child);
    EXPECT_TRUE(WIFEXITED(child_result) && WEXITSTATUS(child_result) == 0);
}

TEST(SQLiteOtherProcess, IsRefusedTheWallet)
{
    const char* wallet{std::getenv(OTHER_PROCESS_WALLET)};
    if (wallet == nullptr) GTEST_SKIP() << "runs only as the other process of a test";
    SelectParams(ChainType::MAIN);
    DatabaseStatus status{};
    bilingual_str error;
    EXPECT_FALSE(MakeSQLiteDatabase(fs::path{wallet}, {}, status, error));
    EXPECT_NE(error.untranslated.find("Unable to obtain an exclusive lock"), std::string::npos) << error.untranslated;
}

TEST_F(SQLiteTest, RecordsAreReadWrittenAndErasedByKey)
{
    const auto database{Open()};
    const auto batch{database->MakeBatch()};
    DataStream value;
    EXPECT_FALSE(batch->ReadKey(Stream({1}), value));
    EXPECT_FALSE(batch->HasKey(Stream({1})));

    EXPECT_TRUE(batch->WriteKey(Stream({1}), Stream({10}), /*overwrite=*/false));
    {
        const LogCapture log;
        EXPECT_FALSE(batch->WriteKey(Stream({1}), Stream({11}), /*overwrite=*/false));
        EXPECT_NE(log.Text().find("Unable to execute write statement"), std::string::npos);
    }
    ASSERT_TRUE(batch->ReadKey(Stream({1}), value));
    EXPECT_EQ(Contents(value), Bytes{10});
    EXPECT_TRUE(batch->WriteKey(Stream({1}), Stream({12}), /*overwrite=*/true));
    ASSERT_TRUE(batch->ReadKey(Stream({1}), value));
    EXPECT_EQ(Contents(value), Bytes{12});

    // Empty keys and values are zero-length blobs, not missing rows.
    EXPECT_TRUE(batch->WriteKey(Stream({}), Stream({})));
    EXPECT_TRUE(batch->HasKey(Stream({})));
    value = Stream({9});
    ASSERT_TRUE(batch->ReadKey(Stream({}), value));
    EXPECT_TRUE(value.empty());

    EXPECT_TRUE(batch->EraseKey(Stream({1})));
    EXPECT_FALSE(batch->HasKey(Stream({1})));
    EXPECT_TRUE(batch->EraseKey(Stream({1})));
}

TEST_F(SQLiteTest, PrefixesSelectExactlyTheKeysThatBeginWithThem)
{
    const auto database{Open()};
    const auto batch{database->MakeBatch()};
    const std::vector<Bytes> keys{{0x00, 0x01}, {0x01},       {0x01, 0x00}, {0x01, 0xff},       {0x01, 0xff, 0xff},
                                  {0x02},       {0x02, 0x00}, {0xff, 0xff}, {0xff, 0xff, 0x00}, {0xff, 0xff, 0xff}};
    for (const Bytes& key : keys) {
        ASSERT_TRUE(batch->WriteKey(Stream(key), Stream({})));
    }

    const struct {
        Bytes prefix;
        std::vector<Bytes> expected;
    } cases[]{
        {{0x01}, {{0x01}, {0x01, 0x00}, {0x01, 0xff}, {0x01, 0xff, 0xff}}},
        // The bound after 01 FF is 02, so neither 02 nor 02 00 belongs.
        {{0x01, 0xff}, {{0x01, 0xff}, {0x01, 0xff, 0xff}}},
        {{0xff, 0xff}, {{0xff, 0xff}, {0xff, 0xff, 0x00}, {0xff, 0xff, 0xff}}},
        {{0x03}, {}},
        {{}, keys},
    };
    for (const auto& [prefix, expected] : cases) {
        const auto bytes{std::as_bytes(std::span{prefix})};
        const auto cursor{batch->GetNewPrefixCursor(bytes)};
        ASSERT_TRUE(cursor);
        EXPECT_EQ(Keys(*cursor), expected) << "prefix of " << prefix.size() << " bytes";
    }

    const Bytes one{0x01};
    ASSERT_TRUE(batch->ErasePrefix(std::as_bytes(std::span{one})));
    auto all{batch->GetNewCursor()};
    auto left{Keys(*all)};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<Bytes>{
                        {0x00, 0x01}, {0x02}, {0x02, 0x00}, {0xff, 0xff}, {0xff, 0xff, 0x00}, {0xff, 0xff, 0xff}}));
    all.reset();
    ASSERT_TRUE(batch->ErasePrefix({}));
    EXPECT_TRUE(Keys(*batch->GetNewCursor()).empty());
}

TEST_F(SQLiteTest, TransactionsCommitAbortAndRollBackWhenTheBatchCloses)
{
    const auto database{Open()};
    const auto batch{database->MakeBatch()};
    EXPECT_FALSE(batch->TxnCommit());
    EXPECT_FALSE(batch->TxnAbort());
    ASSERT_TRUE(batch->TxnBegin());
    EXPECT_FALSE(batch->TxnBegin());
    EXPECT_TRUE(batch->HasActiveTxn());
    ASSERT_TRUE(batch->WriteKey(Stream({1}), Stream({1})));
    ASSERT_TRUE(batch->TxnAbort());
    EXPECT_FALSE(batch->HasKey(Stream({1})));

    ASSERT_TRUE(batch->TxnBegin());
    ASSERT_TRUE(batch->WriteKey(Stream({2}), Stream({2})));
    ASSERT_TRUE(batch->TxnCommit());
    EXPECT_TRUE(batch->HasKey(Stream({2})));

    const LogCapture log;
    {
        const auto forgotten{database->MakeBatch()};
        ASSERT_TRUE(forgotten->TxnBegin());
        ASSERT_TRUE(forgotten->WriteKey(Stream({3}), Stream({3})));
    }
    EXPECT_NE(log.Text().find("Batch closed unexpectedly without the transaction being explicitly committed"),
              std::string::npos);
    EXPECT_FALSE(batch->HasKey(Stream({3})));
    EXPECT_TRUE(batch->WriteKey(Stream({4}), Stream({4})));
}

/// The count of commits that the file's first page keeps, read as the library reads that number.
uint32_t CountOfCommits(const fs::path& file)
{
    return static_cast<uint32_t>(FileView{file}.Integer("PRAGMA schema_version"));
}

TEST_F(SQLiteTest, EveryCommitMovesTheFilesCountOfCommitsOnByOneFromAPointOfItsOwn)
{
    Open().reset();
    const uint32_t made{CountOfCommits(File())};
    // Counts start at 2^30 and below 2^30 + 2^29.
    EXPECT_GE(made, uint32_t{1} << 30);
    EXPECT_LT(made, (uint32_t{1} << 30) + (uint32_t{1} << 29));
    {
        const auto database{Open()};
        const auto batch{database->MakeBatch()};
        ASSERT_TRUE(batch->WriteKey(Stream({1}), Stream({1})));
        ASSERT_TRUE(batch->EraseKey(Stream({1})));
        ASSERT_TRUE(batch->TxnBegin());
        ASSERT_TRUE(batch->WriteKey(Stream({2}), Stream({2})));
        ASSERT_TRUE(batch->WriteKey(Stream({3}), Stream({3})));
        ASSERT_TRUE(batch->TxnCommit());
        ASSERT_TRUE(batch->TxnBegin());
        ASSERT_TRUE(batch->WriteKey(Stream({4}), Stream({4})));
        ASSERT_TRUE(batch->TxnAbort());
        EXPECT_TRUE(batch->HasKey(Stream({3})));
    }
    // Two writes of their own and one transaction; the aborted one and the opens count nothing.
    EXPECT_EQ(CountOfCommits(File()), made + 3);

    // A copy that is to be a wallet file of its own starts a count apart, as does a file that counted none.
    DatabaseOptions restored;
    restored.new_identity = true;
    Open(restored).reset();
    const uint32_t afresh{CountOfCommits(File())};
    EXPECT_GE(afresh, uint32_t{1} << 30);
    EXPECT_GT(afresh > made + 3 ? afresh - (made + 3) : made + 3 - afresh, 1u);
    FileView{File(), SQLITE_OPEN_READWRITE}.Exec("PRAGMA schema_version = 7");
    Open().reset();
    EXPECT_GE(CountOfCommits(File()), uint32_t{1} << 30);
}

TEST_F(SQLiteTest, TheCountOfCommitsGoesRoundAtTheTopOfItsRangeAndKeepsCounting)
{
    Open().reset();
    constexpr uint32_t TOP{(uint32_t{1} << 31) - 1};
    FileView{File(), SQLITE_OPEN_READWRITE}.Exec(strprintf("PRAGMA schema_version = %u", TOP - 1));
    const auto write{[&](bool in_transaction) {
        const auto database{Open()};
        const auto batch{database->MakeBatch()};
        if (in_transaction) {
            ASSERT_TRUE(batch->TxnBegin());
        }
        ASSERT_TRUE(batch->WriteKey(Stream({1}), Stream({1})));
        if (in_transaction) {
            ASSERT_TRUE(batch->TxnCommit());
        }
    }};
    write(false);
    EXPECT_EQ(CountOfCommits(File()), TOP);
    // The commit past the top starts the range again from its bottom, and the next goes on from there.
    write(true);
    EXPECT_EQ(CountOfCommits(File()), uint32_t{1} << 30);
    write(false);
    EXPECT_EQ(CountOfCommits(File()), (uint32_t{1} << 30) + 1);
}

TEST_F(SQLiteTest, OnlyWhatChangesARowOfTheFileIsCountedAsWritten)
{
    const auto database{Open()};
    const auto batch{database->MakeBatch()};
    const uint64_t opened{database->ChangesWritten()};
    const auto written{[&] { return database->ChangesWritten() - opened; }};

    // Nothing that leaves every row as it was counts: a refused insert, an erasure of nothing, a transaction that
    // changes nothing or is rolled back.
    ASSERT_TRUE(batch->WriteKey(Stream({1}), Stream({1})));
    EXPECT_EQ(written(), 1u);
    EXPECT_FALSE(batch->WriteKey(Stream({1}), Stream({2}), /*overwrite=*/false));
    EXPECT_TRUE(batch->EraseKey(Stream({9})));
    const Bytes nine{0x09};
    EXPECT_TRUE(batch->ErasePrefix(std::as_bytes(std::span{nine})));
    ASSERT_TRUE(batch->TxnBegin());
    ASSERT_TRUE(batch->TxnCommit());
    ASSERT_TRUE(batch->TxnBegin());
    ASSERT_TRUE(batch->WriteKey(Stream({2}), Stream({2})));
    ASSERT_TRUE(batch->TxnAbort());
    EXPECT_EQ(written(), 1u);

    // A transaction counts once, at its commit, however many rows it changed.
    ASSERT_TRUE(batch->TxnBegin());
    ASSERT_TRUE(batch->WriteKey(Stream({3}), Stream({3})));
    ASSERT_TRUE(batch->WriteKey(Stream({4}), Stream({4})));
    EXPECT_EQ(written(), 1u);
    ASSERT_TRUE(batch->TxnCommit());
    EXPECT_EQ(written(), 2u);
    EXPECT_TRUE(batch->EraseKey(Stream({1})));
    EXPECT_EQ(written(), 3u);
}

TEST_F(SQLiteTest, ASecondBatchWaitsForTheTransactionOfTheFirst)
{
    const auto database{Open()};
    const auto first{database->MakeBatch()};
    const auto second{database->MakeBatch()};
    ASSERT_TRUE(first->TxnBegin());
    std::atomic<bool> begun{false};
    std::thread other{[&] {
        EXPECT_TRUE(second->TxnBegin());
        begun = true;
        EXPECT_TRUE(second->WriteKey(Stream({2}), Stream({2})));
        EXPECT_TRUE(second->TxnCommit());
    }};
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
    EXPECT_FALSE(begun);
    ASSERT_TRUE(first->WriteKey(Stream({1}), Stream({1})));
    ASSERT_TRUE(first->TxnCommit());
    other.join();
    EXPECT_TRUE(begun);
    EXPECT_TRUE(first->HasKey(Stream({2})));
}

using SQLiteDeathTest = SQLiteTest;

// The write gate stands in the lock order between the wallet's lock and the chain's. A transaction that takes the
// wallet's lock once it has begun, or a write that waits for the gate under a key manager's lock, would wait for ever
// for a thread that holds the other and waits for the gate, as a block's thread does with the wallet's lock held: the
// order ends the thread that takes them so, even when no such thread is there.
TEST_F(SQLiteDeathTest, TheWriteGateIsTakenInTheLockOrderBetweenTheWalletAndTheChain)
{
    const auto database{MakeInMemoryDatabase()};
    const auto batch{database->MakeBatch()};
    RecursiveMutex wallet_lock{LockRank::WALLET};
    RecursiveMutex chain{LockRank::CHAIN};
    Mutex manager{LockRank::KEY_MANAGER};
    EXPECT_DEATH(
        {
            if (!batch->TxnBegin()) std::abort();
            LOCK(wallet_lock);
        },
        "Lock order violated: the wallet lock taken at .*sqlite_test.cpp:[0-9]+, while this thread holds the wallet "
        "write gate lock taken at .*sqlite_batch.cpp:[0-9]+");
    EXPECT_DEATH(
        {
            LOCK(manager);
            std::ignore = batch->WriteKey(Stream({1}), Stream({1}));
        },
        "Lock order violated: the wallet write gate lock taken at .*sqlite_batch.cpp:[0-9]+, while this thread holds "
        "the key manager lock taken at .*sqlite_test.cpp:[0-9]+");
    // A second database's gate, as a transaction of one wallet that writes to another would take it.
    const auto other{MakeInMemoryDatabase()};
    EXPECT_DEATH(
        {
            if (!batch->TxnBegin()) std::abort();
            std::ignore = other->MakeBatch()->WriteKey(Stream({1}), Stream({1}));
        },
        "a second wallet write gate lock taken at .*sqlite_batch.cpp:[0-9]+, while this thread holds the wallet write "
        "gate lock");

    // In the order: the writes of the transaction take no gate of their own, and a gate given back no longer counts.
    {
        LOCK(wallet_lock);
        ASSERT_TRUE(batch->TxnBegin());
        LOCK2(chain, manager);
        EXPECT_TRUE(batch->WriteKey(Stream({1}), Stream({1})));
        EXPECT_TRUE(batch->TxnCommit());
    }
    EXPECT_TRUE(batch->WriteKey(Stream({2}), Stream({2})));
    LOCK(wallet_lock);
    EXPECT_TRUE(batch->HasKey(Stream({1})));
}

TEST_F(SQLiteTest, ATransactionThatSQLiteRolledBackItselfCannotCommitAndFreesTheGate)
{
    const auto database{Open()};
    const auto batch{database->MakeBatch()};
    ASSERT_TRUE(batch->TxnBegin());
    ASSERT_TRUE(batch->WriteKey(Stream({1}), Stream({1})));
    // As SQLite does after a full disk, for one.
    ASSERT_EQ(sqlite3_exec(database->Connection(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    // What the caller still writes in the lost transaction would be stored alone.
    EXPECT_FALSE(batch->WriteKey(Stream({4}), Stream({4})));
    EXPECT_FALSE(batch->EraseKey(Stream({5})));
    EXPECT_FALSE(batch->TxnCommit());
    EXPECT_FALSE(batch->HasKey(Stream({4})));
    EXPECT_FALSE(batch->HasActiveTxn());
    EXPECT_FALSE(batch->HasKey(Stream({1})));
    EXPECT_TRUE(database->MakeBatch()->WriteKey(Stream({2}), Stream({2})));

    ASSERT_TRUE(batch->TxnBegin());
    ASSERT_EQ(sqlite3_exec(database->Connection(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_TRUE(batch->TxnAbort());
    EXPECT_TRUE(database->MakeBatch()->WriteKey(Stream({3}), Stream({3})));
}

/// Runs the statements, but refuses to roll back.
class RefusingRollback : public SQliteExecHandler
{
public:
    int Exec(SQLiteDatabase& database, const std::string& statement) override
    {
        if (statement.starts_with("ROLLBACK")) return SQLITE_ERROR;
        return SQliteExecHandler::Exec(database, statement);
    }
};

TEST_F(SQLiteTest, AFailedRollbackAtCloseReconnectsAndKeepsTheFileClaimed)
{
    const auto database{Open()};
    {
        SQLiteBatch batch{*database};
        batch.SetExecHandler(std::make_unique<RefusingRollback>());
        ASSERT_TRUE(batch.TxnBegin());
        ASSERT_TRUE(batch.WriteKey(Stream({1}), Stream({1})));
        EXPECT_FALSE(batch.TxnAbort());
    }
    EXPECT_FALSE(database->IsFailed());
    const auto batch{database->MakeBatch()};
    EXPECT_FALSE(batch->HasKey(Stream({1})));
    EXPECT_TRUE(batch->WriteKey(Stream({2}), Stream({2})));

    DatabaseStatus status{};
    bilingual_str error;
    EXPECT_FALSE(MakeSQLiteDatabase(m_dir.Path(), {}, status, error));
    EXPECT_NE(error.untranslated.find("exclusive lock"), std::string::npos);
}

TEST_F(SQLiteTest, WhenTheConnectionCannotBeRecoveredLaterWritesFailInsteadOfWaiting)
{
    const auto database{Open()};
    // The statements of a batch that stays open keep the connection from closing.
    const auto bystander{database->MakeBatch()};
    {
        const LogCapture log;
        SQLiteBatch batch{*database};
        batch.SetExecHandler(std::make_unique<RefusingRollback>());
        ASSERT_TRUE(batch.TxnBegin());
        ASSERT_TRUE(batch.WriteKey(Stream({1}), Stream({1})));
        EXPECT_THROW(batch.Close(), std::runtime_error);
        EXPECT_NE(log.Text().find("failed to abort transaction, resetting db connection"), std::string::npos);
    }
    EXPECT_TRUE(database->IsFailed());
    EXPECT_FALSE(bystander->WriteKey(Stream({2}), Stream({2})));
    EXPECT_FALSE(bystander->EraseKey(Stream({2})));
    EXPECT_FALSE(bystander->TxnBegin());
}

TEST_F(SQLiteTest, ADatabaseThatCannotReopenStillHandsOutBatchesThatFail)
{
    const auto database{Open()};
    {
        SQLiteBatch batch{*database};
        batch.SetExecHandler(std::make_unique<RefusingRollback>());
        ASSERT_TRUE(batch.TxnBegin());
        // The reconnection finds a file where the wallet's directory was.
        fs::rename(m_dir.Path(), m_dir.Path().string() + ".moved");
        ASSERT_TRUE(WriteBinaryFileContents(m_dir.Path(), "in the way"));
        EXPECT_THROW(batch.Close(), std::runtime_error);
    }
    EXPECT_TRUE(database->IsFailed());
    EXPECT_EQ(database->Connection(), nullptr);
    const auto batch{database->MakeBatch()};
    DataStream value;
    EXPECT_FALSE(batch->ReadKey(Stream({1}), value));
    EXPECT_FALSE(batch->WriteKey(Stream({1}), Stream({1})));
    EXPECT_FALSE(batch->TxnBegin());
    EXPECT_FALSE(batch->GetNewCursor());
    fs::remove(m_dir.Path());
    fs::rename(m_dir.Path().string() + ".moved", m_dir.Path());
}

/// Runs the statements, but fails those that begin with `m_refused`.
class RefusingStatement : public SQliteExecHandler
{
public:
    explicit RefusingStatement(std::string refused) : m_refused{std::move(refused)} {}
    int Exec(SQLiteDatabase& database, const std::string& statement) override
    {
        if (statement.starts_with(m_refused)) return SQLITE_IOERR;
        return SQliteExecHandler::Exec(database, statement);
    }

private:
    const std::string m_refused;
};

/// A batch of `database` whose transaction has begun and written the key `key`.
std::unique_ptr<DatabaseBatch> Begun(SQLiteDatabase& database, uint8_t key)
{
    auto batch{database.MakeBatch()};
    EXPECT_TRUE(batch->TxnBegin());
    EXPECT_TRUE(batch->WriteKey(Stream({key}), Stream({key})));
    return batch;
}

TEST_F(SQLiteTest, BatchesOnTheThreadOfAnOpenTransactionWriteInsideItAndOnlyItsCommitReachesTheFile)
{
    Open().reset();
    const uint32_t made{CountOfCommits(File())};
    {
        const auto database{Open()};
        const uint64_t opened{database->ChangesWritten()};
        const auto outer{Begun(*database, 1)};
        {
            // A write of its own, an erasure and a committed inner transaction all join the outer one.
            const auto plain{database->MakeBatch()};
            ASSERT_TRUE(plain->WriteKey(Stream({2}), Stream({2})));
            ASSERT_TRUE(plain->EraseKey(Stream({1})));
            const auto inner{database->MakeBatch()};
            ASSERT_TRUE(inner->TxnBegin());
            EXPECT_TRUE(inner->HasActiveTxn());
            ASSERT_TRUE(inner->WriteKey(Stream({3}), Stream({3})));
            {
                // A third level, aborted, takes back its own writes only.
                const auto innermost{Begun(*database, 4)};
                ASSERT_TRUE(innermost->EraseKey(Stream({3})));
                ASSERT_TRUE(innermost->TxnAbort());
                EXPECT_FALSE(innermost->HasActiveTxn());
            }
            EXPECT_TRUE(inner->HasKey(Stream({3})));
            EXPECT_FALSE(inner->HasKey(Stream({4})));
            ASSERT_TRUE(inner->TxnCommit());
            EXPECT_FALSE(inner->HasActiveTxn());
        }
        {
            const auto aborted{Begun(*database, 5)};
            ASSERT_TRUE(aborted->TxnAbort());
        }
        EXPECT_TRUE(database->HasActiveTxn());
        EXPECT_EQ(database->ChangesWritten(), opened);
        ASSERT_TRUE(outer->TxnCommit());
        EXPECT_FALSE(database->HasActiveTxn());
        // The whole of it is one change of the file.
        EXPECT_EQ(database->ChangesWritten(), opened + 1);
        EXPECT_FALSE(outer->HasKey(Stream({1})));
        EXPECT_TRUE(outer->HasKey(Stream({2})));
        EXPECT_TRUE(outer->HasKey(Stream({3})));
        EXPECT_FALSE(outer->HasKey(Stream({4})));
        EXPECT_FALSE(outer->HasKey(Stream({5})));
        // The gate is free again for a write of its own.
        EXPECT_TRUE(database->MakeBatch()->WriteKey(Stream({6}), Stream({6})));
    }
    EXPECT_EQ(CountOfCommits(File()), made + 2);

    // An outer abort takes back what the inner transactions committed within it.
    {
        const auto database{Open()};
        const auto outer{database->MakeBatch()};
        ASSERT_TRUE(outer->TxnBegin());
        {
            const auto inner{Begun(*database, 7)};
            ASSERT_TRUE(inner->TxnCommit());
        }
        ASSERT_TRUE(outer->TxnAbort());
        EXPECT_FALSE(outer->HasKey(Stream({7})));
    }
    EXPECT_EQ(CountOfCommits(File()), made + 2);
}

TEST_F(SQLiteTest, ABatchOfAnotherThreadWaitsForTheOuterCommitDespiteTheInnerOnes)
{
    const auto database{Open()};
    const auto outer{database->MakeBatch()};
    const auto other_batch{database->MakeBatch()};
    ASSERT_TRUE(outer->TxnBegin());
    std::atomic<bool> written{false};
    std::thread other{[&] {
        EXPECT_TRUE(other_batch->WriteKey(Stream({9}), Stream({9})));
        written = true;
    }};
    {
        const auto inner{Begun(*database, 1)};
        ASSERT_TRUE(inner->TxnCommit());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
    EXPECT_FALSE(written);
    // Had the other thread's write gone in, the abort would take it back with the rest.
    ASSERT_TRUE(outer->TxnAbort());
    other.join();
    EXPECT_TRUE(written);
    EXPECT_TRUE(outer->HasKey(Stream({9})));
    EXPECT_FALSE(outer->HasKey(Stream({1})));
}

TEST_F(SQLiteTest, AnInnerTransactionThatFailsLeavesTheOuterOneWholeOrOnlyToBeAborted)
{
    const auto database{Open()};
    const auto outer{database->MakeBatch()};

    // Each statement of a savepoint failing in turn. A begin or a release that fails leaves the outer transaction to
    // commit what it wrote itself; a rollback that fails leaves it only to be aborted.
    for (const std::string refused : {"SAVEPOINT", "RELEASE", "ROLLBACK TO"}) {
        SCOPED_TRACE(refused);
        ASSERT_TRUE(outer->TxnBegin());
        ASSERT_TRUE(outer->WriteKey(Stream({1}), Stream({1})));
        bool aborted{true};
        {
            SQLiteBatch inner{*database};
            inner.SetExecHandler(std::make_unique<RefusingStatement>(refused));
            if (refused == "SAVEPOINT") {
                EXPECT_FALSE(inner.TxnBegin());
                EXPECT_FALSE(inner.HasActiveTxn());
            } else {
                ASSERT_TRUE(inner.TxnBegin());
                ASSERT_TRUE(inner.WriteKey(Stream({2}), Stream({2})));
                if (refused == "RELEASE") {
                    EXPECT_FALSE(inner.TxnCommit());
                    EXPECT_TRUE(inner.HasActiveTxn());
                }
                aborted = inner.TxnAbort();
                EXPECT_FALSE(inner.HasActiveTxn());
            }
        }
        EXPECT_EQ(aborted, refused != "ROLLBACK TO");
        if (aborted) {
            EXPECT_FALSE(outer->HasKey(Stream({2})));
            ASSERT_TRUE(outer->TxnCommit());
            EXPECT_TRUE(outer->HasKey(Stream({1})));
        } else {
            EXPECT_FALSE(outer->TxnCommit());
            EXPECT_TRUE(outer->HasActiveTxn());
            ASSERT_TRUE(outer->TxnAbort());
            EXPECT_FALSE(outer->HasKey(Stream({1})));
            EXPECT_FALSE(outer->HasKey(Stream({2})));
        }
        ASSERT_TRUE(outer->EraseKey(Stream({1})));
        // The next transaction of the outer batch starts clean.
        ASSERT_TRUE(outer->TxnBegin());
        ASSERT_TRUE(outer->WriteKey(Stream({3}), Stream({3})));
        ASSERT_TRUE(outer->TxnCommit());
        EXPECT_TRUE(outer->HasKey(Stream({3})));
    }

    // A batch closed with its savepoint open rolls back to it, and the outer transaction goes on.
    const LogCapture log;
    ASSERT_TRUE(outer->TxnBegin());
    ASSERT_TRUE(outer->WriteKey(Stream({4}), Stream({4})));
    {
        const auto forgotten{Begun(*database, 5)};
    }
    EXPECT_NE(log.Text().find("Batch closed unexpectedly"), std::string::npos);
    ASSERT_TRUE(outer->TxnCommit());
    EXPECT_TRUE(outer->HasKey(Stream({4})));
    EXPECT_FALSE(outer->HasKey(Stream({5})));
}

TEST_F(SQLiteTest, AnInnerTransactionEndsWithTheOuterOneThatSQLiteRolledBackItself)
{
    const auto database{Open()};
    const auto outer{Begun(*database, 1)};
    {
        const auto inner{Begun(*database, 2)};
        // As SQLite does after a full disk, for one.
        ASSERT_EQ(sqlite3_exec(database->Connection(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_FALSE(inner->WriteKey(Stream({3}), Stream({3})));
        EXPECT_FALSE(inner->TxnCommit());
        EXPECT_FALSE(inner->HasActiveTxn());
        // Nor does a new inner transaction begin, or a plain write go in alone.
        const auto late{database->MakeBatch()};
        EXPECT_FALSE(late->TxnBegin());
        EXPECT_FALSE(late->WriteKey(Stream({4}), Stream({4})));
    }
    EXPECT_FALSE(outer->TxnCommit());
    EXPECT_FALSE(outer->HasActiveTxn());
    const auto after{database->MakeBatch()};
    for (const uint8_t key : {1, 2, 3, 4})
        EXPECT_FALSE(after->HasKey(Stream({key})));
    EXPECT_TRUE(after->WriteKey(Stream({5}), Stream({5})));
}

/// Fails the commit of a transaction in one of the ways that a failing disk leaves it, as SQLite then reports it.
class FailingCommit : public SQliteExecHandler
{
public:
    enum class Way {
        AFTER_THE_FILE_TOOK_IT, ///< The sync of the cleared journal failed: SQLite has ended the transaction.
        ROLLED_BACK,            ///< A write of the commit failed, and SQLite rolled the transaction back.
        STILL_OPEN,             ///< The commit could not start; the transaction stays open.
    };
    explicit FailingCommit(Way way) : m_way{way} {}
    int Exec(SQLiteDatabase& database, const std::string& statement) override
    {
        if (!statement.starts_with("COMMIT")) return SQliteExecHandler::Exec(database, statement);
        if (m_way == Way::STILL_OPEN) return SQLITE_BUSY;
        const int ended{SQliteExecHandler::Exec(database, m_way == Way::ROLLED_BACK ? "ROLLBACK" : statement)};
        EXPECT_EQ(ended, SQLITE_OK);
        return m_way == Way::ROLLED_BACK ? SQLITE_IOERR_WRITE : SQLITE_IOERR_FSYNC;
    }

private:
    const Way m_way;
};

TEST_F(SQLiteTest, ACommitThatFailedAfterTheFileTookItStopsTheWritesAndOneThatTheFileLacksDoesNot)
{
    using Way = FailingCommit::Way;
    for (const Way way : {Way::AFTER_THE_FILE_TOOK_IT, Way::ROLLED_BACK, Way::STILL_OPEN}) {
        SCOPED_TRACE(static_cast<int>(way));
        const bool taken{way == Way::AFTER_THE_FILE_TOOK_IT};
        {
            const auto database{Open()};
            int told{0};
            database->OnWritesStoppedAtCommit([&](const std::string& what) {
                ++told;
                // The transaction has ended and given up the gate before anyone is told.
                EXPECT_FALSE(database->TxnHeldByThisThread());
                EXPECT_FALSE(database->HasActiveTxn());
                EXPECT_NE(what.find("the file holds now"), std::string::npos) << what;
            });
            SQLiteBatch batch{*database};
            ASSERT_TRUE(batch.TxnBegin());
            ASSERT_TRUE(batch.WriteKey(Stream({1}), Stream({1})));
            batch.SetExecHandler(std::make_unique<FailingCommit>(way));
            EXPECT_FALSE(batch.TxnCommit());
            // One that may be in the file ends at once; the others wait for their abort, as they always did.
            EXPECT_EQ(batch.HasActiveTxn(), !taken);
            if (batch.HasActiveTxn()) {
                EXPECT_TRUE(batch.TxnAbort());
            }
            EXPECT_EQ(told, taken ? 1 : 0);
            EXPECT_EQ(database->WritesStoppedAtCommit().has_value(), taken);
            EXPECT_EQ(database->IsFailed(), taken);
            // Once stopped, every write fails, and the transaction of none begins.
            EXPECT_EQ(database->MakeBatch()->WriteKey(Stream({2}), Stream({2})), !taken);
            EXPECT_EQ(batch.TxnBegin(), !taken);
            if (batch.HasActiveTxn()) {
                EXPECT_TRUE(batch.TxnAbort());
            }
            EXPECT_EQ(told, taken ? 1 : 0);
        }
        const auto reopened{Open()};
        const auto batch{reopened->MakeBatch()};
        EXPECT_EQ(batch->HasKey(Stream({1})), taken);
        EXPECT_EQ(batch->HasKey(Stream({2})), !taken);
        EXPECT_FALSE(reopened->WritesStoppedAtCommit());
        ASSERT_TRUE(batch->EraseKey(Stream({1})));
        ASSERT_TRUE(batch->EraseKey(Stream({2})));
    }
}

TEST_F(SQLiteTest, BackupWritesAWalletFileAndRefusesAnEmptyName)
{
    const auto database{Open()};
    ASSERT_TRUE(database->MakeBatch()->WriteKey(Stream({7}), Stream({8})));
    {
        const LogCapture log;
        EXPECT_FALSE(database->Backup(""));
    }
    fs::create_directories(m_dir / "copy");
    ASSERT_TRUE(database->Backup(PathToUtf8String(m_dir / "copy" / "wallet.dat")));

    auto memory{MakeInMemoryDatabase()};
    EXPECT_EQ(memory->Format(), "sqlite");
    EXPECT_TRUE(memory->Files().empty());
    EXPECT_THROW(memory->Open(), std::runtime_error);
    ASSERT_TRUE(memory->MakeBatch()->WriteKey(Stream({5}), Stream({6})));
    fs::create_directories(m_dir / "from_memory");
    ASSERT_TRUE(memory->Backup(PathToUtf8String(m_dir / "from_memory" / "wallet.dat")));
    memory.reset();

    for (const auto& [directory, key, stored] : {std::tuple{"copy", 7, 8}, std::tuple{"from_memory", 5, 6}}) {
        DatabaseStatus status{};
        bilingual_str error;
        const auto copy{MakeSQLiteDatabase(m_dir / directory, {}, status, error)};
        ASSERT_TRUE(copy) << error.untranslated;
        DataStream value;
        ASSERT_TRUE(copy->MakeBatch()->ReadKey(Stream({uint8_t(key)}), value));
        EXPECT_EQ(Contents(value), Bytes{uint8_t(stored)});
    }
}

TEST_F(SQLiteTest, UnsafeSyncWarnsAndTurnsSynchronousOff)
{
    const LogCapture log;
    const auto database{Open({.use_unsafe_sync = true})};
    EXPECT_NE(log.Text().find("SQLite is configured to not wait for data to be flushed to disk"), std::string::npos);
    bilingual_str error;
    EXPECT_EQ(SQLiteDatabase::ReadPragmaInteger(database->Connection(), "synchronous", "sync", error), 0);
    EXPECT_EQ(database->Files(), (std::vector<fs::path>{File(), m_dir / "wallet.dat-journal"}));
}

TEST_F(SQLiteTest, AFileThatMayNotBeWrittenIsRefused)
{
    Open().reset();
    fs::permissions(File(), fs::perms::owner_read);
    DatabaseStatus status{};
    bilingual_str error;
    if (geteuid() == 0) GTEST_SKIP() << "the superuser writes any file";
    EXPECT_FALSE(MakeSQLiteDatabase(m_dir.Path(), {}, status, error));
    EXPECT_EQ(status, DatabaseStatus::FAILED_LOAD);
    EXPECT_EQ(error.untranslated,
              "SQLiteDatabase: Database opened in readonly mode but read-write permissions are needed");
}

TEST_F(SQLiteTest, AProcessKilledWhileItCreatesTheDatabaseLeavesNoneOrOneThatIsAWallets)
{
    for (int writes{0};; ++writes) {
        const pid_t child{fork()};
        ASSERT_NE(child, -1);
        if (child == 0) {
            // A database in memory starts the library, so that the file system can be put under the next one.
            const SQLiteDatabase running{m_dir.Path(), m_dir / "memory", {}, SQLITE_OPEN_MEMORY};
            dying::Install(writes);
            const SQLiteDatabase created{m_dir.Path(), File(), {}};
            _exit(0);
        }
        int status{0};
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const bool killed{WIFSIGNALED(status)};
        ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;

        // What the kill left is either a database that is refused as one that exists, or none, in whose place a
        // new one is made whole.
        DatabaseOptions options;
        options.require_create = true;
        DatabaseStatus result{};
        bilingual_str error;
        if (!MakeDatabase(m_dir.Path(), options, result, error)) {
            EXPECT_EQ(result, DatabaseStatus::FAILED_ALREADY_EXISTS) << writes << ": " << error.untranslated;
        }
        EXPECT_TRUE(IsSQLiteFile(File())) << writes;
        if (!killed) break;
        fs::remove(File());
        fs::remove(fs::path{File()}.concat("-journal"));
    }
}

TEST_F(SQLiteTest, AWriteKilledWithoutSyncingAfterALongerOneLeavesAJournalThatIsPlayed)
{
    // Without waiting for the disk the library counts a journal's copies by its length, and the journal that a longer
    // transaction left is not cut back: its old copies, of another start to their checksums, lie after the new ones,
    // where the library takes the first that fails its checksum for the journal's end.
    const auto records{[](uint8_t value) {
        std::map<Bytes, Bytes> records;
        for (uint8_t key{0}; key < 40; ++key) {
            records.emplace(Bytes{'k', key}, Bytes(900, value));
        }
        return records;
    }};
    const auto write{[](SQLiteDatabase& database, const std::map<Bytes, Bytes>& records) {
        const auto batch{database.MakeBatch()};
        if (!batch->TxnBegin()) _exit(2);
        for (const auto& [key, value] : records) {
            if (!batch->WriteKey(Stream(key), Stream(value))) _exit(2);
        }
        if (!batch->TxnCommit()) _exit(2);
    }};
    for (int writes{0};; ++writes) {
        fs::remove(File());
        fs::remove(fs::path{File()}.concat("-journal"));
        const pid_t child{fork()};
        ASSERT_NE(child, -1);
        if (child == 0) {
            const SQLiteDatabase running{m_dir.Path(), m_dir / "memory", {}, SQLITE_OPEN_MEMORY};
            dying::Install(1 << 30);
            SQLiteDatabase database{m_dir.Path(), File(), {.use_unsafe_sync = true}};
            write(database, records(1));
            // Every page is changed again, which leaves a journal as long as the file.
            write(database, records(2));
            dying::g_writes_left = writes;
            write(database, {{Bytes{'k', 7}, Bytes(900, 3)}});
            _exit(0);
        }
        int status{0};
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const bool killed{WIFSIGNALED(status)};
        ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;

        DatabaseStatus result{};
        bilingual_str error;
        const auto database{MakeSQLiteDatabase(m_dir.Path(), {}, result, error)};
        ASSERT_TRUE(database) << writes << ": " << error.untranslated;
        auto expected{records(2)};
        const auto found{test::AllRecords(*database)};
        // Either the last write is whole, or it is gone.
        if (!found.contains(Bytes{'k', 7}) || found.at(Bytes{'k', 7}) != expected.at(Bytes{'k', 7})) {
            expected[Bytes{'k', 7}] = Bytes(900, 3);
        }
        EXPECT_EQ(found, expected) << writes;
        if (!killed) break;
    }
}

TEST_F(SQLiteTest, AJournalCutShortBeforeItsCopyOfTheFirstPageIsCalledDamagedThoughTheFileGrew)
{
    // A commit saves the first page last, as it moves the count of commits on just before it ends, and writes it
    // into the file first; so a journal cut short may have lost that copy while the file already gives its new length.
    const auto write{[](SQLiteDatabase& database, uint8_t suffix) {
        const auto batch{database.MakeBatch()};
        if (!batch->TxnBegin()) _exit(2);
        for (uint8_t key{0}; key < 40; ++key) {
            if (!batch->WriteKey(Stream({'k', key, suffix}), Stream(Bytes(900, suffix)))) _exit(2);
        }
        if (!batch->TxnCommit()) _exit(2);
    }};
    const fs::path journal{fs::path{File()}.concat("-journal")};
    const auto number{[](const std::string& bytes, size_t at) {
        return uint32_t{uint8_t(bytes[at])} << 24 | uint32_t{uint8_t(bytes[at + 1])} << 16 |
               uint32_t{uint8_t(bytes[at + 2])} << 8 | uint32_t{uint8_t(bytes[at + 3])};
    }};
    const auto read_all{[](const fs::path& path) {
        auto [read, bytes]{ReadBinaryFileContents(path)};
        EXPECT_TRUE(read) << PathToUtf8String(path);
        return bytes;
    }};
    int cut{0};
    for (int writes{0};; ++writes) {
        fs::remove(File());
        fs::remove(journal);
        const pid_t child{fork()};
        ASSERT_NE(child, -1);
        if (child == 0) {
            const SQLiteDatabase running{m_dir.Path(), m_dir / "memory", {}, SQLITE_OPEN_MEMORY};
            dying::Install(1 << 30);
            SQLiteDatabase database{m_dir.Path(), File(), {}};
            write(database, 1);
            // New keys between the old ones change pages that the file holds and lengthen it.
            dying::g_writes_left = writes;
            write(database, 2);
            _exit(0);
        }
        int status{0};
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (!WIFSIGNALED(status)) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            break;
        }
        const std::string head{read_all(journal)};
        const std::string file_head{read_all(File()).substr(0, 100)};
        if (head.size() < 28 || head[0] == 0) continue;
        const uint32_t sector{number(head, 20)};
        const uint32_t page_size{number(head, 24)};
        // Only the stops at which the file already gives its new length, with a copy before the first page's.
        if (number(head, 16) == number(file_head, 28) || head.size() < sector + 2 * (page_size + 8) ||
            number(head, sector) == 1) {
            continue;
        }
        fs::resize_file(journal, sector + page_size + 8);
        const std::string file_before{read_all(File())};
        const std::string journal_before{read_all(journal)};
        DatabaseStatus result{};
        bilingual_str error;
        EXPECT_FALSE(MakeSQLiteDatabase(m_dir.Path(), {}, result, error)) << writes;
        EXPECT_NE(error.untranslated.find("is damaged"), std::string::npos) << writes << ": " << error.untranslated;
        EXPECT_EQ(error.untranslated.find("not the wallet file's own"), std::string::npos) << writes;
        EXPECT_EQ(read_all(File()), file_before);
        EXPECT_EQ(read_all(journal), journal_before);
        ++cut;
    }
    EXPECT_GT(cut, 0);
}

/// A database whose file system has no room left, so that a rewrite's check finds the disk full on the calling thread.
class FullDiskDatabase : public SQLiteDatabase
{
public:
    using SQLiteDatabase::SQLiteDatabase;
    std::optional<uint64_t> FreeRoom() const override { return 0; }
};

TEST_F(SQLiteTest, AChangeThatFoundTheDiskFullStaysSoForItsThreadWhateverAnotherThreadDoesMeanwhile)
{
    FullDiskDatabase database{m_dir.Path(), File(), DatabaseOptions{}};
    ASSERT_TRUE(database.MakeBatch()->Write(std::string{"filler"}, std::string(4096, 'x')));
    // Another writer of the same file between the failure and its caller's look at it, within a call or outside one.
    const std::vector<std::pair<std::string, std::function<void()>>> meanwhile{
        {"another thread's change that succeeds",
         [&] { EXPECT_TRUE(database.MakeBatch()->Write(std::string{"other"}, std::string{"value"})); }},
        {"another thread's change that finds the disk full", [&] { EXPECT_FALSE(database.HasRoomToRewriteAll()); }},
        {"another thread's call whose change finds the disk full",
         [&] {
             const WalletCallMark call;
             EXPECT_FALSE(database.HasRoomToRewriteAll());
         }},
    };
    for (const auto& [other, work] : meanwhile) {
        for (const bool marked : {false, true}) {
            std::optional<WalletCallMark> call;
            if (marked) call.emplace();
            ASSERT_FALSE(database.HasRoomToRewriteAll());
            std::thread{work}.join();
            EXPECT_TRUE(database.FailedForLackOfRoom()) << other << (marked ? " within a call" : "");
            // This thread's own later success clears it.
            ASSERT_TRUE(database.MakeBatch()->Write(std::string{"own"}, std::string{"value"}));
            EXPECT_FALSE(database.FailedForLackOfRoom()) << other << (marked ? " within a call" : "");
        }
    }
}

} // namespace
} // namespace wallet
