#include "wallet/lifecycle.h"
#include "wallet/lifecycle/internal.h"

#include "logging/log.h"
#include "util/fs_helpers.h"
#include "util/text.h"
#include "wallet/db/database.h"
#include "wallet/db/file_changes.h"
#include "wallet/db/made_files.h"
#include "wallet/db/sqlite_journal.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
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

/// The sentence that names what a creation could not remove, and what becomes of it.
bilingual_str LeftoversSentence(const std::vector<std::string>& stays)
{
    return Untranslated(strprintf("What the creation made could not all be removed: %s. It holds no wallet, is neither "
                                  "listed nor loaded as one, and the next creation of this name removes it",
                                  Join(stays, ", ")));
}

/// The sentence that names what a creation found in its place, which it did not make and kept, and what the user may
/// do with it: where the creation's mark is gone, it is listed and loaded as the wallet of the name.
bilingual_str KeptSentence(const std::vector<std::string>& kept, bool marked)
{
    return Untranslated(strprintf(
        "Kept: %s. %s", Join(kept, ", "),
        marked ? "The creation's mark, which stays beside what the creation could not remove, keeps it from the "
                 "listing and the loads: move it away, and the next creation of this name removes the rest"
               : "Nothing marks it as the creation's, so it is listed and loaded as the wallet of this name where it "
                 "holds one: move it away before you create this wallet again"));
}

/// The entries of the directory `directory`, for a message; empty where it holds none or cannot be read.
std::vector<std::string> EntriesOf(const fs::path& directory)
{
    std::vector<std::string> entries;
    std::error_code failure;
    for (fs::directory_iterator entry{directory, failure}, end; !failure && entry != end; entry.increment(failure)) {
        entries.push_back(PathToUtf8String(entry->path()));
    }
    std::ranges::sort(entries);
    return entries;
}

} // namespace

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
    // The count is read, and the file stamped again, by its name: another file that took its place since must not be
    // recorded as this creation's.
    if (const std::optional<MadeFile> now{MadeFile::Of(file)};
        !now || now->identity != entry->identity || now->born != entry->born) {
        return util::Error{Untranslated(strprintf("%s is not the file that was made there", PathToUtf8String(file)))};
    }
    const std::optional<uint32_t> count{CommitCountOf(file)};
    if (!count || !CountsCommits(*count)) {
        return util::Error{
            Untranslated(strprintf("Unable to read the count of commits of %s", PathToUtf8String(file)))};
    }
    return m_record.Made(file, std::nullopt, entry->meant + MadeFile::CountText(NextCommitCount(*count)));
}

util::Result<void> NewWalletFiles::NoteCopy(const fs::path& copy, const std::optional<std::string>& digest)
{
    if (const std::optional<MadeFile> made{MadeFile::Of(copy)}) m_made.push_back(*made);
    m_copies.push_back(copy);
    if (!m_marker) return {};
    return m_record.Made(copy, std::nullopt, digest ? MadeFile::DIGEST_MARK + *digest : std::string{});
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
    // What stands in the place of the creation's files that the creation did not make, which stays.
    std::vector<std::string> kept;
    bool gone{!m_file};
    if (m_file && !own()) {
        // Whatever took the file's place since is another's, the journal beside it too as far as anything shows: the
        // creation's own file is gone with it, and its mark goes, so as not to hide what stands there.
        kept.push_back(
            strprintf("%s, which is not the file that the creation made there but one put in its place since",
                      PathToUtf8String(file)));
        gone = true;
    } else if (m_file) {
        gone = RemoveRegularFile(fs::path{file} += "-journal", stays) && RemoveRegularFile(file, stays);
        // The file stays as the creation left it, whole wallet though it may be: the marker records it so, for the
        // next creation of the name to know it for this one's own while it is unchanged.
        if (const std::optional<MadeFile> entry{m_record.Entry(file)};
            Stands(file) && m_marker && !(entry && entry->sealed && entry->Check(file) == MadeFile::Verdict::OWN)) {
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
        // One that holds what the creation did not make stays with it, as the file named above does.
        if (const std::vector<std::string> entries{EntriesOf(*directory)}; !entries.empty()) {
            if (kept.empty()) {
                kept.push_back(strprintf("%s, which the creation made, as it holds %s, which the creation did not make",
                                         PathToUtf8String(*directory), Join(entries, ", ")));
            }
            break;
        }
        gone = RemoveNoting(*directory, stays);
    }
    FlushDirectory(m_directories.empty() ? m_path : m_directories.front().parent_path());
    if (stays.empty() && kept.empty()) return std::nullopt;
    std::optional<bilingual_str> told;
    if (!kept.empty()) told = KeptSentence(kept, m_marker);
    if (stays.empty()) return told;
    const bilingual_str left{
        unmarked && m_file
            ? Untranslated(strprintf("What the creation made could not all be removed: %s. The "
                                     "mark %s could not be put back beside it (%s), so it may be "
                                     "listed and loaded as a wallet: remove it yourself",
                                     Join(stays, ", "), PathToUtf8String(CreationMarkerFile(m_path)), *unmarked))
            : LeftoversSentence(stays)};
    return told ? WithSentence(*told, left) : left;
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

} // namespace wallet
