/*
 * Gives the program its file operations: directory locks, opening, reading, writing, flushing,
 * renaming and permissions. Locks live in one process-wide table under a mutex and stay there
 * until released. The helpers that read contents or measure size share one chunked loop that stops
 * at the caller's limit. Some functions report failure by their result and others throw, so
 * callers must know which kind they use.
 */
#include "util/fs_helpers.h"

#include "logging/log.h"
#include "platform/file.h"
#include "util/c_file.h"
#include "util/check.h"
#include "util/error_text.h"
#include "util/random.h"
#include "util/sync.h"
#include "util/text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace {

constexpr uint64_t MIN_FREE_DISK_SPACE{50 * 1024 * 1024};
constexpr std::size_t READ_CHUNK_SIZE{4096};

/// The directory locks that this process holds, by the path of their lock file.
struct DirectoryLocks {
    Mutex mutex;
    std::map<std::string, platform::Descriptor> held GUARDED_BY(mutex);
};

DirectoryLocks& GetDirectoryLocks()
{
    static DirectoryLocks locks;
    return locks;
}

/// Whether the file could be opened in `mode`, which may create it.
bool CanOpen(const fs::path& path, const char* mode)
{
    // With `w` this also empties a file that exists; with `a` its contents stay.
    FILE* const file{OpenFile(path, mode)};
    if (file != nullptr) std::fclose(file);
    return file != nullptr;
}

/// Passes the first `maximum` bytes of a file to `consume`, in pieces. False when it cannot be opened or read.
template <typename Consumer>
bool ReadChunks(const fs::path& path, std::size_t maximum, Consumer consume)
{
    const OwnedFile file{OpenFile(path, "rb")};
    if (!file) return false;

    std::array<char, READ_CHUNK_SIZE> chunk;
    do {
        // With a maximum of 5000, a longer file comes in pieces of 4096 and 904 bytes. A maximum
        // of 0 reads nothing and succeeds if the file opens.
        const std::size_t count{std::fread(chunk.data(), 1, std::min(chunk.size(), maximum), file.get())};
        // Pieces before the error have already been consumed, so a caller that needs all or
        // nothing must drop them.
        if (std::ferror(file.get()) != 0) return false;
        consume(std::string_view{chunk.data(), count});
        maximum -= count;
    } while (maximum != 0 && std::feof(file.get()) == 0);
    return true;
}

} // namespace

util::LockResult util::LockDirectory(const fs::path& directory, const fs::path& lock_file_name, bool probe_only)
{
    DirectoryLocks& locks{GetDirectoryLocks()};
    // Held to the end, so that no other thread can lock the same directory between the look-up and
    // the insertion.
    LOCK(locks.mutex);
    const fs::path lock_file{directory / lock_file_name};
    // The key is the path as spelled: another spelling of the same directory is not found, and a
    // release must use this one.
    if (locks.held.contains(PathToUtf8String(lock_file))) return LockResult::Success;
    if (!CanOpen(lock_file, "a")) return LockResult::WriteFailed;

    platform::Descriptor file_lock{platform::TryLockFile(lock_file.c_str())};
    if (!file_lock.IsOpen()) {
        const std::string reason{SystemErrorString(errno)};
        LogError("Error while attempting to lock directory %s: %s\n", PathToUtf8String(directory), reason);
        return LockResult::LockFailed;
    }
    // When only probing, the descriptor is destroyed on return instead of being kept in the table.
    if (!probe_only) locks.held.emplace(PathToUtf8String(lock_file), std::move(file_lock));
    return LockResult::Success;
}

void ReleaseDirectoryLock(const fs::path& directory, const fs::path& lock_file_name)
{
    DirectoryLocks& locks{GetDirectoryLocks()};
    LOCK(locks.mutex);
    locks.held.erase(PathToUtf8String(directory / lock_file_name));
}

void ReleaseAllDirectoryLocks()
{
    DirectoryLocks& locks{GetDirectoryLocks()};
    LOCK(locks.mutex);
    locks.held.clear();
}

FILE* OpenRegularFile(const fs::path& path, const char* mode, platform::Links links, std::string* other)
{
    // The system would read the path only up to the NUL, and so open another file than the one named.
    if (ContainsNul(path.native())) {
        errno = EINVAL;
        return nullptr;
    }
    platform::FileType found{platform::FileType::MISSING};
    FILE* const file{platform::OpenRegularStream(path.c_str(), mode, links, found)};
    if (file == nullptr && other != nullptr && found != platform::FileType::MISSING &&
        found != platform::FileType::REGULAR) {
        *other = platform::DescribeFileType(found);
    }
    return file;
}

std::optional<std::string> OtherThanRegularFile(const fs::path& path, platform::Links links)
{
    if (ContainsNul(path.native())) return std::nullopt;
    const std::optional<platform::FileType> found{platform::TypeOfFile(path.c_str(), links)};
    // No result does not prove a regular file: it also stands for a missing one and for a type
    // that could not be determined.
    if (!found || *found == platform::FileType::MISSING || *found == platform::FileType::REGULAR) return std::nullopt;
    return platform::DescribeFileType(*found);
}

bool CheckDirectoryWritable(const fs::path& directory)
{
    if (!fs::is_directory(directory)) {
        throw std::runtime_error{strprintf("Path %s is not a directory", PathToUtf8String(directory))};
    }
    // The name is random because opening with `w` would empty an existing file of that name.
    const fs::path probe{directory / strprintf(".tmp_%d", FastRandomContext{}.NextUInt64())};
    if (!CanOpen(probe, "w")) return false;

    std::error_code ignored;
    fs::remove(probe, ignored);
    return true;
}

bool CreateDirectoriesIfMissing(const fs::path& path)
{
    try {
        return fs::create_directories(path);
    } catch (const fs::filesystem_error&) {
        // The path may be a directory all the same, for example because another process made it
        // meanwhile; then nothing was created, but the caller has what it needs.
        if (!fs::is_directory(path)) throw;
        return false;
    }
}

bool HasEnoughDiskSpace(const fs::path& directory, uint64_t additional_bytes)
{
    const uint64_t available{fs::space(directory).available};
    // With 60 MiB available, up to 10 MiB may be added. The first test keeps the unsigned
    // subtraction from wrapping, and no sum is formed that could overflow.
    return available >= MIN_FREE_DISK_SPACE && available - MIN_FREE_DISK_SPACE >= additional_bytes;
}

bool FileCommit(FILE* file)
{
    // The stream's own buffer must reach the system first, or the sync would miss it.
    if (std::fflush(file) != 0) {
        LogError("fflush failed: %s", SystemErrorString(errno));
        return false;
    }
    if (!platform::SyncFile(file)) {
        LogError("FlushFileBuffers failed: %s", SystemErrorString(errno));
        return false;
    }
    return true;
}

void FlushDirectory(const fs::path& directory)
{
    platform::SyncDirectory(directory.c_str());
}

bool TruncateOpenFile(FILE* file, int64_t length)
{
    return platform::TruncateFile(file, length);
}

void PreallocateFileRange(FILE* file, int64_t offset, uint32_t length)
{
    platform::AllocateFileRange(file, offset, length);
}

bool ReplaceFileByRename(const fs::path& source, const fs::path& destination)
{
    std::error_code error;
    fs::rename(source, destination, error);
    return !error;
}

TemporaryFile::TemporaryFile(fs::path temporary, fs::path destination)
    : m_temporary{std::move(temporary)}, m_destination{std::move(destination)}
{}

TemporaryFile::~TemporaryFile()
{
    // The system would read a path only up to a NUL, and so remove another file than the one named.
    if (m_replaced || ContainsNul(m_temporary.native())) return;
    std::error_code error;
    // `symlink_status` does not follow links, so a link or directory now under that name is left
    // alone. The overloads with `error` report failures without throwing, which a destructor must
    // not do.
    if (fs::symlink_status(m_temporary, error).type() == fs::file_type::regular) fs::remove(m_temporary, error);
}

bool TemporaryFile::Replace()
{
    std::error_code ignored;
    return Replace(ignored);
}

bool TemporaryFile::Replace(std::error_code& error)
{
    if (ContainsNul(m_temporary.native()) || ContainsNul(m_destination.native())) {
        error = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    fs::rename(m_temporary, m_destination, error);
    // After success the destructor must not touch the old name; after a failure it still removes
    // the temporary file.
    m_replaced = !error;
    return m_replaced;
}

int RaiseFileDescriptorLimit(int min_fd)
{
    Assert(min_fd >= 0);
    return platform::RaiseDescriptorLimit(min_fd);
}

std::string FormatPermissions(fs::perms permissions)
{
    std::string text{"rwxrwxrwx"};
    // Starts at 0400 and moves down one bit per letter, in the order of the text: 0640 gives
    // `rw-r-----`.
    auto bit{static_cast<unsigned>(fs::perms::owner_read)};
    for (char& letter : text) {
        if ((static_cast<unsigned>(permissions) & bit) == 0) letter = '-';
        bit >>= 1;
    }
    return text;
}

std::optional<fs::perms> ParsePermissionSetting(std::string_view setting)
{
    constexpr fs::perms OWNER{fs::perms::owner_read | fs::perms::owner_write};
    if (setting == "owner") return OWNER;
    if (setting == "group") return OWNER | fs::perms::group_read;
    if (setting == "all") return OWNER | fs::perms::group_read | fs::perms::others_read;
    return std::nullopt;
}

std::streampos FileSizeUpTo(const std::string& path, std::streamsize maximum)
{
    std::streamoff size{0};
    // The result is dropped: a file that cannot be opened counts as 0, and one that fails midway
    // as the bytes read so far. A negative maximum counts as 0.
    ReadChunks(PathFromUtf8(path), static_cast<std::size_t>(std::max<std::streamsize>(maximum, 0)),
               [&](std::string_view chunk) { size += std::ssize(chunk); });
    return size;
}

std::pair<bool, std::string> ReadBinaryFileContents(const fs::path& path, std::size_t maximum)
{
    std::string contents;
    // Success does not mean the whole file: contents beyond `maximum` are left out without notice.
    if (!ReadChunks(path, maximum, [&](std::string_view chunk) { contents += chunk; })) return {false, {}};
    return {true, std::move(contents)};
}

bool WriteBinaryFileContents(const fs::path& path, std::string_view contents)
{
    FILE* const file{OpenFile(path, "wb")};
    if (file == nullptr) return false;
    const bool written{contents.empty() || std::fwrite(contents.data(), 1, contents.size(), file) == contents.size()};
    // Closing writes out what is still buffered, so a full disk may show only here. It happens
    // even after a short write, or the stream would leak.
    const bool closed{std::fclose(file) == 0};
    return written && closed;
}
