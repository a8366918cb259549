/*
 * Wraps the system's page, lock and limit calls and the allocator's trim. Both page allocators go
 * through one mapping helper and differ only in the advice they pass, so a single release call
 * serves both.
 */
#include "platform/memory.h"

#include <malloc.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <limits>

namespace platform {

void WipeMemory(void* address, std::size_t length)
{
    explicit_bzero(address, length);
}

std::size_t PageSize()
{
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::optional<std::size_t> PhysicalMemoryBytes()
{
    const long pages{sysconf(_SC_PHYS_PAGES)};
    if (pages <= 0) return std::nullopt;
    // With 4096-byte pages, a count of 2097152 gives 8589934592 bytes, which is 8 GiB.
    return static_cast<std::size_t>(pages) * PageSize();
}

namespace {

void* MapFreshPages(std::size_t length, int advice)
{
    void* const address{mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)};
    // `mmap` reports failure as `MAP_FAILED`, which is not null, so it is turned into the null
    // that callers test for.
    if (address == MAP_FAILED) return nullptr;
    madvise(address, length, advice);
    return address;
}

} // namespace

void* AllocatePrivatePages(std::size_t length)
{
    return MapFreshPages(length, MADV_DONTDUMP);
}

void* AllocatePages(std::size_t length)
{
    // Huge pages would take memory far ahead of what is written.
    return MapFreshPages(length, MADV_NOHUGEPAGE);
}

bool LockPages(void* address, std::size_t length)
{
    return mlock(address, length) == 0;
}

void ReleasePages(void* address, std::size_t length)
{
    munmap(address, length);
}

std::size_t LockableBytes()
{
    rlimit limit{};
    // An unreadable limit counts as no limit, so callers can compare against the result without a
    // special case.
    if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::numeric_limits<std::size_t>::max();
    }
    return limit.rlim_cur;
}

void ReleaseFreeMemory()
{
    malloc_trim(0);
}

} // namespace platform
