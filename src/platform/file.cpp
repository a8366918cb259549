/*
 * Opens, inspects, locks, syncs and resizes files through Linux calls, mostly for callers that
 * hold a `FILE*`. Failures come back as a null stream, an empty result or false, usually with the
 * reason in `errno`; `Descriptor` closes files on the early returns without disturbing it. The
 * functions that take a `FILE*` act on the descriptor beneath it and know nothing of bytes still
 * in the stream's buffer, so a writer has to flush first.
 */
#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <tuple>

namespace platform {
namespace {

/// Some file systems have nothing to sync and say so with EINVAL; that is no failure.
bool Synced(int result)
{
    return result == 0 || errno == EINVAL;
}

FileType TypeOfMode(mode_t mode)
{
    if (S_ISREG(mode)) return FileType::REGULAR;
    if (S_ISDIR(mode)) return FileType::DIRECTORY;
    if (S_ISLNK(mode)) return FileType::SYMLINK;
    if (S_ISFIFO(mode)) return FileType::FIFO;
    if (S_ISSOCK(mode)) return FileType::SOCKET;
    if (S_ISCHR(mode)) return FileType::CHARACTER_DEVICE;
    if (S_ISBLK(mode)) return FileType::BLOCK_DEVICE;
    return FileType::OTHER;
}

/// The flags of `open` that `fopen` would use for `mode`, but for truncation, which `truncate` says is asked for.
int OpenFlags(const std::string& mode, bool& truncate)
{
    // For example, "w+x" gives O_CREAT, O_RDWR and O_EXCL with `truncate` set, and "a" gives
    // O_CREAT, O_APPEND and O_WRONLY. An empty mode counts as "r".
    const bool both{mode.find('+') != std::string::npos};
    int flags{0};
    switch (mode.empty() ? 'r' : mode[0]) {
    case 'w': flags = O_CREAT; break;
    case 'a': flags = O_CREAT | O_APPEND; break;
    default: break;
    }
    truncate = !mode.empty() && mode[0] == 'w';
    if (both) {
        flags |= O_RDWR;
    } else {
        flags |= !mode.empty() && mode[0] != 'r' ? O_WRONLY : O_RDONLY;
    }
    if (mode.find('x') != std::string::npos) flags |= O_EXCL;
    return flags;
}

/// Fails, with `EINVAL`, for a file of another type than a regular one.
FILE* NotRegular(FileType type, FileType& found)
{
    found = type;
    errno = EINVAL;
    return nullptr;
}

/// A file read through a stream that gives up once it is told to stop.
struct StoppableSource {
    // Owned by the source, and closed when `CloseStoppable` deletes it.
    Descriptor file;
    /// Whether a read may have to wait for bytes, as it never does of a regular file.
    bool may_wait;
    // Asked before each attempt to read, on the thread that reads the stream.
    std::function<bool()> stopped;
};

// The longest that a waiting read goes without asking whether to stop.
constexpr std::chrono::milliseconds STOP_POLL_INTERVAL{250};

ssize_t ReadStoppable(void* cookie, char* buffer, size_t size)
{
    StoppableSource& source{*static_cast<StoppableSource*>(cookie)};
    while (true) {
        // Asked first in every round, so that a stop wins even when bytes are ready. The reader
        // sees a failed read with EINTR.
        if (source.stopped()) {
            errno = EINTR;
            return -1;
        }
        if (source.may_wait) {
            pollfd wanted{.fd = source.file.Get(), .events = POLLIN, .revents = 0};
            const int ready{::poll(&wanted, 1, static_cast<int>(STOP_POLL_INTERVAL.count()))};
            if (ready < 0 && errno != EINTR) return -1;
            // Nothing came in time, or a signal interrupted the wait: ask again whether to stop.
            if (ready <= 0) continue;
        }
        const ssize_t count{::read(source.file.Get(), buffer, size)};
        if (count >= 0) return count;
        // The descriptor does not block, so a read may find nothing even after `poll` reported
        // something. That starts another round; other errors end the read.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    }
}

int CloseStoppable(void* cookie)
{
    delete static_cast<StoppableSource*>(cookie);
    return 0;
}

} // namespace

FILE* OpenStoppableStream(const char* path, std::function<bool()> stopped)
{
    // O_NONBLOCK keeps the open itself from waiting for a writer when the path is a FIFO, where
    // `stopped` could not be asked.
    Descriptor file{RetryIfInterrupted([&] { return ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK); })};
    if (!file.IsOpen()) return nullptr;
    struct stat status {
    };
    if (::fstat(file.Get(), &status) != 0) return nullptr;
    const bool may_wait{!S_ISREG(status.st_mode)};
    auto source{std::make_unique<StoppableSource>(std::move(file), may_wait, std::move(stopped))};
    const cookie_io_functions_t calls{
        .read = ReadStoppable, .write = nullptr, .seek = nullptr, .close = CloseStoppable};
    // If this fails, `source` still owns everything and closes the file on return. With no seek
    // function, the stream cannot be repositioned.
    FILE* const stream{::fopencookie(source.get(), "rb", calls)};
    // The stream owns the source from here on, and closes it.
    if (stream != nullptr) std::ignore = source.release();
    return stream;
}

FILE* OpenStream(const char* path, const char* mode)
{
    // An extension of glibc that keeps programs we start from inheriting the file.
    constexpr char CLOSE_ON_EXEC{'e'};
    return std::fopen(path, (std::string{mode} + CLOSE_ON_EXEC).c_str());
}

std::optional<FileType> TypeOfFile(const char* path, Links links)
{
    struct stat status {
    };
    // With `FOLLOW`, a link that leads nowhere counts as `MISSING`; otherwise the link itself is
    // described.
    if ((links == Links::FOLLOW ? ::stat(path, &status) : ::lstat(path, &status)) == 0)
        return TypeOfMode(status.st_mode);
    if (errno == ENOENT) return FileType::MISSING;
    return std::nullopt;
}

const char* DescribeFileType(FileType type)
{
    switch (type) {
    case FileType::MISSING: return "nothing";
    case FileType::REGULAR: return "a regular file";
    case FileType::DIRECTORY: return "a directory";
    case FileType::SYMLINK: return "a symbolic link";
    case FileType::FIFO: return "a FIFO";
    case FileType::SOCKET: return "a socket";
    case FileType::CHARACTER_DEVICE: return "a character device";
    case FileType::BLOCK_DEVICE: return "a block device";
    case FileType::OTHER: break;
    }
    return "a file of an unknown type";
}

FILE* OpenRegularStream(const char* path, const char* mode, Links links, FileType& found)
{
    // A special file is not even opened, as opening a device may act on it; the look and the open are two steps,
    // so the open itself neither waits nor follows a link, and what it opened is looked at again.
    const std::optional<FileType> seen{TypeOfFile(path, links)};
    // If the look failed, the type is unknown and this is only a placeholder; the open below then
    // decides.
    found = seen.value_or(FileType::REGULAR);
    if (seen && *seen != FileType::MISSING && *seen != FileType::REGULAR) return NotRegular(*seen, found);
    // Truncation waits until the opened file is known to be regular, so O_TRUNC is not among the
    // flags.
    bool truncate{false};
    int flags{OpenFlags(mode, truncate) | O_CLOEXEC | O_NONBLOCK};
    if (links == Links::KEEP) flags |= O_NOFOLLOW;
    Descriptor file{RetryIfInterrupted([&] { return ::open(path, flags, 0666); })};
    if (!file.IsOpen()) {
        // When links are followed, ELOOP means too many of them, which is an ordinary failure.
        if (errno == ELOOP && links == Links::KEEP) return NotRegular(FileType::SYMLINK, found);
        // Only a FIFO that nobody reads refuses a writer so.
        if (errno == ENXIO) return NotRegular(FileType::FIFO, found);
        return nullptr;
    }
    struct stat status {
    };
    // This looks at the file actually opened, whatever the path has come to name since.
    if (::fstat(file.Get(), &status) != 0) return nullptr;
    if (const FileType opened{TypeOfMode(status.st_mode)}; opened != FileType::REGULAR) {
        return NotRegular(opened, found);
    }
    found = FileType::REGULAR;
    if (truncate && RetryIfInterrupted([&] { return ::ftruncate(file.Get(), 0); }) != 0) return nullptr;
    // O_NONBLOCK was only meant for the open. Clearing just that bit keeps the others, such as
    // O_APPEND.
    const int kept{::fcntl(file.Get(), F_GETFL)};
    if (kept < 0 || ::fcntl(file.Get(), F_SETFL, kept & ~O_NONBLOCK) != 0) return nullptr;
    // The open has already dealt with both letters, so "wbx" becomes "wb". `fdopen` does not
    // truncate for "w", which is why it was done above.
    std::string stream_mode;
    for (const char c : std::string{mode}) {
        if (c != 'x' && c != 'e') stream_mode += c;
    }
    FILE* const stream{::fdopen(file.Get(), stream_mode.c_str())};
    // The stream owns the descriptor from here on, and closes it.
    if (stream != nullptr) std::ignore = file.Release();
    return stream;
}

std::optional<int64_t> NextDataOffset(FILE* file, int64_t offset)
{
    // Skips a hole: if the first 1048576 bytes are one and data follows, offset 0 gives 1048576.
    // This moves the descriptor's position without the stream knowing, so seek the stream before
    // reading on.
    const off_t found{::lseek(::fileno(file), offset, SEEK_DATA)};
    if (found >= 0) return found;
    // No data lies at or after `offset`.
    if (errno == ENXIO) return std::nullopt;
    // Where holes cannot be looked up, everything from `offset` on is taken for data.
    return offset;
}

FILE* CreatePrivateStream(const char* path)
{
    // O_EXCL refuses any existing name, even a link. The file is created with access for its owner
    // alone, so there is no moment when others could open it.
    const int descriptor{::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR)};
    if (descriptor < 0) return nullptr;
    FILE* const stream{::fdopen(descriptor, "wb")};
    // The temporary `Descriptor` closes the file and keeps the error of `fdopen`.
    if (!stream) Descriptor{descriptor}.Close();
    return stream;
}

bool SyncFile(FILE* file)
{
    return Synced(RetryIfInterrupted([&] { return fdatasync(fileno(file)); }));
}

bool RenameWithoutReplacing(const char* from, const char* to)
{
    // The kernel checks and renames in one step, so no file that appears in between is
    // overwritten; an existing `to` gives EEXIST.
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0;
}

bool SyncDirectory(const char* path)
{
    const Descriptor directory{open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    // Syncing a file need not save its entry in the directory; after a creation or rename, this
    // does.
    return directory.IsOpen() && Synced(RetryIfInterrupted([&] { return fsync(directory.Get()); }));
}

bool TruncateFile(FILE* file, int64_t length)
{
    // A `length` beyond the end extends the file with zeros.
    return RetryIfInterrupted([&] { return ftruncate(fileno(file), length); }) == 0;
}

bool AllocateFileRange(FILE* file, int64_t offset, int64_t length)
{
    do {
        // `posix_fallocate` returns its error and does not set `errno`, so `RetryIfInterrupted`
        // would not notice an interruption.
        errno = posix_fallocate(fileno(file), offset, length);
    } while (errno == EINTR);
    return errno == 0;
}

Descriptor TryLockFile(const char* path)
{
    Descriptor file{open(path, O_RDWR | O_CLOEXEC)};
    // The lock lasts as long as the returned descriptor stays open. It belongs to this opening of
    // the file, so a second call conflicts even within one process. The file must already exist.
    if (file.IsOpen() && flock(file.Get(), LOCK_EX | LOCK_NB) != 0) file.Close();
    return file;
}

std::optional<FileIdentity> IdentifyFile(const char* path)
{
    struct stat status {
    };
    if (::stat(path, &status) != 0) return std::nullopt;
    // An inode number is unique only within its device, so it takes both to tell files apart.
    return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

std::optional<FileStamp> StampFile(const char* path)
{
    struct statx found {
    };
    constexpr unsigned WANTED{STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME};
    if (statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, WANTED, &found) != 0) return std::nullopt;
    const auto nanoseconds{[](const struct statx_timestamp& time) {
        // For example, 2 seconds and 5 nanoseconds give 2000000005.
        return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    }};
    FileStamp stamp;
    stamp.type = TypeOfMode(found.stx_mode);
    stamp.identity = {makedev(found.stx_dev_major, found.stx_dev_minor), found.stx_ino};
    // Not every file system records a creation time; without one, `born` keeps its initial value.
    if (found.stx_mask & STATX_BTIME) stamp.born = nanoseconds(found.stx_btime);
    stamp.size = found.stx_size;
    stamp.modified = nanoseconds(found.stx_mtime);
    stamp.changed = nanoseconds(found.stx_ctime);
    return stamp;
}

LockTry TryLockForReading(const char* path, Descriptor& held)
{
    Descriptor file{RetryIfInterrupted([&] { return open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); })};
    if (!file.IsOpen()) return LockTry::UNOPENED;
    if (RetryIfInterrupted([&] { return flock(file.Get(), LOCK_EX | LOCK_NB); }) != 0) {
        // Only a lock held elsewhere counts as `HELD`; any other failure to lock is reported like
        // a file that could not be opened.
        if (errno == EWOULDBLOCK) return LockTry::HELD;
        return LockTry::UNOPENED;
    }
    // `held` changes only on success, and whatever it held before is closed.
    held = std::move(file);
    return LockTry::TAKEN;
}

int RaiseDescriptorLimit(int wanted)
{
    rlimit limit{};
    // With the limit unknown, the caller is told that it has what it wanted.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;

    if (limit.rlim_cur < static_cast<rlim_t>(wanted)) {
        // Only the soft limit rises, up to the hard one at most. With 4096 wanted, a soft limit of
        // 1024 and a hard one of 2048, the result is 2048.
        const rlimit raised{std::min<rlim_t>(wanted, limit.rlim_max), limit.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    // An unlimited setting is a huge number, which is cut to what an `int` can hold.
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, std::numeric_limits<int>::max()));
}

} // namespace platform
