#include "coins/coins_cache.h"

#include "consensus/limits.h"
#include "support/memory_usage.h"
#include "support/prefetch.h"
#include "util/check.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace {

/// An amount and the length of an empty script.
constexpr size_t MIN_OUTPUT_SIZE{9};
constexpr uint32_t MAX_OUTPUTS_PER_BLOCK{MAX_BLOCK_WEIGHT / (WITNESS_SCALE_FACTOR * MIN_OUTPUT_SIZE)};

/// How many entries ahead of the one that it writes a batch starts loading the bucket of the receiving map.
constexpr int BATCH_LOOKAHEAD{4};
/// The most entries, about those of a full block, that a cache loads all at once before it hands them to a batch.
constexpr size_t PREFETCH_ALL_LIMIT{1 << 15};

const Coin& EmptyCoin()
{
    static const Coin empty;
    return empty;
}

/// Leaves the counter alone if it would wrap.
void Decrease(size_t& counter, size_t amount)
{
    if (counter >= amount) counter -= amount;
}

std::optional<Coin> CopyIfUnspent(const Coin& coin)
{
    if (coin.IsSpent()) return std::nullopt;
    return coin;
}

} // namespace

CCoinsViewCache::CCoinsViewCache(CCoinsView* in_view, bool deterministic)
    : CCoinsViewBacked{in_view},
      m_deterministic{deterministic},
      m_pool{std::make_unique<Pool>()},
      cacheCoins{MakeMap(*m_pool)}
{
    CCoinsCacheEntry::MakeSentinel(m_sentinel);
}

CCoinsMap CCoinsViewCache::MakeMap(Pool& pool) const
{
    return CCoinsMap(0, SaltedCoinsCacheHasher{m_deterministic}, CCoinsMap::key_equal{},
                     CCoinsMap::allocator_type{pool});
}

void CCoinsViewCache::RebuildMap()
{
    Assert(cacheCoins.size() == 0);
    auto pool{std::make_unique<Pool>()};
    cacheCoins = MakeMap(*pool);
    m_pool = std::move(pool);
}

std::optional<Coin> CCoinsViewCache::FetchCoinFromBase(const COutPoint& outpoint) const
{
    return base->GetCoin(outpoint);
}

CCoinsMap::iterator CCoinsViewCache::FetchCoin(const COutPoint& outpoint) const
{
    // A coin read from below goes where the search for it ended, so that the map is walked once, not twice. Until
    // it is filled, the new entry is taken out again on every way out.
    const auto [ret, inserted]{cacheCoins.try_emplace(outpoint)};
    if (!inserted) return ret;
    std::optional<Coin> coin;
    try {
        coin = FetchCoinFromBase(outpoint);
    } catch (...) {
        cacheCoins.erase(ret);
        throw;
    }
    if (!coin) {
        cacheCoins.erase(ret);
        return cacheCoins.end();
    }
    ret->second.coin = std::move(*coin);
    cachedCoinsUsage += ret->second.coin.DynamicMemoryUsage();
    // A base that hands back a spent coin is a bug. The check keeps its wording, which is what its report shows.
    Assert(!ret->second.coin.IsSpent());
    return ret;
}

const Coin& CCoinsViewCache::AccessCoin(const COutPoint& outpoint) const
{
    const auto position{FetchCoin(outpoint)};
    return position == cacheCoins.end() ? EmptyCoin() : position->second.coin;
}

std::optional<Coin> CCoinsViewCache::GetCoin(const COutPoint& outpoint) const
{
    return CopyIfUnspent(AccessCoin(outpoint));
}

std::optional<Coin> CCoinsViewCache::PeekCoin(const COutPoint& outpoint) const
{
    const auto cached{cacheCoins.find(outpoint)};
    return cached == cacheCoins.end() ? base->PeekCoin(outpoint) : CopyIfUnspent(cached->second.coin);
}

bool CCoinsViewCache::HaveCoin(const COutPoint& outpoint) const
{
    return !AccessCoin(outpoint).IsSpent();
}

bool CCoinsViewCache::HaveCoinInCache(const COutPoint& outpoint) const
{
    const auto cached{cacheCoins.find(outpoint)};
    return cached != cacheCoins.end() && !cached->second.coin.IsSpent();
}

bool CCoinsViewCache::HaveInputs(const CTransaction& tx) const
{
    return tx.IsCoinBase() || std::ranges::all_of(tx.vin, [&](const CTxIn& input) { return HaveCoin(input.prevout); });
}

OutputSearch CCoinsViewCache::SearchOutputs(std::span<const CTransactionRef> txs) const
{
    // Every output is looked up, and what is found stays cached, as with any other read.
    bool found{false};
    for (const CTransactionRef& tx : txs) {
        for (uint32_t index{0}; index < tx->vout.size(); ++index) {
            if (HaveCoin({tx->GetHash(), index})) found = true;
        }
    }
    return OutputSearch{found};
}

uint256 CCoinsViewCache::GetBestBlock() const
{
    if (m_best_block.IsNull()) m_best_block = base->GetBestBlock();
    return m_best_block;
}

void CCoinsViewCache::MarkDirty(CoinsCacheItem& item)
{
    if (item.second.IsDirty()) return;
    CCoinsCacheEntry::SetDirty(item, m_sentinel);
    ++m_dirty_count;
}

void CCoinsViewCache::StoreCoin(CoinsCacheItem& item, Coin&& coin)
{
    Coin& stored{item.second.coin};
    Decrease(cachedCoinsUsage, stored.DynamicMemoryUsage());
    if (coin.IsSpent()) {
        stored.Clear();
    } else {
        stored = std::move(coin);
    }
    cachedCoinsUsage += stored.DynamicMemoryUsage();
    MarkDirty(item);
}

void CCoinsViewCache::EraseEntry(CCoinsMap::iterator position)
{
    Decrease(m_dirty_count, position->second.IsDirty());
    Decrease(cachedCoinsUsage, position->second.coin.DynamicMemoryUsage());
    cacheCoins.erase(position);
}

void CCoinsViewCache::AddCoin(const COutPoint& outpoint, Coin&& coin, bool possible_overwrite)
{
    Assert(!coin.IsSpent());
    if (coin.out.scriptPubKey.IsUnspendable()) return;

    CoinsCacheItem& item{*cacheCoins.try_emplace(outpoint).first};
    if (!possible_overwrite && !item.second.coin.IsSpent()) {
        throw std::logic_error{"Attempted to overwrite an unspent coin (when possible_overwrite is false)"};
    }
    // A dirty spent entry is a spend that the view below has yet to learn of, so the old coin is still there.
    const bool fresh{!possible_overwrite && !item.second.IsDirty()};
    StoreCoin(item, std::move(coin));
    if (fresh) CCoinsCacheEntry::SetFresh(item, m_sentinel);
}

void CCoinsViewCache::EmplaceCoinUnchecked(const COutPoint& outpoint, Coin&& coin)
{
    const auto [position, inserted]{cacheCoins.try_emplace(outpoint)};
    if (inserted) StoreCoin(*position, std::move(coin));
}

bool CCoinsViewCache::SpendCoin(const COutPoint& outpoint, Coin* spent)
{
    const auto position{FetchCoin(outpoint)};
    if (position == cacheCoins.end()) return false;

    Coin& coin{position->second.coin};
    Decrease(cachedCoinsUsage, coin.DynamicMemoryUsage());
    if (spent) *spent = std::move(coin);
    coin.Clear();
    if (position->second.IsFresh()) {
        EraseEntry(position);
    } else {
        MarkDirty(*position);
    }
    return true;
}

void CCoinsViewCache::Uncache(const COutPoint& outpoint)
{
    const auto cached{cacheCoins.find(outpoint)};
    if (cached != cacheCoins.end() && !cached->second.IsDirty()) EraseEntry(cached);
}

void CCoinsViewCache::AbsorbEntry(CoinsCacheItem& child, bool may_move)
{
    Coin& coin{child.second.coin};
    const bool child_fresh{child.second.IsFresh()};
    const auto [position, inserted]{cacheCoins.try_emplace(child.first)};
    const CCoinsCacheEntry& entry{position->second};
    if (child_fresh && !entry.coin.IsSpent()) {
        throw std::logic_error{"FRESH flag misapplied to coin that exists in parent cache"};
    }

    // Freshness passes down only to a new entry: an older one may stand for a spend that is not written yet.
    const bool fresh{inserted ? child_fresh : entry.IsFresh()};
    if (m_journal) Note(*position, inserted);
    if (fresh && coin.IsSpent()) {
        EraseEntry(position);
        return;
    }
    StoreCoin(*position, may_move ? std::move(coin) : Coin{coin});
    if (fresh) CCoinsCacheEntry::SetFresh(*position, m_sentinel);
}

void CCoinsViewCache::Note(CoinsCacheItem& item, bool inserted)
{
    CCoinsCacheEntry& entry{item.second};
    Replaced& replaced{m_journal->replaced.emplace_back(
        Replaced{.outpoint = item.first, .existed = !inserted, .dirty = entry.IsDirty(), .fresh = entry.IsFresh()})};
    if (inserted) return;
    // The batch is about to overwrite or drop the coin, so it moves here rather than being copied.
    Decrease(cachedCoinsUsage, entry.coin.DynamicMemoryUsage());
    replaced.coin = std::move(entry.coin);
    entry.coin.Clear();
}

void CCoinsViewCache::StartJournal()
{
    if (m_journal) throw std::logic_error{"A journal of the coins cache was started twice"};
    // Read before any batch moves it.
    m_journal.emplace(Journal{.best_block = GetBestBlock(), .replaced = {}});
}

void CCoinsViewCache::Commit()
{
    m_journal.reset();
}

void CCoinsViewCache::Revert()
{
    if (!m_journal) throw std::logic_error{"No journal of the coins cache to revert"};
    std::vector<Replaced>& replaced{m_journal->replaced};
    for (auto was{replaced.rbegin()}; was != replaced.rend(); ++was) {
        if (!was->existed) {
            const auto made{cacheCoins.find(was->outpoint)};
            if (made != cacheCoins.end()) EraseEntry(made);
            continue;
        }
        CoinsCacheItem& item{*cacheCoins.try_emplace(was->outpoint).first};
        CCoinsCacheEntry& entry{item.second};
        Decrease(cachedCoinsUsage, entry.coin.DynamicMemoryUsage());
        entry.coin = std::move(was->coin);
        cachedCoinsUsage += entry.coin.DynamicMemoryUsage();
        // An entry whose flags stay keeps its place among the flagged ones.
        if (entry.IsDirty() == was->dirty && entry.IsFresh() == was->fresh) continue;
        Decrease(m_dirty_count, entry.IsDirty());
        entry.ClearFlags();
        if (was->dirty) {
            CCoinsCacheEntry::SetDirty(item, m_sentinel);
            ++m_dirty_count;
        }
        if (was->fresh) CCoinsCacheEntry::SetFresh(item, m_sentinel);
    }
    m_best_block = m_journal->best_block;
    m_journal.reset();
}

void CCoinsViewCache::PrefetchBucket(const COutPoint& outpoint) const
{
    // Finding the first node of the bucket waits on memory itself, but the node's own lines then load while other
    // entries are written.
    const size_t bucket{cacheCoins.bucket(outpoint)};
    const auto first{cacheCoins.cbegin(bucket)};
    if (first == cacheCoins.cend(bucket)) return;
    // A node holds its link before the entry and the entry's hash after it, and a lookup reads both.
    const uintptr_t node{reinterpret_cast<uintptr_t>(&*first) - sizeof(void*)};
    PrefetchBytes(reinterpret_cast<const void*>(node), sizeof(CoinsCacheItem) + 2 * sizeof(void*));
}

void CCoinsViewCache::PrefetchEntries() const
{
    // A batch follows the flagged list and so waits on memory once for each entry. When it is about to visit most of
    // a cache small enough to stay near the core, going through the buckets finds every entry with loads that do not
    // wait on each other. A map keeps its buckets when it is cleared, so their number is bounded too: a walk through
    // those of a once large cache would cost more than it saves.
    if (cacheCoins.size() > PREFETCH_ALL_LIMIT || cacheCoins.bucket_count() > 2 * PREFETCH_ALL_LIMIT ||
        2 * m_dirty_count < cacheCoins.size()) {
        return;
    }
    for (size_t bucket{0}; bucket < cacheCoins.bucket_count(); ++bucket) {
        const auto first{cacheCoins.cbegin(bucket)};
        if (first != cacheCoins.cend(bucket)) PrefetchBytes(&*first, sizeof(CoinsCacheItem));
    }
}

void CCoinsViewCache::BatchWrite(CoinsViewCacheCursor& cursor, const uint256& block_hash)
{
    // The entries of both caches lie scattered over more memory than a core keeps at hand. Loading the next entry of
    // the cursor, and this map's bucket for one a few places further on, lets those loads overlap with the writing
    // of the entries in between.
    auto* ahead{cursor.Begin()};
    const auto look_ahead{[&] {
        PrefetchBucket(ahead->first);
        ahead = ahead->second.Next();
        PrefetchBytes(ahead, sizeof(*ahead));
    }};
    for (int count{0}; count < BATCH_LOOKAHEAD && ahead != cursor.End(); ++count)
        look_ahead();
    for (auto* item{cursor.Begin()}; item != cursor.End(); item = cursor.Advance(*item)) {
        if (ahead != cursor.End()) look_ahead();
        if (item->second.IsDirty()) AbsorbEntry(*item, cursor.IsErasing(*item));
    }
    m_best_block = block_hash;
}

void CCoinsViewCache::Flush(bool rebuild)
{
    PrefetchEntries();
    CoinsViewCacheCursor cursor{m_dirty_count, m_sentinel, cacheCoins, /*erase_all=*/true};
    base->BatchWrite(cursor, m_best_block);
    cacheCoins.clear();
    cachedCoinsUsage = 0;
    if (rebuild) RebuildMap();
}

void CCoinsViewCache::Sync()
{
    PrefetchEntries();
    CoinsViewCacheCursor cursor{m_dirty_count, m_sentinel, cacheCoins, /*erase_all=*/false};
    base->BatchWrite(cursor, m_best_block);
    if (cursor.Begin() != cursor.End()) throw std::logic_error{"Not all unspent flagged entries were cleared"};
}

void CCoinsViewCache::Reset()
{
    cacheCoins.clear();
    cachedCoinsUsage = 0;
    m_dirty_count = 0;
    m_best_block.SetNull();
}

size_t CCoinsViewCache::DynamicMemoryUsage() const
{
    return m_pool->DynamicMemoryUsage() + memusage::BucketUsage(cacheCoins) + cachedCoinsUsage;
}

void CCoinsViewCache::CheckConsistency() const
{
    size_t dirty{0};
    size_t usage{0};
    for (const auto& [outpoint, entry] : cacheCoins) {
        Assert(!entry.coin.IsSpent() || (entry.IsDirty() && !entry.IsFresh()));
        Assert(entry.IsDirty() || !entry.IsFresh());
        dirty += entry.IsDirty();
        usage += entry.coin.DynamicMemoryUsage();
    }

    size_t linked{0};
    for (const auto* item{m_sentinel.second.Next()}; item != &m_sentinel; item = item->second.Next()) {
        Assert(item->second.Next()->second.Prev() == item);
        Assert(item->second.Prev()->second.Next() == item);
        Assert(item->second.IsDirty());
        ++linked;
    }
    Assert(dirty == linked && dirty == m_dirty_count);
    Assert(usage == cachedCoinsUsage);
}

void AddCoins(CCoinsViewCache& cache, const CTransaction& tx, int height, bool check_overwrite)
{
    const bool coinbase{tx.IsCoinBase()};
    for (uint32_t index{0}; index < tx.vout.size(); ++index) {
        const COutPoint outpoint{tx.GetHash(), index};
        const bool possible_overwrite{check_overwrite ? cache.HaveCoin(outpoint) : coinbase};
        cache.AddCoin(outpoint, Coin{tx.vout[index], height, coinbase}, possible_overwrite);
    }
}

const Coin& AccessByTxid(const CCoinsViewCache& view, const Txid& txid)
{
    for (uint32_t index{0}; index < MAX_OUTPUTS_PER_BLOCK; ++index) {
        const Coin& coin{view.AccessCoin({txid, index})};
        if (!coin.IsSpent()) return coin;
    }
    return EmptyCoin();
}
