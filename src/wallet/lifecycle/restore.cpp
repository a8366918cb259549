#include "wallet/lifecycle.h"
#include "wallet/lifecycle/internal.h"

#include "platform/file.h"
#include "util/check.h"
#include "util/fs_helpers.h"
#include "util/stop_requested.h"
#include "util/text.h"
#include "wallet/db/database.h"
#include "wallet/db/file_changes.h"
#include "wallet/db/lack_of_room.h"
#include "wallet/db/made_files.h"
#include "wallet/db/sqlite_journal.h"
#include "wallet/wallet.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace wallet {

namespace {

/// Why the backup file cannot be restored from, if it cannot: it must be a regular file, or a link to one, that this
/// process may open, and not empty.
std::optional<bilingual_str> CheckBackupFile(const fs::path& backup_file)
{
    std::error_code failure;
    const fs::file_status status{fs::status(backup_file, failure)};
    if (status.type() == fs::file_type::not_found) return Untranslated("Backup file does not exist");
    const auto unreadable{[&](const std::string& reason) {
        return Untranslated(strprintf("Backup file '%s' cannot be read: %s", PathToUtf8String(backup_file), reason));
    }};
    if (failure) return unreadable(failure.message());
    if (!fs::is_regular_file(status)) return unreadable("it is not a regular file");
    // A copy of it would be taken for what a creation that never finished left, which it is not.
    if (fs::file_size(backup_file, failure) == 0 && !failure) {
        return Untranslated(
            strprintf("Backup file '%s' is empty, so it holds no wallet to restore", PathToUtf8String(backup_file)));
    }
    FILE* stream{OpenRegularFile(backup_file, "rb", platform::Links::FOLLOW)};
    if (stream == nullptr) return unreadable(std::error_code{errno, std::generic_category()}.message());
    std::fclose(stream);
    return std::nullopt;
}

/// Whether the wallet at `path` is what a creation that never finished left. A restored copy of one would be refused
/// at its load as such, and the user told to create again a wallet that they never made.
bool IsCopyOfUnfinishedCreation(const fs::path& path, const DatabaseOptions& options)
{
    DatabaseOptions look{LookOptions(options)};
    // The load that follows runs the checks.
    look.verify = false;
    DatabaseStatus status;
    bilingual_str error;
    if (IsUnmadeDatabaseFile(SqliteWalletFilePath(path))) return true;
    const std::unique_ptr<WalletDatabase> database{MakeDatabase(path, look, status, error)};
    return database && IsUnfinishedCreation(*database);
}

} // namespace

std::shared_ptr<CWallet> RestoreWallet(WalletContext& context, const fs::path& backup_file,
                                       const std::string& wallet_name, std::optional<bool> load_on_start,
                                       DatabaseStatus& status, bilingual_str& error,
                                       std::vector<bilingual_str>& warnings, bool load_after_restore,
                                       bool allow_unnamed)
{
    status = DatabaseStatus::SUCCESS;
    if (!allow_unnamed && wallet_name.empty()) {
        error = Untranslated("Wallet name cannot be empty");
        status = DatabaseStatus::FAILED_NEW_UNNAMED;
        return nullptr;
    }
    // Before anything is looked at, so that a creation of the name cannot come between the checks and the copy.
    const WalletClaim claim{wallet_name, WalletWork::RESTORING};
    if (!claim.Held()) {
        error = Untranslated("Wallet already loading.");
        status = DatabaseStatus::FAILED_LOAD;
        return nullptr;
    }
    return RestoreWallet(context, claim, backup_file, wallet_name, load_on_start, status, error, warnings,
                         load_after_restore, allow_unnamed);
}

std::shared_ptr<CWallet> RestoreWallet(WalletContext& context, const WalletClaim& claim, const fs::path& backup_file,
                                       const std::string& spelled, std::optional<bool> load_on_start,
                                       DatabaseStatus& status, bilingual_str& error,
                                       std::vector<bilingual_str>& warnings, bool load_after_restore,
                                       bool allow_unnamed, const RestoreCopyRecorder& record_copy)
{
    assert(claim.Held());
    const std::string wallet_name{WalletNameOf(spelled)};
    status = DatabaseStatus::SUCCESS;
    if (!allow_unnamed && wallet_name.empty()) {
        error = Untranslated("Wallet name cannot be empty");
        status = DatabaseStatus::FAILED_NEW_UNNAMED;
        return nullptr;
    }

    DatabaseOptions options;
    ReadWalletDatabaseArgs(*Assert(context.args), options);
    options.require_existing = true;
    // The copy is a wallet file of its own from here on, which no journal of the file it was copied from fits.
    options.new_identity = true;

    // The name's path rules hold before anything is made, so that no name can write outside the wallets directory.
    const util::Result<fs::path> wallet_path{ResolveWalletPath(wallet_name)};
    if (!wallet_path) {
        error = wallet_path.error();
        status = DatabaseStatus::FAILED_BAD_PATH;
        return nullptr;
    }
    const fs::path wallet_file{*wallet_path / "wallet.dat"};

    // Every failure from the first change on, thrown or returned, ends in `AbandonCreation`, so that nothing of the
    // copy stands in the name's way, and what could not be removed is named. Until the copy is whole, what a failure
    // or a kill leaves stands beside the creation's marker, and is known for no wallet.
    NewWalletFiles files;
    // A failure met before the load, as a copy that could not be made, has no status of its own: it is told as a
    // restore that made nothing, never as the success of a restore that was not to load its copy.
    const auto fail{[&](const bilingual_str& message, DatabaseStatus code, bool out_of_room) {
        error = AbandonCreation(files, nullptr, nullptr, message, out_of_room, WalletWork::RESTORING);
        status = code == DatabaseStatus::SUCCESS ? DatabaseStatus::FAILED_CREATE : code;
        return nullptr;
    }};
    try {
        // The system would read the path only up to a NUL, and so restore from another file.
        if (ContainsNul(backup_file.native())) {
            error = Untranslated("Backup file does not exist");
            status = DatabaseStatus::FAILED_INVALID_BACKUP_FILE;
            return nullptr;
        }
        if (const std::optional<bilingual_str> unreadable{CheckBackupFile(backup_file)}) {
            error = *unreadable;
            status = DatabaseStatus::FAILED_INVALID_BACKUP_FILE;
            return nullptr;
        }
        // What a creation or a restore of the name that did not finish left is no wallet, and goes first.
        if (const util::Result<void> cleared{RemoveUnfinishedCreation(wallet_name, options, {&backup_file, 1})};
            !cleared) {
            error = Untranslated("Failed to restore wallet.") + Untranslated(" ") + cleared.error();
            status = DatabaseStatus::FAILED_ALREADY_EXISTS;
            return nullptr;
        }
        const bool stood{fs::exists(*wallet_path)};
        if (stood) {
            if (!fs::is_directory(*wallet_path)) {
                error = Untranslated(strprintf("Failed to restore wallet. Database file exists '%s'.%s",
                                               PathToUtf8String(*wallet_path), LinkInTheWalletsPlace(*wallet_path)));
                status = DatabaseStatus::FAILED_ALREADY_EXISTS;
                return nullptr;
            }
            if (fs::exists(wallet_file)) {
                error = Untranslated(strprintf("Failed to restore wallet. Database file exists in '%s'.%s",
                                               PathToUtf8String(wallet_file),
                                               LinkInTheWalletsPlace(*wallet_path, wallet_file)));
                status = DatabaseStatus::FAILED_ALREADY_EXISTS;
                return nullptr;
            }
            // Such a journal is that of a file that is gone, never the copy's own, and the copy's first open would
            // play it into the copy.
            if (const fs::path journal{fs::path{wallet_file} += "-journal"}; JournalWaitsToBePlayed(journal)) {
                error = Untranslated(strprintf("Failed to restore wallet. The journal '%s', which a wallet file that "
                                               "is no longer there left, would be played into the restored copy: "
                                               "move the journal away, then restore again.",
                                               PathToUtf8String(journal)));
                status = DatabaseStatus::FAILED_ALREADY_EXISTS;
                return nullptr;
            }
        }
        // The wallet that a failed migration puts back stood before, and is left unmarked.
        if (const util::Result<void> begun{files.Begin(*wallet_path, /*marked=*/load_after_restore)};
            !begun || !files.MadeDataFile()) {
            // A part of the name that is too long is found only once the parts before it are made.
            if (!begun && begun.error().untranslated == NameTooLongError().untranslated) {
                return fail(NameTooLongError(), DatabaseStatus::FAILED_BAD_PATH, /*out_of_room=*/false);
            }
            // A disk without room for the files that the copy needs beside it is told as the copy's own failure.
            if (!begun && IsLackOfRoom(begun.error())) {
                return fail(Untranslated(strprintf("Failed to restore wallet. The backup file '%s' could not be copied "
                                                   "to '%s'",
                                                   PathToUtf8String(backup_file), PathToUtf8String(wallet_file))),
                            DatabaseStatus::FAILED_CREATE, /*out_of_room=*/true);
            }
            if (std::error_code ignored; stood && fs::exists(fs::symlink_status(wallet_file, ignored))) {
                return fail(Untranslated(strprintf("Failed to restore wallet. Database file exists in '%s'.%s",
                                                   PathToUtf8String(wallet_file),
                                                   LinkInTheWalletsPlace(*wallet_path, wallet_file))),
                            DatabaseStatus::FAILED_ALREADY_EXISTS, /*out_of_room=*/false);
            }
            bilingual_str failed{
                Untranslated(strprintf("Failed to restore database path '%s'.", PathToUtf8String(*wallet_path)))};
            if (!begun) failed = failed + Untranslated(" ") + begun.error();
            return fail(failed, DatabaseStatus::FAILED_ALREADY_EXISTS, !begun && IsLackOfRoom(begun.error()));
        }

        // The copy is made under a name of its own and takes the wallet file's name only once it is whole on the
        // disk, so that a copy stopped midway never stands as a torn wallet in the way of a restore asked again. The
        // name it takes is that of the empty file that the restore made itself, never one that stood there.
        std::string copy_left;
        // Why the copy was given up, which the answer gives: it could not be recorded where the caller records it, or
        // the backup changed while it was copied.
        std::string refusal;
        try {
            util::Result<PartialCopy> copy{CreateFileBeside(wallet_file)};
            if (!copy) {
                throw fs::filesystem_error{copy.error().untranslated, backup_file, wallet_file,
                                           std::error_code{errno, std::generic_category()}};
            }
            const fs::path& partial{copy->path};
            // The copy as the restore made it, known by its identity and by what it is to hold: whatever stands at its
            // name that is not that file is another's, which the restore neither writes into, renames nor removes.
            std::optional<MadeFile> own{MadeFile::Of(partial)};
            const auto still_own{[&] { return own && own->Check(partial) == MadeFile::Verdict::OWN; }};
            // Set once the copy, still the file made there, holds other bytes than the backup held when its digest was
            // taken: the backup, or the copy itself in place, was written to while the restore copied, and the copy is
            // the restore's own to remove.
            bool copied_other_bytes{false};
            const auto made_here{[&] {
                const std::optional<MadeFile> now{MadeFile::Of(partial)};
                return own && now && now->identity == own->identity && now->born == own->born;
            }};
            const auto removable{[&] { return still_own() || (copied_other_bytes && made_here()); }};
            const auto refused{[&] {
                return fs::filesystem_error{"the copy is not the file that was made there", backup_file, wallet_file,
                                            std::make_error_code(std::errc::operation_canceled)};
            }};
            try {
                if (!own) throw refused();
                // A backup that cannot be read whole fails the copy below with the system's reason.
                const std::optional<std::string> digest{DigestOfFile(backup_file, platform::Links::FOLLOW)};
                if (digest) own->meant = MadeFile::DIGEST_MARK + *digest;
                if (const util::Result<void> noted{files.NoteCopy(partial, digest)}; !noted) {
                    throw fs::filesystem_error{noted.error().untranslated, backup_file, wallet_file,
                                               std::error_code{errno, std::generic_category()}};
                }
                if (record_copy) {
                    if (const util::Result<void> recorded{record_copy(partial, *own)}; !recorded) {
                        refusal = recorded.error().untranslated;
                        throw fs::filesystem_error{recorded.error().untranslated, backup_file, wallet_file,
                                                   std::error_code{errno, std::generic_category()}};
                    }
                }
                CopyIntoPartial(backup_file, partial, &*own);
                // The marker and the caller recorded the digest taken before the copy: a copy that holds other bytes
                // is no copy of what they recorded. The backup, read again, tells whether it changed, or the copy
                // itself was written to in place while the restore wrote into it.
                if (digest && DigestOfFile(partial) != *digest) {
                    copied_other_bytes = true;
                    refusal = DigestOfFile(backup_file, platform::Links::FOLLOW) == digest
                                  ? strprintf("%s, the restore's copy of %s, was written to while the restore copied "
                                              "into it",
                                              PathToUtf8String(partial), PathToUtf8String(backup_file))
                                  : strprintf("%s was written to while it was copied", PathToUtf8String(backup_file));
                    throw refused();
                }
                // The marker knows the copy under the file's name before it takes it, so that a clean-up after a kill
                // takes it for the restore's own there while it is unchanged.
                if (const util::Result<void> sealed{files.SealCopy(partial)}; !sealed) {
                    throw fs::filesystem_error{sealed.error().untranslated, backup_file, wallet_file,
                                               std::error_code{errno, std::generic_category()}};
                }
                std::error_code failure;
                if (!disk::RenameIf(partial, wallet_file, failure, still_own)) throw refused();
                if (failure) throw fs::filesystem_error{"cannot copy file", backup_file, wallet_file, failure};
            } catch (...) {
                // Beside the marker the copy is no wallet to anyone, and the next restore of the name removes it. A
                // file put at its name since stays, and is named.
                std::error_code kept;
                if (!own ? IsEmptyFile(partial) : removable()) disk::Remove(partial, kept);
                if (kept) {
                    copy_left = strprintf("The unfinished copy %s could not be removed: %s. It is no wallet, and the "
                                          "next restore of this name removes it",
                                          PathToUtf8String(partial), kept.message());
                } else if (Stands(partial) && !(own ? removable() : IsEmptyFile(partial))) {
                    copy_left = strprintf("%s, where the restore's copy stood, is not the copy that the restore made "
                                          "there but a file put in its place since, and stays as it is: move it out "
                                          "of the wallets directory, then try again",
                                          PathToUtf8String(partial));
                }
                throw;
            }
            // The copy's lock ends here: the file that it locks is the wallet's now, which its database locks.
        } catch (const fs::filesystem_error& e) {
            // Told as the other refusals are, in this command's words, with the system's reason.
            bilingual_str failed{Untranslated(strprintf("Failed to restore wallet. The backup file '%s' could not be "
                                                        "copied to '%s'",
                                                        PathToUtf8String(backup_file), PathToUtf8String(wallet_file)))};
            // A copy that another file took the place of is told by the sentence that names that file.
            if (e.code() == std::errc::operation_canceled) {
                failed += Untranslated(".");
            } else if (!IsLackOfRoom(e.code())) {
                failed += Untranslated(strprintf(": %s.", e.code().message()));
            }
            if (!refusal.empty()) failed = WithSentence(failed, Untranslated(refusal));
            if (!copy_left.empty()) failed = WithSentence(failed, Untranslated(copy_left));
            return fail(failed, status, IsLackOfRoom(e.code()));
        }
        FlushDirectory(*wallet_path);
        // The copy is whole: the marker goes before the checks and the load, which take it for no wallet while the
        // marker stands. A failure from here on puts the marker back before it removes the copy.
        if (const util::Result<void> finished{files.Finish()}; !finished) {
            return fail(Untranslated("Failed to restore wallet.") + Untranslated(" ") + finished.error(), status,
                        IsLackOfRoom(finished.error()));
        }
        if (IsCopyOfUnfinishedCreation(*wallet_path, options)) {
            return fail(Untranslated(strprintf("Backup file '%s' holds a wallet whose creation did not finish, so it "
                                               "holds no wallet to restore",
                                               PathToUtf8String(backup_file))),
                        DatabaseStatus::FAILED_INVALID_BACKUP_FILE, /*out_of_room=*/false);
        }
        if (!load_after_restore) return nullptr;

        // A journal that stood beside the file before the copy held nothing to play, or the restore was refused above:
        // one there now is the failed load's own, and the clean-up takes it with the copy, as it would otherwise
        // refuse the restore asked again.
        std::shared_ptr<CWallet> wallet{
            LoadWallet(context, claim, wallet_name, load_on_start, options, status, error, warnings)};
        // The load's own words say whether the disk was full; what they say it left of the copy, the clean-up takes.
        if (!wallet) return fail(error, status, /*out_of_room=*/false);
        return wallet;
    } catch (const StopRequested&) {
        AbandonCreation(files, nullptr, nullptr, {}, /*out_of_room=*/false, WalletWork::RESTORING);
        throw;
    } catch (const std::exception& e) {
        if (!error.empty()) error += Untranslated("\n");
        error += Untranslated(strprintf("Unexpected exception: %s", e.what()));
        // A copy that the disk had no room for is told as the other refusals of a full disk are.
        const auto* failure{dynamic_cast<const fs::filesystem_error*>(&e)};
        const bilingual_str message{error};
        return fail(message, status, failure && IsLackOfRoom(failure->code()));
    }
}

} // namespace wallet
