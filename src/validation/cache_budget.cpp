// How much memory the coins caches may take, and how two chain states share it.

#include "logging/log.h"
#include "mempool/mempool.h"
#include "storage/coins_db.h"
#include "util/overflow.h"
#include "validation/chainstate.h"
#include "validation/chainstate_manager.h"

#include <algorithm>

namespace {

/// A cache counts as large when less than a tenth of its room is left, and less than this.
constexpr size_t LARGE_CACHE_MARGIN{10 << 20};

// The two shares add up to one, so both chain states together get the whole total.
constexpr double MINOR_SHARE{0.05};
constexpr double MAJOR_SHARE{0.95};

double ToMiB(size_t bytes)
{
    return static_cast<double>(bytes) / (1 << 20);
}

void GiveShare(Chainstate& chainstate, double share) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    // The cast drops the fraction of a byte, so a share is rounded down.
    const auto part_of{[&](size_t total) { return static_cast<size_t>(static_cast<double>(total) * share); }};
    const ChainstateManager& chainman{chainstate.m_chainman};
    chainstate.ResizeCoinsCaches(part_of(chainman.m_total_coinstip_cache), part_of(chainman.m_total_coinsdb_cache));
}

} // namespace

CoinsCacheSizeState Chainstate::GetCoinsCacheSizeState()
{
    return GetCoinsCacheSizeState(m_coinstip_cache_size_bytes, m_mempool ? m_mempool->m_opts.size_limit_bytes : 0);
}

CoinsCacheSizeState Chainstate::GetCoinsCacheSizeState(size_t max_coins_cache_bytes, size_t max_mempool_bytes)
{
    const size_t mempool_usage{m_mempool ? m_mempool->DynamicMemoryUsage() : 0};
    // Room that the mempool leaves unused is lent to the coins cache: with a limit of 300 MiB and
    // 100 MiB in use, 200 MiB. The minimum keeps the subtraction from wrapping round when the
    // mempool is over its limit; it then lends nothing.
    const size_t lent{max_mempool_bytes - std::min(mempool_usage, max_mempool_bytes)};
    const size_t room{SaturatingAdd(max_coins_cache_bytes, lent)};
    const size_t usage{CoinsTip().DynamicMemoryUsage()};

    if (usage > room) {
        LogInfo("Cache size (%s) exceeds total space (%s)\n", usage, room);
        return CoinsCacheSizeState::CRITICAL;
    }
    const size_t left{room - usage};
    // The tenth decides for a room below 100 MiB, the fixed margin above that: a room of 50 MiB is
    // large with under 5 MiB left, one of 650 MiB with under 10 MiB. The margin is tested first,
    // so the product stays small and cannot overflow.
    return left < LARGE_CACHE_MARGIN && left * 10 < room ? CoinsCacheSizeState::LARGE : CoinsCacheSizeState::OK;
}

bool Chainstate::ResizeCoinsCaches(size_t coinstip_bytes, size_t coinsdb_bytes)
{
    if (coinstip_bytes == m_coinstip_cache_size_bytes && coinsdb_bytes == m_coinsdb_cache_size_bytes) return true;

    // Compared before the new size overwrites the old. An unchanged coinstip size counts as not
    // grown, so a change of the coinsdb size alone forces a flush as well.
    const bool grew{coinstip_bytes > m_coinstip_cache_size_bytes};
    m_coinstip_cache_size_bytes = coinstip_bytes;
    m_coinsdb_cache_size_bytes = coinsdb_bytes;
    CoinsDB().ResizeCache(coinsdb_bytes);
    LogInfo("[%s] resized coinsdb cache to %.1f MiB", ToString(), ToMiB(coinsdb_bytes));
    LogInfo("[%s] resized coinstip cache to %.1f MiB", ToString(), ToMiB(coinstip_bytes));

    // Only emptying the cache gives its memory back.
    BlockValidationState state;
    return FlushStateToDisk(state, grew ? FlushStateMode::IF_NEEDED : FlushStateMode::FORCE_FLUSH);
}

void ChainstateManager::MaybeRebalanceCaches()
{
    Chainstate& current{CurrentChainstate()};
    Chainstate* historical{HistoricalChainstate()};
    if (!historical) {
        if (current.m_from_snapshot_blockhash) LogInfo("[snapshot] allocating all cache to the snapshot chainstate");
        current.ResizeCoinsCaches(m_total_coinstip_cache, m_total_coinsdb_cache);
        return;
    }
    // One shrinks before the other grows, so that together they never exceed the total.
    const bool catching_up{IsInitialBlockDownload()};
    // During the initial download the current chain state gets 95 percent and the historical one
    // 5; afterwards the shares are swapped.
    GiveShare(catching_up ? *historical : current, MINOR_SHARE);
    GiveShare(catching_up ? current : *historical, MAJOR_SHARE);
}
