#include "coins/coins_overlay.h"

#include "crypto/endian.h"
#include "logging/log.h"
#include "primitives/block.h"
#include "primitives/hashers.h"
#include "util/check.h"
#include "util/thread_pool.h"

#include <bitset>
#include <functional>
#include <unordered_set>
#include <utility>

namespace {

/// Not being `noexcept` makes a set keep each txid's hash, so that a search hashes only the txid it looks for and not
/// every one that it passes.
class StoredTxidHasher
{
public:
    size_t operator()(const Txid& txid) const { return m_hasher(txid); }

private:
    SaltedTxidHasher m_hasher;
};

/// Rules out, at the cost of a bit test, most txids that are not among those added; a txid that it lets through is
/// looked up in the set itself. A txid is the output of a hash, so some of its bits serve as the index: a block made
/// to collide in them only makes the set do the work.
class TxidFilter
{
public:
    void Add(const Txid& txid) { m_bits.set(Index(txid)); }
    bool MayContain(const Txid& txid) const { return m_bits.test(Index(txid)); }

private:
    static constexpr size_t BITS{size_t{1} << 16};

    static size_t Index(const Txid& txid) { return ReadLE32(txid.data()) % BITS; }

    std::bitset<BITS> m_bits;
};

} // namespace

CoinsViewOverlay::CoinsViewOverlay(CCoinsView* in_view, std::shared_ptr<ThreadPool> pool)
    : CCoinsViewCache{in_view}, m_thread_pool{std::move(pool)}
{
    Assert(m_thread_pool);
}

CoinsViewOverlay::~CoinsViewOverlay()
{
    StopFetching();
}

void CoinsViewOverlay::AssertIdle() const
{
    Assert(m_futures.empty());
    Assert(m_inputs.empty());
    Assert(m_input_head.load(std::memory_order_relaxed) == 0);
    Assert(m_input_tail == 0);
}

CCoinsViewCache::ResetGuard CoinsViewOverlay::StartFetching(const CBlock& block)
{
    AssertIdle();
    const size_t workers{m_thread_pool->WorkerCount()};
    if (workers > 0 && block.vtx.size() > 1) QueueInputs(block);
    if (!m_inputs.empty()) SubmitWorkers(workers);
    return ResetGuard{*this};
}

void CoinsViewOverlay::QueueInputs(const CBlock& block)
{
    size_t input_count{0};
    for (const CTransactionRef& tx : std::span{block.vtx}.subspan(1))
        input_count += tx->vin.size();
    // Kept from block to block, so that the queue seldom allocates.
    m_inputs.reserve(input_count);

    std::unordered_set<Txid, StoredTxidHasher> earlier_txids;
    TxidFilter filter;
    const auto add{[&](const Txid& txid) {
        earlier_txids.insert(txid);
        filter.Add(txid);
    }};
    earlier_txids.reserve(block.vtx.size());
    add(block.vtx.front()->GetHash());
    for (const CTransactionRef& tx : std::span{block.vtx}.subspan(1)) {
        for (const CTxIn& input : tx->vin) {
            const Txid& txid{input.prevout.hash};
            if (!filter.MayContain(txid) || !earlier_txids.contains(txid)) m_inputs.emplace_back(input.prevout);
        }
        add(tx->GetHash());
    }
}

void CoinsViewOverlay::SubmitWorkers(size_t count)
{
    const auto drain_queue{[this] {
        while (ProcessInput()) {
        }
    }};
    auto futures{m_thread_pool->Submit(std::vector<std::function<void()>>(count, drain_queue))};
    if (futures) {
        m_futures = std::move(*futures);
        return;
    }
    LogWarning("Failed to submit prevout fetch tasks (%s); falling back to single-threaded fetching for this block.",
               SubmitErrorText(futures.error()));
    m_inputs.clear();
}

bool CoinsViewOverlay::ProcessInput() noexcept
{
    const uint32_t index{m_input_head.fetch_add(1, std::memory_order_relaxed)};
    if (index >= m_inputs.size()) return false;

    InputToFetch& input{m_inputs[index]};
    input.coin = base->PeekCoin(input.outpoint);
    const bool was_ready{input.ready.exchange(true) != 0};
    Assert(!was_ready);
    input.ready.notify_one();
    return true;
}

std::optional<Coin> CoinsViewOverlay::FetchCoinFromBase(const COutPoint& outpoint) const
{
    const bool expected{m_input_tail < m_inputs.size() && m_inputs[m_input_tail].outpoint == outpoint};
    if (!expected) return base->PeekCoin(outpoint);

    InputToFetch& input{m_inputs[m_input_tail++]};
    input.ready.wait(false, std::memory_order_acquire);
    return std::move(input.coin);
}

OutputSearch CoinsViewOverlay::SearchOutputs(std::span<const CTransactionRef> txs) const
{
    // Only while this cache is empty does the view below answer as this one, and workers may only read that one.
    if (GetCacheSize() != 0 || m_thread_pool->WorkerCount() == 0) return CCoinsViewCache::SearchOutputs(txs);
    OutputSearch search{*base, txs};
    // The task waits behind the inputs. Should the pool refuse it, the search is made when the answer is asked for.
    (void)m_thread_pool->Submit(search.Task());
    return search;
}

void CoinsViewOverlay::StopFetching()
{
    if (m_futures.empty()) {
        AssertIdle();
        return;
    }
    m_input_head.store(static_cast<uint32_t>(m_inputs.size()), std::memory_order_relaxed);
    for (const auto& future : m_futures) {
        future.wait();
    }
    m_futures.clear();
    m_inputs.clear();
    m_input_head.store(0, std::memory_order_relaxed);
    m_input_tail = 0;
}

void CoinsViewOverlay::Flush(bool rebuild)
{
    if (m_input_tail != m_inputs.size()) {
        LogWarning("Block %s input prevout prefetch queue was not fully consumed; inputs were accessed out of order, "
                   "so prefetching degraded to serial lookups for this block.",
                   GetBestBlock().ToString());
    }
    StopFetching();
    CCoinsViewCache::Flush(rebuild);
}

void CoinsViewOverlay::Reset()
{
    StopFetching();
    CCoinsViewCache::Reset();
}
