#pragma once

#include "platform/file_lock.h"
#include "util/fs.h"

#include <cstdio>
#include <functional>
#include <string_view>
#include <system_error>

/// The changes that the wallet makes to its files and directories outside SQLite: the copies, renames and removals of
/// migrations, backups and restores, the journal of a migration, the syncs of the directories that hold them, and the
/// directories that a new wallet needs. Each does what its `std::filesystem` namesake does, reporting failure the same
/// way, through `CountedFileChange`, which numbers it for the crash tests when they ask; a change that would do
/// nothing, as the removal of a path where nothing stands, is made without a number.
namespace wallet::disk {

/// Removes the file or empty directory at `path`. False when nothing stood there, or on failure with `code` set.
bool Remove(const fs::path& path, std::error_code& code);
/// As above, throwing `fs::filesystem_error` on failure.
bool Remove(const fs::path& path);

/// Copies the file `from` to `to`, replacing a file that stands there. Throws `fs::filesystem_error` on failure.
void Copy(const fs::path& from, const fs::path& to);

/// Moves `from` to `to`, replacing a file that stands there; `code` holds the failure.
void Rename(const fs::path& from, const fs::path& to, std::error_code& code);

/// Moves `from` to `to` as `Rename` does, but only where `still` holds as the change is made, after anything that the
/// crash tests hold it for: false, moving nothing and leaving `code` clear, where it does not; true otherwise, with
/// `code` holding the failure of the move.
[[nodiscard]] bool RenameIf(const fs::path& from, const fs::path& to, std::error_code& code,
                            const std::function<bool()>& still);

/// Moves `from` to `to` in one step, and fails with `EEXIST` in `errno` where anything stands at `to`, which stays.
[[nodiscard]] bool RenameWithoutReplacing(const fs::path& from, const fs::path& to);

/// Creates the directory `path`, whose parent must stand. False when it was there already, or on failure with `code`
/// set.
bool CreateDirectory(const fs::path& path, std::error_code& code);

/// Creates the directory `path` and its missing parents. False when it was there already; throws on failure.
bool CreateDirectories(const fs::path& path);

/// Creates or empties the file `path` and opens it with `mode` ("wb", "ab", ...). Null on failure, as `OpenFile`.
[[nodiscard]] FILE* Create(const fs::path& path, const char* mode);

/// Creates the file `path`, which must not stand, and holds the lock of `platform::CreateLockedFile` on it.
[[nodiscard]] platform::Descriptor CreateLocked(const fs::path& path);

/// Writes `bytes` to `file`, the file opened at `path`. False unless every byte was written.
[[nodiscard]] bool Write(FILE* file, const fs::path& path, std::string_view bytes);

/// Flushes `file`, the file opened at `path`, and waits until what was written to it is on the disk. False on failure.
[[nodiscard]] bool Sync(FILE* file, const fs::path& path);

/// Waits until the entries of `directory`, the names made, renamed and removed in it, are on the disk, as far as its
/// file system can tell. False on failure, with the reason in `errno`.
[[nodiscard]] bool SyncDirectory(const fs::path& directory);

} // namespace wallet::disk
