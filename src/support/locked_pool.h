#pragma once

#include "support/arena.h"
#include "support/mutex.h"

#include <cstddef>
#include <list>
#include <memory>

/// A source of whole pages that stay in physical memory.
class LockedPageAllocator
{
public:
    virtual ~LockedPageAllocator() = default;

    /// Null when there are no pages. Otherwise `locked` tells whether they could be locked.
    virtual void* AllocateLockedPages(std::size_t length, bool& locked) = 0;

    /// Wipes and gives back a block of `AllocateLockedPages`.
    virtual void FreeLockedPages(void* address, std::size_t length) = 0;

    /// How many bytes the process may lock.
    virtual std::size_t GetLockingLimit() = 0;
};

/// Small allocations for secrets, carved from large blocks that never reach the swap file. Thread-safe.
/// A block, once obtained, is kept for the life of the pool.
class LockedPool
{
public:
    /// The size of one block, and so of the largest allocation.
    static constexpr std::size_t ARENA_SIZE{256 * 1024};
    static constexpr std::size_t ARENA_ALIGNMENT{16};

    /// Asked when a new block cannot be locked: true uses it all the same, false fails the allocation.
    using LockingFailedCallback = bool (*)();

    struct Stats {
        std::size_t used{0};
        std::size_t free{0};
        std::size_t total{0};
        std::size_t locked{0}; ///< Below `total` when some block could not be locked.
        std::size_t chunks_used{0};
        std::size_t chunks_free{0};
    };

    /// Without a callback, blocks that cannot be locked are used.
    explicit LockedPool(std::unique_ptr<LockedPageAllocator> pages, LockingFailedCallback on_locking_failed = nullptr);

    /// Null when `size` is 0 or above `ARENA_SIZE`, or when no memory can be had.
    [[nodiscard]] void* Allocate(std::size_t size) LOCKS_EXCLUDED(m_mutex);

    /// Throws `std::runtime_error` unless `address` is a live result of `Allocate`. Does not wipe.
    void Free(void* address) LOCKS_EXCLUDED(m_mutex);

    Stats GetStats() const LOCKS_EXCLUDED(m_mutex);

private:
    /// An arena that gives its pages back when it goes.
    class LockedPageArena final : public Arena
    {
    public:
        LockedPageArena(LockedPageAllocator& pages, void* block, std::size_t length);
        ~LockedPageArena() override;

    private:
        void* const m_block;
        const std::size_t m_length;
        LockedPageAllocator& m_pages;
    };

    bool AddArena() EXCLUSIVE_LOCKS_REQUIRED(m_mutex);

    const std::unique_ptr<LockedPageAllocator> m_pages;
    const LockingFailedCallback m_on_locking_failed;
    mutable Mutex m_mutex;
    std::list<LockedPageArena> m_arenas GUARDED_BY(m_mutex);
    std::size_t m_bytes_locked GUARDED_BY(m_mutex){0};
};

/// The pool behind `secure_allocator`, created on first use. It prefers unlocked memory to failing.
LockedPool& SecureLockedPool();
