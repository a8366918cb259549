#pragma once

#include "coins/coin.h"
#include "crypto/siphash.h"
#include "primitives/transaction.h"
#include "support/pool_allocator.h"
#include "util/check.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>

class CCoinsCacheEntry;
using CoinsCacheItem = std::pair<const COutPoint, CCoinsCacheEntry>;

/// A cached coin, and what the cache owes the view below for it.
///
/// - Dirty: the coin may differ from the view below, and the next batch must write it.
/// - Fresh: the view below has no unspent coin here, so spending this one leaves nothing to write.
///
/// Fresh implies dirty, and a spent coin is dirty and not fresh. The flagged entries of a cache form a ring through
/// its sentinel, in the order in which they were first flagged, so that a batch need not visit the clean ones.
class CCoinsCacheEntry
{
public:
    CCoinsCacheEntry() = default;
    explicit CCoinsCacheEntry(Coin&& coin_in) noexcept : coin{std::move(coin_in)} {}
    CCoinsCacheEntry(const CCoinsCacheEntry&) = delete;
    CCoinsCacheEntry& operator=(const CCoinsCacheEntry&) = delete;
    ~CCoinsCacheEntry() { ClearFlags(); }

    /// Makes `item` the sentinel of an empty ring.
    static void MakeSentinel(CoinsCacheItem& item) noexcept;
    static void SetDirty(CoinsCacheItem& item, CoinsCacheItem& sentinel) noexcept { AddFlag(DIRTY, item, sentinel); }
    static void SetFresh(CoinsCacheItem& item, CoinsCacheItem& sentinel) noexcept { AddFlag(FRESH, item, sentinel); }

    /// Makes the entry clean, which takes it out of the ring.
    void ClearFlags() noexcept;

    bool IsDirty() const noexcept { return m_flags & DIRTY; }
    bool IsFresh() const noexcept { return m_flags & FRESH; }

    /// The neighbours in the ring; null for a clean entry.
    CoinsCacheItem* Next() const noexcept { return m_next; }
    CoinsCacheItem* Prev() const noexcept { return m_prev; }

    Coin coin;

private:
    static constexpr uint8_t DIRTY{1};
    static constexpr uint8_t FRESH{2};

    static void AddFlag(uint8_t flag, CoinsCacheItem& item, CoinsCacheItem& sentinel) noexcept;

    CoinsCacheItem* m_prev{nullptr};
    CoinsCacheItem* m_next{nullptr};
    uint8_t m_flags{0};
};

inline void CCoinsCacheEntry::MakeSentinel(CoinsCacheItem& item) noexcept
{
    item.second.m_prev = &item;
    item.second.m_next = &item;
    item.second.m_flags = DIRTY;
}

inline void CCoinsCacheEntry::AddFlag(uint8_t flag, CoinsCacheItem& item, CoinsCacheItem& sentinel) noexcept
{
    CCoinsCacheEntry& entry{item.second};
    if (entry.m_flags == 0) {
        entry.m_prev = sentinel.second.m_prev;
        entry.m_next = &sentinel;
        entry.m_prev->second.m_next = &item;
        sentinel.second.m_prev = &item;
    }
    entry.m_flags |= flag;
}

inline void CCoinsCacheEntry::ClearFlags() noexcept
{
    if (m_flags == 0) return;
    m_prev->second.m_next = m_next;
    m_next->second.m_prev = m_prev;
    m_prev = nullptr;
    m_next = nullptr;
    m_flags = 0;
}

/// Hashes outpoints under a secret key, so that nobody can craft transactions that crowd one bucket.
class SaltedCoinsCacheHasher
{
public:
    /// A `deterministic` hasher has the same key in every run, which suits tests only.
    explicit SaltedCoinsCacheHasher(bool deterministic = false);

    /// Not being `noexcept` makes the map store each node's hash, so that a search does not hash again every node
    /// that it passes.
    size_t operator()(const COutPoint& outpoint) const
    {
        return UnpaddedSipHasher{m_keyed}.Write(outpoint.hash.ToUint256()).Write(uint64_t{outpoint.n}).Finalize();
    }

private:
    SipState m_keyed;
};

/// The largest block that the pool of a coins map serves: room for one node.
inline constexpr size_t COINS_POOL_BLOCK_SIZE{152};
static_assert(sizeof(CoinsCacheItem) + 2 * sizeof(void*) <= COINS_POOL_BLOCK_SIZE);

using CCoinsMap = std::unordered_map<COutPoint, CCoinsCacheEntry, SaltedCoinsCacheHasher, std::equal_to<COutPoint>,
                                     PoolAllocator<CoinsCacheItem, COINS_POOL_BLOCK_SIZE>>;

/// The flagged entries of a cache, as it hands them to `CCoinsView::BatchWrite`:
///
///     for (auto* item{cursor.Begin()}; item != cursor.End(); item = cursor.Advance(*item)) { ... }
class CoinsViewCacheCursor
{
public:
    /// `erase_all` says that the cache will drop every entry after the batch.
    CoinsViewCacheCursor(size_t& dirty_count, CoinsCacheItem& sentinel, CCoinsMap& map, bool erase_all) noexcept
        : m_dirty_count{dirty_count}, m_sentinel{sentinel}, m_map{map}, m_erase_all{erase_all}
    {}

    CoinsCacheItem* Begin() const noexcept { return m_sentinel.second.Next(); }
    CoinsCacheItem* End() const noexcept { return &m_sentinel; }

    /// Whether the cache is about to drop `item`, so that its coin may be moved instead of copied.
    bool IsErasing(const CoinsCacheItem& item) const noexcept { return m_erase_all || item.second.coin.IsSpent(); }

    /// Marks `current` as written and returns its successor. `current` may be gone afterwards.
    CoinsCacheItem* Advance(CoinsCacheItem& current)
    {
        CoinsCacheItem* const next{current.second.Next()};
        if (current.second.IsDirty() && m_dirty_count > 0) --m_dirty_count;
        if (m_erase_all) return next;

        if (current.second.coin.IsSpent()) {
            Assert(current.second.coin.DynamicMemoryUsage() == 0);
            m_map.erase(COutPoint{current.first});
        } else {
            current.second.ClearFlags();
        }
        return next;
    }

    /// How many dirty entries are still ahead.
    size_t GetDirtyCount() const noexcept { return m_dirty_count; }
    /// How many entries the cache holds, clean ones included.
    size_t GetTotalCount() const noexcept { return m_map.size(); }

private:
    size_t& m_dirty_count;
    CoinsCacheItem& m_sentinel;
    CCoinsMap& m_map;
    bool m_erase_all;
};
