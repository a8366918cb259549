#pragma once

#include "platform/descriptor.h"
#include "util/semaphore.h"
#include "wallet/db/database.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <thread>
#include <vector>

struct bilingual_str;
struct sqlite3;
struct sqlite3_stmt;

namespace wallet {

/// How many records a rewrite of them all moves at a time, which bounds how far the file grows before the pages that
/// held them are freed.
constexpr int REWRITE_GROUP_RECORDS{100};

class SQLiteDatabase;

/// The only schema version of the wallet's table.
inline constexpr int SQLITE_SCHEMA_VERSION{0};

/// Runs the statements that begin and end transactions. A batch owns one; a test may give it another.
class SQliteExecHandler
{
public:
    virtual ~SQliteExecHandler() = default;
    /// The SQLite result code of running `statement` on the database's connection.
    virtual int Exec(SQLiteDatabase& database, const std::string& statement);
};

/// Over all records, or over the keys in [`m_prefix_start`, `m_prefix_end`), which the statement reads in place.
class SQLiteCursor : public DatabaseCursor
{
public:
    SQLiteCursor() = default;
    SQLiteCursor(std::vector<std::byte> start, std::vector<std::byte> end)
        : m_prefix_start{std::move(start)}, m_prefix_end{std::move(end)}
    {}
    /// Logs a statement that cannot be finalised.
    ~SQLiteCursor() override;

    Status Next(DataStream& key, DataStream& value) override;

    sqlite3_stmt* m_stmt{nullptr};
    std::vector<std::byte> m_prefix_start;
    std::vector<std::byte> m_prefix_end; ///< Empty for no upper bound.
};

/// The write gate of a database, which one batch holds at a time: for a write outside a transaction, and for a
/// transaction from its begin to its commit or abort. It stands in the wallet's lock order (`LockRank`), so that a
/// thread that waits for it while holding a lock that comes after it, or that takes the wallet's lock while it holds
/// it, ends the process as for a mutex taken against the order. The thread that took it gives it back.
class WriteGate
{
public:
    void Acquire(const std::source_location& where = std::source_location::current());
    void Release();

private:
    Semaphore m_permit{1};
};

/// A batch on the one connection of a database. Writes outside a transaction, and a transaction from its begin to its
/// commit or abort, hold the database's write gate, so batches of one database write in turn. On the thread whose
/// batch has the database's transaction open, every other batch joins that transaction instead: its writes go inside
/// it without the gate, and its own transaction is a savepoint within it, which its commit releases and its abort rolls
/// back, so that it stays whole or absent while only the outer commit reaches the file. Such inner transactions end
/// before the outer one, the last begun first.
class SQLiteBatch : public DatabaseBatch
{
public:
    /// The database must be open, or have failed. Throws `std::runtime_error` when the statements cannot be prepared.
    explicit SQLiteBatch(SQLiteDatabase& database);
    /// Closes the batch; logs what cannot be closed.
    ~SQLiteBatch() override;

    void SetExecHandler(std::unique_ptr<SQliteExecHandler>&& handler) { m_exec_handler = std::move(handler); }

    bool ReadKey(DataStream&& key, DataStream& value) override;
    bool WriteKey(DataStream&& key, DataStream&& value, bool overwrite = true) override;
    bool EraseKey(DataStream&& key) override;
    bool HasKey(DataStream&& key) override;
    /// Rolls back an open transaction, and when that fails re-establishes the connection. Throws
    /// `std::runtime_error` when that is impossible; the database is then marked failed and refuses writes.
    void Close() override;
    bool ErasePrefix(std::span<const std::byte> prefix) override;
    bool RewriteAll() override;
    std::unique_ptr<DatabaseCursor> GetNewCursor() override;
    std::unique_ptr<DatabaseCursor> GetNewPrefixCursor(std::span<const std::byte> prefix) override;
    /// Inside the transaction that this thread holds, opens a savepoint in it; fails when SQLite has rolled that
    /// transaction back by itself.
    bool TxnBegin() override;
    /// An inner transaction's commit releases its savepoint and writes nothing to the file. An outer one fails, and
    /// stays open for its abort, when an inner one could not roll back its part.
    bool TxnCommit() override;
    /// An inner transaction's abort rolls back to its savepoint. When that fails, the part ends all the same and the
    /// outer transaction can no longer commit.
    bool TxnAbort() override;
    bool HasActiveTxn() override { return m_in_txn; }
    int TxnDepth() override { return m_in_txn ? m_savepoint + 1 : 0; }
    bool WritesWithinTxn() override { return InTxn(); }

private:
    void SetupSQLStatements();
    /// Whether a write goes inside an open transaction: this batch's own, or the one that this thread holds.
    bool InTxn() const;
    /// Steps a write under the write gate: inside the open transaction, or else in a transaction of its own that
    /// commits it at once. SQLite's result code, SQLITE_DONE when the write was made (and committed).
    int Step(sqlite3_stmt* statement);
    /// Runs a statement that takes the key bytes alone, under the write gate.
    bool ExecStatement(sqlite3_stmt* stmt, std::span<const std::byte> blob);
    /// Runs a write whose parameters are bound, under the write gate.
    bool RunWrite(sqlite3_stmt* stmt);
    /// Counts a statement that ended in `result` and changed a row: at once outside a transaction, at the commit
    /// inside one. Called under the write gate, so that the connection's count of changes is the statement's own.
    void NoteRowsChanged(int result);
    /// Takes the write gate unless a transaction holds it already; false when the database refuses writes.
    bool AcquireWriteGate();
    void ReleaseWriteGate();
    /// Gives back the gate that the transaction held.
    void EndTransaction();
    bool BeginSavepoint();
    bool ReleaseSavepoint();
    bool RollBackToSavepoint();
    void EndSavepoint();

    SQLiteDatabase& m_database;
    std::unique_ptr<SQliteExecHandler> m_exec_handler;
    sqlite3_stmt* m_read_stmt{nullptr};
    sqlite3_stmt* m_insert_stmt{nullptr};
    sqlite3_stmt* m_overwrite_stmt{nullptr};
    sqlite3_stmt* m_erase_stmt{nullptr};
    sqlite3_stmt* m_erase_prefix_stmt{nullptr};
    bool m_in_txn{false};
    /// The number of this batch's savepoint within the transaction that it joined, or 0 for none.
    int m_savepoint{0};
    /// Whether the outer transaction had changed a row when the savepoint began, which its rollback puts back.
    bool m_changed_before_savepoint{false};
};

/// A wallet database in one SQLite file, holding the table `main` of key and value blobs. The file is stamped with
/// the network's message start and the schema version, and is held for exclusive use by this object while it lives:
/// by SQLite's lock while connected, and by a lock of its own on the file from the first open to destruction.
class SQLiteDatabase : public WalletDatabase
{
public:
    /// Opens, creating the file and its directory when needed. Throws `std::runtime_error` on any failure.
    SQLiteDatabase(const fs::path& dir_path, const fs::path& file_path, const DatabaseOptions& options,
                   int additional_flags = 0);
    ~SQLiteDatabase() override;

    /// Throws "SQLiteDatabase: Cannot reopen an in-memory database" for a database in memory.
    void Open() override;
    void Open(int flags);

    /// Whether the file belongs to this network, has the supported schema and passes the integrity check; otherwise
    /// `error` is set to what was found. What `error` held before does not matter.
    bool Verify(bilingual_str& error);

    bool Rewrite() override;
    /// What the journal of a transaction that changes every page takes, about the file's size, and what the new pages
    /// of the rewrite add to the file before the old ones are freed.
    std::optional<uint64_t> RoomToRewriteAll() const override;
    /// The free bytes of the file system that holds the file, as an ordinary user may take them.
    std::optional<uint64_t> FreeRoom() const override;
    /// Switches the journal between truncation at each commit and the default, which keeps its pages in exclusive
    /// locking mode.
    bool ClearJournalOnCommit(bool clear) override;
    /// Copies the whole database to the file `destination`, which must not be empty.
    util::Result<void> Backup(const std::string& destination) const override;
    /// Throws `std::runtime_error` when the connection cannot be closed.
    void Close() override;
    /// Closes and releases this database's hold on the library; logs instead of throwing.
    void Cleanup() noexcept;

    /// Whether the connection has a transaction open.
    bool HasActiveTxn();
    /// Whether the open transaction was begun by a batch on the calling thread.
    bool TxnHeldByThisThread() const { return m_txn_thread.load() == std::this_thread::get_id(); }

    /// Makes sure that the file counts its commits, from a new starting point when `afresh` or when it did not count
    /// them yet, and one past the count that a journal played since the last call left it at. Called once the file
    /// is known to be a sound wallet's, before anything else writes to it. Throws `std::runtime_error` when the commit
    /// that this takes fails; a database in memory counts nothing. One opened for reading alone starts no count, and
    /// moves one on only past a journal that was played.
    void CountCommits(bool afresh);
    /// Moves the file's count of commits on by one, within a transaction that changed a row and is about to commit;
    /// SQLite's result code. Leaves a file that does not count its commits, or a database in memory, alone.
    int MoveCommitCount();

    std::string Filename() const override { return m_file; }
    std::vector<fs::path> Files() const override;
    std::string Format() const override { return "sqlite"; }
    std::unique_ptr<DatabaseBatch> MakeBatch() override;

    /// Throws `std::runtime_error` naming `error` when the pragma cannot be set.
    static void SetPragma(sqlite3* db, const std::string& key, const std::string& value, const std::string& error);
    static std::optional<int> ReadPragmaInteger(sqlite3* db, const std::string& key, const std::string& description,
                                                bilingual_str& error);

    sqlite3* Connection() const { return m_db; }
    bool IsInMemory() const;
    /// Set when a connection could not be re-established, or writes were refused; every write then fails at once.
    bool IsFailed() const { return m_failed; }
    void RefuseWrites() override { m_failed = true; }
    bool TakesWrites() const override { return !m_read_only; }
    uint64_t ChangesWritten() const override { return m_changes_written; }
    std::optional<std::string> WritesStoppedAtCommit() const override;
    void OnWritesStoppedAtCommit(std::function<void(const std::string&)> handler) override;
    void OnWritesStoppedAtCommitLeadTo(std::function<std::optional<std::string>()> consequence) override;

private:
    friend class SQLiteBatch;

    void TakeFileLock();
    /// Notes how a change ended, by SQLite's result code for it, for `FailedForLackOfRoom`. A success clears the note
    /// only when it `reached_file`: a write inside a transaction says nothing of the room that its commit needs.
    void NoteChange(int result, bool reached_file);
    /// Throws "The wallet file is corrupted" when the open file is not a whole number of pages long, as a file cut
    /// short is.
    void CheckWholePages();
    /// For a commit that failed with `result` and ended its transaction, which changed a row: whether the file may
    /// hold it. SQLite rolls such a transaction back by itself, but only a failure before its commit point leaves the
    /// file without it: one after, such as a failed sync of the journal once it was cleared, leaves the transaction in
    /// the file. The count of commits tells: a file that reads as it was before the commit holds nothing else of it
    /// either. Any other count, or none that can be read, may hold it; the writes are then stopped, and the handler
    /// told once the caller calls `TellWritesStopped`. Called under the write gate.
    bool StopWritesUnlessCommitLost(int result);
    /// Runs the handler of stopped writes, once, when they were stopped. Called once the write gate is given up.
    void TellWritesStopped();

    const fs::path m_dir;
    const std::string m_file;
    const int m_extra_flags;
    WriteGate m_write_gate;
    sqlite3* m_db{nullptr};
    const bool m_unsafe_sync;
    /// Opened for a wallet that must exist already, so that a database without the wallet's table is never made.
    const bool m_existing;
    /// Opened for reading alone: every write is refused.
    const bool m_read_only;
    /// The stamp that a database created here bears, as `DatabaseOptions::create_stamp`.
    const std::string m_create_stamp;
    std::atomic<bool> m_failed{false};
    std::atomic<uint64_t> m_changes_written{0};
    platform::Descriptor m_file_lock;
    /// Whether an open played a journal into the file since the count of commits was last moved past it.
    bool m_journal_played{false};
    /// The thread whose batch holds the open transaction, and with it the write gate; none while there is none. The
    /// members below belong to that transaction, and only that thread touches them.
    std::atomic<std::thread::id> m_txn_thread{};
    /// The savepoints of inner transactions open within it.
    int m_savepoints{0};
    /// Whether a statement of it changed a row, so that its commit changes the file.
    bool m_txn_changed{false};
    /// Set when an inner transaction could not roll back its part: the outer one can then only be aborted.
    bool m_txn_doomed{false};
    /// The count of commits that the file held before the commit under way moved it on, when it counts them.
    std::optional<uint32_t> m_count_before_commit;

    mutable Mutex m_stop_mutex{LockRank::LEAF};
    std::optional<std::string> m_writes_stopped GUARDED_BY(m_stop_mutex);
    bool m_stop_told GUARDED_BY(m_stop_mutex){false};
    std::function<void(const std::string&)> m_on_writes_stopped GUARDED_BY(m_stop_mutex);
    std::function<std::optional<std::string>()> m_stop_consequence GUARDED_BY(m_stop_mutex);
};

/// The same database in memory only. It has no files and cannot be reopened.
class InMemoryWalletDatabase : public SQLiteDatabase
{
public:
    InMemoryWalletDatabase();
    ~InMemoryWalletDatabase() override = default;
    std::vector<fs::path> Files() const override { return {}; }
};

/// Opens or creates the SQLite wallet at `path`, verifying it unless `options` say otherwise.
std::unique_ptr<SQLiteDatabase> MakeSQLiteDatabase(const fs::path& path, const DatabaseOptions& options,
                                                   DatabaseStatus& status, bilingual_str& error);
std::unique_ptr<InMemoryWalletDatabase> MakeInMemoryDatabase();

/// The version of the SQLite library in use.
std::string SQLiteVersionString();
/// The checks of `SQLiteDatabase::Verify`, on any connection: whether its database belongs to this network, has the
/// supported schema and passes the integrity check; otherwise `error` is set to what was found.
bool VerifyWalletConnection(sqlite3* db, bilingual_str& error);

} // namespace wallet
