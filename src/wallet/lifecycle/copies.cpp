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

/// The copies beside `target`, each named once, with those whose journal alone lies there.
std::set<fs::path> FoundCopies(const fs::path& target)
{
    const std::string target_name{PathToUtf8String(target.filename())};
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
    return found;
}

/// A file that a clean-up keeps, and why.
struct KeptFile {
    fs::path file;
    std::string why;
};

/// Why the copy `copy`, or its journal, stays, where it does: a journal without its copy, one of `inputs`, a copy
/// still being written, one whose name is not its own, or one that holds what neither its name nor `record` shows
/// to be the step's own.
std::optional<KeptFile> WhyTheCopyStays(const fs::path& copy, const Inputs& inputs, const MadeFilesRecord* record)
{
    const fs::path journal{JournalOfCopy(copy)};
    if (!Stands(copy)) {
        // Each backup removes its copy's journal before the copy; an earlier version removed only the copy when the
        // journal's removal had failed, and named no copy by its own stamp.
        return KeptFile{journal, "no copy beside it shows it to be the journal of one that a backup or a restore made"};
    }
    if (inputs.Holds(copy)) return KeptFile{copy, "it is one of the files that this command was given"};
    if (inputs.Holds(journal)) return KeptFile{journal, "it is one of the files that this command was given"};
    std::optional<std::string> unopened;
    if (CopyInUse(copy, unopened)) return KeptFile{copy, "a backup or a restore is still copying into it"};
    // A copy made empty holds nothing, and may be one that a kill kept from taking the name of its own stamp.
    const std::optional<MadeFile> stamp{MadeFile::Of(copy)};
    const bool own{stamp && stamp->NameTag() == TagOfCopy(copy)};
    if (!own && !IsEmptyFile(copy)) {
        return KeptFile{copy, unopened.value_or("its name is not that of the file that a backup or a restore made "
                                                "there")};
    }
    // Its name knows the file as it was made, which a copy over it in place keeps: it is judged by what it holds too.
    // A restore records, before it writes, the digest of what its copy is to hold, and seals the copy once whole, so
    // that its own copy goes however far it had got. A backup records nothing of what its copy is to hold, which the
    // database engine writes: a note of it once the copy is whole would leave the moment before it unrecorded all
    // the same. A kill between a backup's last byte and its rename so leaves a whole backup, which stays and is
    // named, as a wallet copied over the copy does: nothing is lost either way.
    if (own) {
        const std::optional<MadeFile> entry{record ? record->Entry(copy) : std::nullopt};
        const bool recorded{entry && entry->identity == stamp->identity && entry->born == stamp->born};
        const MadeFile::Verdict verdict{recorded ? entry->Check(copy) : stamp->Check(copy)};
        if (verdict == MadeFile::Verdict::WHOLE) {
            return KeptFile{copy, "it is the file that a backup or a restore made there, but it holds a whole wallet, "
                                  "which the backup or the restore did not finish writing or did not write at all: a "
                                  "wallet copied over it in place, or a copy whole but for its last step"};
        }
        if (verdict != MadeFile::Verdict::OWN) {
            return KeptFile{copy, "it was written to since the restore that made it had written it whole"};
        }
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
        if (IsCopyFile(copy, target_name) && CopyInUse(copy, unopened)) in_use.push_back(copy);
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
    for (const fs::path& copy : FoundCopies(target)) {
        if (const std::optional<KeptFile> why{WhyTheCopyStays(copy, inputs, record)}) {
            kept.push_back(strprintf("%s (%s)", PathToUtf8String(why->file), why->why));
            continue;
        }
        // The database engine's journal goes before its copy, so that a copy that stays still shows the journal as
        // its own.
        for (const fs::path& file : {JournalOfCopy(copy), copy}) {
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
    }
    return removed;
}

std::vector<fs::path> RemoveAbandonedCopies(const fs::path& target)
{
    std::vector<std::string> stays;
    return CopiesBeside(target, Inputs{{}}, stays, /*remove=*/true);
}

} // namespace wallet
