#include "wallet/lifecycle.h"
#include "wallet/lifecycle/internal.h"

#include "logging/log.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "util/fs_helpers.h"
#include "util/text.h"
#include "wallet/db/database.h"
#include "wallet/db/made_files.h"
#include "wallet/db/sqlite.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace wallet {

namespace {

/// Whether the data file of the wallet at `wallet_path` holds no wallet: what a creation leaves before it makes the
/// wallet's table, or a database that still says its creation did not finish, as a look that writes nothing finds it.
/// The look goes past a marker, which is refused only to a load.
bool HoldsNoWallet(const fs::path& wallet_path, const DatabaseOptions& options)
{
    const fs::path file{SqliteWalletFilePath(wallet_path)};
    if (IsUnmadeDatabaseFile(file)) return true;
    if (!IsSQLiteFile(file)) return false;
    DatabaseStatus status;
    bilingual_str error;
    const std::unique_ptr<WalletDatabase> database{
        MakeSQLiteDatabase(wallet_path, LookOptions(options), status, error)};
    // The open rolls back the file's own journal first, which may leave the blank database of a creation killed
    // while it committed the table.
    return (database && IsUnfinishedCreation(*database)) || (!database && IsUnmadeDatabaseFile(file));
}

/// The refusal of a clean-up that keeps what it cannot show to be a step's own: each file, and why it stays.
util::Error KeptError(const std::vector<std::string>& kept)
{
    return util::Error{Untranslated(
        strprintf("Left in the place of this wallet, and kept: %s. The clean-up removes only what a creation or a "
                  "restore of this wallet made: move %s away from the wallet's directory, then ask again",
                  Join(kept, ", "), kept.size() == 1 ? "it" : "them"))};
}

/// Why a file that stands in the place of a wallet's data file stays, where it does: the command's input, or a file
/// that can be shown neither to be the step's own, unchanged, by the marker's record, nor to hold no wallet.
std::optional<std::string> WhyTheDataFileStays(const fs::path& wallet_path, const DatabaseOptions& options,
                                               const Inputs& inputs, const MadeFilesRecord& record,
                                               MadeFilesRecord::Found found)
{
    const fs::path file{SqliteWalletFilePath(wallet_path)};
    if (!Stands(file)) return std::nullopt;
    if (inputs.Holds(file)) {
        return "it is the backup file that this restore was given, which the restore neither removes nor writes over";
    }
    // A file that the step sealed is its own while it is unchanged; one that it had not sealed yet is known by what
    // it holds, as a copy over it in place keeps the file that the step made: the stamp that a creation recorded
    // before it wrote knows its file at any moment, whole wallet though it may hold.
    const std::optional<MadeFile> entry{found == MadeFilesRecord::Found::OWN ? record.Entry(file) : std::nullopt};
    if (entry && (entry->sealed || entry->HoldsWhatWasMeant(file)) && record.IsOwn(file)) return std::nullopt;
    if (HoldsNoWallet(wallet_path, options)) return std::nullopt;
    if (found == MadeFilesRecord::Found::UNTOLD) {
        return "it holds a wallet, and the mark beside it, which an earlier version wrote, records nothing of what the "
               "creation or the restore made";
    }
    if (entry && !entry->sealed && entry->Check(file) != MadeFile::Verdict::OTHER) {
        if (!entry->meant.empty()) {
            return "it is the file that the creation made there, but it holds a whole wallet other than the one that "
                   "the creation wrote: a wallet copied over it in place, or the creation's own, written to since its "
                   "last commit";
        }
        // A mark of an earlier version records nothing of what its creation's database was to hold, so that its own
        // file, whole but unsealed, is one that a kill came to between its last commit and its seal, or a wallet
        // copied over it in place.
        return "it is the file that the creation or the restore made there, but it holds a whole wallet, and the "
               "creation or the restore did not finish writing it: it may be a wallet copied over it";
    }
    return "it is not the file that the creation or the restore made there, or was written to since";
}

/// `RemoveUnfinishedCreation`; with `judge_only`, removes nothing, and fails only where something would be kept.
util::Result<void> CleanUp(const std::string& name, const DatabaseOptions& options, std::span<const fs::path> given,
                           bool judge_only)
{
    const util::Result<fs::path> path{ResolveWalletPath(name)};
    std::error_code ignored;
    if (!path) return {};
    const fs::path file{SqliteWalletFilePath(*path)};
    const fs::path journal{fs::path{file} += "-journal"};
    const Inputs inputs{given};
    // What a creation or a restore recorded in its marker, where one stands, which knows its copies too.
    MadeFilesRecord::Found found{MadeFilesRecord::Found::MISSING};
    const MadeFilesRecord record{MadeFilesRecord::Read(CreationMarkerFile(*path), found)};
    // Removes `files` in turn, each only once those before it are gone; then the copies that restores or backups to
    // the wallet's file left beside it, and their journals and records; and last the marker, where one stands, once
    // all else is gone, so that it still marks whatever stays. `directory` is the one whose entries change. Nothing
    // is removed where anything that cannot be shown to be a step's own stands in the way.
    const auto remove{[&](const std::string& what, const std::vector<fs::path>& files, std::vector<std::string> kept,
                          const fs::path& directory) -> util::Result<void> {
        // A copy still being written is a restore or a backup at work, whose marker and files must stay.
        if (const std::vector<fs::path> in_use{CopiesInUse(file)}; !in_use.empty() && !judge_only) {
            std::vector<std::string> shown;
            for (const fs::path& copy : in_use)
                shown.push_back(PathToUtf8String(copy));
            return util::Error{Untranslated(strprintf("A backup or a restore is still copying into the file of this "
                                                      "wallet, in %s: try again once it has finished",
                                                      Join(shown, ", ")))};
        }
        for (const fs::path& left : files) {
            if (inputs.Holds(left)) {
                kept.push_back(strprintf("%s (it is the backup file that this restore was given, which the restore "
                                         "neither removes nor writes over)",
                                         PathToUtf8String(left)));
            }
        }
        CopiesBeside(file, inputs, kept, /*remove=*/false, &record);
        if (!kept.empty()) return KeptError(kept);
        if (judge_only) return {};
        LogInfo("Removing %s of wallet %s left behind", what, name);
        std::vector<std::string> stays;
        bool gone{true};
        for (const fs::path& left : files)
            gone = gone && RemoveRegularFile(left, stays);
        for (const fs::path& removed : CopiesBeside(file, inputs, stays, /*remove=*/true, &record)) {
            LogInfo("Removed %s, which a restore or a backup that did not finish left", PathToUtf8String(removed));
        }
        if (stays.empty() && HasCreationMarker(*path)) {
            if (found == MadeFilesRecord::Found::FOREIGN) {
                return KeptError({strprintf("%s (it is not a mark that a creation or a restore wrote)",
                                            PathToUtf8String(CreationMarkerFile(*path)))});
            }
            RemoveRegularFile(CreationMarkerFile(*path), stays);
        }
        FlushDirectory(*path);
        if (directory != *path) FlushDirectory(directory);
        if (stays.empty()) return {};
        return util::Error{Untranslated(strprintf("What an earlier creation of this wallet left could not all be "
                                                  "removed: %s",
                                                  Join(stays, ", ")))};
    }};
    // A creation makes its file where none stands, which never makes a link: one in the file's place is the user's,
    // and stays, with what it leads to and the journal beside it.
    const bool linked{fs::is_symlink(fs::symlink_status(file, ignored))};
    if (linked && !judge_only && !IsEmptyFile(file) && fs::exists(file, ignored) && HoldsNoWallet(*path, options)) {
        // The marker, where one stands, still keeps it from the listing and the loads.
        return util::Error{Untranslated(
            strprintf("%s is a link, which stays, to %s, which holds no wallet, as a creation that did not finish "
                      "leaves it: remove that file or the link, then create the wallet again",
                      PathToUtf8String(file), PathToUtf8String(fs::weakly_canonical(file, ignored))))};
    }
    if (linked && HasCreationMarker(*path)) {
        // Beside a link to a wallet, or to where the creation is to make one, the marker marks nothing of a creation,
        // and goes with the copies, so that the creation goes on as it would through the link alone.
        return remove("what a creation or a restore that did not finish left beside a link", {}, {}, *path);
    }
    if (HasCreationMarker(*path)) {
        if (Stands(file)) {
            // A creation that another program runs holds its file's lock, and its open makes the file refuse this
            // one. The lock is tried through a descriptor for reading, which a read-only file allows too.
            platform::Descriptor lock;
            const platform::LockTry tried{platform::TryLockForReading(file.c_str(), lock)};
            if (tried == platform::LockTry::HELD) return {};
            lock.Close();
            if (tried == platform::LockTry::UNOPENED) {
                return KeptError({strprintf("%s (it cannot be opened to tell whether another program creates it: %s)",
                                            PathToUtf8String(file), std::strerror(errno))});
            }
        }
        std::vector<std::string> kept;
        const std::optional<std::string> why{WhyTheDataFileStays(*path, options, inputs, record, found)};
        if (why) kept.push_back(strprintf("%s (%s)", PathToUtf8String(file), *why));
        // The journal is the database's, of the file beside it: it goes with that file, and stays with it.
        IsRemovable(journal, kept);
        return remove("what a creation or a restore that did not finish",
                      why ? std::vector<fs::path>{} : std::vector<fs::path>{journal, file}, kept, *path);
    }
    if (const auto leftovers{LeftoversOfACreation(*path)}; leftovers && !leftovers->empty()) {
        return remove("the files that an unfinished creation made before the wallet's file", *leftovers, {}, *path);
    }
    if (!fs::exists(file, ignored)) {
        // The copy of a restore or a backup stopped before it took the wallet file's name, which no creation of the
        // name may leave beside the wallet that it makes.
        if (!HasCopiesBeside(file)) return {};
        return remove("the copies that an unfinished restore or backup made", {}, {}, *path);
    }
    if (linked) return {};
    if (!HoldsNoWallet(*path, options)) return {};
    // Its journal, where a regular file stands there, is the database's.
    return remove("what an unfinished creation made", {journal, file}, {}, path->parent_path());
}

} // namespace

util::Result<void> RemoveUnfinishedCreation(const std::string& name, const DatabaseOptions& options,
                                            std::span<const fs::path> inputs)
{
    const util::Result<fs::path> path{ResolveWalletPath(name)};
    // The file that a migration's rollback could not remove holds no wallet, but its mark and journal are the
    // migration's, which alone puts the old wallet back in its place: a wallet made here would stand in its way. A
    // mark that records nothing, as an earlier version's, keeps the refusal that the clean-up gives it.
    MadeFilesRecord::Found found{MadeFilesRecord::Found::MISSING};
    const MadeFilesRecord mark{path ? MadeFilesRecord::Read(CreationMarkerFile(*path), found) : MadeFilesRecord{}};
    if (path && MarkedByAMigration(*path) && found == MadeFilesRecord::Found::OWN && mark.Step() == MIGRATION_STEP) {
        return util::Error{Untranslated(strprintf(
            "The migration of this wallet did not finish, so %s holds no wallet, and stays with the mark beside it, "
            "which the migration wrote: ask for the migration again %s instead, which puts the wallet as it was back "
            "in its place and migrates it",
            PathToUtf8String(SqliteWalletFilePath(*path)), AskAgainUnder(*path)))};
    }
    util::Result<void> cleared{CleanUp(name, options, inputs, /*judge_only=*/false)};
    const std::optional<std::string> migration{!cleared && path ? UnfinishedMigrationThatMakes(*path) : std::nullopt};
    if (!migration) return cleared;
    return util::Error{cleared.error() +
                       Untranslated(strprintf(". This is a wallet that the migration of %s makes, which did not "
                                              "finish: ask for the migration of %s again instead, which knows what it "
                                              "made here",
                                              *migration, *migration))};
}

util::Result<void> ClearForItsMigration(const std::string& name)
{
    return CleanUp(name, DatabaseOptions{}, {}, /*judge_only=*/false);
}

std::optional<bilingual_str> KeptByTheCleanUp(const std::string& name, const DatabaseOptions& options)
{
    const util::Result<void> judged{CleanUp(name, options, {}, /*judge_only=*/true)};
    if (judged) return std::nullopt;
    return judged.error();
}

std::optional<bilingual_str> KeptInTheWayError(const std::string& name, const fs::path& path,
                                               const DatabaseOptions& options)
{
    // Where what stands beside a mark of a creation or a restore is not theirs, the way out that the mark's words
    // name would keep it and refuse: the words name it, and the way out that works.
    // A migration that did not finish knows what it made by its journal, and the words of the load name it.
    const bool migrating{MarkedByAMigration(path) || UnfinishedMigrationThatMakes(path)};
    if (!(HasCreationMarker(path) && !migrating) && !HoldsAPartialCopy(path)) return std::nullopt;
    const std::optional<bilingual_str> kept{KeptByTheCleanUp(name, options)};
    if (!kept) return std::nullopt;
    return Untranslated(strprintf("Error loading %s: a creation or a restore of this wallet did not finish. ",
                                  PathToUtf8String(SqliteWalletFilePath(path)))) +
           *kept + Untranslated(strprintf(", %s.", AskAgainUnder(path)));
}

} // namespace wallet
