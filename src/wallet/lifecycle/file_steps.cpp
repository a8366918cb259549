/*
 * Tests, removes and syncs single files, with the removers adding their reasons to the caller's
 * `stays`, so that a clean-up can go on to the next file and report them all together.
 */
#include "wallet/lifecycle.h"
#include "wallet/lifecycle/internal.h"

#include "platform/file.h"
#include "util/fs_helpers.h"
#include "wallet/db/file_changes.h"

#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace wallet {

bool Stands(const fs::path& path)
{
    std::error_code unseen;
    return fs::exists(fs::symlink_status(path, unseen));
}

bool IsRemovable(const fs::path& file, std::vector<std::string>& stays)
{
    const std::optional<platform::FileStamp> stamp{platform::StampFile(file.c_str())};
    if (!stamp || stamp->type == platform::FileType::REGULAR) return true;
    stays.push_back(strprintf("%s (%s, which the clean-up never removes)", PathToUtf8String(file),
                              platform::DescribeFileType(stamp->type)));
    return false;
}

bool RemoveRegularFile(const fs::path& file, std::vector<std::string>& stays)
{
    if (!platform::StampFile(file.c_str())) return true;
    // The check comes first because `RemoveNoting` does not look at the type itself. Whichever of
    // the two fails adds the one note.
    return IsRemovable(file, stays) && RemoveNoting(file, stays);
}

bool RemoveNoting(const fs::path& file, std::vector<std::string>& stays)
{
    std::error_code failure;
    disk::Remove(file, failure);
    if (!failure) return true;
    stays.push_back(strprintf("%s (%s)", PathToUtf8String(file), failure.message()));
    return false;
}

bool SyncToDisk(const fs::path& file)
{
    // Append mode gives a stream that can be committed without truncating what the file holds.
    FILE* stream{OpenRegularFile(file, "ab", platform::Links::FOLLOW)};
    if (stream == nullptr) return false;
    const bool committed{FileCommit(stream)};
    // `fclose` stands first so that the stream is closed even after a failed commit.
    if (std::fclose(stream) != 0 || !committed) return false;
    FlushDirectory(file.parent_path());
    return true;
}

} // namespace wallet
