#include "wallet/migration_impl.h"

#include "logging/log.h"
#include "util/encodings.h"
#include "util/fs_helpers.h"
#include "util/result.h"
#include "util/text.h"
#include "wallet/context.h"
#include "wallet/db/database.h"
#include "wallet/db/file_changes.h"
#include "wallet/db/lack_of_room.h"
#include "wallet/db/sqlite_journal.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/flags.h"
#include "wallet/keys/wallet_dir.h"
#include "wallet/lifecycle.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

namespace wallet {
namespace {

/// The first word of the journal's line that stamps the migrated file.
constexpr std::string_view MIGRATED_WORD{"migrated"};
/// The first word of the journal's line that names and stamps the copy that a rollback puts the old wallet back from.
constexpr std::string_view PUT_BACK_WORD{"putback"};

/// The line of the journal that records `copy`, stamped as `stamp`, after `PUT_BACK_WORD`.
std::string PutBackText(const fs::path& copy, const MadeFile& stamp)
{
    return strprintf("%s %s %s", PUT_BACK_WORD, HexStr(PathToUtf8String(copy)), stamp.ToText());
}

std::optional<std::pair<fs::path, MadeFile>> PutBackFromText(std::string_view text)
{
    const size_t blank{text.find(' ')};
    if (blank == std::string_view::npos) return std::nullopt;
    const std::optional<std::vector<unsigned char>> bytes{ParseHexBytes<unsigned char>(text.substr(0, blank))};
    const std::optional<MadeFile> stamp{MadeFile::FromText(text.substr(blank + 1))};
    if (!bytes || bytes->empty() || !stamp) return std::nullopt;
    return std::pair{PathFromUtf8(std::string{bytes->begin(), bytes->end()}), *stamp};
}

/// Whether the SQLite wallet at `path` has been turned into a descriptor wallet, which its flags say. None, with the
/// reason in `why`, for a SQLite file that does not open (another program may hold it): it may well be a finished
/// wallet, which must not be replaced. What a conversion of the storage killed before its records were committed
/// leaves is no database of a wallet yet, whatever its journal holds, so the migration had not finished.
std::optional<bool> HoldsDescriptorWallet(const fs::path& path, std::string& why)
{
    const fs::path file{SqliteWalletFilePath(path)};
    if (!IsSQLiteFile(file)) return false;
    DatabaseStatus status;
    bilingual_str error;
    const std::unique_ptr<WalletDatabase> database{MakeDatabase(path, LookOptions(), status, error)};
    if (!database) {
        // The open may have played the file's journal back to the blank page that the conversion began with.
        if (IsUnmadeDatabaseFile(file)) return false;
        why = TrimString(error.untranslated, "\n");
        return std::nullopt;
    }
    if (IsUnfinishedCreation(*database)) return false;
    uint64_t flags{0};
    return database->MakeBatch()->Read(DBKeys::FLAGS, flags) && (flags & WALLET_FLAG_DESCRIPTORS) != 0;
}

/// Whether the file `file` in the old wallet's place is the one that the migration made there, as `entries` and the
/// mark beside it record it: unchanged since the rollback that could not remove it marked it, or, unmarked, the file
/// that the conversion made, bearing its stamp. Where neither records it, as an earlier version's journal and mark do
/// not, a database that holds the old wallet's records, which only the conversion writes, is the migration's, and a
/// wallet of descriptors, which may be the user's, is not, nor is one that does not open.
bool IsTheMigratedFile(const fs::path& file, const MigrationJournal::Entries& entries)
{
    MadeFilesRecord::Found found;
    const MadeFilesRecord mark{MadeFilesRecord::Read(CreationMarkerFile(file.parent_path()), found)};
    if (found == MadeFilesRecord::Found::OWN && mark.Step() == MIGRATION_STEP && mark.Entry(file)) {
        return mark.IsOwn(file);
    }
    if (entries.migrated) return entries.migrated->Check(file) == MadeFile::Verdict::OWN;
    std::string ignored;
    return !HoldsDescriptorWallet(file.parent_path(), ignored).value_or(true);
}

/// Whether the migration whose journal `journal` holds `entries` had committed the migrated wallet at `path`: it holds
/// a wallet of descriptors, unmarked, and is the file that the conversion made, where the journal stamped it. A
/// rollback that could not remove the migrated file marks it as no wallet, however whole it is. Throws where the file
/// that may be the migrated wallet cannot be opened to tell, naming what stays and the ways on.
bool IsCommittedMigration(const MigrationJournal& journal, const fs::path& path,
                          const MigrationJournal::Entries& entries)
{
    const fs::path file{SqliteWalletFilePath(path)};
    // A file that is not the one that the conversion made tells nothing of the migration, however it opens.
    if (HasCreationMarker(path) || (entries.migrated && entries.migrated->Check(file) != MadeFile::Verdict::OWN)) {
        return false;
    }
    std::string why;
    if (const std::optional<bool> holds{HoldsDescriptorWallet(path, why)}) return *holds;
    throw std::runtime_error{strprintf(
        "Error: Unable to tell whether the interrupted migration of %s had finished, as %s cannot be opened: %s. "
        "Everything stays as it is, the journal %s among it. Where another program has that file open, end it, then "
        "ask for the migration again. Otherwise move the file out of the wallets directory, then ask for the "
        "migration again, which puts the wallet as it was before the migration, kept in %s, back in its place.",
        PathToUtf8String(path), PathToUtf8String(file), why, PathToUtf8String(journal.Path()),
        PathToUtf8String(entries.backup))};
}

/// The stamps of what the migration made of a wallet, as they follow its name in the journal; an earlier version's
/// reading of the journal stops at such a line, and so leaves everything of the wallets alone.
std::string MadeWalletText(const MigrationJournal::MadeWallet& made)
{
    std::string text{made.marker.ToText() + " " + made.file.ToText()};
    if (made.directory) text += " " + made.directory->ToText();
    return text;
}

std::optional<MigrationJournal::MadeWallet> MadeWalletFromText(std::string_view text)
{
    std::vector<std::optional<MadeFile>> stamps;
    for (size_t begin{0}; begin <= text.size();) {
        const size_t end{std::min(text.find(' ', begin), text.size())};
        stamps.push_back(MadeFile::FromText(text.substr(begin, end - begin)));
        begin = end + 1;
    }
    const bool whole{std::ranges::all_of(stamps, [](const auto& stamp) { return stamp.has_value(); })};
    if ((stamps.size() != 2 && stamps.size() != 3) || !whole) return std::nullopt;
    MigrationJournal::MadeWallet made{*stamps[0], *stamps[1], std::nullopt};
    if (stamps.size() == 3) made.directory = *stamps[2];
    return made;
}

/// Whether `file` is a regular file that holds nothing, as the marker and the data file are when a creation has just
/// made them: nothing is lost with it, whoever made it.
bool HoldsNothing(const fs::path& file)
{
    const std::optional<platform::FileStamp> stamp{platform::StampFile(file.c_str())};
    return stamp && stamp->type == platform::FileType::REGULAR && stamp->size == 0;
}

/// Whether the marker at `marker` is the migration's: the one that it stamped as `stamp`, or one that holds nothing
/// where it stamped none. Beside the data file that it made, any marker is, since a marker marks the file beside it
/// and the clean-up of a wallet that the migration had finished puts it back anew.
bool IsOwnMarker(const fs::path& marker, const MadeFile* stamp, bool beside_own_file)
{
    if (stamp ? stamp->Check(marker) == MadeFile::Verdict::OWN : HoldsNothing(marker)) return true;
    const std::optional<platform::FileStamp> found{platform::StampFile(marker.c_str())};
    return beside_own_file && found && found->type == platform::FileType::REGULAR;
}

/// Ends the creation of the migration's wallet `name`, which a migration cut short once the migrated wallet had
/// committed had already made whole, as that commit comes after theirs: its marker goes, where the data file beside it
/// is still the one that the migration made. Throws when the marker cannot be removed.
void FinishMadeWallet(const std::string& name, const MigrationJournal::MadeWallet& made)
{
    const util::Result<fs::path> place{WalletPathOfName(name)};
    std::error_code ignored;
    if (!place || fs::is_symlink(fs::symlink_status(*place, ignored))) return;
    const fs::path marker{CreationMarkerFile(*place)};
    // A wallet that the migration committed is whole by then, which leaves its own file known by identity alone; one
    // copied over it in place since only loses the mark, and stays.
    if (const MadeFile::Verdict verdict{made.file.Check(SqliteWalletFilePath(*place))};
        (verdict != MadeFile::Verdict::OWN && verdict != MadeFile::Verdict::WHOLE) ||
        !platform::StampFile(marker.c_str()) || !IsOwnMarker(marker, &made.marker, /*beside_own_file=*/true)) {
        return;
    }
    std::error_code failure;
    disk::Remove(marker, failure);
    if (failure || !disk::SyncDirectory(*place)) {
        throw std::runtime_error{strprintf("Error: Unable to remove %s, which marks the wallet %s that an interrupted "
                                           "migration had made whole: %s",
                                           PathToUtf8String(marker), name,
                                           failure ? failure.message() : std::strerror(errno))};
    }
    LogInfo("Finished the wallet %s, which the interrupted migration had made whole", name);
}

bool Stands(const fs::path& path)
{
    std::error_code unseen;
    return fs::exists(fs::symlink_status(path, unseen));
}

/// Takes away what a migration whose journal stamped nothing of its wallet at `place` made there, as an earlier
/// version's journal stamps nothing: its data file and the database's journal where each holds nothing, and then the
/// marker. Anything that holds something stays, named in `kept`. True when nothing of them stays.
bool RemoveWhatHoldsNothing(const fs::path& place, std::vector<std::string>& kept)
{
    const fs::path file{SqliteWalletFilePath(place)};
    const fs::path file_journal{fs::path{file} += "-journal"};
    for (const fs::path& left : {file, file_journal}) {
        if (Stands(left) && !HoldsNothing(left)) {
            kept.push_back(strprintf("%s (which the migration did not note as its own)", PathToUtf8String(left)));
            return false;
        }
    }
    std::error_code ignored;
    disk::Remove(file, ignored);
    disk::Remove(file_journal, ignored);
    if (Stands(file) || Stands(file_journal)) return false;
    const fs::path marker{CreationMarkerFile(place)};
    if (const auto stamp{platform::StampFile(marker.c_str())}; stamp && stamp->type == platform::FileType::REGULAR) {
        disk::Remove(marker, ignored);
    }
    return true;
}

/// Takes away what the migration made of its wallet `name`, as the clean-up of a creation takes away what a creation
/// made, by the record in the wallet's marker: its data file while it is the file recorded, unchanged, or holds no
/// wallet, its journal with it, and its marker last. Then its directory, where `made` stamped it as made by the
/// migration and it is empty by then. A wallet of the name that is loaded, a link, a place that is no directory, and
/// anything that the clean-up keeps stay, named in `kept` with the reason. Without `made`, as an earlier version's
/// journal stamps nothing, only what holds nothing goes. True when nothing of the wallet stays.
bool RemoveMadeWallet(WalletContext& context, const std::string& name, const MigrationJournal::MadeWallet* made,
                      std::vector<std::string>& kept)
{
    const util::Result<fs::path> place{WalletPathOfName(name)};
    if (!place || !Stands(*place)) return true;
    const std::string shown{PathToUtf8String(*place)};
    if (FindLoadedWallet(context, name)) {
        kept.push_back(strprintf("%s (the wallet %s, which is loaded)", shown, name));
        return false;
    }
    std::error_code ignored;
    const fs::file_status status{fs::symlink_status(*place, ignored)};
    if (fs::is_symlink(status) || !fs::is_directory(status)) {
        kept.push_back(strprintf("%s (%s)", shown, fs::is_symlink(status) ? "a link" : "no directory of a wallet"));
        return false;
    }
    if (!made) return RemoveWhatHoldsNothing(*place, kept);
    if (const util::Result<void> cleared{ClearForItsMigration(name)}; !cleared) {
        kept.push_back(cleared.error().untranslated);
        return false;
    }
    // A wallet that the migration had finished has no marker, and the clean-up leaves it as it is: it goes only as the
    // rollback that came after the migration recorded it in the journal, unchanged since.
    const fs::path file{SqliteWalletFilePath(*place)};
    if (Stands(file) && !HasCreationMarker(*place) && made->file.sealed &&
        made->file.Check(file) == MadeFile::Verdict::OWN) {
        const fs::path file_journal{fs::path{file} += "-journal"};
        if (const auto stamp{platform::StampFile(file_journal.c_str())};
            stamp && stamp->type == platform::FileType::REGULAR) {
            disk::Remove(file_journal, ignored);
        }
        if (!Stands(file_journal)) disk::Remove(file, ignored);
    }
    if (Stands(file)) {
        kept.push_back(
            strprintf("%s (not the file that the migration made there, or written to since)", PathToUtf8String(file)));
        return false;
    }
    const std::optional<platform::FileStamp> directory{platform::StampFile(place->c_str())};
    if (made->directory && directory && directory->type == platform::FileType::DIRECTORY &&
        MadeFile{directory->identity, directory->born} == *made->directory && fs::is_empty(*place, ignored)) {
        disk::Remove(*place, ignored);
    }
    return true;
}

/// What stands in the old wallet's place at a rollback, against the copy of it that the migration made.
enum class InThePlace {
    /// What the migration left there, or nothing: the copy takes its place.
    LEFT,
    /// The old wallet as the copy holds it, which the migration never wrote to.
    THE_OLD_WALLET,
    /// Anything else: a link, another old wallet, a file of another kind. It stays.
    OTHER,
};

InThePlace WhatStandsInThePlace(const fs::path& file, const MigrationJournal::Entries& entries)
{
    const std::optional<platform::FileStamp> stamp{platform::StampFile(file.c_str())};
    if (!stamp) return InThePlace::LEFT;
    if (stamp->type != platform::FileType::REGULAR) return InThePlace::OTHER;
    // What the conversion made of the file before its first commit holds nothing.
    if (IsUnmadeDatabaseFile(file)) return InThePlace::LEFT;
    if (IsSQLiteFile(file)) return IsTheMigratedFile(file, entries) ? InThePlace::LEFT : InThePlace::OTHER;
    if (!entries.backup_digest.empty() && DigestOfFile(file) == entries.backup_digest) {
        return InThePlace::THE_OLD_WALLET;
    }
    const auto [read, bytes]{ReadBinaryFileContents(file)};
    const auto [read_backup, copy]{ReadBinaryFileContents(entries.backup)};
    if (!read || !read_backup) return InThePlace::OTHER;
    if (bytes == copy) return InThePlace::THE_OLD_WALLET;
    // A copy that a cut ended part-way holds the beginning of the copy alone.
    return std::string_view{copy}.starts_with(bytes) ? InThePlace::LEFT : InThePlace::OTHER;
}

} // namespace

CopyOfOldWallet LookAtCopy(const fs::path& backup, const std::string& digest)
{
    std::error_code ignored;
    if (!fs::exists(backup, ignored)) return CopyOfOldWallet::MISSING;
    if (!fs::is_regular_file(backup, ignored)) return CopyOfOldWallet::OTHER_BYTES;
    if (digest.empty() || DigestOfFile(backup, platform::Links::FOLLOW) == digest) return CopyOfOldWallet::WHOLE;
    return CopyOfOldWallet::OTHER_BYTES;
}

std::string CopyNotWhole(const fs::path& backup, CopyOfOldWallet copy)
{
    return strprintf("The copy %s of the wallet as it was before its migration, which the migration made, %s, and the "
                     "wallet cannot be put back without it",
                     PathToUtf8String(backup),
                     copy == CopyOfOldWallet::MISSING ? "is missing" : "holds other bytes than the copy that it made");
}

std::string PutTheCopyBack()
{
    return "Put the copy back there, then ask for the migration again, which puts the wallet back in its place and "
           "migrates it.";
}

bilingual_str MigrationJournal::NotWritten() const
{
    return WithFullDiskCause(m_out_of_room,
                             Translate("Error: Unable to note the new wallets in the migration's journal"),
                             MigrationUnchanged());
}

bool MigrationJournal::Made(const std::string& name, const fs::path& path, bool made_directory,
                            const std::string& file_stamp)
{
    m_out_of_room = false;
    const std::optional<MadeFile> marker{MadeFile::Of(CreationMarkerFile(path))};
    const std::optional<MadeFile> file{MadeFile::Of(SqliteWalletFilePath(path))};
    if (!marker || !file) return false;
    MadeWallet made{*marker, *file, std::nullopt};
    made.file.meant = MadeFile::STAMP_MARK + file_stamp;
    if (made_directory) {
        const std::optional<platform::FileStamp> stamp{platform::StampFile(path.c_str())};
        if (!stamp || stamp->type != platform::FileType::DIRECTORY) return false;
        made.directory = MadeFile{stamp->identity, stamp->born};
    }
    m_entries.made.insert_or_assign(name, made);
    return Write();
}

util::Result<void> MigrationJournal::MadeMigratedFile(const fs::path& file, const std::string& file_stamp)
{
    m_out_of_room = false;
    std::optional<MadeFile> made{MadeFile::Of(file)};
    if (!made) {
        return util::Error{
            Untranslated(strprintf("Unable to look at %s, which the migration has just made", PathToUtf8String(file)))};
    }
    made->meant = MadeFile::STAMP_MARK + file_stamp;
    m_entries.migrated = *made;
    if (!Write()) return util::Error{NotWritten()};
    return {};
}

void MigrationJournal::SealFiles(const std::set<std::string>& names, const LeftCounts* left)
{
    for (const std::string& name : names) {
        const auto entry{m_entries.made.find(name)};
        if (entry == m_entries.made.end()) continue;
        if (const util::Result<fs::path> place{WalletPathOfName(name)}) {
            const fs::path file{SqliteWalletFilePath(*place)};
            // A file that another load committed to since the migration let go of it is no longer what it made.
            if (const auto count{left ? left->find(file) : LeftCounts::const_iterator{}};
                left && count != left->end() && CommitCountOf(file) != count->second) {
                continue;
            }
            if (MadeFile sealed{entry->second.file}; sealed.Seal(file)) {
                entry->second.file = sealed;
            }
        }
    }
}

bool MigrationJournal::Sealed(const std::set<std::string>& names)
{
    m_out_of_room = false;
    SealFiles(names);
    return Write();
}

bool MigrationJournal::Resume(const fs::path& backup, const std::set<std::string>& names, const LeftCounts& left)
{
    SealFiles(names, &left);
    // The stamp that the conversion recorded holds no count, as the migration commits to the file after it; the count
    // that the file held when the rollback let go of it tells it from the same database written to since.
    if (std::optional<MadeFile> & migrated{m_entries.migrated}; migrated &&
                                                                migrated->meant.size() == 1 + 2 * FILE_STAMP_SIZE &&
                                                                migrated->meant.front() == MadeFile::STAMP_MARK) {
        for (const auto& [file, count] : left) {
            const std::optional<platform::FileStamp> stamp{platform::StampFile(file.c_str())};
            if (stamp && stamp->identity == migrated->identity && stamp->born == migrated->born) {
                migrated->meant += MadeFile::CountText(count);
                break;
            }
        }
    }
    std::map<std::string, MadeWallet> made;
    for (const std::string& name : names) {
        if (const auto entry{m_entries.made.find(name)}; entry != m_entries.made.end()) made.insert(*entry);
    }
    m_entries = Entries{backup,
                        m_entries.backup_digest,
                        m_entries.migrated,
                        m_entries.put_back_copy,
                        {names.begin(), names.end()},
                        std::move(made)};
    return Write();
}

util::Result<void> MigrationJournal::PutBackCopy(const fs::path& copy, const MadeFile& stamp)
{
    m_out_of_room = false;
    const auto failed{[&](int code) {
        m_out_of_room = IsLackOfRoom(code);
        util::Error told{Untranslated(strprintf("Unable to record %s in %s: %s", PathToUtf8String(copy),
                                                PathToUtf8String(m_path), std::strerror(code)))};
        // The caller tells the failure by the system's reason as well.
        errno = code;
        return told;
    }};
    // A line that the reading refuses would end the reading there.
    if (PutBackFromText(std::string_view{PutBackText(copy, stamp)}.substr(PUT_BACK_WORD.size() + 1)) !=
        std::pair{copy, stamp}) {
        return failed(EINVAL);
    }
    // Added to the journal that stands, never to one made here, which would hold this line alone. Where none stands,
    // as after a failed load once the migration had taken its journal away and its rewrite for the rollback failed,
    // the journal is written whole with the line, in the room that the rollback's removals have freed since.
    FILE* stream{OpenRegularFile(m_path, "r+b", platform::Links::KEEP)};
    if (stream == nullptr && errno == ENOENT) {
        Entries entries{m_entries};
        m_entries.put_back_copy = std::pair{copy, stamp};
        if (Write()) return {};
        const int code{errno};
        m_entries = std::move(entries);
        return failed(code);
    }
    if (stream == nullptr) return failed(errno);
    if (std::fseek(stream, 0, SEEK_END) != 0) {
        const int code{errno};
        std::fclose(stream);
        return failed(code);
    }
    const bool written{disk::Write(stream, m_path, PutBackText(copy, stamp) + "\n") && disk::Sync(stream, m_path)};
    const int code{errno};
    if (std::fclose(stream) != 0 || !written) return failed(written ? errno : code);
    m_entries.put_back_copy = std::pair{copy, stamp};
    return {};
}

bool MigrationJournal::Note(const std::string& name)
{
    const util::Result<fs::path> path{ResolveWalletPath(name)};
    std::error_code ignored;
    if (!path || fs::exists(LegacyWalletFilePath(*path), ignored)) return true;
    m_entries.extra_names.push_back(name);
    return Write();
}

bool MigrationJournal::End() const
{
    std::error_code failure;
    disk::Remove(m_path, failure);
    if (failure) {
        errno = failure.value();
        return false;
    }
    return disk::SyncDirectory(m_path.parent_path());
}

std::optional<MigrationJournal::Entries> MigrationJournal::Read() const
{
    std::error_code ignored;
    if (!fs::exists(m_path, ignored)) return std::nullopt;
    const auto [read, text]{ReadBinaryFileContents(m_path)};
    Entries entries;
    bool first{true};
    for (size_t begin{0}, end; read && begin < text.size(); begin = end + 1) {
        end = text.find('\n', begin);
        if (end == std::string::npos) break;
        const std::string_view line{std::string_view{text}.substr(begin, end - begin)};
        const size_t blank{line.find(' ')};
        if (!first && line.substr(0, blank) == MIGRATED_WORD) {
            if (blank != std::string_view::npos) entries.migrated = MadeFile::FromText(line.substr(blank + 1));
            continue;
        }
        if (!first && line.substr(0, blank) == PUT_BACK_WORD) {
            if (blank != std::string_view::npos) entries.put_back_copy = PutBackFromText(line.substr(blank + 1));
            continue;
        }
        const std::optional<std::vector<unsigned char>> bytes{ParseHexBytes<unsigned char>(line.substr(0, blank))};
        // What follows a line that does not read names nothing that this journal can vouch for.
        if (!bytes) break;
        const std::string field{bytes->begin(), bytes->end()};
        if (first) {
            entries.backup = PathFromUtf8(field);
            if (blank != std::string_view::npos && IsHex(line.substr(blank + 1))) {
                entries.backup_digest = std::string{line.substr(blank + 1)};
            }
            first = false;
            continue;
        }
        entries.extra_names.push_back(field);
        // A name alone, as an earlier version writes every one, was noted before anything of it was made; stamps
        // that do not read show nothing to be the migration's own either.
        if (blank == std::string_view::npos) continue;
        if (const std::optional<MadeWallet> made{MadeWalletFromText(line.substr(blank + 1))}) {
            entries.made.insert_or_assign(field, *made);
        }
    }
    if (first) {
        throw std::runtime_error{
            strprintf("Error: Unable to read %s, which an interrupted migration left", PathToUtf8String(m_path))};
    }
    return entries;
}

bool MigrationJournal::Write() const
{
    std::string text{HexStr(PathToUtf8String(m_entries.backup))};
    if (!m_entries.backup_digest.empty()) text += " " + m_entries.backup_digest;
    text += "\n";
    for (const std::string& name : m_entries.extra_names) {
        const auto made{m_entries.made.find(name)};
        text += HexStr(name) + (made == m_entries.made.end() ? "" : " " + MadeWalletText(made->second)) + "\n";
    }
    // Last, where an earlier version's reading, which stops at a line that does not begin with a name, never comes.
    if (m_entries.migrated) text += strprintf("%s %s\n", MIGRATED_WORD, m_entries.migrated->ToText());
    if (m_entries.put_back_copy) {
        text += PutBackText(m_entries.put_back_copy->first, m_entries.put_back_copy->second) + "\n";
    }
    const fs::path next{fs::path{m_path}.concat(".new")};
    m_out_of_room = false;
    FILE* file{disk::Create(next, "wb")};
    if (file == nullptr) {
        m_out_of_room = IsLackOfRoom(errno);
        return false;
    }
    const bool written{disk::Write(file, next, text) && disk::Sync(file, next)};
    int cause{written ? 0 : errno};
    const bool closed{std::fclose(file) == 0};
    if (!closed && cause == 0) cause = errno;
    std::error_code failure;
    if (closed && written) disk::Rename(next, m_path, failure);
    if (failure) cause = failure.value();
    if (!closed || !written || failure) {
        m_out_of_room = IsLackOfRoom(cause);
        std::error_code ignored;
        disk::Remove(next, ignored);
        errno = cause;
        return false;
    }
    // The rename may not be on the disk: the journal in place says so no better than the one before it.
    if (!disk::SyncDirectory(m_path.parent_path())) {
        m_out_of_room = IsLackOfRoom(errno);
        return false;
    }
    return true;
}

namespace {

/// The journal of a migration of the wallet `wallet_name` at `path`: beside the old file's place, or, for an old file
/// that stood directly in the wallets directory and became a directory of the same name when its storage was
/// converted, beside that name.
MigrationJournal JournalOfMigration(const std::string& wallet_name, const fs::path& path)
{
    MigrationJournal journal{LegacyWalletFilePath(path)};
    std::error_code ignored;
    if (!wallet_name.empty() && !fs::exists(journal.Path(), ignored)) {
        if (MigrationJournal beside{path}; fs::exists(beside.Path(), ignored)) journal = std::move(beside);
    }
    return journal;
}

/// Whether `name` is one of the two wallets that a migration of `wallet_name` makes.
bool MadeByMigrationOf(const std::string& wallet_name, const std::string& name)
{
    const std::string base_name{ExtraWalletBaseName(wallet_name)};
    return name == base_name + "_watchonly" || name == base_name + "_solvables";
}

/// Ends a migration of the wallet `wallet_name` at `path` whose migrated wallet had committed: the wallets that it
/// made lose their marks where they are still its own, and `journal`, which holds `entries`, goes.
void EndCommittedMigration(const MigrationJournal& journal, const MigrationJournal::Entries& entries,
                           const std::string& wallet_name, const fs::path& path)
{
    // A link in the migrated file's place leads to a wallet of the user's, which tells nothing of this migration.
    const fs::path legacy_file{LegacyWalletFilePath(path)};
    const std::optional<platform::FileStamp> migrated{platform::StampFile(legacy_file.c_str())};
    for (const auto& [name, made] : entries.made) {
        if (MadeByMigrationOf(wallet_name, name) && migrated && migrated->type == platform::FileType::REGULAR) {
            FinishMadeWallet(name, made);
        }
    }
    if (!journal.End()) {
        throw std::runtime_error{strprintf("Error: Unable to remove %s, which a finished migration left: %s",
                                           PathToUtf8String(journal.Path()), std::strerror(errno))};
    }
}

/// What to move out of the wallets directory to free the name of the wallet `wallet_name` at `path`, whose migration's
/// journal is `journal`: the wallet's own place, with the journal where that lies beside it. The unnamed wallet's place
/// is the wallets directory itself, which holds every other wallet too, so its own files that stand there are named.
std::string WhatFreesTheName(const std::string& wallet_name, const fs::path& path, const MigrationJournal& journal)
{
    std::vector<fs::path> own;
    if (wallet_name.empty()) {
        const fs::path file{SqliteWalletFilePath(path)};
        own = {file, fs::path{file} += "-journal", CreationMarkerFile(path), journal.Path()};
        std::erase_if(own, [](const fs::path& left) { return !Stands(left); });
    } else {
        own.push_back(path);
        if (journal.Path().parent_path() != path) own.push_back(journal.Path());
    }
    return Join(own, ", ", [](const fs::path& left) { return PathToUtf8String(left); });
}

/// Where the user puts a copy that they know to be the wallet `wallet_name` as it was before its migration, once its
/// name is free, so that the migration asked again migrates it.
std::string WhereTheCopyGoes(const std::string& wallet_name)
{
    if (wallet_name.empty()) {
        return "copy it as wallet.dat into the wallets directory, and ask for the migration of the unnamed wallet";
    }
    return "copy it as wallet.dat into a new directory of the wallets directory, which may take the name again, and "
           "ask for the migration of that directory's name";
}

} // namespace

void EndMigrationOfLoadedWallet(const std::string& wallet_name, const fs::path& path)
{
    const MigrationJournal journal{JournalOfMigration(wallet_name, path)};
    // A wallet of the user's loaded from the migrated file's place tells nothing of the migration, whose journal then
    // stays for the migration asked again once that wallet is moved away.
    const std::optional<MigrationJournal::Entries> entries{journal.Read()};
    if (entries &&
        (!entries->migrated || entries->migrated->Check(SqliteWalletFilePath(path)) == MadeFile::Verdict::OWN)) {
        EndCommittedMigration(journal, *entries, wallet_name, path);
    }
}

void RecoverInterruptedMigration(WalletContext& context, const std::string& wallet_name, const fs::path& path)
{
    const fs::path legacy_file{LegacyWalletFilePath(path)};
    const MigrationJournal journal{JournalOfMigration(wallet_name, path)};
    std::error_code ignored;
    const std::optional<MigrationJournal::Entries> entries{journal.Read()};
    if (!entries) return;
    const auto its_own{[&](const std::string& name) { return MadeByMigrationOf(wallet_name, name); }};
    if (IsCommittedMigration(journal, path, *entries)) {
        EndCommittedMigration(journal, *entries, wallet_name, path);
        return;
    }
    const fs::path backup{entries->backup.lexically_normal()};
    if (backup.parent_path() != GetWalletDir().lexically_normal() ||
        !PathToUtf8String(backup.filename()).ends_with(".legacy.bak")) {
        // The journal is not followed, and nothing is changed; the wallet's place with the journal, moved away, frees
        // the name for a copy that the user knows to be the wallet as it was.
        throw std::runtime_error{strprintf(
            "Error: %s, which an interrupted migration left, names %s, which is no copy of a wallet in the wallets "
            "directory %s, so the migration does not follow it, and everything stays as it is. Move %s out of the "
            "wallets directory, which frees the name. Where the file that the journal names is the wallet as it was "
            "before the migration, %s.",
            PathToUtf8String(journal.Path()), PathToUtf8String(entries->backup), PathToUtf8String(GetWalletDir()),
            WhatFreesTheName(wallet_name, path, journal), WhereTheCopyGoes(wallet_name))};
    }
    LogInfo("Rolling back the interrupted migration of %s from %s", PathToUtf8String(path), PathToUtf8String(backup));
    // A file in the old wallet's place that the migration did not leave there is the user's, and the copy waits for
    // it to be moved away. The copy is the user's as much as the migration's, and may have been moved away, which
    // the old wallet that still stands as it was does not need; where the journal knows the copy's bytes, a file of
    // others at its name is no copy.
    const InThePlace in_the_place{WhatStandsInThePlace(legacy_file, *entries)};
    const CopyOfOldWallet copy{LookAtCopy(backup, entries->backup_digest)};
    const bool copy_is_whole{copy == CopyOfOldWallet::WHOLE};
    if (in_the_place == InThePlace::OTHER && copy_is_whole) {
        throw std::runtime_error{strprintf(
            "Error: %s is not what the migration of the wallet that did not finish left there, and stays as it is. "
            "Move it out of the wallets directory, then ask for the migration again, which puts the wallet as it was "
            "before the migration, kept in %s, back in its place.",
            PathToUtf8String(legacy_file), PathToUtf8String(backup))};
    }
    if (in_the_place != InThePlace::THE_OLD_WALLET && !copy_is_whole) {
        throw std::runtime_error{strprintf(
            "Error: %s: everything stays as it is. %s Without the copy, move %s out of the wallets directory, which "
            "frees the name.",
            CopyNotWhole(backup, copy), PutTheCopyBack(), WhatFreesTheName(wallet_name, path, journal))};
    }
    std::vector<std::string> kept;
    for (const std::string& name : entries->extra_names) {
        if (!its_own(name)) {
            LogWarning("Leaving wallet %s alone, which is no wallet that a migration of %s makes", name,
                       PathToUtf8String(path));
            continue;
        }
        const auto made{entries->made.find(name)};
        const bool removed{
            RemoveMadeWallet(context, name, made == entries->made.end() ? nullptr : &made->second, kept)};
        if (removed && context.chain) {
            std::vector<bilingual_str> warnings;
            UpdateLoadOnStartupSetting(*context.chain, name, /*load_on_start=*/false, warnings);
        }
    }
    // The database's journal of the converted file; a link in its place is the user's.
    const fs::path legacy_journal{fs::path{legacy_file}.concat("-journal")};
    if (const std::optional<platform::FileStamp> stamp{platform::StampFile(legacy_journal.c_str())};
        stamp && stamp->type == platform::FileType::REGULAR) {
        disk::Remove(legacy_journal, ignored);
    }
    // The copy that a rollback of this migration was putting the old wallet back from, where the journal recorded one
    // beside the wallet's file, goes while it is still that file; whatever else stands at its name stays, named.
    std::optional<std::string> copy_kept;
    if (const auto& put_back{entries->put_back_copy};
        put_back && put_back->first.parent_path() == SqliteWalletFilePath(path).parent_path() &&
        IsPartialCopyOf(PathToUtf8String(put_back->first.filename()), "wallet.dat")) {
        const fs::path& copy{put_back->first};
        switch (put_back->second.Check(copy)) {
        case MadeFile::Verdict::OWN:
            if (std::error_code failure; disk::Remove(copy, failure), failure) {
                copy_kept = strprintf("%s, the copy that the rollback made there, which could not be removed: %s",
                                      PathToUtf8String(copy), failure.message());
            }
            break;
        case MadeFile::Verdict::GONE: break;
        case MadeFile::Verdict::WHOLE:
        case MadeFile::Verdict::OTHER:
            copy_kept = strprintf("%s, which is not the copy of the wallet that the rollback made there but a file put "
                                  "in its place since",
                                  PathToUtf8String(copy));
            break;
        }
    }
    if (in_the_place == InThePlace::LEFT) {
        disk::CreateDirectories(legacy_file.parent_path());
        disk::Copy(backup, legacy_file);
        if (!SyncToDisk(legacy_file)) {
            throw std::runtime_error{strprintf("Error: Unable to write %s to the disk", PathToUtf8String(legacy_file))};
        }
    }
    // The mark that a failed rollback left on the migrated file goes once the old wallet has taken its place. An old
    // file that still stands directly in the wallets directory has no mark of its own: the one there is the unnamed
    // wallet's.
    if (std::error_code kept;
        legacy_file != path && (disk::Remove(CreationMarkerFile(legacy_file.parent_path()), kept) || kept)) {
        if (kept || !disk::SyncDirectory(legacy_file.parent_path())) {
            throw std::runtime_error{strprintf("Error: Unable to remove %s, which marks the wallet as none: %s",
                                               PathToUtf8String(CreationMarkerFile(legacy_file.parent_path())),
                                               kept ? kept.message() : std::strerror(errno))};
        }
    }
    // The old wallet is back. A journal that stays is replaced whole by the one that the migration now begins.
    if (!journal.End()) {
        LogWarning("Unable to remove %s after rolling its migration back: %s", PathToUtf8String(journal.Path()),
                   std::strerror(errno));
    }
    if (copy_kept) {
        throw std::runtime_error{strprintf(
            "Error: The migration of %s that did not finish has been undone, and the wallet is as it was before it, "
            "but it was not migrated again: %s stays as it is. Move it out of the wallets directory, then ask for the "
            "migration again.%s",
            PathToUtf8String(path), *copy_kept,
            kept.empty() ? ""
                         : strprintf(" What stands in the place of a wallet that the migration makes is not what "
                                     "the migration made there either, and stays as it is: %s.",
                                     Join(kept, "; ")))};
    }
    if (!kept.empty()) {
        throw std::runtime_error{strprintf(
            "Error: The migration of %s that did not finish has been undone, and the wallet is as it was before it, "
            "but it was not migrated again: what stands in the place of a wallet that the migration makes is not "
            "what the migration made there, and stays as it is: %s. Move it out of the wallets directory, unloading "
            "it first if it is loaded, then ask for the migration again.",
            PathToUtf8String(path), Join(kept, "; "))};
    }
}

} // namespace wallet
