#include "wallet/lifecycle.h"
#include "wallet/lifecycle/internal.h"

#include "logging/log.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "util/encodings.h"
#include "util/fs_helpers.h"
#include "util/random.h"
#include "wallet/db/database.h"
#include "wallet/db/file_changes.h"
#include "wallet/db/made_files.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace wallet {

namespace {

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

} // namespace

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
        if (stamp && disk::RenameWithoutReplacing(made, named))
            return PartialCopy{named, std::move(lock), MadeFilesRecord{}, {}};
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

util::Result<PartialCopy> CreateRecordedCopyBeside(const fs::path& target)
{
    const auto cannot{[&](const char* what, const fs::path& file, int code) {
        return util::Error{
            Untranslated(strprintf("cannot %s %s: %s", what, PathToUtf8String(file), std::strerror(code)))};
    }};
    // What this call made, which holds nothing yet, goes again where it cannot go on.
    const auto undo{[](const fs::path& made) {
        std::error_code ignored;
        disk::Remove(made, ignored);
    }};
    for (int attempt{0}; attempt < 8; ++attempt) {
        const std::string tag{NewStepTag()};
        const fs::path copy{CopyName(target, tag)};
        const fs::path record_file{RecordOfCopy(copy)};
        // The record comes first, so that the copy is recorded from the moment it stands; its lock tells a clean-up
        // meanwhile that the copy to come is still being made.
        platform::Descriptor record_lock{disk::CreateLocked(record_file)};
        if (!record_lock.IsOpen()) {
            if (errno == EEXIST) continue;
            return cannot("create a file in", target.parent_path(), errno);
        }
        util::Result<MadeFilesRecord> record{MadeFilesRecord::Begin(record_file, "copy", tag)};
        if (!record) {
            undo(record_file);
            return util::Error{record.error()};
        }
        platform::Descriptor lock{disk::CreateLocked(copy)};
        if (!lock.IsOpen()) {
            const int code{errno};
            undo(record_file);
            // A file of that name that appeared meanwhile is another's, and stays.
            if (code == EEXIST) continue;
            return cannot("create the copy", copy, code);
        }
        if (const util::Result<void> noted{record->Made(copy)}; !noted) {
            undo(copy);
            undo(record_file);
            return util::Error{noted.error()};
        }
        return PartialCopy{copy, std::move(lock), std::move(*record), std::move(record_lock)};
    }
    return util::Error{Untranslated("no free name for the copy")};
}

fs::path RecordOfCopy(const fs::path& copy)
{
    fs::path record{copy};
    record += "-record";
    return record;
}

std::error_code RemoveRecordOfCopy(PartialCopy& copy)
{
    std::error_code kept;
    disk::Remove(copy.record.Path(), kept);
    copy.record_lock.Close();
    return kept;
}

void CopyIntoPartial(const fs::path& source, const fs::path& partial, const MadeFile* own)
{
    const auto fail{[&] {
        throw fs::filesystem_error{"cannot copy file", source, partial,
                                   std::error_code{errno, std::generic_category()}};
    }};
    const auto close{[](FILE* stream) { return stream == nullptr || std::fclose(stream) == 0; }};
    const std::unique_ptr<FILE, decltype(close)> in{OpenRegularFile(source, "rb", platform::Links::FOLLOW), close};
    if (!in) fail();
    // Opened without emptying it, so that a file put at its name since is never cut short before it is known.
    std::unique_ptr<FILE, decltype(close)> out{OpenRegularFile(partial, own ? "r+b" : "wb", platform::Links::KEEP),
                                               close};
    if (!out) fail();
    if (const std::optional<MadeFile> now{own ? MadeFile::Of(partial) : std::nullopt};
        own && (!now || now->identity != own->identity || now->born != own->born)) {
        throw fs::filesystem_error{"the copy is not the file that was made there", source, partial,
                                   std::make_error_code(std::errc::operation_canceled)};
    }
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

fs::path JournalOfCopy(const fs::path& copy)
{
    fs::path journal{copy};
    journal += "-journal";
    return journal;
}

bool RemoveJournalOfCopy(const fs::path& partial, std::error_code& failure)
{
    const fs::path journal{JournalOfCopy(partial)};
    std::error_code ignored;
    if (!fs::is_regular_file(fs::symlink_status(journal, ignored))) return true;
    return disk::Remove(journal, failure) || !failure;
}

namespace {

/// The name of the copy whose journal or record `found` is, where its name is that of the journal or the record of a
/// copy that a backup or a restore to a target named `target_name` writes.
std::optional<std::string> CopyOfCompanion(const fs::path& found, const std::string& target_name)
{
    std::string name{PathToUtf8String(found.filename())};
    for (const std::string_view suffix : {std::string_view{"-journal"}, std::string_view{"-record"}}) {
        if (!name.ends_with(suffix)) continue;
        name.resize(name.size() - suffix.size());
        if (!IsPartialCopyOf(name, target_name)) return std::nullopt;
        return name;
    }
    return std::nullopt;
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

/// The copies beside `target`, each named once, with those whose journal or record alone lies there.
std::set<fs::path> FoundCopies(const fs::path& target)
{
    const std::string target_name{PathToUtf8String(target.filename())};
    std::set<fs::path> found;
    std::error_code failure;
    for (fs::directory_iterator entry{target.parent_path(), failure}, end; !failure && entry != end;
         entry.increment(failure)) {
        if (const auto copy{CopyOfCompanion(entry->path(), target_name)}) {
            found.insert(entry->path().parent_path() / PathFromUtf8(*copy));
        } else if (IsPartialCopyOf(PathToUtf8String(entry->path().filename()), target_name)) {
            found.insert(entry->path());
        }
    }
    return found;
}

/// A file that a clean-up keeps, and why.
struct KeptFile {
    fs::path file;
    std::string why;
};

/// Whether the copy `copy`, or its record while the copy is still to be made, is held by a backup or a restore that is
/// still at work; where a lock cannot be tried, `unopened` receives why.
bool CopyOrRecordInUse(const fs::path& copy, std::optional<std::string>& unopened)
{
    const fs::path record{RecordOfCopy(copy)};
    std::error_code ignored;
    if (fs::is_regular_file(fs::symlink_status(record, ignored)) && CopyInUse(record, unopened)) return true;
    return fs::is_regular_file(fs::symlink_status(copy, ignored)) && CopyInUse(copy, unopened);
}

/// Why a copy that holds a whole wallet stays, which its step may have written whole and not ended: the words name the
/// step, `last_step`, that such a copy would still lack, as a wallet copied over it in place looks the same.
std::string WholeButNotEnded(std::string_view last_step)
{
    return strprintf("it is the file that a backup or a restore made there, but it holds a whole wallet, which the "
                     "backup or the restore did not finish writing or did not write at all: a wallet copied over it in "
                     "place, or a copy whole but for %s",
                     last_step);
}

/// Why an unrecorded copy `copy` stays, where it does: a copy named by its own stamp, as a restore without a marker and
/// an earlier version's backup name it, is known by its name, and judged by what it holds.
std::optional<std::string> WhyTheUnrecordedCopyStays(const fs::path& copy)
{
    // A copy made empty holds nothing, and may be one that a kill kept from being recorded, or, of an earlier version,
    // from taking the name of its own stamp.
    const std::optional<MadeFile> stamp{MadeFile::Of(copy)};
    const bool named{stamp && stamp->NameTag() == TagOfCopy(copy)};
    if (!named) {
        if (IsEmptyFile(copy)) return std::nullopt;
        return "its name is not that of the file that a backup or a restore made there";
    }
    // Its name knows the file as it was made, which a copy over it in place keeps: it is judged by what it holds too.
    // A kill between a backup's last byte and its rename so leaves a whole backup, which stays and is named, as a
    // wallet copied over the copy does: nothing is lost either way.
    switch (stamp->Check(copy)) {
    case MadeFile::Verdict::OWN:
    case MadeFile::Verdict::GONE: return std::nullopt;
    case MadeFile::Verdict::WHOLE:
    case MadeFile::Verdict::OTHER: break;
    }
    return WholeButNotEnded("its rename to the name that it was made for");
}

/// Why the copy `copy`, its journal or its record stays, where it does: one of `inputs`, a copy still being written, a
/// journal without its copy, a record that is not one, or a copy that neither its record nor the restore's `marker`
/// shows to be the step's own as it stands. A backup records its copy beside it before it writes, and seals it there
/// once whole; a restore records its copy, and what it is to hold, in its marker.
std::optional<KeptFile> WhyTheCopyStays(const fs::path& copy, const Inputs& inputs, const MadeFilesRecord* marker)
{
    const fs::path journal{JournalOfCopy(copy)};
    const fs::path record_file{RecordOfCopy(copy)};
    for (const fs::path& file : {copy, journal, record_file}) {
        if (inputs.Holds(file)) return KeptFile{file, "it is one of the files that this command was given"};
    }
    std::optional<std::string> unopened;
    if (CopyOrRecordInUse(copy, unopened)) {
        return KeptFile{Stands(copy) ? copy : record_file, "a backup or a restore is still copying into it"};
    }
    MadeFilesRecord::Found found{MadeFilesRecord::Found::MISSING};
    const MadeFilesRecord record{MadeFilesRecord::Read(record_file, found)};
    if (found == MadeFilesRecord::Found::FOREIGN) {
        return KeptFile{record_file, "it is not the record that a backup or a restore made there"};
    }
    if (!Stands(copy)) {
        // Each backup and restore removes its copy's journal before the copy; an earlier version removed only the copy
        // when the journal's removal had failed, and named no copy by its own stamp. A record whose copy is gone
        // knows nothing that stands, and goes.
        if (!Stands(journal)) return std::nullopt;
        return KeptFile{journal, "no copy beside it shows it to be the journal of one that a backup or a restore made"};
    }
    std::optional<MadeFile> entry{found == MadeFilesRecord::Found::OWN ? record.Entry(copy) : std::nullopt};
    if (!entry && marker) entry = marker->Entry(copy);
    if (!entry) {
        if (std::optional<std::string> why{WhyTheUnrecordedCopyStays(copy)}) return KeptFile{copy, *why};
        if (unopened) return KeptFile{copy, *unopened};
        return std::nullopt;
    }
    switch (entry->Check(copy)) {
    case MadeFile::Verdict::OWN:
    case MadeFile::Verdict::GONE: break;
    case MadeFile::Verdict::WHOLE:
        // What the database engine writes into a backup's copy is known only once it is written: a copy that a kill
        // ended between its last byte and its seal holds a whole wallet, as a wallet copied over it in place does,
        // which the two cannot be told apart by. It stays either way, and nothing is lost.
        return KeptFile{copy, WholeButNotEnded("its seal in its record")};
    case MadeFile::Verdict::OTHER:
        return KeptFile{copy, "it is not the file that the backup or the restore recorded there, or was written to "
                              "since it was written whole"};
    }
    if (unopened) return KeptFile{copy, *unopened};
    return std::nullopt;
}

} // namespace

std::vector<fs::path> CopiesInUse(const fs::path& target)
{
    const std::string target_name{PathToUtf8String(target.filename())};
    std::vector<fs::path> in_use;
    for (const fs::path& copy : FoundCopies(target)) {
        std::optional<std::string> unopened;
        if (CopyOrRecordInUse(copy, unopened)) in_use.push_back(copy);
    }
    return in_use;
}

bool HasCopiesBeside(const fs::path& target)
{
    return !FoundCopies(target).empty();
}

std::vector<fs::path> CopiesBeside(const fs::path& target, const Inputs& inputs, std::vector<std::string>& stays,
                                   bool remove_them, const MadeFilesRecord* record)
{
    std::vector<fs::path> removed;
    std::vector<std::string> kept;
    // The log names every file that stays, the journal and the record beside a copy that stays too.
    std::vector<std::string> beside;
    for (const fs::path& copy : FoundCopies(target)) {
        if (const std::optional<KeptFile> why{WhyTheCopyStays(copy, inputs, record)}) {
            kept.push_back(strprintf("%s (%s)", PathToUtf8String(why->file), why->why));
            for (const fs::path& file : {JournalOfCopy(copy), copy, RecordOfCopy(copy)}) {
                if (file != why->file && Stands(file)) {
                    beside.push_back(
                        strprintf("%s (it stays with %s)", PathToUtf8String(file), PathToUtf8String(why->file)));
                }
            }
            continue;
        }
        // The database engine's journal goes before its copy, so that a copy that stays still shows the journal as
        // its own, and the record last, so that it knows the copy for as long as it stands.
        for (const fs::path& file : {JournalOfCopy(copy), copy, RecordOfCopy(copy)}) {
            if (!remove_them) {
                if (!IsRemovable(file, kept)) break;
                continue;
            }
            const bool stood{Stands(file)};
            if (!RemoveRegularFile(file, kept)) break;
            if (stood) removed.push_back(file);
        }
    }
    stays.insert(stays.end(), kept.begin(), kept.end());
    if (remove_them) {
        for (const std::string& left : kept)
            LogInfo("Left %s beside %s", left, PathToUtf8String(target));
        for (const std::string& left : beside)
            LogInfo("Left %s beside %s", left, PathToUtf8String(target));
    }
    return removed;
}

std::vector<fs::path> RemoveAbandonedCopies(const fs::path& target)
{
    std::vector<std::string> stays;
    return CopiesBeside(target, Inputs{{}}, stays, /*remove=*/true);
}

} // namespace wallet
