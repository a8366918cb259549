#pragma once

#include "platform/descriptor.h"

namespace platform {

/// Opens the file, creating it empty when it is missing, and takes the exclusive `flock` on it without waiting.
/// The lock is held by the returned descriptor until it closes. On failure the descriptor is empty and `errno` holds
/// the reason: `EWOULDBLOCK` when another open file, in this process or another, holds the lock, and `EINVAL` when
/// what stands at `path`, or what a link there leads to, is not a regular file, which is never opened.
[[nodiscard]] Descriptor CreateAndLockFile(const char* path);

/// Creates a new file that only its owner can read and write and takes the exclusive `flock` on it, so that a finder
/// of the file can tell by the lock whether its maker still holds it. Fails with `EEXIST` when a file stands at `path`
/// or when someone who found the file before the lock was taken removed it meanwhile: try another name then.
[[nodiscard]] Descriptor CreateLockedFile(const char* path);

} // namespace platform
