#include "wallet/lifecycle.h"
#include "wallet/lifecycle/internal.h"

#include "logging/log.h"
#include "platform/file.h"
#include "util/fs_helpers.h"
#include "util/sync.h"
#include "util/text.h"
#include "wallet/db/database.h"
#include "wallet/db/file_changes.h"
#include "wallet/db/lack_of_room.h"
#include "wallet/db/sqlite_journal.h"
#include "wallet/keys/wallet_dir.h"
#include "wallet/wallet.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace wallet {

namespace {

/// The end of the words that tell of a copy moved away before it took its name, by which `IsCopyMovedAway` knows
/// that failure.
constexpr std::string_view MOVED_AWAY{": it stays wherever it was moved, and the step can be asked for again."};

/// Follows `path` through its links to the place where a write through it would land. Fails on a loop of links.
util::Result<fs::path> FollowLinks(fs::path path)
{
    constexpr int MAX_LINKS{40};
    for (int followed{0}; followed <= MAX_LINKS; ++followed) {
        std::error_code failure;
        const fs::file_status status{fs::symlink_status(path, failure)};
        if (failure && status.type() != fs::file_type::not_found) {
            return util::Error{Untranslated(strprintf("%s: %s", PathToUtf8String(path), failure.message()))};
        }
        if (!fs::is_symlink(status)) return path;
        const fs::path link{fs::read_symlink(path, failure)};
        if (failure) return util::Error{Untranslated(strprintf("%s: %s", PathToUtf8String(path), failure.message()))};
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return util::Error{Untranslated(strprintf("%s: too many levels of links", PathToUtf8String(path)))};
}

/// Where a backup to `destination` is written: a regular file or a place where none is yet, never a directory or a
/// special file, and no file of a wallet in `taken`.
util::Result<fs::path> BackupTarget(const std::string& destination, std::span<const fs::path> taken)
{
    std::error_code failure;
    const fs::path named{fs::absolute(PathFromUtf8(destination), failure)};
    if (failure) return util::Error{Untranslated(failure.message())};
    util::Result<fs::path> target{FollowLinks(named)};
    if (!target) return target;
    const std::string shown{PathToUtf8String(*target)};
    const fs::file_status status{fs::status(*target, failure)};
    if (failure && status.type() != fs::file_type::not_found) {
        return util::Error{Untranslated(strprintf("%s: %s", shown, failure.message()))};
    }
    if (fs::is_directory(status)) {
        return util::Error{Untranslated(strprintf("%s is a directory: name a file in it", shown))};
    }
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        return util::Error{Untranslated(strprintf("%s is not a regular file", shown))};
    }
    // A creation or a restore that did not finish marks its files so that its clean-up removes them; a backup written
    // among them would be taken for one of them.
    if (const std::string name{PathToUtf8String(target->filename())};
        HasCreationMarker(target->parent_path()) && IsMarkedWalletFileName(name)) {
        return util::Error{
            Untranslated(strprintf("%s lies where a creation or a restore of a wallet that did not finish "
                                   "marks its files, with %s: back up to another place",
                                   shown, PathToUtf8String(CreationMarkerFile(target->parent_path()))))};
    }
    const WalletLocation location{LocateWallet(*target)};
    for (const fs::path& file : taken) {
        if (SameWalletLocation(location, LocateWallet(file))) {
            return util::Error{Untranslated(strprintf("%s is a file of a loaded wallet", shown))};
        }
    }
    return target;
}

} // namespace

util::Result<void> CWallet::BackupForUser(const std::string& filename, std::span<const fs::path> taken)
{
    std::optional<bilingual_str> placed;
    const util::Result<void> done{BackupWallet(filename, /*replace=*/true, taken, &placed)};
    if (done) return {};
    if (placed) return util::Error{WithSentence(done.error(), *placed)};
    // The wallet's file may hold what its last commit wrote, so it need not be as it was.
    if (NodeStopsAfterCommit()) return done;
    return util::Error{WithFullDiskCause(IsLackOfRoom(done.error()), done.error(),
                                         Translate("no backup was made, and the wallet is as it was."))};
}

bool IsCopyMovedAway(const bilingual_str& error)
{
    return error.untranslated.find(MOVED_AWAY) != std::string::npos;
}

util::Result<void> CWallet::BackupWallet(const std::string& filename, bool replace, std::span<const fs::path> taken,
                                         std::optional<bilingual_str>* placed)
{
    // The system would read the path only up to a NUL, and so write another file than the one named.
    if (ContainsNul(filename)) return util::Error{Untranslated("the destination holds a NUL character")};
    if (filename.empty()) return util::Error{Untranslated("the destination is empty: name the file to write it to")};
    WalletDatabase& database{GetDatabase()};
    std::vector<fs::path> refused{database.Files()};
    refused.insert(refused.end(), taken.begin(), taken.end());
    const auto fail = [&](const bilingual_str& reason) -> util::Result<void> {
        WalletLogPrintf("Backup to %s failed: %s\n", filename, reason.untranslated);
        return util::Error{reason};
    };
    const util::Result<fs::path> target{BackupTarget(filename, refused)};
    if (!target) return fail(target.error());
    // The journal of a file that stood there would be played into the copy by whoever opens it in its place.
    const fs::path& destination{*target};
    if (const fs::path journal{fs::path{destination} += "-journal"}; JournalWaitsToBePlayed(journal)) {
        return fail(Untranslated(strprintf("the journal %s, which a write on a file at the destination left, lies "
                                           "beside it and would be played into the backup: move the journal away, or "
                                           "back up to another place",
                                           PathToUtf8String(journal))));
    }
    WITH_LOCK(cs_wallet, WriteBestBlock());
    // The node stops for a commit that the file may hold: a backup answered as made would say nothing of that stop,
    // so none is made, and the answer says why.
    if (const std::optional<std::string> node_stops{NodeStopsAfterCommit()}) {
        return fail(Untranslated(*node_stops + " No backup was made."));
    }

    // The copy is made under a name of its own, so that it replaces nothing until it is whole and removes nothing
    // that another call made.
    for (const fs::path& removed : RemoveAbandonedCopies(*target)) {
        WalletLogPrintf("Removed %s, which a backup that did not finish left\n", PathToUtf8String(removed));
    }
    util::Result<PartialCopy> copy{CreateRecordedCopyBeside(*target)};
    if (!copy) return fail(copy.error());
    const fs::path& partial{copy->path};
    util::Result<void> done{database.Backup(PathToUtf8String(partial))};
    if (done) {
        FILE* stream{OpenRegularFile(partial, "ab", platform::Links::KEEP)};
        bool synced{stream != nullptr && disk::Sync(stream, partial)};
        if (stream != nullptr && std::fclose(stream) != 0) synced = false;
        if (!synced) {
            done = util::Error{Untranslated(strprintf("%s: %s", PathToUtf8String(partial), std::strerror(errno)))};
        }
    }
    // Sealed in its record once whole, so that a kill before its rename leaves a copy that the next backup here knows
    // for this one's own, unchanged since, and removes.
    if (done) done = copy->record.Sealed(partial);
    // Without `replace` the copy takes a name where nothing stands, in one step, so that no second name of it is left
    // to remove once it is there.
    std::error_code failure;
    const bool replaces{done && replace && Stands(*target)};
    if (done && replace) {
        disk::Rename(partial, *target, failure);
    } else if (done && !disk::RenameWithoutReplacing(partial, *target)) {
        failure = std::error_code{errno, std::generic_category()};
    }
    if (failure && !Stands(partial)) {
        done =
            util::Error{Untranslated(strprintf("The copy %s, which was being written, was moved away before it could "
                                               "take the name %s%s",
                                               PathToUtf8String(partial), PathToUtf8String(*target), MOVED_AWAY))};
    } else if (failure) {
        done = util::Error{Untranslated(strprintf("%s: %s", PathToUtf8String(*target), failure.message()))};
    }
    // What a failure leaves of the copy: the partial file, or the target once the copy has taken its name.
    fs::path left{partial};
    if (done) {
        // The copy is gone from beside the target, and with it all that its record knows.
        const std::error_code unforgotten{RemoveRecordOfCopy(*copy)};
        const bool synced{disk::SyncDirectory(target->parent_path())};
        if (synced && !unforgotten) return {};
        // A backup whose name may not have reached the disk is none to rely on, nor one that leaves its record. Without
        // `replace` the name is the copy's own, which goes with it; with it, the file that stood there is gone
        // already, and the copy stays, whole, in its place, and the answer tells of each that failed.
        const std::string record{PathToUtf8String(copy->record.Path())};
        if (!synced) {
            done = util::Error{
                Untranslated(strprintf("%s: %s", PathToUtf8String(target->parent_path()), std::strerror(errno)))};
            if (unforgotten) {
                done = util::Error{done.error() + Untranslated(strprintf("; the record %s of the copy could not be "
                                                                         "removed: %s",
                                                                         record, unforgotten.message()))};
            }
        } else {
            done = util::Error{Untranslated(strprintf("%s: %s", record, unforgotten.message()))};
        }
        if (replace) {
            if (placed) {
                const std::string shown{PathToUtf8String(*target)};
                bilingual_str where;
                if (!synced) {
                    where = replaces ? strprintf(Translate("The copy is whole at %s, where it replaced the file that "
                                                           "stood there, but the disk may not hold its new name yet: a "
                                                           "loss of power could still bring that file back."),
                                                 shown)
                                     : strprintf(Translate("The copy is whole at %s, but the disk may not hold its "
                                                           "name yet: a loss of power could still take it away."),
                                                 shown);
                } else {
                    where = replaces ? strprintf(Translate("The copy is whole at %s, where it replaced the file that "
                                                           "stood there."),
                                                 shown)
                                     : strprintf(Translate("The copy is whole at %s."), shown);
                }
                if (unforgotten) {
                    where += Untranslated(" ") + Translate("Its record, which knows nothing that stands any more, "
                                                           "stays beside it, and the next backup to this destination "
                                                           "removes it.");
                }
                *placed = where;
            }
            return fail(done.error());
        }
        left = *target;
    }
    // A copy that failed at its commit may leave its journal beside it, which goes first: while it stays, the copy
    // stays with it, emptied, and the next backup to this destination removes the two. Whole, it would be kept there
    // as a wallet may be that the user copied over it, since nothing that this backup could note tells the two apart.
    std::error_code kept;
    if (!RemoveJournalOfCopy(partial, kept)) {
        const std::string journal{PathToUtf8String(JournalOfCopy(partial))};
        if (left == partial) {
            FILE* emptied{disk::Create(partial, "wb")};
            const bool empty{emptied != nullptr && std::fclose(emptied) == 0};
            return fail(done.error() +
                        Untranslated(strprintf("; the journal %s of the unfinished copy could not be removed: %s, so "
                                               "the copy %s stays beside it, with its record. %s",
                                               journal, kept.message(), PathToUtf8String(partial),
                                               empty ? "The next backup to this destination removes the three"
                                                     : "The three may be removed")));
        }
        done = util::Error{done.error() +
                           Untranslated(strprintf("; the journal %s of the unfinished copy could not be removed: %s. "
                                                  "The next backup to this destination removes it",
                                                  journal, kept.message()))};
        kept.clear();
    }
    disk::Remove(left, kept);
    if (kept) {
        done = util::Error{done.error() + Untranslated(strprintf("; the unfinished copy %s could not be removed: %s",
                                                                 PathToUtf8String(left), kept.message()))};
        // Its record stays with it, for as long as the copy stands, and is named beside it.
        if (Stands(copy->record.Path())) {
            done = util::Error{done.error() + Untranslated(strprintf(". Its record %s stays beside it; the two may be "
                                                                     "removed",
                                                                     PathToUtf8String(copy->record.Path())))};
        }
    } else {
        // Once the copy is gone, its record goes after it, where it still stands.
        if (const std::error_code unforgotten{RemoveRecordOfCopy(*copy)}) {
            done = util::Error{done.error() +
                               Untranslated(strprintf("; the record %s of the copy could not be removed: "
                                                      "%s. It knows nothing that stands, and the next "
                                                      "backup to this destination removes it",
                                                      PathToUtf8String(copy->record.Path()), unforgotten.message()))};
        }
    }
    return fail(done.error());
}

} // namespace wallet
