#pragma once

#include "platform/file.h"
#include "util/fs.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ios>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace util {

enum class LockResult {
    Success,     ///< This process holds the lock, newly or from before.
    WriteFailed, ///< The lock file could not be created or opened.
    LockFailed,  ///< The lock could not be taken; normally another process holds it.
};

/// Claims `directory` for this process through the file `lock_file_name` in it, until it is released or the process
/// ends. Never waits. With `probe_only` the lock is let go again at once.
[[nodiscard]] LockResult LockDirectory(const fs::path& directory, const fs::path& lock_file_name,
                                       bool probe_only = false);

} // namespace util

/// Lets go of a lock of `util::LockDirectory`, if this process holds it.
void ReleaseDirectoryLock(const fs::path& directory, const fs::path& lock_file_name);
void ReleaseAllDirectoryLocks();

/// As `OpenFile`, for a regular file alone, opened without waiting (`platform::OpenRegularStream`). Where something
/// else stands at `path` (with `Links::KEEP`, a link among them), null with `errno` set to EINVAL and `other`, when
/// given, set to what that is, as a message names it: "a FIFO", "a directory", "a symbolic link", ...
[[nodiscard]] FILE* OpenRegularFile(const fs::path& path, const char* mode, platform::Links links,
                                    std::string* other = nullptr);

/// What stands at `path`, as a message names it, when that is neither a regular file nor nothing; empty otherwise,
/// and when the path cannot be looked at.
[[nodiscard]] std::optional<std::string> OtherThanRegularFile(const fs::path& path, platform::Links links);

/// Whether a file can be created in `directory`. Throws `std::runtime_error` when it is not a directory.
[[nodiscard]] bool CheckDirectoryWritable(const fs::path& directory);

/// Creates `path` and its missing parents. False when the directory was already there; throws on any other failure.
bool CreateDirectoriesIfMissing(const fs::path& path);

/// Whether the volume of `directory` has room for `additional_bytes` with 50 MiB to spare. Throws when it cannot tell.
[[nodiscard]] bool HasEnoughDiskSpace(const fs::path& directory, uint64_t additional_bytes = 0);

/// Pushes everything written to `file` through to the disk. Logs the reason when it fails.
[[nodiscard]] bool FileCommit(FILE* file);

/// Makes the entries of `directory` (new files, renames) durable, as far as its file system can.
void FlushDirectory(const fs::path& directory);

/// Sets the length of an open file.
[[nodiscard]] bool TruncateOpenFile(FILE* file, int64_t length);

/// Reserves disk space so that the file is at least `offset + length` bytes long; it never shrinks. A shortage of
/// space is not reported.
void PreallocateFileRange(FILE* file, int64_t offset, uint32_t length);

/// Atomically moves `source` to `destination`, replacing what was there.
[[nodiscard]] bool ReplaceFileByRename(const fs::path& source, const fs::path& destination);

/// The temporary file through which a write replaces `destination` whole. The caller creates it, writes it, syncs it
/// where the new file must survive a power cut, and closes it, then calls `Replace`. Until that has succeeded, the
/// temporary is removed when this goes out of scope, so that a write that fails, throws or cannot be renamed leaves
/// only what stood at `destination` before; a caller that writes through a stream declares this first, so that the
/// stream is closed before. Only a regular file is removed: a directory or a link that stands at the temporary's path
/// was not made by a write, and stays.
class TemporaryFile
{
public:
    TemporaryFile(fs::path temporary, fs::path destination);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    [[nodiscard]] const fs::path& path() const { return m_temporary; }

    /// Moves the temporary over the destination, replacing what was there; false when the rename fails, with the
    /// reason in `error` where it is given.
    [[nodiscard]] bool Replace();
    [[nodiscard]] bool Replace(std::error_code& error);

private:
    fs::path m_temporary;
    fs::path m_destination;
    bool m_replaced{false};
};

/// Raises the limit on open files to `min_fd` if the system allows it, and returns the limit now in force.
int RaiseFileDescriptorLimit(int min_fd);

/// Permission bits in the form `rw-r-----`.
std::string FormatPermissions(fs::perms permissions);

/// The permissions of a file readable by its "owner", its "group" or "all".
std::optional<fs::perms> ParsePermissionSetting(std::string_view setting);

/// How many bytes the file yields, counting no further than `maximum`; 0 when it cannot be opened.
std::streampos FileSizeUpTo(const std::string& path, std::streamsize maximum);

/// Whether the file could be read, and its first `maximum` bytes.
std::pair<bool, std::string> ReadBinaryFileContents(const fs::path& path,
                                                    std::size_t maximum = std::numeric_limits<std::size_t>::max());

/// Creates or overwrites the file. True when every byte was written and the file closed without error.
[[nodiscard]] bool WriteBinaryFileContents(const fs::path& path, std::string_view contents);
