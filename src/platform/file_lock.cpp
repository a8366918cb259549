#include "platform/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace platform {

Descriptor CreateAndLockFile(const char* path)
{
    // A FIFO would hold the open up until something wrote to it, and a device may act on being opened, so only a
    // regular file is opened, and what was opened is looked at again.
    struct stat seen {
    };
    if (::stat(path, &seen) == 0 && !S_ISREG(seen.st_mode)) {
        errno = EINVAL;
        return Descriptor{};
    }
    // Read access is enough for the lock, so a file that may not be written is still claimed; whoever opens it
    // afterwards reports that it cannot write.
    Descriptor file{RetryIfInterrupted([&] { return open(path, O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600); })};
    if (!file.IsOpen()) return file;
    struct stat opened {
    };
    if (fstat(file.Get(), &opened) != 0) {
        file.Close();
        return file;
    }
    if (!S_ISREG(opened.st_mode)) {
        file.Close();
        errno = EINVAL;
        return file;
    }
    if (RetryIfInterrupted([&] { return flock(file.Get(), LOCK_EX | LOCK_NB); }) != 0) file.Close();
    return file;
}

Descriptor CreateLockedFile(const char* path)
{
    Descriptor file{RetryIfInterrupted([&] { return open(path, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); })};
    if (!file.IsOpen()) return file;
    if (RetryIfInterrupted([&] { return flock(file.Get(), LOCK_EX | LOCK_NB); }) != 0) {
        file.Close();
        errno = EEXIST;
        return file;
    }
    struct stat opened {
    };
    struct stat named {
    };
    if (fstat(file.Get(), &opened) != 0 || lstat(path, &named) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
        file.Close();
        errno = EEXIST;
    }
    return file;
}

} // namespace platform
