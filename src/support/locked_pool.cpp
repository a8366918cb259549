/*
 * Carves small allocations for secrets out of large page blocks, which it tries to lock in memory.
 * A request goes to the existing arenas in turn, and a new block is fetched only when none can
 * serve it. An arena gives its pages back through the allocator that supplied them, and the system
 * one wipes them first. The pool's mutex guards the arena list and the count of locked bytes.
 */
#include "support/locked_pool.h"

#include "platform/memory.h"
#include "support/cleanse.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

class SystemLockedPageAllocator final : public LockedPageAllocator
{
public:
    void* AllocateLockedPages(std::size_t length, bool& locked) override
    {
        // Freeing rounds the same way, so both calls cover the same pages: with 4096-byte pages,
        // 5000 bytes become 8192.
        length = AlignUp(length, m_page_size);
        void* const address{platform::AllocatePrivatePages(length)};
        // On failure `locked` keeps the value the caller gave it.
        if (address != nullptr) locked = platform::LockPages(address, length);
        return address;
    }

    void FreeLockedPages(void* address, std::size_t length) override
    {
        length = AlignUp(length, m_page_size);
        // Must come before the release, after which the address may no longer be written.
        memory_cleanse(address, length);
        platform::ReleasePages(address, length);
    }

    /// The system locks whole pages only.
    std::size_t GetLockingLimit() override { return platform::LockableBytes() / m_page_size * m_page_size; }

private:
    const std::size_t m_page_size{platform::PageSize()};
};

bool AcceptUnlockedArena()
{
    return true;
}

/// Brings the pool into being before other static objects, so that one which is given a secret later on is still
/// destroyed while the pool exists.
[[gnu::init_priority(101)]] const struct EarlyPoolCreation {
    EarlyPoolCreation() { SecureLockedPool(); }
} g_early_pool_creation;

} // namespace

LockedPool::LockedPageArena::LockedPageArena(LockedPageAllocator& pages, void* block, std::size_t length)
    : Arena{block, length, ARENA_ALIGNMENT}, m_block{block}, m_length{length}, m_pages{pages}
{}

LockedPool::LockedPageArena::~LockedPageArena()
{
    // The pool declares its page allocator before its arenas, so it is destroyed after them and
    // this reference still holds.
    m_pages.FreeLockedPages(m_block, m_length);
}

LockedPool::LockedPool(std::unique_ptr<LockedPageAllocator> pages, LockingFailedCallback on_locking_failed)
    : m_pages{std::move(pages)}, m_on_locking_failed{on_locking_failed}
{}

void* LockedPool::Allocate(std::size_t size)
{
    if (size == 0 || size > ARENA_SIZE) return nullptr;

    const UniqueLock lock{m_mutex};
    for (Arena& arena : m_arenas) {
        if (void* const address{arena.Allocate(size)}) return address;
    }
    return AddArena() ? m_arenas.back().Allocate(size) : nullptr;
}

void LockedPool::Free(void* address)
{
    const UniqueLock lock{m_mutex};
    const auto owner{std::ranges::find_if(m_arenas, [&](const Arena& arena) { return arena.Contains(address); })};
    if (owner == m_arenas.end()) throw std::runtime_error{"LockedPool: invalid address not pointing to any arena"};
    owner->Free(address);
}

LockedPool::Stats LockedPool::GetStats() const
{
    const UniqueLock lock{m_mutex};
    Stats sum{.locked = m_bytes_locked};
    for (const Arena& arena : m_arenas) {
        const Arena::Stats stats{arena.GetStats()};
        sum.used += stats.used;
        sum.free += stats.free;
        sum.total += stats.total;
        sum.chunks_used += stats.chunks_used;
        sum.chunks_free += stats.chunks_free;
    }
    return sum;
}

bool LockedPool::AddArena()
{
    // Under a small quota, a short first arena keeps at least the first secrets locked.
    const std::size_t limit{m_arenas.empty() ? m_pages->GetLockingLimit() : 0};
    // A limit of 64 KiB gives a first arena of 65536 bytes; a limit of 0, as for every later
    // arena, gives the full 262144.
    const std::size_t size{limit != 0 ? std::min(ARENA_SIZE, limit) : ARENA_SIZE};

    bool locked{false};
    void* const block{m_pages->AllocateLockedPages(size, locked)};
    if (block == nullptr) return false;

    if (locked) {
        m_bytes_locked += size;
    } else if (m_on_locking_failed != nullptr && !m_on_locking_failed()) {
        // No arena owns the block yet, so nothing else would give it back.
        m_pages->FreeLockedPages(block, size);
        return false;
    }
    m_arenas.emplace_back(*m_pages, block, size);
    return true;
}

LockedPool& SecureLockedPool()
{
    static LockedPool pool{std::make_unique<SystemLockedPageAllocator>(), AcceptUnlockedArena};
    return pool;
}
