#include "wallet/migration.h"

#include "interfaces/chain.h"
#include "logging/log.h"
#include "util/sync.h"
#include "util/time.h"
#include "wallet/context.h"
#include "wallet/db/database.h"
#include "wallet/db/file_changes.h"
#include "wallet/db/lack_of_room.h"
#include "wallet/db/load.h"
#include "wallet/db/sqlite_journal.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/flags.h"
#include "wallet/keys/legacy_data.h"
#include "wallet/keys/wallet_dir.h"
#include "wallet/lifecycle.h"
#include "wallet/migration_impl.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace wallet {

bilingual_str MigrationUnchanged()
{
    return Translate("the wallet was not migrated, and is as it was.");
}

namespace {

/// Removes the journal of a migration that has left the old wallet as its copy holds it. A journal that stays names
/// that copy, which the next migration of the wallet would only put in its place again before it begins, so the
/// failure is told in the log alone.
void EndWithWalletAsItWas(const MigrationJournal& journal)
{
    if (!journal.End()) {
        LogWarning("Unable to remove %s, which names a copy of the wallet as it stands: %s",
                   PathToUtf8String(journal.Path()), std::strerror(errno));
    }
}

/// A journal that the close of a wallet's database, which removes it, left behind.
struct LeftJournal {
    bilingual_str text;
    /// Whether the next open would play it back, taking away what its last commit wrote.
    bool waits;
};

/// What the close of a wallet's database left of its journal, `journal`, if anything.
std::optional<LeftJournal> JournalLeftByClose(const fs::path& journal)
{
    std::error_code ignored;
    if (!fs::exists(fs::symlink_status(journal, ignored))) return std::nullopt;
    if (JournalWaitsToBePlayed(journal)) {
        return LeftJournal{strprintf(Translate("Error: The journal %s of a wallet that the migration wrote was left "
                                               "to be played back as the wallet closed"),
                                     PathToUtf8String(journal)),
                           true};
    }
    // Every transaction of the journal has finished: the next open passes over it and writes its own in its place.
    return LeftJournal{strprintf(Translate("The migration is complete, but the journal %s of one of its wallets, "
                                           "which holds nothing to play back, could not be removed as the wallet "
                                           "closed."),
                                 PathToUtf8String(journal)),
                       false};
}

/// Why a migration cannot have a wallet that another caller holds: what that caller is doing with it.
bilingual_str BusyWalletError(WalletWork work)
{
    switch (work) {
    case WalletWork::MIGRATING: return Translate("Error: This wallet is already being migrated");
    case WalletWork::LOADING: return Translate("Error: This wallet is being loaded. Try again when it is loaded.");
    case WalletWork::CREATING: return Translate("Error: This wallet is being created. Try again when it is created.");
    case WalletWork::RESTORING:
        return Translate("Error: This wallet is being restored. Try again when it is restored.");
    case WalletWork::UNLOADING:
        return Translate("Error: This wallet is being unloaded. Try again when it is unloaded.");
    }
    assert(false);
}

/// Enough for any number of retries within one second.
constexpr int MAX_COPIES_PER_SECOND{1000};

/// The name that a wallet's backups begin with.
std::string BackupPrefix(const std::string& wallet_name)
{
    if (wallet_name.empty()) return "default_wallet";
    return PathToUtf8String(LocateWallet(AbsolutePathJoin(GetWalletDir(), PathFromUtf8(wallet_name))).path.filename());
}

/// Where the copy of the old file goes: the wallets directory, under the wallet's name and the time, and a number
/// after the time for the `copy`th further copy of the same second.
fs::path BackupPath(const std::string& wallet_name, int64_t seconds, int copy)
{
    const std::string prefix{BackupPrefix(wallet_name)};
    const std::string name{copy == 0 ? strprintf("%s_%d.legacy.bak", prefix, seconds)
                                     : strprintf("%s_%d_%d.legacy.bak", prefix, seconds, copy)};
    return AbsolutePathJoin(GetWalletDir(), PathFromUtf8(name));
}

/// Whether `name` is one that `BackupPath` gives a backup of the wallet whose backups begin with `prefix`. The copy
/// number is below `MAX_COPIES_PER_SECOND`, written without a leading zero, so the backup of a wallet whose own name
/// is this prefix and a number, which carries a whole time after that number, is not taken for one of this wallet's.
bool IsBackupName(std::string_view name, std::string_view prefix)
{
    constexpr std::string_view SUFFIX{".legacy.bak"};
    if (!name.starts_with(prefix) || !name.ends_with(SUFFIX)) return false;
    name.remove_prefix(prefix.size());
    name.remove_suffix(SUFFIX.size());
    const auto number{[](std::string_view digits) {
        return !digits.empty() && digits.front() != '0' &&
               std::ranges::all_of(digits, [](char digit) { return digit >= '0' && digit <= '9'; });
    }};
    if (!name.starts_with('_')) return false;
    name.remove_prefix(1);
    const size_t split{name.find('_')};
    if (split == std::string_view::npos) return number(name);
    const std::string_view copy{name.substr(split + 1)};
    return number(name.substr(0, split)) && number(copy) && copy.size() < std::to_string(MAX_COPIES_PER_SECOND).size();
}

/// Removes the copies of the old file that earlier migrations of this wallet were stopped in before the copy took
/// its backup's name. Their names carry the second they were made in, which a later migration does not share, so
/// the backup's own clean-up would never come to them. Finished backups, and any file of another wallet, stay.
void RemoveAbandonedBackupCopies(const CWallet& wallet)
{
    const fs::path wallet_dir{GetWalletDir()};
    const std::string prefix{BackupPrefix(wallet.GetName())};
    std::set<fs::path> targets;
    std::error_code failure;
    for (fs::directory_iterator entry{wallet_dir, failure}, end; !failure && entry != end; entry.increment(failure)) {
        // A copy's record, which its backup removes once the copy has taken its name, may stay alone after a kill.
        std::string name{PathToUtf8String(entry->path().filename())};
        if (name.ends_with("-record")) name.resize(name.size() - std::string_view{"-record"}.size());
        if (!name.ends_with(PARTIAL_COPY_SUFFIX)) continue;
        // The copy's name is its backup's name, a dot and the hex of its tag, and the suffix.
        constexpr size_t TAG_PART{1 + 2 * PARTIAL_COPY_TAG_SIZE};
        if (name.size() < PARTIAL_COPY_SUFFIX.size() + TAG_PART) continue;
        const std::string backup{name.substr(0, name.size() - PARTIAL_COPY_SUFFIX.size() - TAG_PART)};
        if (!IsPartialCopyOf(name, backup) || !IsBackupName(backup, prefix)) continue;
        targets.insert(AbsolutePathJoin(wallet_dir, PathFromUtf8(backup)));
    }
    for (const fs::path& target : targets) {
        for (const fs::path& removed : RemoveAbandonedCopies(target)) {
            wallet.WalletLogPrintf("Removed %s, which an earlier migration that did not finish left\n",
                                   PathToUtf8String(removed));
        }
    }
}

/// Copies the old wallet, whose file is `legacy_file`, to a backup file of a name that no file has, since an earlier
/// copy of the same second, from a migration that was rolled back, is the wallet as it was and must stay. `journal`
/// names the copy, with the digest of the bytes that it is to hold, before the copy is made, so that a kill at any
/// change leaves no copy that the journal does not know; once made, the copy is read back against that digest. On
/// failure, why, with the journal taken away again, as the old wallet stands as it was, and `journal_failed` set where
/// the journal itself could not be written.
util::Result<fs::path> MakeBackup(CWallet& wallet, const fs::path& legacy_file, MigrationJournal& journal,
                                  bool& journal_failed)
{
    RemoveAbandonedBackupCopies(wallet);
    // The copy holds the old file's bytes as they are.
    const std::optional<std::string> digest{DigestOfFile(legacy_file, platform::Links::FOLLOW)};
    if (!digest) {
        return util::Error{
            Untranslated(strprintf("%s cannot be read: %s", PathToUtf8String(legacy_file), std::strerror(errno)))};
    }
    const int64_t seconds{GetTimeSeconds()};
    bilingual_str failure{Untranslated("no free name for the copy")};
    for (int copy{0}; copy < MAX_COPIES_PER_SECOND; ++copy) {
        const fs::path path{BackupPath(wallet.GetName(), seconds, copy)};
        std::error_code ignored;
        if (fs::exists(fs::symlink_status(path, ignored))) continue;
        if (!journal.Begin(path, *digest)) {
            journal_failed = true;
            break;
        }
        // The copy is on the disk before the old file goes.
        const util::Result<void> made{wallet.BackupWallet(PathToUtf8String(path), /*replace=*/false)};
        if (made && DigestOfFile(path) == digest) return path;
        if (made) {
            // What stands there is not what the copy was to hold: it is left as it is, and the log names it.
            failure = Untranslated(strprintf("%s does not hold what %s held as the copy began, and stays",
                                             PathToUtf8String(path), PathToUtf8String(legacy_file)));
            LogWarning("%s", failure.untranslated);
            break;
        }
        failure = made.error();
        // Another file took the name before the copy could: the next name is tried.
        if (!fs::exists(fs::symlink_status(path, ignored))) break;
    }
    EndWithWalletAsItWas(journal);
    return util::Error{failure};
}

/// Whether the file at `file` is the migrated file that the conversion made in the old wallet's place, as `journal`
/// stamped it, and so the migration's to remove or to mark: a file of the user's moved or copied there since is not.
bool IsTheMigratedFile(const fs::path& file, const MigrationJournal& journal)
{
    const std::optional<MadeFile>& migrated{journal.Written().migrated};
    return migrated && migrated->Check(file) == MadeFile::Verdict::OWN;
}

/// What a rollback says of a file in the migrated file's place that is not the one that the migration made there, or
/// that was written to since.
std::string KeptInTheMigratedFilesPlace(const fs::path& file)
{
    return strprintf("Kept: %s, which is not the file that the migration made there, or was written to since, and "
                     "stays as it is. Move it out of the wallets directory, then ask for the migration again, "
                     "which puts the wallet as it was before the migration back in its place.",
                     PathToUtf8String(file));
}

/// What a rollback says of a file that the migration made and that was written to since it let go of it.
std::string KeptWrittenTo(const fs::path& file)
{
    return strprintf("Kept: %s, which the migration made there but which was written to since, and stays as it is. "
                     "Move it out of the wallets directory, then ask for the migration again.",
                     PathToUtf8String(file));
}

/// How the marking of the migrated file as no wallet ended.
enum class Marking {
    MARKED,
    /// Another file stands in the migrated file's place, which the mark would have taken for it: no mark stays.
    NOT_ITS_FILE,
    FAILED,
};

/// Marks the migrated file `file`, which the rollback could not remove, as no wallet: the creation's marker beside it
/// is the record of a migration's step that names the file as it stands now, with the stamp of its database that the
/// journal recorded, so that the next migration puts the old wallet back over it only while it is that file,
/// unchanged, and a creation or a restore of the name knows the mark for a migration's. A mark that an earlier rollback
/// of the wallet left, or one that records nothing, gives way to it. Only the file that the journal stamped is marked,
/// as it stands once the mark records it; the mark goes again where another file took its place. The reason in
/// `reason` when it failed.
Marking MarkAsNoWallet(const fs::path& file, const MigrationJournal& journal, std::string& reason)
{
    const fs::path marker{CreationMarkerFile(file.parent_path())};
    MadeFilesRecord::Found found;
    const MadeFilesRecord earlier{MadeFilesRecord::Read(marker, found)};
    if (found == MadeFilesRecord::Found::UNTOLD ||
        (found == MadeFilesRecord::Found::OWN && earlier.Step() == MIGRATION_STEP)) {
        if (std::error_code failure; !disk::Remove(marker, failure) && failure) {
            reason = failure.message();
            return Marking::FAILED;
        }
    }
    util::Result<MadeFilesRecord> record{MadeFilesRecord::Create(marker, MIGRATION_STEP)};
    if (!record) {
        reason = record.error().untranslated;
        return Marking::FAILED;
    }
    const std::optional<MadeFile>& migrated{journal.Written().migrated};
    util::Result<void> made{record->Made(file, std::nullopt, migrated ? migrated->meant : std::string{})};
    if (made) made = record->Sealed(file);
    // The file is checked once the record holds it: one put in its place before then is the user's, and the mark,
    // which this call has just made, goes.
    if (!IsTheMigratedFile(file, journal)) {
        MadeFilesRecord::Found own;
        const MadeFilesRecord standing{MadeFilesRecord::Read(marker, own)};
        std::error_code failure;
        if (own == MadeFilesRecord::Found::OWN && standing.Tag() == record->Tag()) disk::Remove(marker, failure);
        if (failure || !disk::SyncDirectory(file.parent_path())) {
            reason = failure ? failure.message() : std::strerror(errno);
            return Marking::FAILED;
        }
        return Marking::NOT_ITS_FILE;
    }
    if (!made) {
        reason = made.error().untranslated;
        return Marking::FAILED;
    }
    if (!disk::SyncDirectory(file.parent_path())) {
        reason = std::error_code{errno, std::generic_category()}.message();
        return Marking::FAILED;
    }
    return Marking::MARKED;
}

/// The files and start-up entries that a failed migration must take away.
struct Cleanup {
    /// The migrated wallet's own files, which go first: while its database file stands, a migration that was killed
    /// counts as finished, so the extra wallets must not be gone before it.
    std::set<fs::path> main_files;
    fs::path main_file;
    /// What the creation of each wallet made beside the migrated one made on the disk, by the wallet's name.
    std::map<std::string, NewWalletFiles> extra_files;
    /// The wallets made beside the migrated one, which may stand in the start-up list.
    std::set<std::string> extra_names;
    /// The count of commits of each data file as the rollback let go of it, while nothing else could write to it: a
    /// file loaded under another name since and written to holds another, and is not the migration's any more.
    MigrationJournal::LeftCounts left;
    /// The stamp of each data file whose count `left` notes, taken with it: the count tells only of that file.
    std::map<fs::path, MadeFile> left_files;

    /// Notes the count of commits of the data file of `wallet`, which the rollback still holds alone.
    void NoteLeft(const CWallet& wallet)
    {
        if (wallet.GetDatabase().Format() != "sqlite") return;
        const fs::path file{PathFromUtf8(wallet.GetDatabase().Filename())};
        const std::optional<MadeFile> stamp{MadeFile::Of(file)};
        const std::optional<uint32_t> count{CommitCountOf(file)};
        if (!stamp || !count) return;
        left[file] = *count;
        left_files.insert_or_assign(file, *stamp);
    }

    /// Whether the file that stood at `file` when the rollback let go of it stands there still and holds another
    /// count of commits. A file moved away, a link or another file in its place is none: what stands there is told by
    /// its identity, as the step that made the file tells it.
    bool WrittenSinceLeft(const fs::path& file) const
    {
        const auto count{left.find(file)};
        const auto stamp{left_files.find(file)};
        if (count == left.end() || stamp == left_files.end()) return false;
        const std::optional<MadeFile> now{MadeFile::Of(file)};
        if (!now || now->identity != stamp->second.identity || now->born != stamp->second.born) return false;
        return CommitCountOf(file) != count->second;
    }

    void Track(const CWallet& wallet, const std::string& migrated_name)
    {
        if (wallet.GetName() != migrated_name) {
            extra_names.insert(wallet.GetName());
            return;
        }
        std::ranges::copy(wallet.GetDatabase().Files(), std::inserter(main_files, main_files.end()));
        main_file = PathFromUtf8(wallet.GetDatabase().Filename());
    }

    /// Records in the marks of the extra wallets that their files are written whole as they stand now, so that a
    /// clean-up after a kill knows them for the migration's own while they are unchanged. Fails with the reason.
    util::Result<void> SealExtraWallets()
    {
        for (auto& [name, files] : extra_files) {
            if (!files.MadeDataFile()) continue;
            if (util::Result<void> sealed{files.Seal()}; !sealed) return sealed;
        }
        return {};
    }

    /// Records in the marks of the extra wallets the count of commits that the migration's transaction leaves in each
    /// (`NewWalletFiles::NoteLastCommit`). Fails with the reason.
    util::Result<void> NoteLastCommits()
    {
        for (auto& [name, files] : extra_files) {
            if (!files.MadeDataFile()) continue;
            if (util::Result<void> noted{files.NoteLastCommit()}; !noted) return noted;
        }
        return {};
    }

    /// Marks the extra wallets as finished: the last change of a migration before its wallets load. Fails with the
    /// reason, and the extra wallets then stay marked for the clean-up.
    util::Result<void> FinishExtraWallets()
    {
        for (auto& [name, files] : extra_files) {
            if (util::Result<void> finished{files.Finish()}; !finished) return finished;
        }
        return {};
    }

    /// Removes all that it can of the migrated wallet's files, so that one file in the way does not keep the others,
    /// and sets `failure` to the first that stays. Only the migrated file that `journal` stamped goes, unchanged since,
    /// with its database's journal: another file in its place is the user's, and stays with the journal beside it, as
    /// `taken` then says; the old wallet cannot take its place until the user has moved it away. A migrated data file
    /// that stays is marked as a creation that did not finish, so that no load, listing or later migration takes it
    /// for the migrated wallet, whole as it may be. While it stays unmarked, the extra wallets stay beside it, as a
    /// migration that was killed then counts as finished; otherwise what their creations made is removed as a failed
    /// creation's is. Returns the sentences that name what stays, which is neither listed nor loaded as a wallet unless
    /// they say otherwise; none when nothing does.
    std::optional<bilingual_str> Remove(std::optional<fs::filesystem_error>& failure, const MigrationJournal& journal,
                                        bool& taken)
    {
        std::error_code ignored;
        taken = !main_file.empty() && fs::exists(fs::symlink_status(main_file, ignored)) &&
                (!IsTheMigratedFile(main_file, journal) || WrittenSinceLeft(main_file));
        for (const fs::path& path : main_files) {
            if (taken) break;
            std::error_code code;
            disk::Remove(path, code);
            if (code && !failure) failure.emplace("cannot remove", path, code);
        }
        std::optional<bilingual_str> stays;
        if (!taken && failure && !main_file.empty() && fs::exists(main_file, ignored)) {
            std::string unmarked;
            const Marking marking{MarkAsNoWallet(main_file, journal, unmarked)};
            if (marking == Marking::FAILED) {
                return Untranslated(strprintf("The file %s, which the migration made, could not be marked as holding "
                                              "no wallet (%s), so it may be loaded as one although the migration "
                                              "failed: remove it yourself, then migrate the wallet again.",
                                              PathToUtf8String(main_file), unmarked));
            }
            taken = marking == Marking::NOT_ITS_FILE;
            // The next migration rolls back by the journal; without one, the copy named below is all that is left.
            if (!taken) {
                stays = Untranslated(
                    fs::exists(journal.Path(), ignored)
                        ? strprintf("The file %s, which the migration made, holds no wallet: it is neither listed nor "
                                    "loaded as one, and the next migration of this wallet puts the wallet as it was "
                                    "back in its place.",
                                    PathToUtf8String(main_file))
                        : strprintf("The file %s, which the migration made, holds no wallet: it is neither listed nor "
                                    "loaded as one. Remove it yourself, then put the copy of the wallet named below in "
                                    "its place.",
                                    PathToUtf8String(main_file)));
            }
        }
        if (taken) stays = Untranslated(KeptInTheMigratedFilesPlace(main_file));
        for (auto& [name, files] : extra_files) {
            if (const util::Result<fs::path> place{WalletPathOfName(name)};
                place && files.MadeDataFile() && WrittenSinceLeft(SqliteWalletFilePath(*place))) {
                const bilingual_str kept{Untranslated(KeptWrittenTo(SqliteWalletFilePath(*place)))};
                stays = stays ? WithSentence(*stays, kept) : kept;
                continue;
            }
            const bilingual_str left{AbandonCreation(files, nullptr, nullptr, {}, /*out_of_room=*/false)};
            if (left.empty()) continue;
            stays = stays ? WithSentence(*stays, left) : left;
        }
        return stays;
    }
};

/// Splits the watched and the solvable scripts off into wallets of their own, and turns the wallet into a
/// descriptor wallet in one database transaction.
bool DoMigration(CWallet& wallet, WalletContext& context, MigrationJournal& journal, Cleanup& cleanup,
                 bilingual_str& error, MigrationResult& res) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    std::optional<MigrationData> data{wallet.GetDescriptorsForLegacy(error)};
    if (!data) return false;

    const std::string base_name{ExtraWalletBaseName(wallet.GetName())};
    struct Extra {
        const char* log_line;
        const char* suffix;
        const std::vector<std::pair<std::string, int64_t>>& descriptors;
        std::shared_ptr<CWallet>& made;
        std::shared_ptr<CWallet>& target;
    };
    for (const Extra& extra : {
             Extra{"Making a new watchonly wallet containing the watched scripts", "_watchonly",
                   data->watchonly_descriptors, res.watchonly_wallet, data->watchonly_target},
             Extra{"Making a new watchonly wallet containing the unwatched solvable scripts", "_solvables",
                   data->solvable_descriptors, res.solvables_wallet, data->solvable_target},
         }) {
        if (extra.descriptors.empty()) continue;
        wallet.WalletLogPrintf("%s", extra.log_line);
        const std::string name{base_name + extra.suffix};
        // What an earlier migration or creation of the name that did not finish left is no wallet, and goes before
        // the journal looks for a wallet of the name to leave alone.
        if (const util::Result<void> cleared{ClearForItsMigration(name)}; !cleared) {
            error = strprintf(Translate("Wallet file creation failed: %s"), cleared.error());
            return false;
        }
        if (!journal.Note(name)) {
            error = journal.NotWritten();
            return false;
        }
        const bool made{MakeExtraWallet(wallet, context, name, extra.descriptors, extra.made, error,
                                        cleanup.extra_files[name], journal)};
        // Its start-up entry goes with it, also where it failed before the entry was written.
        if (cleanup.extra_files[name].MadeDataFile()) cleanup.extra_names.insert(name);
        if (!made) return false;
        extra.target = extra.made;
    }
    // The migration's transaction commits into each of its wallets once, its last commit there: a wallet stopped
    // after it holds what its marker records now, and the same wallet written to since does not.
    if (const util::Result<void> noted{cleanup.NoteLastCommits()}; !noted) {
        error = strprintf(Translate("Wallet file creation failed: %s"), noted.error());
        return false;
    }

    // The transaction of the old wallet stays open while those of the wallets made for it write and commit, so their
    // gates come after its own, and their locks, which a transaction may not wait for, are taken before it begins.
    UniqueLock<RecursiveMutex> watchonly_lock{data->watchonly_target ? &data->watchonly_target->cs_wallet : nullptr};
    UniqueLock<RecursiveMutex> solvables_lock{data->solvable_target ? &data->solvable_target->cs_wallet : nullptr};
    const lock_order::SameRank nested_gates{LockRank::WALLET_WRITE_GATE};
    const bool migrated{RunWithinTxn(wallet.GetDatabase(), "apply migration process", [&](WalletBatch& batch) {
        AssertLockHeld(wallet.cs_wallet);
        if (util::Result<void> applied{wallet.ApplyMigrationData(batch, *data)}; !applied) {
            error = applied.error();
            return false;
        }
        wallet.WalletLogPrintf("Wallet migration complete.");
        return true;
    })};
    // A transaction that cannot begin or commit says nothing of itself, and the caller must still be told why.
    if (!migrated && error.empty()) {
        error = strprintf(Translate("Error: Unable to write data to disk for wallet %s"), wallet.GetName());
    }
    if (!migrated) return false;
    // The transaction wrote into the extra wallets too.
    if (const util::Result<void> sealed{cleanup.SealExtraWallets()}; !sealed) {
        error = strprintf(Translate("Wallet file creation failed: %s"), sealed.error());
        return false;
    }
    return true;
}

/// Puts the old wallet back after a failure: unloads and removes what the migration made, then restores the copy.
/// False, with what failed added to `error`, when the old wallet could not be put back whole.
bool RollBack(MigrationResult& res, std::shared_ptr<CWallet> local_wallet, WalletContext& context,
              const WalletClaim& claim, const std::string& wallet_name, Cleanup& cleanup, MigrationJournal& journal,
              bilingual_str& error)
{
    std::vector<std::shared_ptr<CWallet>> created;
    if (local_wallet) created.push_back(std::move(local_wallet));
    for (std::shared_ptr<CWallet>* wallet : {&res.wallet, &res.watchonly_wallet, &res.solvables_wallet}) {
        if (*wallet) created.push_back(std::move(*wallet));
    }
    // The copy is the user's, who may move it away or put other bytes at its name while the migration runs: the words
    // say that it is kept there only while the copy that the migration made is. The migration asked again puts the
    // wallet back from the copy only by the journal, which names it, and which a load that failed once the journal
    // was gone finds written again only where its rewrite went through.
    const auto kept_backup{[&] {
        const CopyOfOldWallet copy{LookAtCopy(res.backup_path, journal.Written().backup_digest)};
        if (copy == CopyOfOldWallet::WHOLE) {
            return strprintf(Translate("\nThe wallet as it was before the migration is kept in %s."),
                             PathToUtf8String(res.backup_path));
        }
        std::string told{"\n" + CopyNotWhole(res.backup_path, copy) + "."};
        if (std::error_code ignored; fs::exists(fs::symlink_status(journal.Path(), ignored))) {
            told += " " + PutTheCopyBack();
        }
        return Untranslated(told);
    }};

    for (std::shared_ptr<CWallet>& wallet : created) {
        // A wallet whose storage was not converted yet still is the old file, which the copy must not replace.
        if (wallet->GetDatabase().Format() == "sqlite") cleanup.Track(*wallet, wallet_name);
    }
    for (std::shared_ptr<CWallet>& wallet : created) {
        if (wallet->HaveChain()) {
            if (!RemoveWallet(context, wallet, /*load_on_start=*/false)) {
                error = error + Translate("\nUnable to cleanup failed migration") + kept_backup();
                return false;
            }
        } else {
            assert(wallet.use_count() == 1);
        }
        // Its last commit is made; once let go of, it may be loaded under another name and written to.
        cleanup.NoteLeft(*wallet);
        WaitForWalletRelease(std::move(wallet));
    }

    // A rollback that is killed part-way is finished by the next migration of the wallet.
    if (!journal.Resume(res.backup_path, cleanup.extra_names, cleanup.left)) {
        LogWarning("Unable to write the journal of the migration of %s before rolling it back", wallet_name);
    }
    if (context.chain) {
        // Also those that were never loaded, which removing a loaded wallet would have taken out.
        std::vector<bilingual_str> warnings;
        for (const std::string& name : cleanup.extra_names) {
            UpdateLoadOnStartupSetting(*context.chain, name, /*load_on_start=*/false, warnings);
        }
    }
    // What stays of the extra wallets is no wallet to anyone, and is named; the old wallet is put back all the same.
    std::optional<fs::filesystem_error> failure;
    bool taken{false};
    if (const std::optional<bilingual_str> stays{cleanup.Remove(failure, journal, taken)}) {
        error = error + Untranslated("\n") + *stays;
    }
    if (taken) {
        error = error + Translate("\nUnable to cleanup failed migration") + kept_backup();
        return false;
    }
    if (failure) {
        error = error + Untranslated("\n") + Untranslated(failure->what()) +
                Translate("\nUnable to cleanup failed migration") + kept_backup();
        return false;
    }

    DatabaseStatus status;
    bilingual_str restore_error;
    std::vector<bilingual_str> warnings;
    // The putting back makes no marker, which the old wallet that stood before must never be hidden behind: the
    // journal, which stands already, records its copy instead. Where the journal knows the copy's bytes, only they go
    // into the wallet's place: other bytes at the copy's name are no copy of the old wallet, and stay, and so does the
    // journal, so that the migration asked again refuses them too.
    const auto record_copy{[&](const fs::path& copy, const MadeFile& stamp) -> util::Result<void> {
        const std::string& digest{journal.Written().backup_digest};
        if (!digest.empty() && stamp.meant != MadeFile::DIGEST_MARK + digest) {
            errno = ECANCELED;
            return util::Error{Untranslated(strprintf("%s holds other bytes than the copy that the migration made",
                                                      PathToUtf8String(res.backup_path)))};
        }
        return journal.PutBackCopy(copy, stamp);
    }};
    const std::shared_ptr<CWallet> restored{RestoreWallet(context, claim, res.backup_path, wallet_name,
                                                          /*load_on_start=*/std::nullopt, status, restore_error,
                                                          warnings, /*load_after_restore=*/false,
                                                          /*allow_unnamed=*/true, record_copy)};
    if (!restore_error.empty()) {
        error = error + Untranslated("\n") + restore_error + Translate("\nUnable to restore backup of wallet.") +
                kept_backup();
        return false;
    }
    assert(!restored);
    // The journal goes only once the restored file is on the disk; until then the next migration restores it again.
    if (const util::Result<fs::path> path{ResolveWalletPath(wallet_name)};
        path && SyncToDisk(SqliteWalletFilePath(*path))) {
        EndWithWalletAsItWas(journal);
    }
    return true;
}

} // namespace

util::Result<MigrationResult> MigrateLegacyToDescriptor(const std::string& spelled, const SecureString& passphrase,
                                                        WalletContext& context, bool load_wallet)
{
    std::string wallet_name{WalletNameOf(spelled)};
    const util::Result<fs::path> path{ResolveWalletPath(wallet_name)};
    // The unnamed wallet's files lie in the wallets directory itself, which a name may also give as a path, as the
    // refusals of its load do: either way it is the unnamed wallet that migrates, and its wallets and backup are named
    // for it inside that directory, not beside it.
    if (path && SameWalletLocation(*path, GetWalletDir())) wallet_name.clear();
    if (const std::shared_ptr<CWallet> loaded{GetWallet(context, wallet_name)}) {
        assert(loaded->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
        // A migration cut short once its wallet had committed leaves a wallet that loads, and the wallets that it
        // made marked until it is asked again, as their loads say: it ends here all the same. A migration that still
        // runs holds the name, and its journal is left to it.
        if (const WalletClaim claim{wallet_name, WalletWork::MIGRATING}; path && claim.Held()) {
            try {
                EndMigrationOfLoadedWallet(wallet_name, *path);
            } catch (const std::exception& e) {
                return util::Error{Untranslated(e.what())};
            }
        }
        return util::Error{Translate("Error: This wallet is already a descriptor wallet")};
    }
    if (!path) return util::Error{path.error()};
    // A second caller would otherwise take the journal of the running migration for that of one that was killed, and
    // roll the wallet back under its feet.
    const WalletClaim claim{wallet_name, WalletWork::MIGRATING};
    if (!claim.Held()) return util::Error{BusyWalletError(*claim.OthersWork())};
    try {
        RecoverInterruptedMigration(context, wallet_name, *path);
    } catch (const std::exception& e) {
        return util::Error{Untranslated(e.what())};
    }
    std::error_code error_code;
    if (!fs::exists(*path, error_code)) return util::Error{Translate("Error: Wallet does not exist")};
    if (!IsBDBFile(LegacyWalletFilePath(*path))) {
        return util::Error{Translate("Error: This wallet is already a descriptor wallet")};
    }

    // A context of its own, so that nothing else in the process sees the old wallet.
    WalletContext empty_context;
    empty_context.args = context.args;
    DatabaseOptions options;
    options.require_existing = true;
    options.require_format = DatabaseFormat::BERKELEY_RO;
    DatabaseStatus status;
    bilingual_str error;
    std::unique_ptr<WalletDatabase> database{OpenWalletDatabase(wallet_name, options, status, error)};
    if (!database) return util::Error{Untranslated("Wallet file verification failed.") + Untranslated(" ") + error};

    std::vector<bilingual_str> warnings;
    std::shared_ptr<CWallet> local_wallet{
        CWallet::LoadExisting(empty_context, wallet_name, std::move(database), error, warnings)};
    if (!local_wallet) return util::Error{Untranslated("Wallet loading failed.") + Untranslated(" ") + error};
    // The old chain's counters can claim millions of keys to derive: a stop of the node ends that.
    local_wallet->SetShutdownSource(context.chain);
    return MigrateLegacyToDescriptor(claim, std::move(local_wallet), passphrase, context, load_wallet);
}

util::Result<MigrationResult> MigrateLegacyToDescriptor(const WalletClaim& claim, std::shared_ptr<CWallet> local_wallet,
                                                        const SecureString& passphrase, WalletContext& context,
                                                        bool load_wallet)
{
    assert(claim.Held());
    const std::string wallet_name{local_wallet->GetName()};
    MigrationResult res;
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    Cleanup cleanup;
    // The wallets made for the migration go with their databases when it fails, so what their writes found is
    // watched here.
    const FullDiskWatch watch;

    if (local_wallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
        return util::Error{Translate("Error: This wallet is already a descriptor wallet")};
    }

    const fs::path legacy_file{PathFromUtf8(local_wallet->GetDatabase().Filename())};
    MigrationJournal journal{legacy_file};
    bool journal_failed{false};
    const util::Result<fs::path> backup{MakeBackup(*local_wallet, legacy_file, journal, journal_failed)};
    if (!backup && journal_failed) {
        return util::Error{WithFullDiskCause(journal.FailedForLackOfRoom(),
                                             Translate("Error: Unable to write the migration's journal"),
                                             MigrationUnchanged())};
    }
    if (!backup) {
        // Only the causes that the user can act on are told: a full disk, and a copy that the user moved away; the
        // others are in the log.
        bilingual_str failed = Translate("Error: Unable to make a backup of your wallet");
        if (IsCopyMovedAway(backup.error())) failed = failed + Untranslated(". ") + backup.error();
        return util::Error{WithFullDiskCause(IsLackOfRoom(backup.error()), failed, MigrationUnchanged())};
    }
    const fs::path& backup_path{*backup};
    res.backup_path = backup_path;

    bool unlocked{true};
    if (local_wallet->HasEncryptionKeys() && local_wallet->IsLocked()) {
        try {
            unlocked = local_wallet->Unlock(passphrase);
        } catch (const WalletCorruptedError& e) {
            EndWithWalletAsItWas(journal);
            return util::Error{Untranslated(e.what())};
        }
    }
    if (!unlocked) {
        EndWithWalletAsItWas(journal);
        if (passphrase.find('\0') != SecureString::npos) {
            return util::Error{Untranslated(
                "Error: Wallet decryption failed, the wallet passphrase entered was incorrect. The passphrase "
                "contains a null character (ie - a zero byte). If this passphrase was set with a version of this "
                "software prior to 25.0, please try again with only the characters up to — but not including — the "
                "first null character.")};
        }
        return util::Error{
            Untranslated("Error: Wallet decryption failed, the wallet passphrase was not provided or was incorrect.")};
    }

    bool success{false};
    bool empty_local_wallet{false};
    // Set when the node's stop cut the migration short, which is no failure once the old wallet is back.
    bool stopped{false};
    try {
        LOCK(local_wallet->cs_wallet);
        // No other thread reaches the wallet being migrated, nor the wallets made for it, until the migration ends;
        // so their locks, and their managers', nest inside its own.
        const lock_order::SameRank nested_wallets{LockRank::WALLET};
        const lock_order::SameRank nested_managers{LockRank::KEY_MANAGER};
        if (!local_wallet->MigrateToSQLite(error, journal)) {
            // Until the old file is gone nothing needs putting back. The new storage is made at the old file's path,
            // so what a failed opening could not remove stands there too, and only the old file itself counts.
            if (IsBDBFile(legacy_file)) {
                EndWithWalletAsItWas(journal);
                return util::Error{
                    WithFullDiskCause(watch.FoundFull() || IsLackOfRoom(error), error, MigrationUnchanged())};
            }
        } else {
            const std::unique_ptr<DatabaseBatch> batch{local_wallet->GetDatabase().MakeBatch()};
            if (HasLegacyRecords(*local_wallet, *batch)) {
                batch->Close();
                success = DoMigration(*local_wallet, context, journal, cleanup, error, res);
                empty_local_wallet = local_wallet->GetAllScriptPubKeyMans().empty();
            } else {
                batch->Close();
                local_wallet->SetWalletFlag(WALLET_FLAG_DESCRIPTORS);
                success = true;
            }
        }
    } catch (const std::exception& e) {
        // Whatever threw, the old wallet is put back below.
        if (!error.empty()) error += Untranslated("\n");
        error += Untranslated(e.what());
        success = false;
    } catch (const StopRequested& stop) {
        error = Untranslated(stop.what());
        stopped = true;
        success = false;
    }

    // The extra wallets are whole, and their marks go before anything counts the migration as done: a kill after
    // the journal is gone must find them as wallets. The journal records them as whole first, as their marks do, so
    // that a migration asked again that must undo this one knows them, unchanged since, for its own.
    if (success) {
        if (!journal.Sealed(cleanup.extra_names)) {
            error = journal.NotWritten();
            success = false;
        } else if (const util::Result<void> finished{cleanup.FinishExtraWallets()}; !finished) {
            error = finished.error();
            success = false;
        }
    }

    // Whether the journal is gone already, and its removal on the disk, as that of an emptied wallet is.
    bool journal_gone{false};
    if (success && empty_local_wallet) {
        const std::vector<fs::path> files{local_wallet->GetDatabase().Files()};
        const fs::path main_file{PathFromUtf8(local_wallet->GetDatabase().Filename())};
        assert(local_wallet.use_count() == 1);
        WaitForWalletRelease(std::move(local_wallet));
        // The migration is whole on the disk: a kill from here on must keep the extra wallets, which hold all that
        // the emptied one had, rather than roll back by a journal that its missing file would no longer outweigh. A
        // rollback below writes the journal again. While the journal may stand, the emptied wallet's files stay
        // beside it to outweigh it, and the migration is rolled back now, as the journal would have it.
        const bool journal_ended{journal.End()};
        journal_gone = journal_ended;
        if (!journal_ended) {
            error = Untranslated(strprintf("Error: Unable to remove the migration's journal %s: %s",
                                           PathToUtf8String(journal.Path()), std::strerror(errno)));
            cleanup.main_files.insert(files.begin(), files.end());
            cleanup.main_file = main_file;
            success = false;
        }
        // The emptied wallet's file goes only while it is the one that the conversion made; another in its place is
        // the user's, which the rollback keeps and names.
        const bool its_file{IsTheMigratedFile(main_file, journal)};
        if (journal_ended && !its_file) {
            error = Untranslated(strprintf("Error: The emptied wallet's file %s is not the file that the migration "
                                           "made there",
                                           PathToUtf8String(main_file)));
            cleanup.main_files.insert(files.begin(), files.end());
            cleanup.main_file = main_file;
            success = false;
        }
        for (const fs::path& file : files) {
            if (!journal_ended || !its_file) break;
            std::error_code code;
            disk::Remove(file, code);
            if (!code) continue;
            // What could not go is left to the rollback, which then names the copy of the old file.
            cleanup.main_files.insert(file);
            cleanup.main_file = main_file;
            if (success) {
                error = Untranslated(strprintf("Error: Unable to remove the emptied wallet's file %s: %s",
                                               PathToUtf8String(file), code.message()));
            }
            success = false;
        }
    }

    if (success) {
        if (load_wallet) {
            LogInfo("Loading new wallets after migration...");
        } else if (context.chain) {
            UpdateLoadOnStartupSetting(*context.chain, wallet_name, /*load_on_start=*/false, warnings);
        }

        // Each wallet is released and its file looked at first. The migration is done once all are, and its journal
        // goes before any of them loads again: a load writes to a wallet, as the node does to any wallet that it has
        // loaded, and a migration asked again after a stop, which undoes this one where a wallet of the user's has
        // taken the migrated file's place, must find the wallets that it made as it recorded them.
        std::vector<std::pair<std::shared_ptr<CWallet>*, std::string>> released;
        for (std::shared_ptr<CWallet>* slot : {&local_wallet, &res.watchonly_wallet, &res.solvables_wallet}) {
            if (!*slot) continue;
            cleanup.Track(**slot, wallet_name);
            assert(slot->use_count() == 1);
            const std::string name{(*slot)->GetName()};
            const fs::path db_journal{PathFromUtf8((*slot)->GetDatabase().Filename() + "-journal")};
            WaitForWalletRelease(std::move(*slot));
            released.emplace_back(slot, name);
            if (const std::optional<LeftJournal> left{JournalLeftByClose(db_journal)}) {
                if (left->waits) {
                    error = left->text;
                    success = false;
                    break;
                }
                warnings.push_back(left->text);
            }
        }
        // The wallets are whole on the disk, and a journal left beside them is read only by a migration asked again of
        // this name, which then finds the finished wallet and takes the journal away. Undoing a sound migration for it
        // would risk more than it mends, so the call goes on and names the file. A load that fails below rolls back
        // all the same, writing the journal again first.
        if (success && !journal_gone) {
            journal_gone = journal.End();
            if (!journal_gone) {
                warnings.push_back(strprintf(
                    Translate("The migration is complete, but its journal %s could not be removed from the disk (%s). "
                              "Remove that file yourself."),
                    PathToUtf8String(journal.Path()), std::strerror(errno)));
            }
        }

        DatabaseOptions options;
        options.require_existing = true;
        bool first{true};
        for (const auto& [slot, name] : released) {
            if (!success) break;
            if (load_wallet) {
                DatabaseStatus status;
                try {
                    *slot = slot == &local_wallet ? LoadWallet(context, claim, name, /*load_on_start=*/std::nullopt,
                                                               options, status, error, warnings)
                                                  : LoadWallet(context, name, /*load_on_start=*/std::nullopt, options,
                                                               status, error, warnings);
                } catch (const StopRequested& stop) {
                    error = Untranslated(stop.what());
                    stopped = true;
                }
                if (!*slot) {
                    LogError("Failed to load wallet '%s' after migration. Rolling back migration to preserve "
                             "consistency. Error cause: %s",
                             name, error.untranslated);
                    success = false;
                    break;
                }
            }
            if (slot == &res.watchonly_wallet) res.watchonly_wallet_name = name;
            if (slot == &res.solvables_wallet) res.solvables_wallet_name = name;
            if (first) {
                res.wallet_name = name;
                if (*slot) res.wallet = std::move(*slot);
                first = false;
            }
        }
        if (success) {
            // The extra wallets load at the next start only once the migration is done: one stopped before, whose
            // journal stands, is not, and a start that loaded them then, and wrote to them as it does to any wallet
            // it loads, would leave them to a migration asked again as the user's.
            if (context.chain) {
                std::vector<bilingual_str> setting_warnings;
                for (const std::string& name : cleanup.extra_names) {
                    UpdateLoadOnStartupSetting(*context.chain, name, load_wallet, setting_warnings);
                }
            }
            res.warnings = std::move(warnings);
            return res;
        }
    }

    const bool rolled_back{
        RollBack(res, std::move(local_wallet), context, claim, wallet_name, cleanup, journal, error)};
    if (stopped && rolled_back) throw StopRequested{};
    const bool out_of_room{watch.FoundFull() || IsLackOfRoom(error) || IsToldAsFullDisk(error.untranslated)};
    // What a step said it left of a file, the rollback has taken or named since. One that failed says itself what it
    // left.
    const bilingual_str said{WithoutWhatAStepLeft(error)};
    if (!rolled_back) {
        return util::Error{WithFullDiskCause(out_of_room, said, Translate("the wallet was not migrated."))};
    }
    return util::Error{WithFullDiskCause(out_of_room, said, MigrationUnchanged())};
}

} // namespace wallet
