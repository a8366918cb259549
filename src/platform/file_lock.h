#pragma once

#include "platform/descriptor.h"

namespace platform {

/// Opens the file, creating it empty when it is missing, and takes the exclusive `flock` on it without waiting.
/// The lock is held by the returned descriptor until it closes. On failure the descriptor is empty and `errno` holds
/// the reason: `EWOULDBLOCK` when another open file, in this process or another, holds the lock.
[[nodiscard]] Descriptor CreateAndLockFile(const char* path);

} // namespace platform
