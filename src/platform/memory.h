#pragma once

#include <cstddef>
#include <optional>

namespace platform {

/// Zeroes memory in a way that the optimiser may not remove.
void WipeMemory(void* address, std::size_t length);

std::size_t PageSize();

/// The size of the machine's memory; empty when the system does not say.
std::optional<std::size_t> PhysicalMemoryBytes();

/// Maps fresh, zeroed pages that are left out of core dumps. Null when the system has none to give.
[[nodiscard]] void* AllocatePrivatePages(std::size_t length);

/// Keeps pages in physical memory until they are released. False when the process may lock no more.
[[nodiscard]] bool LockPages(void* address, std::size_t length);

/// Maps fresh, zeroed pages that take memory only as they are written, a small page at a time, and go straight back to
/// the system when released, whichever thread releases them. Null when the system has none to give.
[[nodiscard]] void* AllocatePages(std::size_t length);

/// Unlocks and unmaps pages of `AllocatePrivatePages` or `AllocatePages`.
void ReleasePages(void* address, std::size_t length);

/// How many bytes the process may lock; the largest size when there is no known limit.
std::size_t LockableBytes();

/// Gives back to the system what the allocator holds free, in the pools of every thread. Freed memory otherwise stays
/// in the pool of the thread that took it, which may never take as much again. It costs a walk over the free memory.
void ReleaseFreeMemory();

} // namespace platform
