#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

namespace platform {

Descriptor CreateAndLockFile(const char* path)
{
    // Read access is enough for the lock, so a file that may not be written is still claimed; whoever opens it
    // afterwards reports that it cannot write.
    Descriptor file{RetryIfInterrupted([&] { return open(path, O_RDONLY | O_CREAT | O_CLOEXEC, 0600); })};
    if (file.IsOpen() && RetryIfInterrupted([&] { return flock(file.Get(), LOCK_EX | LOCK_NB); }) != 0) file.Close();
    return file;
}

} // namespace platform
