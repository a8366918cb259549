#include "wallet/db/sqlite.h"

#include "consensus/chain_params.h"
#include "logging/log.h"
#include "platform/file_lock.h"
#include "util/check.h"
#include "util/encodings.h"
#include "util/fs_helpers.h"
#include "util/random.h"
#include "util/translation.h"
#include "wallet/db/file_changes.h"
#include "wallet/db/lack_of_room.h"
#include "wallet/db/sqlite_journal.h"
#include "wallet/db/sqlite_write_stops.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace wallet {
namespace {

Mutex g_sqlite_library_mutex{LockRank::LEAF};
int g_sqlite_open_count GUARDED_BY(g_sqlite_library_mutex){0};

constexpr char NO_TABLE[]{"SQLiteDatabase: The wallet file is corrupted: it has no table main\n"};
constexpr char CORRUPTED[]{"SQLiteDatabase: The wallet file is corrupted: %s\n"};
constexpr char LOCK_FAILURE[]{"SQLiteDatabase: Unable to obtain an exclusive lock on the database, is it being used "
                              "by another instance of Quorvane Core?\n"};

void ErrorLogCallback(void* arg, int code, const char* message)
{
    // The hook is installed without a context, so anything else is a misuse of the library.
    Assert(arg == nullptr);
    // Each commit moves the count of commits kept where the library keeps its count of schema changes, and the
    // statements prepared before it are prepared again as they next run, which the library reports as it does so.
    if (code == SQLITE_SCHEMA) return;
    // The library calls this with its own locks held, as when it fails to find memory, so nothing may unwind into it:
    // a message that cannot be logged for want of memory is lost.
    try {
        LogWarning("SQLite Error. Code: %d. Message: %s", code, message);
    } catch (const std::exception&) {
    }
}

int TraceSqlCallback(unsigned kind, void* context, void* statement_arg, void* /*unused*/)
{
    if (kind != SQLITE_TRACE_STMT) return 0;
    const auto* database{static_cast<const SQLiteDatabase*>(context)};
    auto* statement{static_cast<sqlite3_stmt*>(statement_arg)};
    // The bound values of a write are the wallet's records, keys among them, so a write is shown with its
    // placeholders only.
    char* expanded{sqlite3_stmt_readonly(statement) ? sqlite3_expanded_sql(statement) : nullptr};
    try {
        LogTrace(QZLog::WALLETDB, "[%s] SQLite Statement: %s\n", database->Filename(),
                 expanded != nullptr ? expanded : sqlite3_sql(statement));
    } catch (const std::exception&) {
    }
    sqlite3_free(expanded);
    return 0;
}

std::runtime_error SqliteError(const char* format, int code)
{
    return std::runtime_error{strprintf(format, sqlite3_errstr(code))};
}

/// Whether a result code says that the file is not a sound database.
bool IsDamage(int code)
{
    return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB;
}

/// A point for a file's count of commits to start at, which tells it from every other file.
uint32_t FirstCommitCount()
{
    FastRandomContext rng;
    return COUNTED_COMMITS_FROM + rng.UniformBelow(COUNTED_COMMITS_START_BELOW - COUNTED_COMMITS_FROM);
}

/// The statements that give the file a new stamp within the open transaction, in place of any that it bore: `chosen`
/// where given, which the caller has checked to be a stamp's digits, or random bytes.
std::string NewStampStatements(const std::string& chosen = {})
{
    std::array<unsigned char, FILE_STAMP_SIZE> stamp;
    FastRandomContext{}.FillBytes(stamp);
    return strprintf("DROP VIEW IF EXISTS %s; CREATE VIEW %s AS SELECT X'%s' AS stamp", FILE_STAMP_VIEW,
                     FILE_STAMP_VIEW, chosen.empty() ? HexStr(stamp) : chosen);
}

/// Whether the file bears a stamp; nothing when its schema cannot be read, with SQLite's result code in `result`.
std::optional<bool> BearsStamp(sqlite3* db, int& result)
{
    const std::string statement{
        strprintf("SELECT count(*) FROM sqlite_master WHERE type = 'view' AND name = '%s'", FILE_STAMP_VIEW)};
    sqlite3_stmt* query{nullptr};
    result = sqlite3_prepare_v2(db, statement.c_str(), -1, &query, nullptr);
    if (result == SQLITE_OK) result = sqlite3_step(query);
    const bool bears{result == SQLITE_ROW && sqlite3_column_int(query, 0) != 0};
    sqlite3_finalize(query);
    if (result != SQLITE_ROW) return std::nullopt;
    result = SQLITE_OK;
    return bears;
}

/// The network's message start, as the file stores it.
uint32_t ApplicationId()
{
    const auto& start{Params().MessageStart()};
    return uint32_t{start[0]} << 24 | uint32_t{start[1]} << 16 | uint32_t{start[2]} << 8 | uint32_t{start[3]};
}

} // namespace

void SQLiteDatabase::NoteChange(int result, bool reached_file)
{
    if (result == SQLITE_OK || result == SQLITE_DONE) {
        if (reached_file) NoteLackOfRoom(false);
        return;
    }
    NoteLackOfRoom(IsLackOfRoom(SqliteFailure{result, m_db ? sqlite3_system_errno(m_db) : 0}));
}

int SQliteExecHandler::Exec(SQLiteDatabase& database, const std::string& statement)
{
    return sqlite3_exec(database.Connection(), statement.c_str(), nullptr, nullptr, nullptr);
}

SQLiteDatabase::SQLiteDatabase(const fs::path& dir_path, const fs::path& file_path, const DatabaseOptions& options,
                               int additional_flags)
    : m_dir{dir_path},
      m_file{PathToUtf8String(file_path)},
      m_extra_flags{additional_flags},
      m_unsafe_sync{options.use_unsafe_sync},
      m_existing{options.require_existing},
      m_read_only{options.read_only},
      m_create_stamp{options.create_stamp}
{
    // Chosen by the wallet's own code, never read from outside.
    assert(m_create_stamp.empty() || (m_create_stamp.size() == 2 * FILE_STAMP_SIZE && IsHex(m_create_stamp)));
    {
        LOCK(g_sqlite_library_mutex);
        if (g_sqlite_open_count++ == 0) {
            if (const int ret{sqlite3_config(SQLITE_CONFIG_LOG, ErrorLogCallback, nullptr)}; ret != SQLITE_OK) {
                --g_sqlite_open_count;
                throw SqliteError("SQLiteDatabase: Failed to setup error log: %s\n", ret);
            }
            if (const int ret{sqlite3_config(SQLITE_CONFIG_SERIALIZED)}; ret != SQLITE_OK) {
                --g_sqlite_open_count;
                throw SqliteError("SQLiteDatabase: Failed to configure serialized threading mode: %s\n", ret);
            }
        }
        // Repeated calls are harmless; a call after the library was shut down starts it again.
        if (const int ret{sqlite3_initialize()}; ret != SQLITE_OK) {
            --g_sqlite_open_count;
            throw SqliteError("SQLiteDatabase: Failed to initialize SQLite: %s\n", ret);
        }
        UseWriteStopsIfAsked();
    }

    try {
        Open(m_extra_flags);
    } catch (const std::runtime_error&) {
        Cleanup();
        throw;
    }
}

SQLiteDatabase::~SQLiteDatabase()
{
    Cleanup();
}

bool SQLiteDatabase::IsInMemory() const
{
    return (m_extra_flags & SQLITE_OPEN_MEMORY) != 0;
}

void SQLiteDatabase::TakeFileLock()
{
    if (m_file_lock.IsOpen()) return;
    // Nothing but a regular file is opened, here or by the library: a FIFO would hold the open up for ever.
    const auto not_a_file{[&](const std::string& what) {
        return std::runtime_error{strprintf("SQLiteDatabase: Failed to open database: the wallet file %s is %s, not a "
                                            "regular file, so it was not opened\n",
                                            m_file, what)};
    }};
    if (const auto other{OtherThanRegularFile(PathFromUtf8(m_file), platform::Links::FOLLOW)}) throw not_a_file(*other);
    m_file_lock = platform::CreateAndLockFile(m_file.c_str());
    if (m_file_lock.IsOpen()) return;
    if (errno == EWOULDBLOCK) throw std::runtime_error{LOCK_FAILURE};
    if (errno == EINVAL) throw not_a_file("something else");
    throw std::runtime_error{strprintf("SQLiteDatabase: Failed to open database: %s\n", std::strerror(errno))};
}

void SQLiteDatabase::Open()
{
    if (IsInMemory()) throw std::runtime_error{"SQLiteDatabase: Cannot reopen an in-memory database"};
    Open(m_extra_flags);
}

void SQLiteDatabase::Open(int flags)
{
    if (m_db == nullptr) {
        if ((flags & SQLITE_OPEN_MEMORY) == 0) {
            disk::CreateDirectories(m_dir);
            if (!CheckDirectoryWritable(m_dir)) {
                throw std::runtime_error{
                    strprintf("SQLiteDatabase: Failed to open database in directory '%s': directory is not writable",
                              PathToUtf8String(m_dir))};
            }
            // SQLite's own lock is dropped whenever any descriptor of the file in this process closes, as a look at
            // the file's format does; this one is not.
            TakeFileLock();
            // The library would play a journal lying beside the file into it as soon as it opens it.
            m_journal_played = CheckJournalBeside(m_file) || m_journal_played;
        }
        sqlite3* db{nullptr};
        const int ret{sqlite3_open_v2(
            m_file.c_str(), &db, flags | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)};
        if (ret != SQLITE_OK) {
            sqlite3_close(db);
            throw SqliteError("SQLiteDatabase: Failed to open database: %s\n", ret);
        }
        m_db = db;
        if (const int ret{sqlite3_extended_result_codes(m_db, 1)}; ret != SQLITE_OK) {
            throw SqliteError("SQLiteDatabase: Failed to enable extended result codes: %s\n", ret);
        }
        if (LogAcceptTrace(QZLog::WALLETDB) &&
            sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, TraceSqlCallback, this) != SQLITE_OK) {
            LogWarning("Failed to enable SQL tracing for %s", Filename());
        }
    }

    if (sqlite3_db_readonly(m_db, "main") != 0) {
        throw std::runtime_error{
            "SQLiteDatabase: Database opened in readonly mode but read-write permissions are needed"};
    }

    SetPragma(m_db, "locking_mode", "exclusive", "Unable to change database locking mode to exclusive");
    if (const int ret{sqlite3_exec(m_db, "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr)}; ret != SQLITE_OK) {
        // Only a lock that another holds is busy; a full disk, say, must be told as what it is.
        if ((ret & 0xff) == SQLITE_BUSY || (ret & 0xff) == SQLITE_LOCKED) throw std::runtime_error{LOCK_FAILURE};
        if (IsDamage(ret)) throw SqliteError(CORRUPTED, ret);
        throw SqliteError("SQLiteDatabase: Unable to take the exclusive lock transaction: %s\n", ret);
    }
    if (const int ret{sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr)}; ret != SQLITE_OK) {
        throw SqliteError("SQLiteDatabase: Unable to end exclusive lock transaction: %s\n", ret);
    }
    // The lock is held from here on, and a journal left by a write that stopped part-way has been rolled back.
    if (!IsInMemory()) CheckWholePages();

    SetPragma(m_db, "fullfsync", "true", "Failed to enable fullfsync");
    // The library then writes a transaction's pages only as it commits it, the first page before the others, so that
    // a file whose first page does not yet hold the transaction's count of commits holds nothing else of it either.
    SetPragma(m_db, "cache_spill", "false", "Failed to keep the pages of a transaction in memory until it commits");
    // An erased record, such as a key that encryption replaced, is overwritten with zeros rather than left in the
    // file's free space. Not every build of the library does that by default.
    SetPragma(m_db, "secure_delete", "true", "Failed to enable secure deletion");
    if (m_unsafe_sync) {
        LogWarning("SQLite is configured to not wait for data to be flushed to disk. Data loss and corruption may "
                   "occur.");
        SetPragma(m_db, "synchronous", "OFF", "Failed to set synchronous mode to OFF");
    }

    sqlite3_stmt* check{nullptr};
    if (const int ret{sqlite3_prepare_v2(m_db, "SELECT name FROM sqlite_master WHERE type='table' AND name='main'", -1,
                                         &check, nullptr)};
        ret != SQLITE_OK) {
        throw SqliteError("SQLiteDatabase: Failed to prepare statement to check table existence: %s\n", ret);
    }
    const int step{sqlite3_step(check)};
    if (sqlite3_finalize(check) != SQLITE_OK) {
        throw SqliteError("SQLiteDatabase: Failed to finalize statement checking table existence: %s\n", step);
    }
    if (step == SQLITE_ROW) return;
    if (step != SQLITE_DONE) {
        throw SqliteError("SQLiteDatabase: Failed to execute statement to check table existence: %s\n", step);
    }
    // Only a file that never held a table (SQLite counts every change of its schema) and bears no stamp is a new
    // database. A wallet's file whose table went missing is damaged, and a table made in its place would hide its
    // records and write into a file that this database did not make.
    bilingual_str error;
    const auto schema_changes{ReadPragmaInteger(m_db, "schema_version", "the schema's version", error)};
    const auto stamp{ReadPragmaInteger(m_db, "application_id", "the application id", error)};
    if (!schema_changes || !stamp) throw std::runtime_error{error.untranslated + "\n"};
    if (*schema_changes != 0 || *stamp != 0) throw std::runtime_error{NO_TABLE};
    // What is left is the blank database of a creation killed before it made the table, as its own journal, just
    // rolled back, leaves it: no wallet, and a load must not make one in it.
    if (m_existing) throw std::runtime_error{UnfinishedWalletError(m_dir)};

    // The table and the marks in the header are committed together: a process killed part-way must not leave a
    // database that has the table but is not marked as a wallet's, which no later open would repair or refuse.
    if (const int ret{sqlite3_exec(m_db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr)}; ret != SQLITE_OK) {
        throw SqliteError("SQLiteDatabase: Failed to create new database: %s\n", ret);
    }
    if (const int ret{sqlite3_exec(m_db, "CREATE TABLE main(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL)",
                                   nullptr, nullptr, nullptr)};
        ret != SQLITE_OK) {
        throw SqliteError("SQLiteDatabase: Failed to create new database: %s\n", ret);
    }
    SetPragma(m_db, "application_id", strprintf("%d", static_cast<int32_t>(ApplicationId())),
              "Failed to set the application id");
    SetPragma(m_db, "user_version", strprintf("%d", SQLITE_SCHEMA_VERSION), "Failed to set the wallet schema version");
    if (!IsInMemory()) {
        if (const int ret{sqlite3_exec(m_db, NewStampStatements(m_create_stamp).c_str(), nullptr, nullptr, nullptr)};
            ret != SQLITE_OK) {
            throw SqliteError("SQLiteDatabase: Failed to stamp the new database: %s\n", ret);
        }
        SetPragma(m_db, "schema_version", strprintf("%u", FirstCommitCount()), "Failed to start the count of commits");
    }
    if (const int ret{sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr)}; ret != SQLITE_OK) {
        throw SqliteError("SQLiteDatabase: Failed to create new database: %s\n", ret);
    }
}

void SQLiteDatabase::CheckWholePages()
{
    // SQLite reads the missing end of a page as zeros, and its first write puts the page back whole, so a file cut
    // inside its last page would open, verify and then be written to. Every file SQLite writes is whole pages long.
    bilingual_str error;
    const auto page_size{ReadPragmaInteger(m_db, "page_size", "the page size", error)};
    if (!page_size) throw std::runtime_error{error.untranslated + "\n"};
    std::error_code failure;
    const uintmax_t size{fs::file_size(PathFromUtf8(m_file), failure)};
    if (failure) {
        throw std::runtime_error{
            strprintf("SQLiteDatabase: Failed to read the size of the database: %s\n", failure.message())};
    }
    if (*page_size <= 0 || size % static_cast<uintmax_t>(*page_size) != 0) {
        throw std::runtime_error{
            strprintf(CORRUPTED, strprintf("its %u bytes are not a whole number of %d-byte pages", size, *page_size))};
    }
}

int SQLiteDatabase::MoveCommitCount()
{
    m_count_before_commit.reset();
    if (IsInMemory()) return SQLITE_OK;
    bilingual_str error;
    const std::optional<int> count{ReadPragmaInteger(m_db, "schema_version", "the count of commits", error)};
    if (!count) return SQLITE_ERROR;
    if (!CountsCommits(static_cast<uint32_t>(*count))) return SQLITE_OK;
    const std::string statement{
        strprintf("PRAGMA schema_version = %u", NextCommitCount(static_cast<uint32_t>(*count)))};
    const int ret{sqlite3_exec(m_db, statement.c_str(), nullptr, nullptr, nullptr)};
    if (ret == SQLITE_OK) m_count_before_commit = static_cast<uint32_t>(*count);
    return ret;
}

bool SQLiteDatabase::StopWritesUnlessCommitLost(int result)
{
    // A database in memory has no file to hold anything once its transaction is gone.
    if (IsInMemory()) return false;
    bilingual_str error;
    const std::optional<int> count{m_count_before_commit
                                       ? ReadPragmaInteger(m_db, "schema_version", "the count of commits", error)
                                       : std::nullopt};
    if (count && static_cast<uint32_t>(*count) == *m_count_before_commit) return false;
    const bool held{count && static_cast<uint32_t>(*count) == NextCommitCount(*m_count_before_commit)};
    std::string what{
        held ? strprintf("a commit failed (%s) after the wallet file had taken its transaction, which the file holds "
                         "now though a loss of power could still undo it, so the wallet takes no more writes",
                         sqlite3_errstr(result))
             : strprintf("a commit failed (%s), and the wallet file could not be read to tell whether it holds its "
                         "transaction, so the wallet takes no more writes",
                         sqlite3_errstr(result))};
    const std::function<std::optional<std::string>()> consequence{WITH_LOCK(m_stop_mutex, return m_stop_consequence)};
    if (const std::optional<std::string> clause{consequence ? consequence() : std::nullopt}) what += "; " + *clause;
    LogWarning("SQLiteDatabase: %s", what);
    m_failed = true;
    LOCK(m_stop_mutex);
    if (!m_writes_stopped) m_writes_stopped = what;
    return true;
}

void SQLiteDatabase::TellWritesStopped()
{
    std::function<void(const std::string&)> handler;
    std::string what;
    {
        LOCK(m_stop_mutex);
        if (!m_writes_stopped || m_stop_told) return;
        m_stop_told = true;
        handler = m_on_writes_stopped;
        what = *m_writes_stopped;
    }
    if (handler) handler(what);
}

std::optional<std::string> SQLiteDatabase::WritesStoppedAtCommit() const
{
    LOCK(m_stop_mutex);
    return m_writes_stopped;
}

void SQLiteDatabase::OnWritesStoppedAtCommit(std::function<void(const std::string&)> handler)
{
    LOCK(m_stop_mutex);
    m_on_writes_stopped = std::move(handler);
}

void SQLiteDatabase::OnWritesStoppedAtCommitLeadTo(std::function<std::optional<std::string>()> consequence)
{
    LOCK(m_stop_mutex);
    m_stop_consequence = std::move(consequence);
}

void SQLiteDatabase::CountCommits(bool afresh)
{
    if (IsInMemory() || m_db == nullptr) return;
    bilingual_str error;
    const std::optional<int> count{ReadPragmaInteger(m_db, "schema_version", "the count of commits", error)};
    if (!count) throw std::runtime_error{error.untranslated + "\n"};
    const bool counting{CountsCommits(static_cast<uint32_t>(*count))};
    const bool starts{!counting || afresh};
    int stamp_read{SQLITE_OK};
    const std::optional<bool> stamped{BearsStamp(m_db, stamp_read)};
    if (!stamped) throw SqliteError("SQLiteDatabase: Failed to read the stamp of the wallet file: %s\n", stamp_read);
    // A journal that was played leaves the file at the count that its copy of the first page saved, where it may be
    // kept to be put back later. One commit that changes nothing else moves the file past it, so that any later
    // commit leaves the file two or more past it, which no write leaves beside its journal. A file that this
    // version counted before it stamped files is stamped by such a commit too.
    if (!starts && !m_journal_played && *stamped) return;
    // A look that only reads starts no count and stamps nothing. The journal that its open played is the one write
    // that it cannot help, and the count is still moved past that, as nothing later could tell that it was played.
    if (m_read_only && (starts || !m_journal_played)) return;
    // Whenever the count starts from a point of its own, the stamp is drawn anew with it.
    const bool stamp{!m_read_only && (starts || !*stamped)};
    const uint32_t next{starts ? FirstCommitCount() : NextCommitCount(static_cast<uint32_t>(*count))};
    const auto fail{[&](int ret) {
        if (sqlite3_get_autocommit(m_db) == 0) sqlite3_exec(m_db, "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
        NoteChange(ret, /*reached_file=*/true);
        throw SqliteError("SQLiteDatabase: Failed to count the commits of the wallet file: %s\n", ret);
    }};
    int ret{sqlite3_exec(m_db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr)};
    if (ret != SQLITE_OK) fail(ret);
    if (stamp && (ret = sqlite3_exec(m_db, NewStampStatements().c_str(), nullptr, nullptr, nullptr)) != SQLITE_OK) {
        fail(ret);
    }
    // Set after the stamp, whose change of the schema SQLite counts by itself.
    const std::string statement{strprintf("PRAGMA schema_version = %u", next)};
    ret = sqlite3_exec(m_db, statement.c_str(), nullptr, nullptr, nullptr);
    if (ret != SQLITE_OK) fail(ret);
    ret = sqlite3_exec(m_db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
    if (ret != SQLITE_OK) fail(ret);
    m_journal_played = false;
}

void SQLiteDatabase::SetPragma(sqlite3* db, const std::string& key, const std::string& value, const std::string& error)
{
    const std::string statement{strprintf("PRAGMA %s = %s", key, value)};
    if (const int ret{sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr)}; ret != SQLITE_OK) {
        throw std::runtime_error{strprintf("SQLiteDatabase: %s: %s\n", error, sqlite3_errstr(ret))};
    }
}

std::optional<int> SQLiteDatabase::ReadPragmaInteger(sqlite3* db, const std::string& key,
                                                     const std::string& description, bilingual_str& error)
{
    const std::string statement{strprintf("PRAGMA %s", key)};
    sqlite3_stmt* pragma{nullptr};
    if (const int ret{sqlite3_prepare_v2(db, statement.c_str(), -1, &pragma, nullptr)}; ret != SQLITE_OK) {
        sqlite3_finalize(pragma);
        error = Untranslated(strprintf("SQLiteDatabase: Failed to prepare the statement to fetch %s: %s", description,
                                       sqlite3_errstr(ret)));
        return std::nullopt;
    }
    if (const int ret{sqlite3_step(pragma)}; ret != SQLITE_ROW) {
        sqlite3_finalize(pragma);
        error = Untranslated(strprintf("SQLiteDatabase: Failed to fetch %s: %s", description, sqlite3_errstr(ret)));
        return std::nullopt;
    }
    const int result{sqlite3_column_int(pragma, 0)};
    sqlite3_finalize(pragma);
    return result;
}

bool SQLiteDatabase::Verify(bilingual_str& result)
{
    Assert(m_db);
    return VerifyWalletConnection(m_db, result);
}

bool VerifyWalletConnection(sqlite3* db, bilingual_str& result)
{
    // What the caller passes in does not count: only this check's own findings do.
    bilingual_str error;
    const auto fail{[&] {
        result = error;
        return false;
    }};

    const auto read_id{SQLiteDatabase::ReadPragmaInteger(db, "application_id", "the application id", error)};
    if (!read_id) return fail();
    const uint32_t app_id{static_cast<uint32_t>(*read_id)};
    if (const uint32_t expected{ApplicationId()}; app_id != expected) {
        error =
            strprintf(Translate("SQLiteDatabase: Unexpected application id. Expected %u, got %u"), expected, app_id);
        return fail();
    }

    const auto user_version{
        SQLiteDatabase::ReadPragmaInteger(db, "user_version", "sqlite wallet schema version", error)};
    if (!user_version) return fail();
    if (*user_version != SQLITE_SCHEMA_VERSION) {
        error = strprintf(Translate("SQLiteDatabase: Unknown sqlite wallet schema version %d. Only version %d is "
                                    "supported"),
                          *user_version, SQLITE_SCHEMA_VERSION);
        return fail();
    }

    sqlite3_stmt* check{nullptr};
    if (const int ret{sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr)}; ret != SQLITE_OK) {
        sqlite3_finalize(check);
        error = strprintf(Translate("SQLiteDatabase: Failed to prepare statement to verify database: %s"),
                          sqlite3_errstr(ret));
        return fail();
    }
    while (true) {
        const int ret{sqlite3_step(check)};
        if (ret == SQLITE_DONE) break;
        if (ret != SQLITE_ROW) {
            error = strprintf(Translate("SQLiteDatabase: Failed to execute statement to verify database: %s"),
                              sqlite3_errstr(ret));
            break;
        }
        const auto* text{reinterpret_cast<const char*>(sqlite3_column_text(check, 0))};
        if (text == nullptr) {
            error = strprintf(Translate("SQLiteDatabase: Failed to read database verification error: %s"),
                              sqlite3_errstr(ret));
            break;
        }
        const std::string line{text};
        if (line == "ok") continue;
        if (error.empty()) error = Translate("Failed to verify database") + Untranslated("\n");
        error += Untranslated(line + "\n");
    }
    sqlite3_finalize(check);
    if (!error.untranslated.empty()) return fail();

    // The batches bind keys and prefixes as blobs, and SQLite orders every text before every blob, so a key stored as
    // another type is passed over by every read but a whole scan, and the wallet would load short; a value stored as
    // a number would be read as its decimal text.
    sqlite3_stmt* types{nullptr};
    int ret{sqlite3_prepare_v2(db, "SELECT count(*) FROM main WHERE typeof(key) != 'blob' OR typeof(value) != 'blob'",
                               -1, &types, nullptr)};
    if (ret == SQLITE_OK) ret = sqlite3_step(types);
    const int64_t foreign{ret == SQLITE_ROW ? sqlite3_column_int64(types, 0) : 0};
    sqlite3_finalize(types);
    if (ret != SQLITE_ROW) {
        error = Untranslated(
            strprintf("SQLiteDatabase: Failed to count the records that are not blobs: %s", sqlite3_errstr(ret)));
        return fail();
    }
    if (foreign != 0) {
        error = Untranslated(strprintf("SQLiteDatabase: The wallet file is corrupted: %d records hold a key or value "
                                       "that is not a blob",
                                       foreign));
        return fail();
    }
    return true;
}

bool SQLiteDatabase::Rewrite()
{
    if (m_db == nullptr) return false;
    return sqlite3_exec(m_db, "VACUUM", nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::optional<uint64_t> SQLiteDatabase::RoomToRewriteAll() const
{
    if (IsInMemory() || m_db == nullptr) return std::nullopt;
    bilingual_str error;
    const auto page_size{ReadPragmaInteger(m_db, "page_size", "the page size", error)};
    std::error_code failure;
    const uintmax_t size{fs::file_size(PathFromUtf8(m_file), failure)};
    if (!page_size || *page_size <= 0 || failure) return std::nullopt;
    sqlite3_stmt* count{nullptr};
    if (sqlite3_prepare_v2(m_db, "SELECT count(*), total(length(key)) FROM main", -1, &count, nullptr) != SQLITE_OK ||
        sqlite3_step(count) != SQLITE_ROW) {
        sqlite3_finalize(count);
        return std::nullopt;
    }
    const uint64_t records{static_cast<uint64_t>(sqlite3_column_int64(count, 0))};
    const uint64_t key_bytes{static_cast<uint64_t>(sqlite3_column_double(count, 1))};
    sqlite3_finalize(count);
    const uint64_t page{static_cast<uint64_t>(*page_size)};
    // The journal saves every page of the file before the rewrite frees or changes it, each copy with its number and
    // checksum, after a header of its own.
    const uint64_t journal{(size / page) * (page + 8) + 2 * page};
    // The file grows by what the new table holds before the old one gives its pages back: most of all the new index
    // of the keys, whose old one frees its pages only as they empty, which is late, at most the keys with a dozen
    // bytes of each entry's own; a group of records as it moves, twice the average for a margin, and never more than
    // the table; and the first pages of the new table and its index.
    const uint64_t index{key_bytes + 12 * records};
    const uint64_t group{std::min<uint64_t>(size, 2 * REWRITE_GROUP_RECORDS * (records == 0 ? 0 : size / records))};
    return journal + index + group + 4 * page;
}

std::optional<uint64_t> SQLiteDatabase::FreeRoom() const
{
    if (IsInMemory()) return std::nullopt;
    std::error_code failure;
    const fs::space_info space{fs::space(m_dir, failure)};
    if (failure) return std::nullopt;
    return space.available;
}

bool SQLiteDatabase::ClearJournalOnCommit(bool clear)
{
    if (m_db == nullptr) return false;
    const std::string statement{strprintf("PRAGMA journal_mode = %s", clear ? "TRUNCATE" : "DELETE")};
    sqlite3_stmt* pragma{nullptr};
    if (sqlite3_prepare_v2(m_db, statement.c_str(), -1, &pragma, nullptr) != SQLITE_OK) {
        sqlite3_finalize(pragma);
        return false;
    }
    // The statement answers with the mode now in force; a database in memory keeps its journal there.
    const bool stepped{sqlite3_step(pragma) == SQLITE_ROW};
    const char* text{stepped ? reinterpret_cast<const char*>(sqlite3_column_text(pragma, 0)) : nullptr};
    const std::string mode{text != nullptr ? text : ""};
    sqlite3_finalize(pragma);
    return mode == (clear ? "truncate" : "delete") || (IsInMemory() && mode == "memory");
}

util::Result<void> SQLiteDatabase::Backup(const std::string& destination) const
{
    const auto cannot_begin = [](const std::string& reason) -> util::Result<void> {
        LogWarning("Unable to begin sqlite backup: %s", reason);
        return util::Error{Untranslated(reason)};
    };
    const auto cannot_continue = [](const std::string& reason) -> util::Result<void> {
        LogWarning("Unable to continue sqlite backup: %s", reason);
        return util::Error{Untranslated(reason)};
    };
    // A write that the file system refused for want of room comes back as an input-output error, whose words would
    // hide why; the system's own words say it.
    const auto reason_of = [](sqlite3* connection, int result) -> std::string {
        const SqliteFailure failure{result, sqlite3_system_errno(connection)};
        if ((result & 0xff) == SQLITE_IOERR && IsLackOfRoom(failure)) return std::strerror(failure.system_error);
        return sqlite3_errstr(result);
    };
    // SQLite takes some names (the empty one, ":memory:", "file:" addresses) for databases in memory, which would
    // report success and write nothing, so the copy always goes to a file named by its full path.
    if (destination.empty()) return cannot_begin("no destination file");
    if (m_db == nullptr) return cannot_begin("the database is closed");
    std::error_code failure;
    const fs::path target{fs::absolute(PathFromUtf8(destination), failure)};
    if (failure) return cannot_begin(failure.message());

    sqlite3* copy{nullptr};
    if (const int ret{sqlite3_open(PathToUtf8String(target).c_str(), &copy)}; ret != SQLITE_OK) {
        const std::string reason{copy != nullptr ? sqlite3_errmsg(copy) : sqlite3_errstr(ret)};
        sqlite3_close(copy);
        return cannot_begin(reason);
    }
    sqlite3_backup* backup{sqlite3_backup_init(copy, "main", m_db, "main")};
    if (backup == nullptr) {
        const std::string reason{sqlite3_errmsg(copy)};
        sqlite3_close(copy);
        return cannot_begin(reason);
    }
    if (const int ret{sqlite3_backup_step(backup, -1)}; ret != SQLITE_DONE) {
        const std::string reason{reason_of(copy, ret)};
        sqlite3_backup_finish(backup);
        sqlite3_close(copy);
        return cannot_continue(reason);
    }
    const int finished{sqlite3_backup_finish(backup)};
    const std::string reason{finished != SQLITE_OK ? reason_of(copy, finished) : std::string{}};
    if (const int closed{sqlite3_close(copy)}; finished != SQLITE_OK || closed != SQLITE_OK) {
        return cannot_continue(finished != SQLITE_OK ? reason : sqlite3_errstr(closed));
    }
    return {};
}

void SQLiteDatabase::Close()
{
    if (m_db == nullptr) return;
    if (const int ret{sqlite3_close(m_db)}; ret != SQLITE_OK) {
        throw SqliteError("SQLiteDatabase: Failed to close database: %s\n", ret);
    }
    m_db = nullptr;
}

void SQLiteDatabase::Cleanup() noexcept
{
    try {
        Close();
    } catch (const std::runtime_error& e) {
        // Statements of batches that are still alive keep the connection busy. It closes when they are finalised.
        LogWarning("%s", e.what());
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }

    LOCK(g_sqlite_library_mutex);
    if (--g_sqlite_open_count == 0) {
        if (const int ret{sqlite3_shutdown()}; ret != SQLITE_OK) {
            LogWarning("SQLiteDatabase: Failed to shutdown SQLite: %s", sqlite3_errstr(ret));
        }
    }
}

bool SQLiteDatabase::HasActiveTxn()
{
    return m_db != nullptr && sqlite3_get_autocommit(m_db) == 0;
}

std::vector<fs::path> SQLiteDatabase::Files() const
{
    return {m_dir / PathFromUtf8(m_file), m_dir / PathFromUtf8(m_file + "-journal")};
}

std::unique_ptr<DatabaseBatch> SQLiteDatabase::MakeBatch()
{
    return std::make_unique<SQLiteBatch>(*this);
}

InMemoryWalletDatabase::InMemoryWalletDatabase()
    : SQLiteDatabase{fs::path{}, fs::path{":memory:"}, {}, SQLITE_OPEN_MEMORY}
{}

std::unique_ptr<SQLiteDatabase> MakeSQLiteDatabase(const fs::path& path, const DatabaseOptions& options,
                                                   DatabaseStatus& status, bilingual_str& error)
{
    try {
        const fs::path data_file{SqliteWalletFilePath(path)};
        auto database{std::make_unique<SQLiteDatabase>(data_file.parent_path(), data_file, options)};
        if (options.verify && !database->Verify(error)) {
            status = DatabaseStatus::FAILED_VERIFY;
            return nullptr;
        }
        // A file that is not verified is not written to either; the load that follows such a look verifies it.
        if (options.verify) {
            try {
                database->CountCommits(options.new_identity);
            } catch (const std::runtime_error& e) {
                // The commit that failed was rolled back, so a full disk left the file as it was.
                std::string message{e.what()};
                while (!message.empty() && message.back() == '\n')
                    message.pop_back();
                status = DatabaseStatus::FAILED_LOAD;
                error = WithFullDiskCause(*database, Untranslated(message),
                                          Translate("the wallet was not opened, and its file was left as it was."));
                return nullptr;
            }
        }
        status = DatabaseStatus::SUCCESS;
        return database;
    } catch (const std::runtime_error& e) {
        status = DatabaseStatus::FAILED_LOAD;
        error = Untranslated(e.what());
        return nullptr;
    }
}

std::unique_ptr<InMemoryWalletDatabase> MakeInMemoryDatabase()
{
    return std::make_unique<InMemoryWalletDatabase>();
}

std::string SQLiteVersionString()
{
    return sqlite3_libversion();
}

} // namespace wallet
