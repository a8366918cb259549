#pragma once

#include "serialize/streams.h"
#include "support/secure_allocator.h"
#include "util/fs.h"
#include "util/result.h"
#include "util/translation.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ios>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

class ArgsManager;

namespace wallet {

/// Callbacks that run once the transaction they were registered in is committed, or aborted. Both must be set.
struct TxnListener {
    std::function<void()> on_commit;
    std::function<void()> on_abort;
};

/// Walks over records of one database. Keys and values are raw bytes, in the layouts of the wallet's records.
class DatabaseCursor
{
public:
    enum class Status {
        FAIL = 0, ///< Reading failed; the cursor should be dropped.
        MORE = 1, ///< A record was placed in the two streams.
        DONE = 2, ///< There are no more records.
    };

    DatabaseCursor() = default;
    DatabaseCursor(const DatabaseCursor&) = delete;
    DatabaseCursor& operator=(const DatabaseCursor&) = delete;
    virtual ~DatabaseCursor() = default;

    /// Places the next record, when there is one, in the two streams, which the caller passes empty.
    virtual Status Next(DataStream& /*key*/, DataStream& /*value*/) { return Status::FAIL; }
};

/// A handle for reading and writing the records of one database, used by one thread at a time. Every operation
/// reports failure as false. Several batches of one database may exist at once; the backend serialises their writes.
class DatabaseBatch
{
public:
    DatabaseBatch() = default;
    DatabaseBatch(const DatabaseBatch&) = delete;
    DatabaseBatch& operator=(const DatabaseBatch&) = delete;
    /// Closes the batch; a transaction still open is rolled back.
    virtual ~DatabaseBatch() = default;

    /// Fills `value` when the key's unread bytes name a record.
    virtual bool ReadKey(DataStream&& key, DataStream& value) = 0;
    /// Without `overwrite`, an existing key makes this fail and keeps its value.
    virtual bool WriteKey(DataStream&& key, DataStream&& value, bool overwrite = true) = 0;
    /// Erasing a key that is not there succeeds.
    virtual bool EraseKey(DataStream&& key) = 0;
    virtual bool HasKey(DataStream&& key) = 0;

    /// Ends the batch; a transaction still open is rolled back.
    virtual void Close() = 0;

    /// Removes every record whose key begins with `prefix`; an empty prefix removes them all.
    virtual bool ErasePrefix(std::span<const std::byte> prefix) = 0;
    /// Writes every record again into pages of its own and frees the pages that held them, emptied whole, so that
    /// nothing of a record erased before stays in the file's unused space: erased one by one, records leave behind
    /// copies that the backend made as it moved them between pages. Within the batch's transaction, which a failure
    /// leaves to be aborted; the records pass through in small groups, never all in memory at once. A backend that
    /// cannot write fails.
    virtual bool RewriteAll() { return false; }

    /// Null when no cursor can be had.
    virtual std::unique_ptr<DatabaseCursor> GetNewCursor() = 0;
    /// Over the records whose key begins with `prefix`, in key order.
    virtual std::unique_ptr<DatabaseCursor> GetNewPrefixCursor(std::span<const std::byte> prefix) = 0;

    /// While a transaction is open, this batch's writes become visible to other processes only when it commits.
    virtual bool TxnBegin() = 0;
    virtual bool TxnCommit() = 0;
    virtual bool TxnAbort() = 0;
    virtual bool HasActiveTxn() = 0;
    /// How deep this batch's open transaction lies: 0 for none, 1 for a transaction of its own, and one more for each
    /// transaction that the one it joined lies within.
    virtual int TxnDepth() { return HasActiveTxn() ? 1 : 0; }
    /// Whether a write through this batch now belongs to an open transaction: its own, or the one that a batch of its
    /// thread holds, which it joins without a transaction of its own.
    virtual bool WritesWithinTxn() { return HasActiveTxn(); }

    /// Decodes the record at `key` into `value`. False when it is missing or does not decode.
    template <typename Key, typename Value>
    bool Read(const Key& key, Value& value)
    {
        DataStream stored;
        if (!ReadKey(KeyStream(key), stored)) return false;
        try {
            stored >> value;
        } catch (const std::ios_base::failure&) {
            return false;
        }
        return true;
    }

    template <typename Key, typename Value>
    bool Write(const Key& key, const Value& value, bool overwrite = true)
    {
        DataStream serialized;
        serialized.reserve(VALUE_RESERVE);
        serialized << value;
        return WriteKey(KeyStream(key), std::move(serialized), overwrite);
    }

    template <typename Key>
    bool Erase(const Key& key)
    {
        return EraseKey(KeyStream(key));
    }

    template <typename Key>
    bool Exists(const Key& key)
    {
        return HasKey(KeyStream(key));
    }

    /// The stream of a key, with room for most keys.
    template <typename Key>
    static DataStream KeyStream(const Key& key)
    {
        DataStream serialized;
        serialized.reserve(KEY_RESERVE);
        serialized << key;
        return serialized;
    }

    static constexpr size_t KEY_RESERVE{1000};
    static constexpr size_t VALUE_RESERVE{10000};
};

/// One open database. The wallet owns it for its whole life.
class WalletDatabase
{
public:
    WalletDatabase() = default;
    WalletDatabase(const WalletDatabase&) = delete;
    WalletDatabase& operator=(const WalletDatabase&) = delete;
    /// Closes the database. Logs what cannot be closed; never throws.
    virtual ~WalletDatabase() = default;

    /// Opens the database if it is not open. Throws `std::runtime_error` on failure.
    virtual void Open() = 0;

    /// Rewrites the whole file in compacted form; false when that is not possible.
    virtual bool Rewrite() = 0;
    /// The free bytes that a transaction which writes every record again (`DatabaseBatch::RewriteAll`) takes on the
    /// disk of the file at most, and those free there now; none where that cannot be told, as for a database in
    /// memory.
    virtual std::optional<uint64_t> RoomToRewriteAll() const { return std::nullopt; }
    virtual std::optional<uint64_t> FreeRoom() const { return std::nullopt; }
    /// Whether the free room suffices for that transaction; true where either cannot be told. A lack of it counts as a
    /// change that failed for lack of room, for `FailedForLackOfRoom` and `FullDiskWatch`, so that a caller which
    /// stops before writing says that the disk is full as it would after a write that found it so.
    bool HasRoomToRewriteAll();

    /// While set, each commit empties the journal instead of leaving the former pages in it, so that what a transaction
    /// replaced is in no file once it has committed. Set and cleared outside transactions; false when it cannot be.
    virtual bool ClearJournalOnCommit(bool clear) = 0;

    /// Copies the database to `destination`, a file name or, for some backends, a directory. On failure the error says
    /// why, as the system or the database engine gave it.
    virtual util::Result<void> Backup(const std::string& destination) const = 0;

    virtual void Close() = 0;

    /// From now on every write and every transaction fails at once, so that the files keep what they hold; reads go
    /// on. For a wallet whose state in memory can no longer be written safely.
    virtual void RefuseWrites() = 0;
    /// `RefuseWrites` for a cause that each refusal from then on tells the user: `why` says, as a clause that follows
    /// "The wallet stopped writing: ", why the wallet takes no more writes. The first cause given stays.
    void StopWrites(const std::string& why);
    /// Why the database takes no more writes, in the words that a refused command ends with: what a commit that may
    /// have reached the file left (`WritesStoppedAtCommit`), or else the cause given to `StopWrites`; none while it
    /// takes writes, or where writes were refused without a cause.
    std::optional<std::string> WritesStopped() const;

    /// Whether the latest change that this thread made and that failed (a write, an erasure, or a transaction's
    /// beginning or commit, through any batch) failed because the disk has no room left, as the database engine or the
    /// system said. The thread's next change that succeeds clears it; what other threads do meanwhile does not touch
    /// it. Within the work that a `WalletCallMark` marks, only a change that the work itself made
    /// on this thread counts: a refusal that wrote nothing is not the disk's fault because an earlier call found it
    /// full.
    virtual bool FailedForLackOfRoom() const;

    /// Set once a commit failed after its transaction may have reached the file: the file reads as holding it, or
    /// could not be read to tell, and a loss of power before a later commit could still take it out again. The
    /// database then refuses every write, as after `RefuseWrites`, so that the file keeps what it holds until a load
    /// reads it again; the text says what the file was found to hold. None while no commit has failed so.
    virtual std::optional<std::string> WritesStoppedAtCommit() const { return std::nullopt; }
    /// `handler` runs with that text once, on the thread of that commit, after its transaction has given up the write
    /// gate and before the commit's caller hears of the failure; the thread may hold `cs_wallet` then.
    virtual void OnWritesStoppedAtCommit(std::function<void(const std::string&)> /*handler*/) {}
    /// `consequence` is asked, on the thread of such a commit, at the moment that the commit stops the writes: what the
    /// stop leads to, as a clause that the text then ends with after "; ", so that every refusal that tells the stop
    /// tells that too. None adds nothing. It must take no lock.
    virtual void OnWritesStoppedAtCommitLeadTo(std::function<std::optional<std::string>()> /*consequence*/) {}

    /// Whether the database takes writes at all; one opened for reading alone, or the reader of old files, does not.
    virtual bool TakesWrites() const = 0;

    /// How many changes have reached the file since it was opened: writes and erasures outside a transaction, and
    /// committed transactions. A caller that reads it before and after a step can tell whether the step wrote.
    virtual uint64_t ChangesWritten() const { return 0; }

    /// The main file, for messages.
    virtual std::string Filename() const = 0;

    /// Every file that belongs to the database.
    virtual std::vector<fs::path> Files() const = 0;

    /// "sqlite", or "bdb_ro" for the reader of old files.
    virtual std::string Format() const = 0;

    virtual std::unique_ptr<DatabaseBatch> MakeBatch() = 0;

    /// The listeners registered within the open transaction, in the order registered, each with the depth of the
    /// batch that registered it or, once that batch's part has committed, of the part that it joined. Only the thread
    /// that holds the transaction touches them.
    std::vector<std::pair<int, TxnListener>>& TxnListeners() { return m_txn_listeners; }

protected:
    /// For the backend: notes how a change that reached the file or failed ended, for `FailedForLackOfRoom`.
    void NoteLackOfRoom(bool out_of_room);

private:
    std::vector<std::pair<int, TxnListener>> m_txn_listeners;
    mutable std::mutex m_stop_cause_mutex;
    std::optional<std::string> m_stop_cause;
    /// Tells this database apart from any other of the process, one that a later one's address may take included,
    /// in each thread's note of its latest change.
    const uint64_t m_identity{NextIdentity()};
    static uint64_t NextIdentity();
};

/// Marks the work of one command or one chain event on this thread, from its construction to its end: within it
/// `FailedForLackOfRoom` tells only of the changes that the work made. Marks within a marked work belong to it.
class WalletCallMark
{
public:
    WalletCallMark();
    ~WalletCallMark();
    WalletCallMark(const WalletCallMark&) = delete;
    WalletCallMark& operator=(const WalletCallMark&) = delete;
};

/// Watches the changes that this thread makes from its construction on, for work whose database is gone by the time
/// its failure is told, as a creation that failed takes the wallet that it made with it.
class FullDiskWatch
{
public:
    FullDiskWatch();
    /// Whether a change that this thread made since the watch began failed for lack of room on the disk.
    bool FoundFull() const;

private:
    uint64_t m_began_at;
};

/// `message` as it stands when the change that failed was not refused for lack of room on the disk; otherwise with
/// the sentence that says the disk is full and `consequence`, which tells the user what the failure left as it was,
/// in place of any such sentence that `message` has from a step of the same work.
/// Once a commit of the database may have reached its file and stopped its writes, `consequence` may not hold: the
/// message then ends with the sentence that says the wallet stopped writing and why, as the database found it,
/// unless it says so already. So does it once the writes were stopped for another cause (`WritesStopped`).
bilingual_str WithFullDiskCause(const WalletDatabase& database, bilingual_str message,
                                const bilingual_str& consequence);
/// The same for a failure of a file other than the database's own, such as a copy of it, that `out_of_room` says was
/// for lack of room.
bilingual_str WithFullDiskCause(bool out_of_room, bilingual_str message, const bilingual_str& consequence);
/// Where `place`, a wallet's directory or its file that keeps a wallet from being made there, is a symbolic link: the
/// sentence, led by a space, that names it, where it leads and the way out, to follow the refusal's own words; else
/// nothing. The link is the user's, and no step of a wallet removes it.
std::string LinkInTheWalletsPlace(const fs::path& place);
/// The same for a wallet at `directory` whose file `file` keeps it from being made there: the directory where it is a
/// link, which holds whatever stands at the file, else the file.
std::string LinkInTheWalletsPlace(const fs::path& directory, const fs::path& file);
/// Where `place`, the place of a wallet's name, is a symbolic link that is refused as a wallet, since it leads to no
/// directory: the sentence, led by a space, that names it, where it leads, and the ways out that work for what stands
/// there; else nothing.
std::string LinkRefusedAsAWallet(const fs::path& place);
/// `message` followed by the sentence that says the wallet stopped writing and why, where `stopped` holds why the
/// database's writes stopped (`WritesStopped`) and `message` does not say so already; otherwise `message` as it
/// stands.
bilingual_str WithStoppedWritesCause(const std::optional<std::string>& stopped, bilingual_str message);
/// `message` followed by `sentence`, with the full stop that `message` lacks and the blank between them; `sentence`
/// alone when `message` is empty.
bilingual_str WithSentence(bilingual_str message, const bilingual_str& sentence);
/// Whether `message` already has the sentence that `WithFullDiskCause` adds.
bool IsToldAsFullDisk(const std::string& message);
/// The sentence that a step which failed for another cause than a full disk ends with where it left the wallet's
/// file as it was.
bilingual_str FileLeftAsItWasSentence();
/// `message` without the sentence in which a step of the work said what it left of the wallet's file (that of
/// `WithFullDiskCause`, or `FileLeftAsItWasSentence`), for a work that has changed the file since, as a creation
/// whose clean-up removed it; the line that the sentence stood on ends where it did, and the lines after it stay.
bilingual_str WithoutWhatAStepLeft(bilingual_str message);

/// Whether `WithFullDiskCause` would leave `message` as it stands for the latest failure of `database`.
bool TellsWhyTheDatabaseFailed(const WalletDatabase& database, const std::string& message);

/// Runs `work`. A `std::runtime_error` that it throws once a change failed for lack of room on the disk, or once the
/// database stopped its writes, is thrown again with its text as `WithFullDiskCause` extends it by
/// `consequence`, unless the text says so already; any other throw passes as it is. `consequence` is the text, or a
/// function that gives it, called only after the failure, for work whose failure may have left a part of it written.
template <typename Consequence, typename Work>
decltype(auto) SayingWhenTheDiskIsFull(const WalletDatabase& database, const Consequence& consequence, Work&& work)
{
    try {
        return std::forward<Work>(work)();
    } catch (const std::runtime_error& e) {
        if (TellsWhyTheDatabaseFailed(database, e.what())) throw;
        const bilingual_str told{[&]() -> bilingual_str {
            if constexpr (std::is_invocable_r_v<bilingual_str, const Consequence&>) {
                return consequence();
            } else {
                return consequence;
            }
        }()};
        throw std::runtime_error{WithFullDiskCause(database, Untranslated(e.what()), told).untranslated};
    }
}

enum class DatabaseFormat {
    SQLITE = 0,
    BERKELEY_RO = 1,
};

struct DatabaseOptions {
    bool require_existing{false};                 ///< Fail unless a database is found.
    bool require_create{false};                   ///< Fail if a database is found.
    std::optional<DatabaseFormat> require_format; ///< The format the database must have.
    uint64_t create_flags{0};                     ///< Wallet flags of a wallet to be created.
    SecureString create_passphrase;               ///< Pass phrase of a wallet to be created.
    bool verify{true};                            ///< Run the backend's checks when opening.
    bool use_unsafe_sync{false};                  ///< Do not wait for data to reach the disk.
    bool new_identity{false};                     ///< Tell the file from the one it was copied from, as a restore does.
    /// Write nothing to the file, for a look that only reads it: every write fails, a load's repairs are made in
    /// memory only, and no count of commits is started. The journal of a write that stopped part-way is still rolled
    /// back, since the file cannot be read without it, and a count that the file keeps is then moved past it.
    bool read_only{false};
    /// The stamp, 32 lower-case hexadecimal digits, that a database created by this open bears, in place of one drawn
    /// at random: for a step that records it before the file holds anything, to know the file by it once it holds a
    /// whole wallet. Empty for a random one; never used for a database that is there already.
    std::string create_stamp;
};

/// `options` turned into those of a look at a SQLite wallet that is there already, which writes nothing to it.
DatabaseOptions LookOptions(DatabaseOptions options = {});

enum class DatabaseStatus {
    SUCCESS = 0,
    FAILED_BAD_PATH = 1,
    FAILED_BAD_FORMAT = 2,
    FAILED_LEGACY_DISABLED = 3,
    FAILED_ALREADY_LOADED = 4,
    FAILED_ALREADY_EXISTS = 5,
    FAILED_NOT_FOUND = 6,
    FAILED_CREATE = 7,
    FAILED_LOAD = 8,
    FAILED_VERIFY = 9,
    FAILED_ENCRYPT = 10,
    FAILED_INVALID_BACKUP_FILE = 11,
    FAILED_NEW_UNNAMED = 12,
};

/// Opens, or creates, the database of the wallet at `path`: a directory holding the data file, or an old-format
/// data file itself. Null on failure, with `status` and an untranslated `error` set. A path that cannot be examined
/// at all throws `fs::filesystem_error`.
std::unique_ptr<WalletDatabase> MakeDatabase(const fs::path& path, const DatabaseOptions& options,
                                             DatabaseStatus& status, bilingual_str& error);

/// For tests: every database that `MakeDatabase` opens from now on is handed to the wrapper, whose result takes its
/// place, so that a test can put failures in the way of the code that uses it; a null result fails the opening. An
/// empty function ends this.
using DatabaseWrapperForTests = std::function<std::unique_ptr<WalletDatabase>(std::unique_ptr<WalletDatabase>)>;
void SetDatabaseWrapperForTests(DatabaseWrapperForTests wrapper);

/// The path itself when it names a regular file (links followed), otherwise "wallet.dat" inside it.
fs::path LegacyWalletFilePath(const fs::path& path);
/// "wallet.dat" inside the path.
fs::path SqliteWalletFilePath(const fs::path& path);

/// Whether the data file is an old-format wallet file.
bool IsBDBFile(const fs::path& path);
/// Whether the data file is a SQLite wallet file of the selected network.
bool IsSQLiteFile(const fs::path& path);
/// Whether the data file exists and holds no byte: what a creation leaves when it stops before its first commit.
bool IsEmptyFile(const fs::path& path);
/// Whether the data file is what a creation leaves when it stops before the commit that makes the wallet's table: an
/// empty file, or one that holds only the blank first page of a database, which names no table and bears no stamp.
/// A journal beside it is not read: whatever it would roll back, the file holds no wallet.
bool IsUnmadeDatabaseFile(const fs::path& path);
/// The files in `directory`, when it is a directory that holds nothing but what a creation leaves there before it
/// makes the wallet's file: no entry at all, or the empty files of the check that the directory can be written to,
/// which a kill leaves behind. Nothing for any other path.
std::optional<std::vector<fs::path>> LeftoversOfACreation(const fs::path& directory);
/// The file that stands in the directory of a wallet being created, from the creation's first change to its last:
/// whatever else the directory holds while it stands is no wallet, whatever a failure, a kill or a restart left of
/// it. It is neither listed nor loaded, and a new creation of the name removes it.
fs::path CreationMarkerFile(const fs::path& wallet_path);
/// Whether the creation's marker file stands in the wallet directory `wallet_path`.
bool HasCreationMarker(const fs::path& wallet_path);
/// A backup or a restore writes its copy beside the target under the target's name, a dot, a tag of this many random
/// bytes in lower-case hexadecimal and this suffix, and gives it the target's name once it is whole.
inline constexpr std::string_view PARTIAL_COPY_SUFFIX{".partial"};
inline constexpr size_t PARTIAL_COPY_TAG_SIZE{8};
/// Whether `name` is that of such a copy for a target named `target_name`.
bool IsPartialCopyOf(std::string_view name, std::string_view target_name);
/// Whether `name` is that of a file that a creation or a restore makes, and whose place its marker holds: the data
/// file, its journal, the marker itself, and the copies of a restore and their journals and records.
bool IsMarkedWalletFileName(std::string_view name);
/// Whether `directory` holds a restore's copy of its backup, and its journal and record, and nothing else: what a
/// restore stopped before the copy took the wallet file's name leaves there.
bool HoldsOnlyAnUnfinishedRestore(const fs::path& directory);
/// Whether the directory `directory` holds a part of a restore's copy of its wallet file.
bool HoldsAPartialCopy(const fs::path& directory);
/// Whether the marker in the wallet directory `wallet_path` is that of a migration whose rollback could not remove the
/// file that it made, whose journal names the copy to put back.
bool MarkedByAMigration(const fs::path& wallet_path);
/// The kind of step (`MadeFilesRecord::Step`) of the mark that a migration's rollback puts beside the migrated file
/// that it could not remove, which records that file as it left it.
inline constexpr std::string_view MIGRATION_STEP{"migrate"};
/// The migration that did not finish, its journal standing, that makes the wallet at `wallet_path` beside the wallet
/// that it migrates, as its words name it: "'m'" for "m_watchonly" and "m_solvables", "the unnamed wallet" for
/// "default_wallet_watchonly" and "default_wallet_solvables" in the wallets directory. Its journal knows what it made
/// of that wallet, which the clean-up of a creation may not tell from a file copied over it. None for any other wallet.
std::optional<std::string> UnfinishedMigrationThatMakes(const fs::path& wallet_path);
/// How the words that name a command to ask again give the name of the wallet at `wallet_path`: "under the same name",
/// or, for the unnamed wallet, with the wallets directory's path as the name.
std::string AskAgainUnder(const fs::path& wallet_path);
/// The refusal of what a creation or a restore that did not finish left in the wallet directory `wallet_path`. It says
/// which of the two it was where what stands tells it: a part of a copy is a restore's, a file without the marker a
/// creation's. It names each command that makes the wallet and removes what is left, and the name to give it, which
/// for the unnamed wallet is the wallets directory's path.
std::string UnfinishedWalletError(const fs::path& wallet_path);
/// The same refusal, of the wallet directory that holds the database's file.
std::string UnfinishedWalletError(const WalletDatabase& database);
/// The name of the known network, not this one, whose stamp an SQLite file at `path` carries; none for any other file.
std::optional<std::string> NetworkOfForeignSQLiteFile(const fs::path& path);

/// The wallets under `wallet_dir`, each as its path relative to the directory and its format, "bdb" or "sqlite",
/// in the order they were met. The empty path is the directory itself. Never fails: problems are logged.
std::vector<std::pair<fs::path, std::string>> ListDatabases(const fs::path& wallet_dir);

/// Logs the version of the database library.
void LogDBInfo();

/// Sets the options that the command line controls.
void ReadWalletDatabaseArgs(const ArgsManager& args, DatabaseOptions& options);

} // namespace wallet
