#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>

namespace platform {
namespace {

/// Some file systems have nothing to sync and say so with EINVAL; that is no failure.
bool Synced(int result)
{
    return result == 0 || errno == EINVAL;
}

} // namespace

FILE* OpenStream(const char* path, const char* mode)
{
    constexpr char CLOSE_ON_EXEC{'e'};
    return std::fopen(path, (std::string{mode} + CLOSE_ON_EXEC).c_str());
}

FILE* CreatePrivateStream(const char* path)
{
    const int descriptor{::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR)};
    if (descriptor < 0) return nullptr;
    FILE* const stream{::fdopen(descriptor, "wb")};
    if (!stream) Descriptor{descriptor}.Close();
    return stream;
}

bool SyncFile(FILE* file)
{
    return Synced(RetryIfInterrupted([&] { return fdatasync(fileno(file)); }));
}

bool RenameWithoutReplacing(const char* from, const char* to)
{
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0;
}

bool SyncDirectory(const char* path)
{
    const Descriptor directory{open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    return directory.IsOpen() && Synced(RetryIfInterrupted([&] { return fsync(directory.Get()); }));
}

bool TruncateFile(FILE* file, int64_t length)
{
    return RetryIfInterrupted([&] { return ftruncate(fileno(file), length); }) == 0;
}

bool AllocateFileRange(FILE* file, int64_t offset, int64_t length)
{
    do {
        errno = posix_fallocate(fileno(file), offset, length);
    } while (errno == EINTR);
    return errno == 0;
}

Descriptor TryLockFile(const char* path)
{
    Descriptor file{open(path, O_RDWR | O_CLOEXEC)};
    if (file.IsOpen() && flock(file.Get(), LOCK_EX | LOCK_NB) != 0) file.Close();
    return file;
}

std::optional<FileIdentity> IdentifyFile(const char* path)
{
    struct stat status {
    };
    if (::stat(path, &status) != 0) return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

int RaiseDescriptorLimit(int wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;

    if (limit.rlim_cur < static_cast<rlim_t>(wanted)) {
        const rlimit raised{std::min<rlim_t>(wanted, limit.rlim_max), limit.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, std::numeric_limits<int>::max()));
}

} // namespace platform
