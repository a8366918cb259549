#pragma once

#include "coins/cache_entry.h"
#include "coins/coin.h"
#include "coins/coins_view.h"
#include "coins/output_search.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

/// Keeps coins in memory over another view. Changes stay here until `Flush` or `Sync` writes them down in one batch.
///
/// Reads fill the cache, so even the const members, `PeekCoin` and `HaveCoinInCache` apart, are for one thread at a
/// time. Misuse that would corrupt the coin set throws `std::logic_error`.
class CCoinsViewCache : public CCoinsViewBacked
{
public:
    /// Resets a cache at the end of a scope.
    class [[nodiscard]] ResetGuard
    {
    public:
        explicit ResetGuard(CCoinsViewCache& cache) : m_cache{cache} {}
        ResetGuard(const ResetGuard&) = delete;
        ResetGuard& operator=(const ResetGuard&) = delete;
        ~ResetGuard() { m_cache.Reset(); }

    private:
        CCoinsViewCache& m_cache;
    };

    explicit CCoinsViewCache(CCoinsView* in_view, bool deterministic = false);
    CCoinsViewCache(const CCoinsViewCache&) = delete;
    CCoinsViewCache& operator=(const CCoinsViewCache&) = delete;

    std::optional<Coin> GetCoin(const COutPoint& outpoint) const override;
    std::optional<Coin> PeekCoin(const COutPoint& outpoint) const override;
    bool HaveCoin(const COutPoint& outpoint) const override;
    uint256 GetBestBlock() const override;
    void BatchWrite(CoinsViewCacheCursor& cursor, const uint256& block_hash) override;

    void SetBestBlock(const uint256& block_hash) { m_best_block = block_hash; }

    /// Like `HaveCoin`, but never asks the view below.
    bool HaveCoinInCache(const COutPoint& outpoint) const;

    /// The coin without a copy, or a spent coin if there is none. Valid until the cache is next written to.
    const Coin& AccessCoin(const COutPoint& outpoint) const;

    /// Whether every coin that `tx` spends is unspent; true for a coinbase.
    bool HaveInputs(const CTransaction& tx) const;

    /// Whether any output of `txs` is an unspent coin here. This cache searches at once, through `HaveCoin`.
    virtual OutputSearch SearchOutputs(std::span<const CTransactionRef> txs) const;

    /// Adds an unspent coin, unless its script can never be spent. Without `possible_overwrite` the caller vouches
    /// that no view of the stack has an unspent coin at `outpoint`.
    void AddCoin(const COutPoint& outpoint, Coin&& coin, bool possible_overwrite);

    /// Adds a dirty entry, unless one exists, without any of the care of `AddCoin`. For filling an empty coin set.
    void EmplaceCoinUnchecked(const COutPoint& outpoint, Coin&& coin);

    /// Spends the coin and moves it to `spent`, if given. False when the cache has no entry for `outpoint` and the
    /// view below no coin.
    bool SpendCoin(const COutPoint& outpoint, Coin* spent = nullptr);

    /// Drops the entry if it is clean.
    void Uncache(const COutPoint& outpoint);

    /// Writes the changes down and empties the cache. With `rebuild`, its memory goes back to the system.
    virtual void Flush(bool rebuild = true);

    /// Writes the changes down and keeps the unspent coins.
    void Sync();

    /// Forgets all entries and the best block, writing nothing.
    virtual void Reset();

    /// Starts keeping what the batches written into this cache replace, so that `Revert` can bring it back. Until
    /// `Commit` or `Revert`, the cache may be changed only by such batches. None may be kept already.
    void StartJournal();
    /// Forgets what was kept: the batches stand.
    void Commit();
    /// Takes back every batch since `StartJournal`: the coins, their flags, the counts and the best block are as they
    /// were then. Only the order in which the flagged entries will next be written may differ.
    void Revert();
    bool HasJournal() const { return m_journal.has_value(); }

    uint32_t GetCacheSize() const { return static_cast<uint32_t>(cacheCoins.size()); }
    size_t GetDirtyCount() const { return m_dirty_count; }

    /// The estimated heap use in bytes, in constant time.
    size_t DynamicMemoryUsage() const;

    /// Recounts everything and stops the process if an invariant is broken.
    void CheckConsistency() const;

protected:
    /// Answers a miss.
    virtual std::optional<Coin> FetchCoinFromBase(const COutPoint& outpoint) const;

private:
    using Pool = CCoinsMap::allocator_type::Resource;

    CCoinsMap MakeMap(Pool& pool) const;
    void RebuildMap();

    /// The entry for `outpoint`, loaded from below if need be; the end of the map when there is none.
    CCoinsMap::iterator FetchCoin(const COutPoint& outpoint) const;

    void MarkDirty(CoinsCacheItem& item);
    void StoreCoin(CoinsCacheItem& item, Coin&& coin);
    void EraseEntry(CCoinsMap::iterator position);
    void AbsorbEntry(CoinsCacheItem& child, bool may_move);
    /// Keeps `item` as it is before a batch changes it; `inserted` says that the batch has just made it.
    void Note(CoinsCacheItem& item, bool inserted);
    /// Starts loading the first node of the bucket of `outpoint`, so that a later lookup waits less.
    void PrefetchBucket(const COutPoint& outpoint) const;
    /// Starts loading every entry if a batch is about to visit most of them.
    void PrefetchEntries() const;

    const bool m_deterministic;
    /// Null until it is set or first read from below.
    mutable uint256 m_best_block;
    std::unique_ptr<Pool> m_pool;
    /// Declared before the map, whose entries unlink themselves from its ring as they go.
    CoinsCacheItem m_sentinel;
    mutable CCoinsMap cacheCoins;
    /// The heap use of the cached coins' scripts.
    mutable size_t cachedCoinsUsage{0};
    size_t m_dirty_count{0};

    /// An entry as it was before a batch changed it.
    struct Replaced {
        COutPoint outpoint;
        /// False for an entry that the batch made.
        bool existed;
        bool dirty;
        bool fresh;
        Coin coin;
    };
    struct Journal {
        uint256 best_block;
        std::vector<Replaced> replaced;
    };
    std::optional<Journal> m_journal;
};

/// Adds every output of `tx` as a coin. With `check_overwrite` each may replace a coin that the cache has; without it
/// only those of a coinbase may.
void AddCoins(CCoinsViewCache& cache, const CTransaction& tx, int height, bool check_overwrite = false);

/// The first unspent output of a transaction, or a spent coin. When there is none this takes over a hundred thousand
/// lookups.
const Coin& AccessByTxid(const CCoinsViewCache& view, const Txid& txid);
