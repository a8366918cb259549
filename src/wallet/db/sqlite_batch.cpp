#include "logging/log.h"
#include "support/mutex.h"
#include "util/check.h"
#include "wallet/db/sqlite.h"

#include <sqlite3.h>

#include <stdexcept>
#include <thread>
#include <tuple>

namespace wallet {
namespace {

/// Moves the records of the wallet's table, in the order in which they were written, into a table of new pages a
/// group at a time, and then puts the new table in the old one's place, within the open transaction. Taking each
/// group out of the old table as soon as it is copied gives its pages back for the new table to take, so that the
/// file grows little; when the old table goes, its last pages are freed and, as secure deletion does, zeroed. SQLite's
/// count of schema changes, in which the file counts its commits, is left as it was. SQLite's result code.
int CopyIntoFreshPages(sqlite3* db)
{
    const auto run{
        [&](const std::string& statement) { return sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr); }};
    sqlite3_stmt* read{nullptr};
    int ret{sqlite3_prepare_v2(db, "PRAGMA schema_version", -1, &read, nullptr)};
    if (ret == SQLITE_OK) ret = sqlite3_step(read) == SQLITE_ROW ? SQLITE_OK : sqlite3_errcode(db);
    const int64_t schema_count{ret == SQLITE_OK ? sqlite3_column_int64(read, 0) : 0};
    sqlite3_finalize(read);
    if (ret != SQLITE_OK) return ret;
    if ((ret = run("CREATE TABLE rewritten(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL)")) != SQLITE_OK) {
        return ret;
    }
    const std::string copy{
        strprintf("INSERT INTO rewritten SELECT key, value FROM main ORDER BY rowid LIMIT %d", REWRITE_GROUP_RECORDS)};
    const std::string take_out{strprintf(
        "DELETE FROM main WHERE rowid IN (SELECT rowid FROM main ORDER BY rowid LIMIT %d)", REWRITE_GROUP_RECORDS)};
    while (true) {
        if ((ret = run(copy)) != SQLITE_OK) return ret;
        if (sqlite3_changes(db) == 0) break;
        if ((ret = run(take_out)) != SQLITE_OK) return ret;
    }
    if ((ret = run("DROP TABLE main")) != SQLITE_OK) return ret;
    if ((ret = run("ALTER TABLE rewritten RENAME TO main")) != SQLITE_OK) return ret;
    return run(strprintf("PRAGMA schema_version = %d", schema_count));
}

std::span<const std::byte> Unread(const DataStream& stream)
{
    return {stream.data(), stream.size()};
}

void AppendColumn(sqlite3_stmt* statement, int column, DataStream& target)
{
    const auto* bytes{static_cast<const std::byte*>(sqlite3_column_blob(statement, column))};
    const int size{sqlite3_column_bytes(statement, column)};
    if (bytes != nullptr && size > 0) target.write({bytes, static_cast<size_t>(size)});
}

/// Binds the bytes in place; they must outlive the statement's use of them. Empty bytes bind as an empty blob,
/// never as NULL.
bool BindBlobToStatement(sqlite3_stmt* statement, int index, std::span<const std::byte> blob,
                         const std::string& description)
{
    static constexpr std::byte NOTHING{0};
    const void* data{blob.empty() ? &NOTHING : blob.data()};
    const int ret{sqlite3_bind_blob64(statement, index, data, blob.size(), SQLITE_STATIC)};
    if (ret != SQLITE_OK) {
        LogWarning("Unable to bind %s to statement: %s", description, sqlite3_errstr(ret));
        sqlite3_clear_bindings(statement);
        sqlite3_reset(statement);
        return false;
    }
    return true;
}

/// Makes a one-shot statement ready for its next use.
void Rewind(sqlite3_stmt* statement)
{
    sqlite3_clear_bindings(statement);
    sqlite3_reset(statement);
}

/// The first key after every key that begins with `prefix`, or nothing when no such key exists. Trailing 0xFF bytes
/// are dropped first, since raising them would carry into a key such as 02 00 that is larger than 02 itself.
std::vector<std::byte> PrefixUpperBound(std::span<const std::byte> prefix)
{
    std::vector<std::byte> bound{prefix.begin(), prefix.end()};
    while (!bound.empty() && bound.back() == std::byte{0xff})
        bound.pop_back();
    if (!bound.empty()) bound.back() = static_cast<std::byte>(std::to_integer<uint8_t>(bound.back()) + 1);
    return bound;
}

} // namespace

SQLiteCursor::~SQLiteCursor()
{
    if (m_stmt == nullptr) return;
    Rewind(m_stmt);
    if (const int ret{sqlite3_finalize(m_stmt)}; ret != SQLITE_OK) {
        LogWarning("Cursor closed but could not finalize cursor statement: %s", sqlite3_errstr(ret));
    }
}

DatabaseCursor::Status SQLiteCursor::Next(DataStream& key, DataStream& value)
{
    const int ret{sqlite3_step(m_stmt)};
    if (ret == SQLITE_DONE) return Status::DONE;
    if (ret != SQLITE_ROW) {
        LogWarning("Unable to execute cursor step: %s", sqlite3_errstr(ret));
        return Status::FAIL;
    }
    key.clear();
    value.clear();
    AppendColumn(m_stmt, 0, key);
    AppendColumn(m_stmt, 1, value);
    return Status::MORE;
}

SQLiteBatch::SQLiteBatch(SQLiteDatabase& database)
    : m_database{database}, m_exec_handler{std::make_unique<SQliteExecHandler>()}
{
    // A database whose connection could not be re-established still hands out batches, which fail every operation.
    if (m_database.m_failed && m_database.m_db == nullptr) return;
    Assert(m_database.m_db);
    SetupSQLStatements();
}

SQLiteBatch::~SQLiteBatch()
{
    try {
        Close();
    } catch (const std::exception& e) {
        LogWarning("%s", e.what());
    }
}

void SQLiteBatch::SetupSQLStatements()
{
    const std::pair<sqlite3_stmt**, const char*> statements[]{
        {&m_read_stmt, "SELECT value FROM main WHERE key = ?"},
        {&m_insert_stmt, "INSERT INTO main VALUES(?, ?)"},
        {&m_overwrite_stmt, "INSERT or REPLACE into main values(?, ?)"},
        {&m_erase_stmt, "DELETE FROM main WHERE key = ?"},
        {&m_erase_prefix_stmt, "DELETE FROM main WHERE instr(key, ?) = 1"},
    };
    for (const auto& [statement, text] : statements) {
        if (*statement != nullptr) continue;
        if (const int ret{sqlite3_prepare_v2(m_database.m_db, text, -1, statement, nullptr)}; ret != SQLITE_OK) {
            // A constructor that throws runs no destructor, so the statements made so far go now.
            for (const auto& [made, _] : statements) {
                sqlite3_finalize(*made);
                *made = nullptr;
            }
            throw std::runtime_error{
                strprintf("SQLiteDatabase: Failed to setup SQL statements: %s\n", sqlite3_errstr(ret))};
        }
    }
}

void WriteGate::Acquire(const std::source_location& where)
{
    lock_order::Acquiring(this, LockRank::WALLET_WRITE_GATE, where);
    m_permit.Acquire();
}

void WriteGate::Release()
{
    lock_order::Released(this);
    m_permit.Release();
}

bool SQLiteBatch::InTxn() const
{
    return m_in_txn || m_database.TxnHeldByThisThread();
}

bool SQLiteBatch::AcquireWriteGate()
{
    // SQLite may have rolled the transaction back by itself (a full disk, for one). A write now would be committed on
    // its own, outside the transaction the caller still counts it in, so it is refused.
    if (InTxn()) return m_database.HasActiveTxn();
    if (m_database.m_failed || m_database.m_read_only) return false;
    m_database.m_write_gate.Acquire();
    if (m_database.m_failed) {
        m_database.m_write_gate.Release();
        return false;
    }
    return true;
}

void SQLiteBatch::ReleaseWriteGate()
{
    if (!InTxn()) m_database.m_write_gate.Release();
}

bool SQLiteBatch::ReadKey(DataStream&& key, DataStream& value)
{
    if (m_database.m_db == nullptr) return false;
    Assert(m_read_stmt);
    if (!BindBlobToStatement(m_read_stmt, 1, Unread(key), "key")) return false;
    const int ret{sqlite3_step(m_read_stmt)};
    if (ret == SQLITE_ROW) {
        value.clear();
        AppendColumn(m_read_stmt, 0, value);
    } else if (ret != SQLITE_DONE) {
        LogWarning("Unable to execute read statement: %s", sqlite3_errstr(ret));
    }
    Rewind(m_read_stmt);
    return ret == SQLITE_ROW;
}

bool SQLiteBatch::HasKey(DataStream&& key)
{
    if (m_database.m_db == nullptr) return false;
    Assert(m_read_stmt);
    if (!BindBlobToStatement(m_read_stmt, 1, Unread(key), "key")) return false;
    const int ret{sqlite3_step(m_read_stmt)};
    Rewind(m_read_stmt);
    return ret == SQLITE_ROW;
}

bool SQLiteBatch::WriteKey(DataStream&& key, DataStream&& value, bool overwrite)
{
    if (m_database.m_db == nullptr) return false;
    Assert(m_insert_stmt && m_overwrite_stmt);
    sqlite3_stmt* statement{overwrite ? m_overwrite_stmt : m_insert_stmt};
    if (!BindBlobToStatement(statement, 1, Unread(key), "key")) return false;
    if (!BindBlobToStatement(statement, 2, Unread(value), "value")) return false;
    if (!AcquireWriteGate()) {
        Rewind(statement);
        return false;
    }
    const int ret{Step(statement)};
    Rewind(statement);
    if (ret != SQLITE_DONE) LogWarning("Unable to execute write statement: %s", sqlite3_errstr(ret));
    m_database.NoteChange(ret, /*reached_file=*/!InTxn());
    NoteRowsChanged(ret);
    ReleaseWriteGate();
    if (!InTxn()) m_database.TellWritesStopped();
    return ret == SQLITE_DONE;
}

int SQLiteBatch::Step(sqlite3_stmt* statement)
{
    if (InTxn()) return sqlite3_step(statement);
    // A write of its own is a transaction of its own, which moves the count of commits on like any other that
    // changes a row. The count of rows changed stays the statement's own, since no statement after it changes rows.
    sqlite3* const db{m_database.m_db};
    int ret{sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr)};
    if (ret == SQLITE_OK) ret = sqlite3_step(statement);
    const bool changed{ret == SQLITE_DONE && sqlite3_changes(db) != 0};
    if (changed) {
        if (const int moved{m_database.MoveCommitCount()}; moved != SQLITE_OK) ret = moved;
    }
    bool commit_failed{false};
    if (ret == SQLITE_DONE) {
        const int commit{sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr)};
        commit_failed = commit != SQLITE_OK;
        if (commit_failed) ret = commit;
    }
    if (ret != SQLITE_DONE && sqlite3_get_autocommit(db) == 0) {
        sqlite3_exec(db, "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
    } else if (commit_failed && changed && m_database.StopWritesUnlessCommitLost(ret)) {
        // As for a transaction's commit: the write may be in the file, and the caller, told of a failure, may not
        // know it. The handler is told once the gate is given up.
        ++m_database.m_changes_written;
    }
    return ret;
}

void SQLiteBatch::NoteRowsChanged(int result)
{
    if (result != SQLITE_DONE || sqlite3_changes(m_database.m_db) == 0) return;
    if (InTxn()) {
        m_database.m_txn_changed = true;
    } else {
        ++m_database.m_changes_written;
    }
}

bool SQLiteBatch::ExecStatement(sqlite3_stmt* stmt, std::span<const std::byte> blob)
{
    if (m_database.m_db == nullptr) return false;
    Assert(stmt);
    if (!BindBlobToStatement(stmt, 1, blob, "key")) return false;
    return RunWrite(stmt);
}

bool SQLiteBatch::RunWrite(sqlite3_stmt* stmt)
{
    if (!AcquireWriteGate()) {
        Rewind(stmt);
        return false;
    }
    const int ret{Step(stmt)};
    Rewind(stmt);
    if (ret != SQLITE_DONE) LogWarning("Unable to execute exec statement: %s", sqlite3_errstr(ret));
    m_database.NoteChange(ret, /*reached_file=*/!InTxn());
    NoteRowsChanged(ret);
    ReleaseWriteGate();
    if (!InTxn()) m_database.TellWritesStopped();
    return ret == SQLITE_DONE;
}

bool SQLiteBatch::EraseKey(DataStream&& key)
{
    return ExecStatement(m_erase_stmt, Unread(key));
}

bool SQLiteBatch::ErasePrefix(std::span<const std::byte> prefix)
{
    return ExecStatement(m_erase_prefix_stmt, prefix);
}

bool SQLiteBatch::RewriteAll()
{
    if (m_database.m_db == nullptr || !InTxn()) return false;
    if (!AcquireWriteGate()) return false;
    const int ret{CopyIntoFreshPages(m_database.m_db)};
    if (ret != SQLITE_OK) LogWarning("Unable to write the records again: %s", sqlite3_errstr(ret));
    m_database.NoteChange(ret, /*reached_file=*/false);
    if (ret == SQLITE_OK) m_database.m_txn_changed = true;
    ReleaseWriteGate();
    return ret == SQLITE_OK;
}

std::unique_ptr<DatabaseCursor> SQLiteBatch::GetNewCursor()
{
    if (m_database.m_db == nullptr) return nullptr;
    auto cursor{std::make_unique<SQLiteCursor>()};
    if (const int ret{sqlite3_prepare_v2(m_database.m_db, "SELECT key, value FROM main", -1, &cursor->m_stmt, nullptr)};
        ret != SQLITE_OK) {
        throw std::runtime_error{
            strprintf("%s: Failed to setup cursor SQL statement: %s\n", "GetNewCursor", sqlite3_errstr(ret))};
    }
    return cursor;
}

std::unique_ptr<DatabaseCursor> SQLiteBatch::GetNewPrefixCursor(std::span<const std::byte> prefix)
{
    if (m_database.m_db == nullptr) return nullptr;
    auto cursor{
        std::make_unique<SQLiteCursor>(std::vector<std::byte>{prefix.begin(), prefix.end()}, PrefixUpperBound(prefix))};
    const bool bounded{!cursor->m_prefix_end.empty()};
    const char* text{bounded ? "SELECT key, value FROM main WHERE key >= ? AND key < ?"
                             : "SELECT key, value FROM main WHERE key >= ?"};
    if (const int ret{sqlite3_prepare_v2(m_database.m_db, text, -1, &cursor->m_stmt, nullptr)}; ret != SQLITE_OK) {
        throw std::runtime_error{
            strprintf("SQLiteDatabase: Failed to setup cursor SQL statement: %s\n", sqlite3_errstr(ret))};
    }
    if (!BindBlobToStatement(cursor->m_stmt, 1, cursor->m_prefix_start, "prefix_start")) return nullptr;
    if (bounded && !BindBlobToStatement(cursor->m_stmt, 2, cursor->m_prefix_end, "prefix_end")) return nullptr;
    return cursor;
}

bool SQLiteBatch::TxnBegin()
{
    if (m_database.m_db == nullptr || m_in_txn) return false;
    Assert(m_exec_handler);
    if (m_database.TxnHeldByThisThread()) return BeginSavepoint();
    if (!AcquireWriteGate()) return false;
    Assert(!m_database.HasActiveTxn());
    if (const int ret{m_exec_handler->Exec(m_database, "BEGIN TRANSACTION")}; ret != SQLITE_OK) {
        m_database.NoteChange(ret, /*reached_file=*/false);
        LogWarning("SQLiteBatch: Failed to begin the transaction");
        ReleaseWriteGate();
        return false;
    }

    m_in_txn = true;
    m_database.m_txn_thread = std::this_thread::get_id();
    m_database.m_txn_changed = false;
    m_database.m_txn_doomed = false;
    return true;
}

bool SQLiteBatch::BeginSavepoint()
{
    // The transaction that SQLite rolled back by itself takes nothing more, as a write in it would not be undone.
    if (!m_database.HasActiveTxn()) return false;
    const int number{m_database.m_savepoints + 1};
    if (const int ret{m_exec_handler->Exec(m_database, strprintf("SAVEPOINT batch_%d", number))}; ret != SQLITE_OK) {
        m_database.NoteChange(ret, /*reached_file=*/false);
        LogWarning("SQLiteBatch: Failed to begin the transaction within the open one");
        return false;
    }
    m_database.m_savepoints = number;
    m_savepoint = number;
    m_changed_before_savepoint = m_database.m_txn_changed;
    m_in_txn = true;
    return true;
}

void SQLiteBatch::EndSavepoint()
{
    m_in_txn = false;
    m_savepoint = 0;
    --m_database.m_savepoints;
}

bool SQLiteBatch::ReleaseSavepoint()
{
    // Batches are scoped, so an inner transaction that ends out of turn is a fault of the code.
    Assert(m_database.m_savepoints == m_savepoint);
    if (!m_database.HasActiveTxn()) {
        LogWarning("SQLiteBatch: Failed to commit the transaction within the open one, which was rolled back");
        EndSavepoint();
        return false;
    }
    const int ret{m_exec_handler->Exec(m_database, strprintf("RELEASE SAVEPOINT batch_%d", m_savepoint))};
    m_database.NoteChange(ret, /*reached_file=*/false);
    if (ret != SQLITE_OK) {
        LogWarning("SQLiteBatch: Failed to commit the transaction within the open one");
        if (!m_database.HasActiveTxn()) EndSavepoint();
        return false;
    }
    EndSavepoint();
    return true;
}

bool SQLiteBatch::RollBackToSavepoint()
{
    Assert(m_database.m_savepoints == m_savepoint);
    if (!m_database.HasActiveTxn()) {
        EndSavepoint();
        return true;
    }
    if (m_exec_handler->Exec(m_database, strprintf("ROLLBACK TO SAVEPOINT batch_%d", m_savepoint)) != SQLITE_OK) {
        // The part's writes stay in the outer transaction, which must then never commit them.
        LogWarning("SQLiteBatch: Failed to abort the transaction within the open one, which can then only be aborted");
        m_database.m_txn_doomed = true;
        EndSavepoint();
        return false;
    }
    // The rollback has undone the part's writes. A savepoint that cannot be released as well is empty, and the outer
    // commit or abort ends it with the rest.
    std::ignore = m_exec_handler->Exec(m_database, strprintf("RELEASE SAVEPOINT batch_%d", m_savepoint));
    m_database.m_txn_changed = m_changed_before_savepoint;
    EndSavepoint();
    return true;
}

void SQLiteBatch::EndTransaction()
{
    m_in_txn = false;
    m_database.m_txn_thread = std::thread::id{};
    m_database.m_txn_changed = false;
    m_database.m_txn_doomed = false;
    m_database.m_write_gate.Release();
}

bool SQLiteBatch::TxnCommit()
{
    if (m_database.m_db == nullptr || !m_in_txn) return false;
    Assert(m_exec_handler);
    if (m_savepoint != 0) return ReleaseSavepoint();
    Assert(m_database.m_savepoints == 0);
    // SQLite rolls a transaction back by itself after some failures, a full disk among them. Nothing is left to
    // commit then, and the gate goes back.
    const bool rolled_back{!m_database.HasActiveTxn()};
    if (!rolled_back && m_database.m_txn_doomed) {
        LogWarning("SQLiteBatch: Failed to commit the transaction, a part of which could not be rolled back");
        return false;
    }
    const bool changed{m_database.m_txn_changed};
    // A transaction that changed a row moves the count of commits on, so that the copy of the first page that its
    // journal saves names the moment. Nothing of it reaches the file before the commit, the first page first.
    int moved{SQLITE_OK};
    if (!rolled_back && changed) moved = m_database.MoveCommitCount();
    // When SQLite rolled back by itself, the write that made it do so has noted why.
    const int ret{rolled_back          ? SQLITE_ABORT_ROLLBACK
                  : moved != SQLITE_OK ? moved
                                       : m_exec_handler->Exec(m_database, "COMMIT TRANSACTION")};
    if (!rolled_back) m_database.NoteChange(ret, /*reached_file=*/true);
    if (ret == SQLITE_OK && changed) ++m_database.m_changes_written;
    if (ret != SQLITE_OK) {
        LogWarning("SQLiteBatch: Failed to commit the transaction");
        if (rolled_back) EndTransaction();
        // A COMMIT that fails ends the transaction too, whether or not the file took it first. One that may have
        // reached the file ends here, so that no abort tells its listeners that nothing was written; the others stay
        // for their abort, which finds nothing left to roll back.
        if (!rolled_back && !m_database.HasActiveTxn() && changed && moved == SQLITE_OK &&
            m_database.StopWritesUnlessCommitLost(ret)) {
            ++m_database.m_changes_written;
            EndTransaction();
            m_database.TellWritesStopped();
        }
        return false;
    }
    EndTransaction();
    return true;
}

bool SQLiteBatch::TxnAbort()
{
    if (m_database.m_db == nullptr || !m_in_txn) return false;
    Assert(m_exec_handler);
    if (m_savepoint != 0) return RollBackToSavepoint();
    Assert(m_database.m_savepoints == 0);
    if (m_database.HasActiveTxn() && m_exec_handler->Exec(m_database, "ROLLBACK TRANSACTION") != SQLITE_OK) {
        LogWarning("SQLiteBatch: Failed to abort the transaction");
        return false;
    }
    EndTransaction();
    return true;
}

void SQLiteBatch::Close()
{
    bool reconnect{false};
    if (m_in_txn) {
        const bool inner{m_savepoint != 0};
        if (TxnAbort()) {
            LogWarning("SQLiteBatch: Batch closed unexpectedly without the transaction being explicitly committed or "
                       "aborted");
        } else if (inner) {
            // The connection carries the outer transaction on, which can now only be aborted.
            LogWarning("SQLiteBatch: Batch closed and failed to abort its part of the open transaction");
        } else {
            LogWarning("SQLiteBatch: Batch closed and failed to abort transaction, resetting db connection..");
            reconnect = true;
        }
    }

    const std::pair<sqlite3_stmt**, const char*> statements[]{
        {&m_read_stmt, "read"},
        {&m_insert_stmt, "insert"},
        {&m_overwrite_stmt, "overwrite"},
        {&m_erase_stmt, "delete"},
        {&m_erase_prefix_stmt, "delete prefix"},
    };
    for (const auto& [statement, name] : statements) {
        if (*statement == nullptr) continue;
        if (const int ret{sqlite3_finalize(*statement)}; ret != SQLITE_OK) {
            LogWarning("SQLiteBatch: Batch closed but could not finalize %s statement: %s", name, sqlite3_errstr(ret));
        }
        *statement = nullptr;
    }

    if (!reconnect) return;
    // The transaction holds the gate. Whatever happens to the connection, the gate is given back, and a database
    // without a working connection refuses every later write instead of making it wait for ever.
    m_in_txn = false;
    m_database.m_txn_thread = std::thread::id{};
    m_database.m_txn_changed = false;
    m_database.m_txn_doomed = false;
    const auto give_up{[&] {
        m_database.m_failed = true;
        m_database.m_write_gate.Release();
    }};
    if (m_database.IsInMemory()) {
        give_up();
        throw std::runtime_error{"SQLiteDatabase: Cannot recover in-memory database connection"};
    }
    try {
        m_database.Close();
        m_database.Open();
        m_database.CountCommits(/*afresh=*/false);
    } catch (const std::runtime_error&) {
        try {
            m_database.Close();
        } catch (const std::runtime_error& e) {
            LogWarning("%s", e.what());
        }
        give_up();
        throw;
    }
    m_database.m_write_gate.Release();
}

} // namespace wallet
