#pragma once

#include "platform/descriptor.h"

#include <compare>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>

// Every call here that reports a failure leaves its reason in `errno`.
namespace platform {

/// `fopen`, with the descriptor closed on exec.
[[nodiscard]] FILE* OpenStream(const char* path, const char* mode);

/// What stands at a path.
enum class FileType { MISSING, REGULAR, DIRECTORY, SYMLINK, FIFO, SOCKET, CHARACTER_DEVICE, BLOCK_DEVICE, OTHER };

/// Whether a link at the last step of a path is followed to what it leads to, or taken for what stands there.
enum class Links { FOLLOW, KEEP };

/// What stands at `path`, `MISSING` when nothing does; empty when the path cannot be looked at.
[[nodiscard]] std::optional<FileType> TypeOfFile(const char* path, Links links);

/// What `type` is, as a message names it: "a FIFO", "a directory", ...
const char* DescribeFileType(FileType type);

/// As `OpenStream`, for a regular file alone, and without ever waiting: the open does not wait for the other end of a
/// FIFO, and nothing but a regular file is opened at all. With `Links::KEEP` a link at the last step is refused too.
/// Where something else stands at `path` it fails with `EINVAL` and sets `found` to what that is; on any other failure
/// `found` is `MISSING` where nothing stands at the path, and `REGULAR` otherwise. A mode that truncates the file
/// ("w") truncates it only once it is known to be a regular file.
[[nodiscard]] FILE* OpenRegularStream(const char* path, const char* mode, Links links, FileType& found);

/// Opens `path` for reading in binary mode, as a stream whose every read first asks `stopped` and, once it returns
/// true, fails with `EINTR`: a file may be endless, as a device is, or far longer than anyone would wait for. Of what
/// is not a regular file, such as a FIFO, the open waits for no writer and each read waits for bytes only while
/// `stopped` returns false, asking it at least every quarter of a second; a FIFO ends once a writer has come and gone.
/// The stream cannot seek.
[[nodiscard]] FILE* OpenStoppableStream(const char* path, std::function<bool()> stopped);

/// Where the data of `file` next lies at or after `offset`, passing over the holes of a sparse file, which read as
/// zeros and take no room on the disk: `offset` itself where the file system cannot tell, and empty where nothing but
/// holes lies past it, or `offset` is at or past its end. Moves the descriptor's offset: seek the stream before reading
/// on.
[[nodiscard]] std::optional<int64_t> NextDataOffset(FILE* file, int64_t offset);

/// Creates a file that only its owner can read, whatever the umask, and opens it for writing. Fails if it exists.
[[nodiscard]] FILE* CreatePrivateStream(const char* path);

/// Waits until what the system has received for `file` is on the disk. Does not flush the stream's own buffer.
[[nodiscard]] bool SyncFile(FILE* file);

/// Waits until the entries of a directory are on the disk.
bool SyncDirectory(const char* path);

[[nodiscard]] bool TruncateFile(FILE* file, int64_t length);

/// Gives the file at `from` the name `to` in one step, so that whoever looks finds it at one name or the other, never
/// both nor neither. Fails with `EEXIST` when something already stands at `to`, which is left alone.
[[nodiscard]] bool RenameWithoutReplacing(const char* from, const char* to);

/// Gives the byte range its disk blocks, growing the file if need be. Existing contents are untouched.
bool AllocateFileRange(FILE* file, int64_t offset, int64_t length);

/// Takes the exclusive lock on an existing file without waiting. The lock lasts as long as the returned descriptor,
/// which is empty on failure.
[[nodiscard]] Descriptor TryLockFile(const char* path);

/// What makes a file or directory one, whatever the name it is reached by: the device that holds it and its number
/// there. A hard link, or a second mount of the same directory, gives the same identity.
struct FileIdentity {
    uint64_t device{0};
    uint64_t inode{0};

    auto operator<=>(const FileIdentity&) const = default;
};

/// The identity of what `path` names, following links; empty when it cannot be looked at, as when nothing is there.
[[nodiscard]] std::optional<FileIdentity> IdentifyFile(const char* path);

/// What a look at one file finds, enough to tell later whether the file at a name is still that one and whether it
/// was written to since. Times are in nanoseconds since 1970.
struct FileStamp {
    FileType type{FileType::OTHER};
    FileIdentity identity;
    /// When the file was made; 0 where its file system does not keep that.
    int64_t born{0};
    uint64_t size{0};
    /// When its bytes last changed.
    int64_t modified{0};
    /// When its bytes, its name, its links or its rights last changed.
    int64_t changed{0};
};

/// The stamp of what stands at `path`, never following a link at the last step: a link is stamped as one. Empty when
/// nothing stands there or it cannot be looked at.
[[nodiscard]] std::optional<FileStamp> StampFile(const char* path);

/// How a try of a file's lock ended.
enum class LockTry {
    TAKEN,    ///< No one held the lock, which the descriptor holds now.
    HELD,     ///< Another open of the file, in this process or another, holds it.
    UNOPENED, ///< The file could not be opened at all; `errno` says why.
};

/// Takes the exclusive lock on an existing regular file without waiting, opening it for reading alone and never
/// through a link, so that a file that this process may read but not write, as a read-only one, is tried as any
/// other. `held` receives the descriptor that holds the lock when it was taken.
[[nodiscard]] LockTry TryLockForReading(const char* path, Descriptor& held);

/// Raises the limit on open descriptors as far towards `wanted` as the system allows, and returns the limit in force.
int RaiseDescriptorLimit(int wanted);

} // namespace platform
