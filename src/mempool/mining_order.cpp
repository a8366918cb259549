/*
 * Presents the pool's transactions in the order in which the graph would have them mined, either
 * chunk by chunk or as sorted lists. A `ChunkWalk` holds the pool's lock and sets up the shared
 * `m_builder`; while it lives, `GetBlockBuilderChunk` reads the current chunk, and `Include` or
 * `Skip` settles that chunk. The list methods need no walk, since they compare entries through the
 * graph directly.
 */
#include "mempool/mempool.h"
#include "mempool/saturation.h"
#include "util/check.h"

#include <algorithm>
#include <iterator>

// The pool has room for one builder, so a second walk begun while another is alive fails the
// assertion.
CTxMemPool::ChunkWalk::ChunkWalk(const CTxMemPool& pool) : m_pool{pool}, m_lock{pool.cs}
{
    AssertLockHeld(m_pool.cs);
    Assert(!m_pool.m_builder);
    m_pool.m_builder = m_pool.m_txgraph->GetBlockBuilder();
}

// The body runs before the members are destroyed, so the builder goes while `m_lock` is still
// held.
CTxMemPool::ChunkWalk::~ChunkWalk()
{
    AssertLockHeld(m_pool.cs);
    m_pool.m_builder.reset();
}

void CTxMemPool::ChunkWalk::Include()
{
    AssertLockHeld(m_pool.cs);
    m_pool.m_builder->Include();
}

void CTxMemPool::ChunkWalk::Skip()
{
    AssertLockHeld(m_pool.cs);
    m_pool.m_builder->Skip();
}

// Appends to `entries` without clearing it. An empty result means that no walk is active or that
// no chunk is left, and `entries` is then unchanged.
FeePerWeight CTxMemPool::GetBlockBuilderChunk(std::vector<txiter>& entries) const
{
    if (!m_builder) return {};
    const std::optional<TxGraph::Chunk> chunk{m_builder->GetCurrentChunk()};
    if (!chunk) return {};
    std::ranges::transform(chunk->first, std::back_inserter(entries), EntryOf);
    return chunk->second;
}

// Returns running totals that start at the origin. Chunks with fee 10, weight 4 and fee 6, weight
// 3 give the points (0, 0), (10, 4) and (16, 7). The sums are kept in wider types and narrowed
// point by point.
std::vector<FeeFrac> CTxMemPool::GetFeerateDiagram() const
{
    std::vector<FeeFrac> points{FeeFrac{}};
    WideInt fee{0};
    int64_t weight{0};
    for (ChunkWalk walk{*this}; const auto chunk{m_builder->GetCurrentChunk()}; walk.Include()) {
        fee += chunk->second.fee;
        weight += chunk->second.size;
        points.emplace_back(Saturate<CAmount>(fee), Saturate<int32_t>(weight));
    }
    return points;
}

FeePerWeight CTxMemPool::GetMainChunkFeerate(const CTxMemPoolEntry& entry) const
{
    return m_txgraph->GetMainChunkFeerate(entry);
}

bool CTxMemPool::IsOptimallyOrdered() const
{
    return m_txgraph->DoWork(0);
}

// When `count` is below the size, just the first `count` places are in order and the rest follow
// in no set order. The other branch also keeps `begin() + count` from passing the end.
void CTxMemPool::SortForMining(std::vector<txiter>& entries, size_t count) const
{
    const auto mined_before{[this](txiter a, txiter b) { return m_txgraph->CompareMainOrder(*a, *b) < 0; }};
    if (count < entries.size()) {
        std::ranges::partial_sort(entries, entries.begin() + count, mined_before);
    } else {
        std::ranges::sort(entries, mined_before);
    }
}

std::vector<CTxMemPool::txiter> CTxMemPool::EntriesInMiningOrder() const
{
    std::vector<txiter> entries;
    entries.reserve(m_random_order.size());
    for (const auto& [wtxid, entry] : m_random_order)
        entries.push_back(entry);
    SortForMining(entries, entries.size());
    return entries;
}

std::vector<MempoolEntryInfo> CTxMemPool::infoAll() const
{
    // Held until the return, because the entries refer into the pool while their details are
    // copied.
    LOCK(cs);
    std::vector<MempoolEntryInfo> infos;
    infos.reserve(mapTx.size());
    for (const txiter entry : EntriesInMiningOrder())
        infos.push_back(entry->GetInfo());
    return infos;
}

// On return `wtxids` holds what did not fit, ready for a later call. Given five hashes, one
// repeated and one not in the pool, a `max_count` of 2 returns two entries and leaves one hash.
// The unknown hash is dropped. A `max_count` of zero leaves the list untouched.
std::vector<CTxMemPool::txiter> CTxMemPool::GatherForRelay(std::vector<Wtxid>& wtxids, size_t max_count) const
{
    if (max_count == 0) return {};

    // `std::unique` removes neighbouring equals, so duplicates must first be brought together.
    std::ranges::sort(wtxids);
    wtxids.erase(std::unique(wtxids.begin(), wtxids.end()), wtxids.end());
    std::vector<txiter> entries;
    entries.reserve(wtxids.size());
    for (const Wtxid& wtxid : wtxids) {
        if (const txiter entry{GetEntry(wtxid)}) entries.push_back(entry);
    }

    SortForMining(entries, max_count);
    wtxids.clear();
    // The surplus lies behind the sorted front, so taking from the back leaves the first to be
    // mined.
    for (; entries.size() > max_count; entries.pop_back())
        wtxids.push_back(entries.back()->GetWtxid());
    return entries;
}
