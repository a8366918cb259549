#include "wallet/lifecycle.h"

#include "interfaces/chain.h"
#include "interfaces/handler.h"
#include "interfaces/wallet.h"
#include "logging/log.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "util/check.h"
#include "util/encodings.h"
#include "util/fs_helpers.h"
#include "util/random.h"
#include "util/stop_requested.h"
#include "util/sync.h"
#include "util/text.h"
#include "util/time.h"
#include "wallet/db/database.h"
#include "wallet/db/file_changes.h"
#include "wallet/db/lack_of_room.h"
#include "wallet/db/made_files.h"
#include "wallet/db/records.h"
#include "wallet/db/sqlite.h"
#include "wallet/db/sqlite_journal.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/flags.h"
#include "wallet/keys/scriptpubkeyman.h"
#include "wallet/keys/wallet_dir.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <set>
#include <span>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

namespace wallet {
namespace {

/// Makes the missing directories of `path`, appending those that this call made to `made`, outermost first. False,
/// with the reason in `error`, when one could not be made. One that appears meanwhile is another's, and a link whose
/// target is missing stands in the way, and stays.
bool MakeMissingDirectories(const fs::path& path, std::vector<fs::path>& made, std::error_code& error)
{
    std::vector<fs::path> missing;
    for (fs::path part{path}; !part.empty() && !fs::exists(fs::status(part, error)); part = part.parent_path()) {
        if (error && error != std::errc::no_such_file_or_directory) return false;
        missing.push_back(part);
        if (part == part.parent_path()) break;
    }
    error.clear();
    for (auto part{missing.rbegin()}; part != missing.rend(); ++part) {
        if (disk::CreateDirectory(*part, error)) made.push_back(*part);
        if (error) return false;
    }
    return true;
}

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

/// A file that a backup writes its copy into before the copy takes the target's name. Its maker holds the file's
/// lock for as long as it may still use it, and names it by the file's own stamp (`MadeFile::NameTag`), so that a
/// clean-up after a kill knows it by its name for the copy that was made there, and nothing else that stands there.
struct PartialCopy {
    fs::path path;
    platform::Descriptor lock;
};

/// The name of a copy beside `target` of the tag `tag`.
fs::path CopyName(const fs::path& target, const std::string& tag)
{
    fs::path partial{target};
    partial += "." + tag + std::string{PARTIAL_COPY_SUFFIX};
    return partial;
}

/// The tag in the name of the copy `copy`, named as `IsPartialCopyOf` knows it.
std::string TagOfCopy(const fs::path& copy)
{
    const std::string name{PathToUtf8String(copy.filename())};
    return name.substr(name.size() - PARTIAL_COPY_SUFFIX.size() - 2 * PARTIAL_COPY_TAG_SIZE, 2 * PARTIAL_COPY_TAG_SIZE);
}

/// Creates a file beside `target` under a name that no other file has, named as `IsPartialCopyOf` knows it: made
/// under a random tag, it takes the tag of its own stamp before anything is written to it, so that a kill before then
/// leaves an empty file.
util::Result<PartialCopy> CreateFileBeside(const fs::path& target)
{
    std::array<unsigned char, PARTIAL_COPY_TAG_SIZE> tag;
    for (int attempt{0}; attempt < 8; ++attempt) {
        GetRandomBytes(tag);
        const fs::path made{CopyName(target, HexStr(tag))};
        platform::Descriptor lock{disk::CreateLocked(made)};
        if (!lock.IsOpen()) {
            if (errno == EEXIST) continue;
            return util::Error{Untranslated(strprintf("cannot create a file in %s: %s",
                                                      PathToUtf8String(target.parent_path()), std::strerror(errno)))};
        }
        const std::optional<MadeFile> stamp{MadeFile::Of(made)};
        const fs::path named{stamp ? CopyName(target, stamp->NameTag()) : made};
        if (stamp && disk::RenameWithoutReplacing(made, named)) return PartialCopy{named, std::move(lock)};
        const int code{stamp ? errno : EINVAL};
        // The file is this call's own, and holds nothing.
        std::error_code ignored;
        disk::Remove(made, ignored);
        if (code != EEXIST) {
            return util::Error{
                Untranslated(strprintf("cannot name the copy %s: %s", PathToUtf8String(made), std::strerror(code)))};
        }
    }
    return util::Error{Untranslated("no free name for the copy")};
}

/// Copies `source` into `partial`, a file that `CreateFileBeside` made, and waits until the copy is on the disk. Each
/// piece written is a change of its own, as a kill may come between any two. Throws `fs::filesystem_error` naming both
/// files, with the system's reason, on a failure.
void CopyIntoPartial(const fs::path& source, const fs::path& partial)
{
    const auto fail{[&] {
        throw fs::filesystem_error{"cannot copy file", source, partial,
                                   std::error_code{errno, std::generic_category()}};
    }};
    const auto close{[](FILE* stream) { return stream == nullptr || std::fclose(stream) == 0; }};
    const std::unique_ptr<FILE, decltype(close)> in{OpenRegularFile(source, "rb", platform::Links::FOLLOW), close};
    if (!in) fail();
    std::unique_ptr<FILE, decltype(close)> out{OpenRegularFile(partial, "wb", platform::Links::KEEP), close};
    if (!out) fail();
    constexpr size_t PIECE{64 * 1024};
    std::vector<char> buffer(PIECE);
    for (;;) {
        const size_t read{std::fread(buffer.data(), 1, buffer.size(), in.get())};
        if (read == 0) {
            if (std::ferror(in.get())) fail();
            break;
        }
        // Flushed at once, so that each piece has reached the system before the next change is numbered.
        if (!disk::Write(out.get(), partial, {buffer.data(), read}) || std::fflush(out.get()) != 0) fail();
    }
    if (!disk::Sync(out.get(), partial)) fail();
    if (!close(out.release())) fail();
}

/// The journal that the database engine keeps beside `copy` while it writes into it.
fs::path JournalOfCopy(const fs::path& copy)
{
    fs::path journal{copy};
    journal += "-journal";
    return journal;
}

/// Removes the journal that the database engine left beside the copy `partial`, if one lies there; false, with
/// `failure` set, when it stays.
bool RemoveJournalOfCopy(const fs::path& partial, std::error_code& failure)
{
    const fs::path journal{JournalOfCopy(partial)};
    std::error_code ignored;
    if (!fs::is_regular_file(fs::symlink_status(journal, ignored))) return true;
    return disk::Remove(journal, failure) || !failure;
}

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

/// The files that a command was given to read, which no clean-up of it removes.
class Inputs
{
public:
    explicit Inputs(std::span<const fs::path> inputs)
    {
        for (const fs::path& input : inputs) {
            if (const auto identity{platform::IdentifyFile(input.c_str())}) m_identities.push_back(*identity);
        }
    }
    /// Whether `file` is a regular file that is one of the inputs, by whatever name.
    bool Holds(const fs::path& file) const
    {
        const std::optional<platform::FileStamp> stamp{platform::StampFile(file.c_str())};
        return stamp && stamp->type == platform::FileType::REGULAR &&
               std::ranges::find(m_identities, stamp->identity) != m_identities.end();
    }

private:
    std::vector<platform::FileIdentity> m_identities;
};

bool Stands(const fs::path& path)
{
    std::error_code unseen;
    return fs::exists(fs::symlink_status(path, unseen));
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

/// Whether `found` is a regular file, never a link, named as a copy that a backup or a restore to a target named
/// `target_name` writes.
bool IsCopyFile(const fs::path& found, const std::string& target_name)
{
    std::error_code ignored;
    return IsPartialCopyOf(PathToUtf8String(found.filename()), target_name) &&
           fs::is_regular_file(fs::symlink_status(found, ignored));
}

/// The name of the copy whose journal `found` is, where its name is that of the journal of a copy that a backup or a
/// restore to a target named `target_name` writes.
std::optional<std::string> CopyOfJournal(const fs::path& found, const std::string& target_name)
{
    constexpr std::string_view JOURNAL_SUFFIX{"-journal"};
    std::string name{PathToUtf8String(found.filename())};
    if (!name.ends_with(JOURNAL_SUFFIX)) return std::nullopt;
    name.resize(name.size() - JOURNAL_SUFFIX.size());
    if (!IsPartialCopyOf(name, target_name)) return std::nullopt;
    return name;
}

/// Whether a backup or a restore that is still at work holds the lock of the copy `copy`; where its lock cannot be
/// tried, `unopened` receives why.
bool CopyInUse(const fs::path& copy, std::optional<std::string>& unopened)
{
    platform::Descriptor lock;
    switch (platform::TryLockForReading(copy.c_str(), lock)) {
    case platform::LockTry::TAKEN: return false;
    case platform::LockTry::HELD: return true;
    case platform::LockTry::UNOPENED: break;
    }
    unopened = strprintf("it cannot be opened to tell whether a backup or a restore still copies into it: %s",
                         std::strerror(errno));
    return false;
}

/// The copies beside `target` whose lock a backup or a restore that is still at work holds.
std::vector<fs::path> CopiesInUse(const fs::path& target)
{
    const std::string target_name{PathToUtf8String(target.filename())};
    std::vector<fs::path> in_use;
    std::error_code failure;
    for (fs::directory_iterator entry{target.parent_path(), failure}, end; !failure && entry != end;
         entry.increment(failure)) {
        std::optional<std::string> unopened;
        if (IsCopyFile(entry->path(), target_name) && CopyInUse(entry->path(), unopened)) {
            in_use.push_back(entry->path());
        }
    }
    return in_use;
}

/// Whether a copy, or a journal or a record of one, lies beside `target`.
bool HasCopiesBeside(const fs::path& target)
{
    const std::string target_name{PathToUtf8String(target.filename())};
    std::error_code failure;
    for (fs::directory_iterator entry{target.parent_path(), failure}, end; !failure && entry != end;
         entry.increment(failure)) {
        if (IsPartialCopyOf(PathToUtf8String(entry->path().filename()), target_name) ||
            CopyOfJournal(entry->path(), target_name)) {
            return true;
        }
    }
    return false;
}

/// Removes `file` where a regular file, never a link, stands there, noting in `stays` why it stays where it does.
/// True when nothing stands there any more.
bool RemoveRegularFile(const fs::path& file, std::vector<std::string>& stays)
{
    const std::optional<platform::FileStamp> stamp{platform::StampFile(file.c_str())};
    if (!stamp) return true;
    if (stamp->type != platform::FileType::REGULAR) {
        stays.push_back(strprintf("%s (%s, which the clean-up never removes)", PathToUtf8String(file),
                                  platform::DescribeFileType(stamp->type)));
        return false;
    }
    std::error_code failure;
    disk::Remove(file, failure);
    if (!failure) return true;
    stays.push_back(strprintf("%s (%s)", PathToUtf8String(file), failure.message()));
    return false;
}

/// `RemoveAbandonedCopies`, noting in `stays` each copy, journal or record that stays and why, and keeping each that is
/// one of `inputs`. Without `remove` it only judges: it notes what would stay, and removes nothing.
std::vector<fs::path> CopiesBeside(const fs::path& target, const Inputs& inputs, std::vector<std::string>& stays,
                                   bool remove_them, const MadeFilesRecord* record = nullptr)
{
    const std::string target_name{PathToUtf8String(target.filename())};
    std::vector<fs::path> removed;
    std::vector<std::string> kept;
    const auto note{[&](const fs::path& file, const std::string& why) {
        kept.push_back(strprintf("%s (%s)", PathToUtf8String(file), why));
    }};
    const auto remove{[&](const fs::path& file) {
        std::error_code unseen;
        const bool stood{fs::exists(fs::symlink_status(file, unseen))};
        if (!remove_them) {
            const auto stamp{platform::StampFile(file.c_str())};
            if (stamp && stamp->type != platform::FileType::REGULAR) {
                note(file, strprintf("%s, which the clean-up never removes", platform::DescribeFileType(stamp->type)));
                return false;
            }
            return true;
        }
        const bool gone{RemoveRegularFile(file, kept)};
        if (stood && gone) removed.push_back(file);
        return gone;
    }};
    // The copies, and the journals whose copy may be gone.
    std::set<fs::path> found;
    std::error_code failure;
    for (fs::directory_iterator entry{target.parent_path(), failure}, end; !failure && entry != end;
         entry.increment(failure)) {
        if (const auto copy{CopyOfJournal(entry->path(), target_name)}) {
            found.insert(entry->path().parent_path() / PathFromUtf8(*copy));
        } else if (IsPartialCopyOf(PathToUtf8String(entry->path().filename()), target_name)) {
            found.insert(entry->path());
        }
    }
    for (const fs::path& copy : found) {
        const fs::path journal{JournalOfCopy(copy)};
        std::error_code unseen;
        const bool copy_stands{fs::exists(fs::symlink_status(copy, unseen))};
        if (!copy_stands) {
            // Each backup removes its copy's journal before the copy; an earlier version removed only the copy when
            // the journal's removal had failed, and named no copy by its own stamp.
            note(journal, "no copy beside it shows it to be the journal of one that a backup or a restore made");
            continue;
        }
        if (inputs.Holds(copy) || inputs.Holds(journal)) {
            note(inputs.Holds(copy) ? copy : journal, "it is one of the files that this command was given");
            continue;
        }
        std::optional<std::string> unopened;
        if (CopyInUse(copy, unopened)) {
            note(copy, "a backup or a restore is still copying into it");
            continue;
        }
        // A copy made empty holds nothing, and may be one that a kill kept from taking the name of its own stamp.
        const std::optional<MadeFile> stamp{MadeFile::Of(copy)};
        const bool own{stamp && stamp->NameTag() == TagOfCopy(copy)};
        if (!own && !IsEmptyFile(copy)) {
            note(copy, unopened.value_or("its name is not that of the file that a backup or a restore made there"));
            continue;
        }
        // Its name knows the file as it was made, which a copy over it in place keeps: it is judged by what it holds
        // too. A restore records, before it writes, the digest of what its copy is to hold, and seals the copy once
        // whole, so that its own copy goes however far it had got. A backup records nothing of what its copy is to
        // hold, which the database engine writes: a note of it once the copy is whole would leave the moment before
        // it unrecorded all the same. A kill between a backup's last byte and its rename so leaves a whole backup,
        // which stays and is named, as a wallet copied over the copy does: nothing is lost either way.
        const std::optional<MadeFile> entry{record ? record->Entry(copy) : std::nullopt};
        const bool recorded{own && entry && entry->identity == stamp->identity && entry->born == stamp->born};
        if (const MadeFile::Verdict verdict{recorded ? entry->Check(copy)
                                            : own    ? stamp->Check(copy)
                                                     : MadeFile::Verdict::SAME};
            verdict != MadeFile::Verdict::SAME) {
            note(copy, verdict == MadeFile::Verdict::WHOLE
                           ? "it is the file that a backup or a restore made there, but it holds a whole wallet, "
                             "which the backup or the restore did not finish writing or did not write at all: a "
                             "wallet copied over it in place, or a copy whole but for its last step"
                           : "it was written to since the restore that made it had written it whole");
            continue;
        }
        if (unopened) {
            note(copy, *unopened);
            continue;
        }
        // The database engine's journal goes before its copy, so that a copy that stays still shows the journal as
        // its own.
        if (remove(journal)) remove(copy);
    }
    stays.insert(stays.end(), kept.begin(), kept.end());
    if (remove_them) {
        for (const std::string& left : kept)
            LogInfo("Left %s beside %s", left, PathToUtf8String(target));
    }
    return removed;
}

} // namespace

std::vector<fs::path> RemoveAbandonedCopies(const fs::path& target)
{
    std::vector<std::string> stays;
    return CopiesBeside(target, Inputs{{}}, stays, /*remove=*/true);
}

namespace {

/// Removes `file`, noting in `stays` what could not be removed and why. False when it stays.
bool RemoveNoting(const fs::path& file, std::vector<std::string>& stays)
{
    std::error_code failure;
    disk::Remove(file, failure);
    if (!failure) return true;
    stays.push_back(strprintf("%s (%s)", PathToUtf8String(file), failure.message()));
    return false;
}

/// The sentence that names what a creation could not remove, and what becomes of it.
bilingual_str LeftoversSentence(const std::vector<std::string>& stays)
{
    return Untranslated(strprintf("What the creation made could not all be removed: %s. It holds no wallet, is neither "
                                  "listed nor loaded as one, and the next creation of this name removes it",
                                  Join(stays, ", ")));
}

} // namespace

namespace {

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
        if (const auto stamp{platform::StampFile(journal.c_str())};
            stamp && stamp->type != platform::FileType::REGULAR) {
            kept.push_back(strprintf("%s (%s, which the clean-up never removes)", PathToUtf8String(journal),
                                     platform::DescribeFileType(stamp->type)));
        }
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
    util::Result<void> cleared{CleanUp(name, options, inputs, /*judge_only=*/false)};
    const util::Result<fs::path> path{ResolveWalletPath(name)};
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

util::Result<void> NewWalletFiles::Begin(const fs::path& path, bool marked, const std::string& stamp)
{
    m_path = path;
    const auto fail{[](const fs::path& made, const std::error_code& failure) {
        // A part of the name that is too long is found only once the parts before it are made.
        if (failure == std::errc::filename_too_long) return util::Error{NameTooLongError()};
        return util::Error{Untranslated(strprintf("Unable to make %s: %s", PathToUtf8String(made), failure.message()))};
    }};
    std::error_code failure;
    if (!MakeMissingDirectories(path, m_directories, failure)) return fail(path, failure);
    // A wallet that stands is left unmarked for the opening to refuse: a marker beside it, which a kill or a failed
    // removal would leave, would hide it from the listing and the loads, and give it to the next creation to remove.
    const fs::path file{SqliteWalletFilePath(path)};
    std::error_code ignored;
    if (fs::exists(fs::symlink_status(file, ignored)) || !fs::is_directory(fs::status(path, ignored))) return {};
    const fs::path marker{CreationMarkerFile(path)};
    if (marked) {
        const bool stood{Stands(marker)};
        util::Result<MadeFilesRecord> record{MadeFilesRecord::Create(marker, "create")};
        // A marker made empty, which a failure of its first line leaves, marks as one of an earlier version does.
        m_marker = !stood && Stands(marker);
        if (!record) return util::Error{record.error()};
        m_record = std::move(*record);
    }
    FILE* stream{disk::Create(file, "wbx")};
    // One that appeared meanwhile is another's, and is left for the opening to refuse too.
    if (stream == nullptr) {
        if (errno == EEXIST) return {};
        return fail(file, std::error_code{errno, std::generic_category()});
    }
    m_file = true;
    // Known in memory at once, so that a failure to record it still leaves it this creation's to remove.
    if (const std::optional<MadeFile> made{MadeFile::Of(file)}) m_made.push_back(*made);
    if (std::fclose(stream) != 0) return fail(file, std::error_code{errno, std::generic_category()});
    if (marked) {
        const std::string meant{stamp.empty() ? std::string{} : MadeFile::STAMP_MARK + stamp};
        if (util::Result<void> noted{m_record.Made(file, std::nullopt, meant)}; !noted) return noted;
    }
    return {};
}

util::Result<void> NewWalletFiles::Seal()
{
    if (!m_marker) return {};
    return m_record.Sealed(SqliteWalletFilePath(m_path));
}

util::Result<void> NewWalletFiles::NoteLastCommit()
{
    const fs::path file{SqliteWalletFilePath(m_path)};
    const std::optional<MadeFile> entry{m_marker ? m_record.Entry(file) : std::nullopt};
    if (!entry || entry->sealed || entry->meant.size() != 1 + 2 * FILE_STAMP_SIZE ||
        entry->meant.front() != MadeFile::STAMP_MARK) {
        return {};
    }
    const std::optional<uint32_t> count{CommitCountOf(file)};
    if (!count || !CountsCommits(*count)) {
        return util::Error{
            Untranslated(strprintf("Unable to read the count of commits of %s", PathToUtf8String(file)))};
    }
    return m_record.Made(file, std::nullopt, entry->meant + MadeFile::CountText(NextCommitCount(*count)));
}

util::Result<void> NewWalletFiles::NoteCopy(const fs::path& copy, const std::string& digest)
{
    if (const std::optional<MadeFile> made{MadeFile::Of(copy)}) m_made.push_back(*made);
    m_copies.push_back(copy);
    if (!m_marker) return {};
    return m_record.Made(copy, std::nullopt, MadeFile::DIGEST_MARK + digest);
}

util::Result<void> NewWalletFiles::SealCopy(const fs::path& copy)
{
    if (!m_marker) return {};
    return m_record.Sealed(copy, SqliteWalletFilePath(m_path));
}

util::Result<void> NewWalletFiles::Finish()
{
    if (!m_marker) return {};
    const fs::path marker{CreationMarkerFile(m_path)};
    std::error_code failure;
    disk::Remove(marker, failure);
    if (failure) {
        return util::Error{
            Untranslated(strprintf("Unable to remove %s: %s", PathToUtf8String(marker), failure.message()))};
    }
    m_marker = false;
    // Until its removal is on the disk, a loss of power could bring the marker back, and with it take the wallet for
    // one whose creation never finished. The creation then fails, and the marker is put back first, so that it still
    // marks what its clean-up may leave.
    if (!disk::SyncDirectory(m_path)) {
        const util::Error failed{Untranslated(strprintf("Unable to write the removal of %s to the disk: %s",
                                                        PathToUtf8String(marker), std::strerror(errno)))};
        if (m_record.WriteAgain()) m_marker = true;
        return failed;
    }
    return {};
}

std::optional<bilingual_str> NewWalletFiles::Remove()
{
    std::vector<std::string> stays;
    const fs::path file{SqliteWalletFilePath(m_path)};
    // A creation undone after its last change, as a restore whose load failed, left its file unmarked.
    std::optional<std::string> unmarked;
    if (m_file && !m_marker && !m_record.Path().empty()) {
        // Put back as the file stands now, which the database may have written to since the creation sealed it.
        if (!m_record.SealedHere(file)) LogInfo("%s is not the file that was made there", PathToUtf8String(file));
        if (const util::Result<void> marked{m_record.WriteAgain()}; marked) {
            m_marker = true;
        } else {
            unmarked = marked.error().untranslated;
        }
    }
    // The data file is the one that the creation made, or the copy that took its place, by its identity: the
    // database may have written to it since. Whatever else stands there now is another's, and stays. The journal is
    // the database's, whoever made the file; a file that stood before the creation keeps its own.
    const auto own{[&] {
        const std::optional<MadeFile> now{MadeFile::Of(file)};
        if (!now) return !Stands(file);
        return std::ranges::any_of(
            m_made, [&](const MadeFile& made) { return now->identity == made.identity && now->born == made.born; });
    }};
    bool gone{!m_file};
    if (m_file && !own()) {
        stays.push_back(strprintf("%s (it is not the file that the creation made there)", PathToUtf8String(file)));
    } else if (m_file) {
        gone = RemoveRegularFile(fs::path{file} += "-journal", stays) && RemoveRegularFile(file, stays);
        // The file stays as the creation left it, whole wallet though it may be: the marker records it so, for the
        // next creation of the name to know it for this one's own while it is unchanged.
        if (const std::optional<MadeFile> entry{m_record.Entry(file)};
            Stands(file) && m_marker && !(entry && entry->sealed && entry->Check(file) == MadeFile::Verdict::SAME)) {
            if (const util::Result<void> sealed{m_record.Sealed(file)}; !sealed) {
                stays.push_back(
                    strprintf("%s (%s)", PathToUtf8String(CreationMarkerFile(m_path)), sealed.error().untranslated));
            }
        }
    }
    // A copy that its own removal left holds what the marker's record knows it by, whole though it may be: the marker
    // stays beside it, for the next restore of the name to know it.
    if (const auto copy{
            std::ranges::find_if(m_copies, [&](const fs::path& copy) { return m_record.Entry(copy) && Stands(copy); })};
        gone && m_marker && copy != m_copies.end()) {
        stays.push_back(strprintf("%s (it marks the unfinished copy %s, which the next restore of this name removes)",
                                  PathToUtf8String(CreationMarkerFile(m_path)), PathToUtf8String(*copy)));
        gone = false;
    }
    if (gone && m_marker) gone = RemoveRegularFile(CreationMarkerFile(m_path), stays);
    if (gone) m_marker = m_file = false;
    for (auto directory{m_directories.rbegin()}; gone && directory != m_directories.rend(); ++directory) {
        // Made by this creation as a directory, which a link that appeared in its place since is not.
        std::error_code ignored;
        if (fs::is_symlink(fs::symlink_status(*directory, ignored))) break;
        gone = RemoveNoting(*directory, stays);
    }
    FlushDirectory(m_directories.empty() ? m_path : m_directories.front().parent_path());
    if (stays.empty()) return std::nullopt;
    if (unmarked && m_file) {
        return Untranslated(strprintf("What the creation made could not all be removed: %s. The mark %s could not be "
                                      "put back beside it (%s), so it may be listed and loaded as a wallet: remove it "
                                      "yourself",
                                      Join(stays, ", "), PathToUtf8String(CreationMarkerFile(m_path)), *unmarked));
    }
    return LeftoversSentence(stays);
}

bilingual_str AbandonCreation(NewWalletFiles& files, std::shared_ptr<CWallet> wallet,
                              std::unique_ptr<WalletDatabase> database, const bilingual_str& error, bool out_of_room,
                              WalletWork work)
{
    if (wallet && wallet->HaveChain()) {
        // The chain's notifications hold the wallet too, so they must end before it can go.
        wallet->DisconnectChainNotifications();
        WaitForWalletRelease(std::move(wallet));
    }
    wallet.reset();
    database.reset();
    const std::optional<bilingual_str> stays{files.Remove()};
    // The library's messages may end with a line break, which would come before the sentences that follow. A step
    // may have said what it left of the file, as the opening or the load of it does; the clean-up has removed it since,
    // or names what stays below, so the creation says it in its own words, and is told as full where the step was.
    const bool told_full{out_of_room || IsToldAsFullDisk(error.untranslated)};
    const bilingual_str said{WithoutWhatAStepLeft(error)};
    const bilingual_str trimmed{TrimString(said.untranslated, "\n"), TrimString(said.translated, "\n")};
    const bool restore{work == WalletWork::RESTORING};
    if (!stays) {
        return WithFullDiskCause(told_full, trimmed,
                                 restore ? Translate("the wallet was not restored, and nothing of it was left.")
                                         : Translate("no wallet was made, and nothing of it was left."));
    }
    return WithFullDiskCause(told_full, WithSentence(trimmed, *stays),
                             restore ? Translate("the wallet was not restored.") : Translate("no wallet was made."));
}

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

void InitMessage(const WalletContext& context, const bilingual_str& message)
{
    if (context.chain) context.chain->initMessage(message.translated);
}

/// Encrypts a wallet that is being created. A write that fails, as on a full disk, fails the encryption rather than
/// stopping the node: the caller drops the wallet, so no key in memory outlives the file's.
bool EncryptNewWallet(CWallet& wallet, const SecureString& passphrase, std::vector<bilingual_str>& warnings)
{
    try {
        return wallet.EncryptWallet(passphrase, &warnings, CWallet::OnFailedWrite::THROW);
    } catch (const std::runtime_error& e) {
        wallet.WalletLogPrintf("%s\n", e.what());
        return false;
    }
}

/// Whether the wallet at `path` is what a creation that never finished left. A restored copy of one would be refused
/// at its load as such, and the user told to create again a wallet that they never made.
bool IsCopyOfUnfinishedCreation(const fs::path& path, const DatabaseOptions& options)
{
    DatabaseOptions existing{options};
    existing.require_existing = true;
    existing.require_format = DatabaseFormat::SQLITE;
    // The load that follows runs the checks.
    existing.verify = false;
    DatabaseStatus status;
    bilingual_str error;
    if (IsUnmadeDatabaseFile(SqliteWalletFilePath(path))) return true;
    const std::unique_ptr<WalletDatabase> database{MakeDatabase(path, existing, status, error)};
    return database && IsUnfinishedCreation(*database);
}

/// The steps after a wallet was made or loaded by name and its post-load step has run (`CWallet::FinishLoad`): the
/// load callbacks, the registry and the start-up list.
void FinishLoading(WalletContext& context, const std::shared_ptr<CWallet>& wallet, std::optional<bool> load_on_start,
                   std::vector<bilingual_str>& warnings)
{
    NotifyWalletLoaded(context, wallet);
    AddWallet(context, wallet);
    UpdateLoadOnStartupSetting(*Assert(context.chain), wallet->GetName(), load_on_start, warnings);
}

} // namespace

WalletClaim::WalletClaim(const std::string& name, WalletWork work)
{
    // Not `ResolveWalletPath`, whose verdict on a place changes while another caller makes the wallet there.
    const util::Result<fs::path> path{WalletPathOfName(name)};
    if (!path) {
        m_held = true;
        return;
    }
    WalletLocation location{LocateWallet(*path)};
    LOCK(g_loading_wallets_mutex);
    const auto other{std::ranges::find_if(
        g_loading_wallets, [&](const ClaimedWallet& held) { return SameWalletLocation(held.location, location); })};
    m_held = other == g_loading_wallets.end();
    if (m_held) {
        m_location = g_loading_wallets.insert(g_loading_wallets.end(), {std::move(location), work});
    } else {
        m_others_work = other->work;
    }
}

WalletClaim::~WalletClaim()
{
    if (m_location) WITH_LOCK(g_loading_wallets_mutex, g_loading_wallets.erase(*m_location));
}

bool AddWallet(WalletContext& context, const std::shared_ptr<CWallet>& wallet, bool in_use)
{
    assert(wallet);
    LOCK(context.wallets_mutex);
    if (std::ranges::find(context.wallets, wallet) != context.wallets.end()) return false;
    context.wallets.push_back(wallet);
    if (in_use) wallet->SetInUse(true);
    wallet->ConnectScriptPubKeyManNotifiers();
    wallet->NotifyCanGetAddressesChanged();
    return true;
}

bool RemoveWallet(WalletContext& context, const std::shared_ptr<CWallet>& wallet, std::optional<bool> load_on_start,
                  std::vector<bilingual_str>& warnings)
{
    assert(wallet);
    interfaces::Chain& chain{wallet->chain()};
    const std::string name{wallet->GetName()};

    const bool best_block_written{WITH_LOCK(wallet->cs_wallet, return wallet->WriteBestBlock())};
    // A commit that the file may hold stopped the node: the best block may be the new one, and the answer says why
    // the node stops.
    const std::optional<std::string> node_stops{wallet->NodeStopsAfterCommit()};
    wallet->DisconnectChainNotifications();
    {
        LOCK(context.wallets_mutex);
        const auto found{std::ranges::find(context.wallets, wallet)};
        if (found == context.wallets.end()) return false;
        context.wallets.erase(found);
    }
    wallet->SetInUse(false);
    wallet->NotifyUnload();
    if (node_stops) {
        warnings.push_back(Untranslated(*node_stops));
    } else if (!best_block_written) {
        warnings.push_back(Untranslated("The best block could not be written; the next load scans again from the one "
                                        "stored before."));
    }
    UpdateLoadOnStartupSetting(chain, name, load_on_start, warnings);
    return true;
}

bool RemoveWallet(WalletContext& context, const std::shared_ptr<CWallet>& wallet, std::optional<bool> load_on_start)
{
    std::vector<bilingual_str> warnings;
    return RemoveWallet(context, wallet, load_on_start, warnings);
}

std::vector<std::shared_ptr<CWallet>> GetWallets(WalletContext& context)
{
    LOCK(context.wallets_mutex);
    return context.wallets;
}

std::shared_ptr<CWallet> GetDefaultWallet(WalletContext& context, size_t& count)
{
    LOCK(context.wallets_mutex);
    count = context.wallets.size();
    return count == 1 ? context.wallets.front() : nullptr;
}

std::shared_ptr<CWallet> GetWallet(WalletContext& context, const std::string& spelled)
{
    const std::string name{WalletNameOf(spelled)};
    LOCK(context.wallets_mutex);
    for (const std::shared_ptr<CWallet>& wallet : context.wallets) {
        if (wallet->GetName() == name) return wallet;
    }
    return nullptr;
}

bool WaitUntilInUse(WalletContext& context, const CWallet& wallet)
{
    // A wallet joins the list in use, except at the start, and leaves it before it is out of use.
    constexpr std::chrono::milliseconds POLL{10};
    if (!wallet.IsInUse()) wallet.WalletLogPrintf("A command waits until the start has put the wallet in use\n");
    while (!wallet.IsInUse()) {
        if (context.chain && context.chain->shutdownRequested()) throw util::StopRequested{};
        const bool listed{WITH_LOCK(
            context.wallets_mutex,
            return std::ranges::any_of(context.wallets, [&](const auto& loaded) { return loaded.get() == &wallet; }))};
        if (!listed) return false;
        SleepUninterruptible(POLL);
    }
    return true;
}

std::unique_ptr<interfaces::Handler> HandleLoadWallet(WalletContext& context, LoadWalletFn load_wallet)
{
    LOCK(context.wallets_mutex);
    const auto entry{context.load_callbacks.emplace(context.load_callbacks.end(), std::move(load_wallet))};
    return interfaces::MakeCleanupHandler([&context, entry] {
        LOCK(context.wallets_mutex);
        context.load_callbacks.erase(entry);
    });
}

void NotifyWalletLoaded(WalletContext& context, const std::shared_ptr<CWallet>& wallet)
{
    LOCK(context.wallets_mutex);
    for (const LoadWalletFn& load_wallet : context.load_callbacks) {
        load_wallet(MakeWallet(context, wallet));
    }
}

void CWallet::ConnectScriptPubKeyManNotifiers()
{
    for (ScriptPubKeyMan* spk_man : GetActiveScriptPubKeyMans()) {
        spk_man->NotifyCanGetAddressesChanged.connect([this] { NotifyCanGetAddressesChanged(); });
        spk_man->NotifyFirstKeyTimeChanged.connect(
            [this](const ScriptPubKeyMan*, int64_t time) { LowerBirthTime(time); });
    }
}

std::vector<fs::path> LoadedWalletFiles(WalletContext& context)
{
    std::vector<fs::path> files;
    // A wallet that is still being made, opened or restored is not among the loaded ones yet, but its claim is
    // already held, and its file may already stand.
    for (const ClaimedWallet& claimed : WITH_LOCK(g_loading_wallets_mutex, return g_loading_wallets)) {
        const fs::path file{LegacyWalletFilePath(claimed.location.path)};
        files.push_back(file);
        files.push_back(fs::path{file} += "-journal");
    }
    for (const std::shared_ptr<CWallet>& wallet : GetWallets(context)) {
        std::ranges::copy(wallet->GetDatabase().Files(), std::back_inserter(files));
    }
    return files;
}

util::Result<void> CWallet::BackupForUser(const std::string& filename, std::span<const fs::path> taken)
{
    const util::Result<void> done{BackupWallet(filename, /*replace=*/true, taken)};
    if (done) return {};
    // The wallet's file may hold what its last commit wrote, so it need not be as it was.
    if (NodeStopsAfterCommit()) return done;
    return util::Error{WithFullDiskCause(IsLackOfRoom(done.error()), done.error(),
                                         Translate("no backup was made, and the wallet is as it was."))};
}

util::Result<void> CWallet::BackupWallet(const std::string& filename, bool replace, std::span<const fs::path> taken)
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
    util::Result<PartialCopy> copy{CreateFileBeside(*target)};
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
    // Without `replace` the copy takes a name where nothing stands, in one step, so that no second name of it is left
    // to remove once it is there.
    std::error_code failure;
    if (done && replace) {
        disk::Rename(partial, *target, failure);
    } else if (done && !disk::RenameWithoutReplacing(partial, *target)) {
        failure = std::error_code{errno, std::generic_category()};
    }
    if (failure) done = util::Error{Untranslated(strprintf("%s: %s", PathToUtf8String(*target), failure.message()))};
    // What a failure leaves of the copy: the partial file, or the target once the copy has taken its name.
    fs::path left{partial};
    if (done) {
        if (disk::SyncDirectory(target->parent_path())) return {};
        // A backup whose name may not have reached the disk is none to rely on. Without `replace` the name is the
        // copy's own, which goes with it; with it, the file that stood there is gone already.
        done = util::Error{
            Untranslated(strprintf("%s: %s", PathToUtf8String(target->parent_path()), std::strerror(errno)))};
        if (replace) return fail(done.error());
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
                                               "the copy %s stays beside it. %s",
                                               journal, kept.message(), PathToUtf8String(partial),
                                               empty ? "The next backup to this destination removes both"
                                                     : "Both may be removed")));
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
    }
    return fail(done.error());
}

bool SyncToDisk(const fs::path& file)
{
    FILE* stream{OpenRegularFile(file, "ab", platform::Links::FOLLOW)};
    if (stream == nullptr) return false;
    const bool committed{FileCommit(stream)};
    if (std::fclose(stream) != 0 || !committed) return false;
    FlushDirectory(file.parent_path());
    return true;
}

std::unique_ptr<WalletDatabase> OpenWalletDatabase(const std::string& name, const DatabaseOptions& options,
                                                   DatabaseStatus& status, bilingual_str& error)
{
    const util::Result<fs::path> path{ResolveWalletPath(name)};
    if (!path) {
        error = path.error();
        status = DatabaseStatus::FAILED_BAD_PATH;
        return nullptr;
    }
    std::unique_ptr<WalletDatabase> database{MakeDatabase(*path, options, status, error)};
    if (!database && (status == DatabaseStatus::FAILED_LOAD || status == DatabaseStatus::FAILED_BAD_FORMAT)) {
        if (std::optional<bilingual_str> kept{KeptInTheWayError(name, *path, options)}) error = std::move(*kept);
    }
    return database;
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
    return Untranslated(
               strprintf("Error loading %s: a creation or a restore of this wallet did not finish, so it holds "
                         "no wallet. ",
                         PathToUtf8String(SqliteWalletFilePath(path)))) +
           *kept + Untranslated(strprintf(", %s.", AskAgainUnder(path)));
}

std::shared_ptr<CWallet> CreateWallet(WalletContext& context, const std::string& spelled,
                                      std::optional<bool> load_on_start, DatabaseOptions& options,
                                      DatabaseStatus& status, bilingual_str& error,
                                      std::vector<bilingual_str>& warnings)
{
    const std::string name{WalletNameOf(spelled)};
    if (name.empty()) {
        error = Untranslated("Wallet name cannot be empty");
        status = DatabaseStatus::FAILED_NEW_UNNAMED;
        return nullptr;
    }
    const uint64_t wallet_creation_flags{options.create_flags};
    const SecureString& passphrase{options.create_passphrase};
    assert(wallet_creation_flags & WALLET_FLAG_DESCRIPTORS);
    options.require_format = DatabaseFormat::SQLITE;

    if ((wallet_creation_flags & WALLET_FLAG_EXTERNAL_SIGNER) &&
        !(wallet_creation_flags & WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        error = Untranslated("Private keys must be disabled when using an external signer");
        status = DatabaseStatus::FAILED_CREATE;
        return nullptr;
    }
    if (!passphrase.empty() && (wallet_creation_flags & WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        error = Untranslated("Passphrase provided but private keys are disabled. A passphrase is only used to encrypt "
                             "private keys, so cannot be used for wallets with private keys disabled.");
        status = DatabaseStatus::FAILED_CREATE;
        return nullptr;
    }

    // A name that leads to no place for a wallet is refused before it takes the claim: a spelling through a link to
    // a directory not made yet must not hold up the spelling that makes it.
    if (const util::Result<fs::path> path{ResolveWalletPath(name)}; !path) {
        error = Untranslated("Wallet file verification failed.") + Untranslated(" ") + path.error();
        status = DatabaseStatus::FAILED_VERIFY;
        return nullptr;
    }
    const WalletClaim claim{name, WalletWork::CREATING};
    if (!claim.Held()) {
        error = Untranslated("Wallet already loading.");
        status = DatabaseStatus::FAILED_CREATE;
        return nullptr;
    }
    // What a creation of the name that did not finish left is no wallet, and goes first.
    if (const util::Result<void> cleared{RemoveUnfinishedCreation(name, options)}; !cleared) {
        error = Untranslated("Wallet creation failed.") + Untranslated(" ") + cleared.error();
        status = DatabaseStatus::FAILED_CREATE;
        return nullptr;
    }
    const util::Result<fs::path> path{ResolveWalletPath(name)};
    if (!path) {
        error = Untranslated("Wallet file verification failed.") + Untranslated(" ") + path.error();
        status = DatabaseStatus::FAILED_VERIFY;
        return nullptr;
    }
    // Every failure from here on, thrown or returned, ends in `AbandonCreation`, so that nothing of the wallet stands
    // in the name's way, and what could not be removed is named. The wallet goes with the database when a step
    // fails, so what the steps' writes found is watched here.
    NewWalletFiles files;
    const FullDiskWatch watch;
    std::unique_ptr<WalletDatabase> database;
    std::shared_ptr<CWallet> wallet;
    const auto fail{[&](const bilingual_str& message, DatabaseStatus code, bool out_of_room) {
        error = AbandonCreation(files, std::move(wallet), std::move(database), message, out_of_room);
        status = code;
        return nullptr;
    }};
    // A step whose database is gone by the time it fails may tell the full disk in its own words alone.
    const auto not_created{[&](const bilingual_str& message, bool out_of_room = false) {
        return fail(Untranslated("Wallet creation failed.") + Untranslated(" ") + message,
                    DatabaseStatus::FAILED_CREATE, out_of_room || watch.FoundFull());
    }};
    try {
        options.create_stamp = NewDatabaseStamp();
        if (const util::Result<void> begun{files.Begin(*path, /*marked=*/true, options.create_stamp)}; !begun) {
            return not_created(begun.error(), IsLackOfRoom(begun.error()));
        }
        bilingual_str open_error;
        database = OpenWalletDatabase(name, options, status, open_error);
        if (!database) {
            const bilingual_str refused{Untranslated("Wallet file verification failed.") + Untranslated(" ") +
                                        open_error};
            // The full disk, not the step at which it ran out of room, is what the user can act on, and is told as
            // the other steps tell it; an input-output error for lack of room is known by the opening's words alone.
            if (IsLackOfRoom(open_error) || IsToldAsFullDisk(open_error.untranslated)) {
                return not_created(refused, /*out_of_room=*/true);
            }
            return fail(refused, DatabaseStatus::FAILED_VERIFY, /*out_of_room=*/false);
        }
        if (!BeginCreation(*database)) {
            return not_created(Untranslated("Unable to write the record that marks the wallet as being made."));
        }

        InitMessage(context, Translate("Creating wallet…"));
        bilingual_str create_error;
        wallet = CWallet::Create(context, name, std::move(database), wallet_creation_flags,
                                 /*deferred_setup=*/!passphrase.empty(), create_error, warnings);
        // What is on disk now would load as a wallet of another kind.
        if (!wallet) return not_created(create_error);

        if (!passphrase.empty() && !EncryptNewWallet(*wallet, passphrase, warnings)) {
            // Nothing of the wallet is left, so it was not created, whatever the step that failed. A full disk, not
            // the encryption, is then what the user can act on.
            if (watch.FoundFull())
                return not_created(Untranslated("Unable to write the encrypted keys of the wallet."));
            return fail(Untranslated("Error: The wallet was not created, as it could not be encrypted."),
                        DatabaseStatus::FAILED_ENCRYPT, /*out_of_room=*/false);
        }

        // The last writes: until they are on the disk, a crash leaves a wallet that no load takes.
        if (const util::Result<void> noted{files.NoteLastCommit()}; !noted) {
            return not_created(noted.error(), IsLackOfRoom(noted.error()));
        }
        if (!FinishCreation(wallet->GetDatabase())) {
            return not_created(Untranslated("Unable to write the record that finishes the creation."));
        }
        if (const util::Result<void> sealed{files.Seal()}; !sealed) return not_created(sealed.error());
        if (const util::Result<void> finished{files.Finish()}; !finished) return not_created(finished.error());
        // Before anyone has the wallet, so that what it cannot write fails the creation.
        if (bilingual_str finish_error; !wallet->FinishLoad(finish_error)) return not_created(finish_error);
    } catch (const StopRequested&) {
        // A stop of the node is said as a stop, once the half-made wallet is gone.
        AbandonCreation(files, std::move(wallet), std::move(database), {}, /*out_of_room=*/false);
        throw;
    } catch (const std::runtime_error& e) {
        // A step that threw, such as a set-up on a signer's bad reply or a batch that could not begin, failed the
        // creation and leaves no half-made wallet.
        return not_created(Untranslated(e.what()));
    } catch (...) {
        AbandonCreation(files, std::move(wallet), std::move(database), {}, /*out_of_room=*/false);
        throw;
    }

    {
        LOCK(wallet->cs_wallet);
        wallet->WalletLogPrintf("setKeyPool.size() = %u\n", wallet->GetKeyPoolSize());
        wallet->WalletLogPrintf("mapWallet.size() = %u\n", wallet->mapWallet.size());
        wallet->WalletLogPrintf("m_address_book.size() = %u\n", wallet->m_address_book.size());
    }

    FinishLoading(context, wallet, load_on_start, warnings);
    status = DatabaseStatus::SUCCESS;
    return wallet;
}

bool BeginCreation(WalletDatabase& database)
{
    return RunWithinTxn(database, "the mark of the wallet being made",
                        [](WalletBatch& batch) { return batch.WriteCreationMark(); });
}

bool FinishCreation(WalletDatabase& database)
{
    return RunWithinTxn(database, "the end of the wallet's creation",
                        [](WalletBatch& batch) { return batch.EraseCreationMark(); });
}

bool IsUnfinishedCreation(WalletDatabase& database)
{
    if (database.Format() != "sqlite") return false;
    const std::unique_ptr<DatabaseBatch> batch{database.MakeBatch()};
    if (batch->Exists(DBKeys::CREATING)) return true;
    std::unique_ptr<DatabaseCursor> cursor{batch->GetNewCursor()};
    if (!cursor) return false;
    // Creations from before the mark wrote the flags, and the node's the version, before anything of the wallet's
    // own. A wallet that makes its own keys holds them once made, so one that holds nothing beyond those first
    // records was never finished; a blank or watch-only one may hold nothing more and is left as finished.
    const std::unordered_set<std::string> first_records{DBKeys::FLAGS, DBKeys::VERSION, DBKeys::MINVERSION};
    while (true) {
        DataStream key;
        DataStream value;
        const DatabaseCursor::Status status{cursor->Next(key, value)};
        if (status == DatabaseCursor::Status::DONE) break;
        if (status != DatabaseCursor::Status::MORE) return false;
        std::string type;
        try {
            key >> type;
        } catch (const std::ios_base::failure&) {
            return false;
        }
        if (!first_records.contains(type)) return false;
    }
    cursor.reset();
    uint64_t flags{0};
    if (batch->Exists(DBKeys::FLAGS) && !batch->Read(DBKeys::FLAGS, flags)) return false;
    return (flags & (WALLET_FLAG_BLANK | WALLET_FLAG_DISABLE_PRIVATE_KEYS)) == 0;
}

std::shared_ptr<CWallet> LoadWallet(WalletContext& context, const std::string& name, std::optional<bool> load_on_start,
                                    const DatabaseOptions& options, DatabaseStatus& status, bilingual_str& error,
                                    std::vector<bilingual_str>& warnings)
{
    const WalletClaim claim{name, WalletWork::LOADING};
    if (!claim.Held()) {
        error = Untranslated("Wallet already loading.");
        status = DatabaseStatus::FAILED_LOAD;
        return nullptr;
    }
    return LoadWallet(context, claim, name, load_on_start, options, status, error, warnings);
}

std::shared_ptr<CWallet> FindLoadedWallet(WalletContext& context, const std::string& name)
{
    const util::Result<fs::path> path{ResolveWalletPath(name)};
    if (!path) return nullptr;
    const WalletLocation file{LocateWallet(SqliteWalletFilePath(*path))};
    for (const std::shared_ptr<CWallet>& wallet : GetWallets(context)) {
        if (SameWalletLocation(file, LocateWallet(PathFromUtf8(wallet->GetDatabase().Filename())))) return wallet;
    }
    return nullptr;
}

std::shared_ptr<CWallet> LoadWallet(WalletContext& context, const WalletClaim& claim, const std::string& spelled,
                                    std::optional<bool> load_on_start, const DatabaseOptions& options,
                                    DatabaseStatus& status, bilingual_str& error, std::vector<bilingual_str>& warnings)
{
    assert(claim.Held());
    const std::string name{WalletNameOf(spelled)};
    if (const std::shared_ptr<CWallet> loaded{FindLoadedWallet(context, name)}) {
        // The database's lock would refuse it too, but as if another program held it.
        error = Untranslated(name == loaded->GetName()
                                 ? strprintf("Wallet \"%s\" is already loaded.", name)
                                 : strprintf("Wallet \"%s\" is already loaded, as \"%s\".", name, loaded->GetName()));
        status = DatabaseStatus::FAILED_ALREADY_LOADED;
        return nullptr;
    }
    std::shared_ptr<CWallet> wallet;
    try {
        bilingual_str open_error;
        std::unique_ptr<WalletDatabase> database{OpenWalletDatabase(name, options, status, open_error)};
        // A file whose creation did not finish is refused here too when it holds a database, so that it is told as
        // a file that holds no wallet whatever the creation had reached.
        if (database && IsUnfinishedCreation(*database)) {
            open_error = Untranslated(UnfinishedWalletError(*database));
            status = DatabaseStatus::FAILED_LOAD;
            database.reset();
        }
        if (!database) {
            error = Untranslated("Wallet file verification failed.") + Untranslated(" ") + open_error;
        } else {
            InitMessage(context, Translate("Loading wallet…"));
            bilingual_str load_error;
            wallet = CWallet::LoadExisting(context, name, std::move(database), load_error, warnings);
            // The post-load step is the load's too, and so is its failure, before anyone has the wallet.
            if (wallet && !wallet->FinishLoad(load_error)) wallet.reset();
            if (!wallet) {
                error = Untranslated("Wallet loading failed.") + Untranslated(" ") + load_error;
                status = DatabaseStatus::FAILED_LOAD;
            } else {
                FinishLoading(context, wallet, load_on_start, warnings);
            }
        }
    } catch (const std::runtime_error& e) {
        error = Untranslated(e.what());
        status = DatabaseStatus::FAILED_LOAD;
        wallet = nullptr;
    }

    return wallet;
}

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
                                       bool allow_unnamed)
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
                error = Untranslated(
                    strprintf("Failed to restore wallet. Database file exists '%s'.", PathToUtf8String(*wallet_path)));
                status = DatabaseStatus::FAILED_ALREADY_EXISTS;
                return nullptr;
            }
            if (fs::exists(wallet_file)) {
                error = Untranslated(strprintf("Failed to restore wallet. Database file exists in '%s'.",
                                               PathToUtf8String(wallet_file)));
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
                return fail(Untranslated(strprintf("Failed to restore wallet. Database file exists in '%s'.",
                                                   PathToUtf8String(wallet_file))),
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
        try {
            util::Result<PartialCopy> copy{CreateFileBeside(wallet_file)};
            if (!copy) {
                throw fs::filesystem_error{copy.error().untranslated, backup_file, wallet_file,
                                           std::error_code{errno, std::generic_category()}};
            }
            const fs::path& partial{copy->path};
            try {
                // A backup that cannot be read whole fails the copy below with the system's reason.
                const std::string digest{DigestOfFile(backup_file, platform::Links::FOLLOW)};
                if (const util::Result<void> noted{files.NoteCopy(partial, digest)}; !noted) {
                    throw fs::filesystem_error{noted.error().untranslated, backup_file, wallet_file,
                                               std::error_code{errno, std::generic_category()}};
                }
                CopyIntoPartial(backup_file, partial);
                // The marker knows the copy under the file's name before it takes it, so that a clean-up after a kill
                // takes it for the restore's own there while it is unchanged.
                if (const util::Result<void> sealed{files.SealCopy(partial)}; !sealed) {
                    throw fs::filesystem_error{sealed.error().untranslated, backup_file, wallet_file,
                                               std::error_code{errno, std::generic_category()}};
                }
                std::error_code failure;
                disk::Rename(partial, wallet_file, failure);
                if (failure) throw fs::filesystem_error{"cannot copy file", backup_file, wallet_file, failure};
            } catch (...) {
                // Beside the marker the copy is no wallet to anyone, and the next restore of the name removes it.
                std::error_code kept;
                disk::Remove(partial, kept);
                if (kept) {
                    copy_left = strprintf("The unfinished copy %s could not be removed: %s. It is no wallet, and the "
                                          "next restore of this name removes it",
                                          PathToUtf8String(partial), kept.message());
                }
                throw;
            }
            // The copy's lock ends here: the file that it locks is the wallet's now, which its database locks.
        } catch (const fs::filesystem_error& e) {
            // Told as the other refusals are, in this command's words, with the system's reason.
            bilingual_str failed{Untranslated(strprintf("Failed to restore wallet. The backup file '%s' could not be "
                                                        "copied to '%s'",
                                                        PathToUtf8String(backup_file), PathToUtf8String(wallet_file)))};
            if (!IsLackOfRoom(e.code())) failed += Untranslated(strprintf(": %s.", e.code().message()));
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

void WaitForWalletRelease(std::shared_ptr<CWallet>&& wallet)
{
    const std::string name{wallet->GetName()};
    WITH_LOCK(g_unloading_wallets_mutex, g_unloading_wallets.insert(name));
    wallet.reset();
    // Whoever holds the wallet last may need any of the wallet's locks before it lets go.
    lock_order::Waiting(LockRank::WALLET_LIST);
    WAIT_LOCK(g_unloading_wallets_mutex, lock);
    g_wallet_released.wait(lock, [&] {
        AssertLockHeld(g_unloading_wallets_mutex);
        return !g_unloading_wallets.contains(name);
    });
}

} // namespace wallet
