#include "coins/coins_cache.h"
#include "consensus/limits.h"
#include "crypto/endian.h"
#include "logging/log.h"
#include "mempool/mempool.h"
#include "mempool/saturation.h"
#include "util/check.h"
#include "util/overflow.h"
#include "util/time.h"
#include "validation/signals.h"

#include <algorithm>
#include <cmath>
#include <compare>

namespace {

constexpr std::chrono::seconds ROLLING_FEE_HALF_LIFE{12h};
/// The decay is applied no more often than this.
constexpr int64_t ROLLING_FEE_STEP_SECONDS{10};

std::chrono::seconds RollingFeeHalfLife(size_t usage, size_t size_limit)
{
    if (usage < size_limit / 4) return ROLLING_FEE_HALF_LIFE / 4;
    if (usage < size_limit / 2) return ROLLING_FEE_HALF_LIFE / 2;
    return ROLLING_FEE_HALF_LIFE;
}

/// A spent outpoint in the order of `mapNextTx`, which its first eight bytes mostly settle without a look at the rest.
struct SpentOutPoint {
    explicit SpentOutPoint(const COutPoint& spent) : prefix{ReadBE64(spent.hash.data())}, outpoint{&spent} {}

    friend std::strong_ordering operator<=>(const SpentOutPoint& a, const SpentOutPoint& b)
    {
        return a.prefix != b.prefix ? a.prefix <=> b.prefix : *a.outpoint <=> *b.outpoint;
    }
    friend bool operator==(const SpentOutPoint& a, const SpentOutPoint& b)
    {
        return a.prefix == b.prefix && *a.outpoint == *b.outpoint;
    }

    uint64_t prefix;
    const COutPoint* outpoint;
};

} // namespace

void CTxMemPool::RemoveSingleEntry(entry_index::ByTxid::const_iterator position, MemPoolRemovalReason reason,
                                   KeptByCaller kept)
{
    const txiter entry{&*position};
    const uint64_t sequence{TakeSequenceNumber()};
    if (reason != MemPoolRemovalReason::BLOCK && m_opts.signals) {
        m_opts.signals->TransactionRemovedFromMempool(entry->GetSharedTx(), reason, sequence);
    }

    if (kept == KeptByCaller::NONE) ForgetSpends(*entry);
    RemoveUnbroadcastTx(entry->GetTxid(), /*before_sent=*/true);
    DropFromRandomOrder(entry);
    if (kept != KeptByCaller::SPENDS_AND_LOOKUPS) {
        m_by_wtxid.erase(entry);
        m_by_age.erase(m_by_age.find(entry));
    }

    totalTxSize -= entry->GetTxSize();
    m_total_fee -= entry->GetFee();
    cachedInnerUsage -= entry->DynamicMemoryUsage();
    mapTx.erase(position);
    ++m_transactions_updated;
}

void CTxMemPool::RebuildLookups()
{
    // Neither clearing looks at the handles, which may be those of removed entries.
    m_by_wtxid.clear();
    m_by_age.clear();
    for (const CTxMemPoolEntry& entry : mapTx) {
        m_by_wtxid.insert(&entry);
        m_by_age.insert(&entry);
    }
}

void CTxMemPool::ForgetSpends(const CTxMemPoolEntry& entry)
{
    // Erasing by key would search for both ends of a range that holds one element at most.
    for (const CTxIn& input : entry.GetTx().vin) {
        if (const auto spent{mapNextTx.find(&input.prevout)}; spent != mapNextTx.end()) mapNextTx.erase(spent);
    }
}

CTxMemPool::BlockSpends CTxMemPool::ForgetSpendsOfBlock(std::span<const CTransactionRef> block_txs)
{
    BlockSpends result;
    result.entries.reserve(block_txs.size());
    std::vector<SpentOutPoint> spent;
    std::vector<const CTransaction*> strangers;
    bool holds_one_without_inputs{false};
    for (const CTransactionRef& tx : block_txs) {
        const auto entry{mapTx.find(tx->GetHash())};
        result.entries.push_back(entry);
        if (entry == mapTx.end()) {
            strangers.push_back(tx.get());
            continue;
        }
        ++result.held;
        holds_one_without_inputs |= tx->vin.empty();
        for (const CTxIn& input : tx->vin)
            spent.emplace_back(input.prevout);
    }
    std::ranges::sort(spent);
    // A match means that the block spends a coin twice. Validation never lets such a block through, but if it came,
    // its removal would still have to follow the block's order.
    for (const CTransaction* stranger : strangers) {
        for (const CTxIn& input : stranger->vin) {
            if (std::ranges::binary_search(spent, SpentOutPoint{input.prevout})) return {};
        }
    }
    // Every input of an entry is in the map once, so unless a spend repeats, the map keeps just those of the other
    // entries.
    const bool repeats{std::ranges::adjacent_find(spent) != spent.end()};
    const size_t staying{mapNextTx.size() > spent.size() ? mapNextTx.size() - spent.size() : 0};
    if (!repeats && staying == 0) {
        mapNextTx.clear();
    } else if (4 * staying <= spent.size()) {
        // Copying the few spends that stay costs less than rebalancing the tree after each of the many that go. Both
        // are in the same order, so each copy goes at the end.
        entry_index::BySpentOutPoint kept;
        auto next{spent.begin()};
        for (const auto& [outpoint, spender] : mapNextTx) {
            const SpentOutPoint key{*outpoint};
            while (next != spent.end() && *next < key)
                ++next;
            if (next == spent.end() || *next != key) kept.emplace_hint(kept.end(), outpoint, spender);
        }
        mapNextTx.swap(kept);
    } else {
        // In the order of the map, each search runs mostly along the path of the one before, which is still in the
        // processor's cache; in block order nearly every step of every search would wait for memory. Where the pool
        // holds little besides the block, the next spend is mostly the very next element, and no search is needed.
        auto position{mapNextTx.end()};
        for (const SpentOutPoint& outpoint : spent) {
            if (position == mapNextTx.end() || *position->first != *outpoint.outpoint) {
                position = mapNextTx.find(outpoint.outpoint);
            }
            if (position != mapNextTx.end()) position = mapNextTx.erase(position);
        }
    }
    result.forgotten = true;

    // A stranger that still finds a spender here may take a later entry with its conflicts, before that entry's turn
    // (the coinbase finds none). A transaction that the block has twice would be taken twice; since the pool holds
    // one spender of a coin, only such a transaction repeats a spend, unless it spends nothing. Acceptance takes no
    // transaction without inputs, but the pool itself does not refuse one.
    bool stranger_finds_spender{false};
    for (const CTransaction* stranger : strangers) {
        for (const CTxIn& input : stranger->vin) {
            stranger_finds_spender |= mapNextTx.contains(&input.prevout);
        }
    }
    if (holds_one_without_inputs || stranger_finds_spender || repeats) {
        result.entries.clear();
    }
    return result;
}

void CTxMemPool::DropFromRandomOrder(txiter entry)
{
    m_random_order.back().second->m_random_index = entry->m_random_index;
    m_random_order[entry->m_random_index] = m_random_order.back();
    m_random_order.pop_back();
    // The capacity counts towards the size limit.
    if (!m_random_order.empty() && 2 * m_random_order.size() < m_random_order.capacity()) {
        m_random_order.shrink_to_fit();
    }
}

void CTxMemPool::RemoveWithDescendants(std::span<const txiter> entries, MemPoolRemovalReason reason)
{
    if (entries.empty()) return;
    const std::vector<const TxGraph::Ref*> refs(entries.begin(), entries.end());
    for (const TxGraph::Ref* ref : m_txgraph->GetDescendantsUnion(refs, TxGraph::Level::MAIN))
        RemoveSingleEntry(EntryOf(ref), reason);
}

void CTxMemPool::RemoveTransactionAndDescendants(const CTransaction& tx, MemPoolRemovalReason reason)
{
    const txiter entry{GetEntry(tx.GetHash())};
    RemoveWithDescendants(entry ? std::vector{entry} : FindSpenders(tx.GetHash()), reason);
}

void CTxMemPool::RemoveSpendersOfInputs(const CTransaction& tx)
{
    for (const CTxIn& input : tx.vin) {
        const auto spent{mapNextTx.find(&input.prevout)};
        if (spent == mapNextTx.end() || spent->second->GetTxid() == tx.GetHash()) continue;
        const txiter spender{spent->second};
        ClearFeeDelta(spender->GetTxid());
        RemoveWithDescendants({&spender, 1}, MemPoolRemovalReason::CONFLICT);
    }
}

std::vector<RemovedMempoolTransactionInfo> CTxMemPool::removeForBlock(std::span<const CTransactionRef> block_txs)
{
    std::vector<RemovedMempoolTransactionInfo> confirmed;
    // During the initial download there is nothing to look for.
    if (!mapTx.empty() || !mapDeltas.empty()) {
        confirmed.reserve(block_txs.size());
        const BlockSpends spends{ForgetSpendsOfBlock(block_txs)};
        // In block order no stranger finds a spender (ForgetSpendsOfBlock made sure), so nothing leaves but the
        // block's own entries, and the lookups may wait until they are all gone.
        const bool in_order{!spends.entries.empty()};
        const bool rebuild{in_order && 4 * (mapTx.size() - spends.held) <= spends.held};
        const KeptByCaller kept{rebuild            ? KeptByCaller::SPENDS_AND_LOOKUPS
                                : spends.forgotten ? KeptByCaller::SPENDS
                                                   : KeptByCaller::NONE};
        for (size_t index{0}; index < block_txs.size(); ++index) {
            const CTransaction& tx{*block_txs[index]};
            if (const auto position{in_order ? spends.entries[index] : mapTx.find(tx.GetHash())};
                position != mapTx.end()) {
                confirmed.push_back(
                    {position->GetSharedTx(), position->GetFee(), position->GetTxSize(), position->GetHeight()});
                RemoveSingleEntry(position, MemPoolRemovalReason::BLOCK, kept);
            } else if (!in_order) {
                // The pool holds one spender of a coin at most, so only a stranger can have rivals there.
                RemoveSpendersOfInputs(tx);
            }
            ClearFeeDelta(tx.GetHash());
        }
        if (rebuild) RebuildLookups();
    }
    m_last_rolling_fee_update = GetTimeSeconds();
    m_block_since_fee_bump = true;
    ImproveOrder("Mempool in non-optimal ordering after block.");
    return confirmed;
}

void CTxMemPool::removeForReorg(const CChain& chain, const std::function<bool(txiter)>& must_go)
{
    std::vector<txiter> invalid;
    for (const CTxMemPoolEntry& entry : mapTx) {
        if (must_go(&entry)) invalid.push_back(&entry);
    }
    RemoveWithDescendants(invalid, MemPoolRemovalReason::REORG);
    for (const CTxMemPoolEntry& entry : mapTx)
        Assert(TestLockPointValidity(chain, entry.GetLockPoints()));
    ImproveOrder("Mempool in non-optimal ordering after reorg.");
}

void CTxMemPool::LinkReaddedTransactions(std::span<const Txid> txids)
{
    for (auto txid{txids.rbegin()}; txid != txids.rend(); ++txid) {
        const txiter parent{GetEntry(*txid)};
        if (!parent) continue;
        for (const txiter child : FindSpenders(*txid))
            m_txgraph->AddDependency(*parent, *child);
    }
    for (const TxGraph::Ref* ref : m_txgraph->Trim())
        RemoveSingleEntry(EntryOf(ref), MemPoolRemovalReason::SIZELIMIT);
}

size_t CTxMemPool::Expire(std::chrono::seconds time)
{
    setEntries expired;
    for (const txiter entry : m_by_age) {
        if (entry->GetTime() >= time) break;
        CalculateDescendants(entry, expired);
    }
    for (const txiter entry : expired)
        RemoveSingleEntry(entry, MemPoolRemovalReason::EXPIRY);
    return expired.size();
}

void CTxMemPool::TrimToSize(size_t size_limit, std::vector<COutPoint>* freed_outpoints)
{
    size_t removed_count{0};
    CFeeRate highest_rate;
    while (!mapTx.empty() && DynamicMemoryUsage() > size_limit) {
        const auto [refs, chunk]{m_txgraph->GetWorstMainChunk()};

        // Whatever takes the chunk's place must also pay for the relay of what is lost.
        CFeeRate rate{chunk.fee, CeilDiv(chunk.size, WITNESS_SCALE_FACTOR)};
        rate += m_opts.incremental_fee_rate;
        RaiseRollingMinimumFee(rate);
        highest_rate = std::max(highest_rate, rate);
        removed_count += refs.size();

        setEntries entries;
        std::vector<CTransactionRef> evicted;
        for (const TxGraph::Ref* ref : refs) {
            entries.insert(EntryOf(ref));
            evicted.push_back(EntryOf(ref)->GetSharedTx());
        }
        for (const txiter entry : entries)
            RemoveSingleEntry(entry, MemPoolRemovalReason::SIZELIMIT);

        if (!freed_outpoints) continue;
        for (const CTransactionRef& tx : evicted) {
            for (const CTxIn& input : tx->vin) {
                if (!GetEntry(input.prevout.hash)) freed_outpoints->push_back(input.prevout);
            }
        }
    }
    if (highest_rate > CFeeRate{}) {
        LogDebug(QZLog::MEMPOOL, "Removed %u txn, rolling minimum fee bumped to %s\n", removed_count,
                 highest_rate.ToString());
    }
}

void CTxMemPool::RaiseRollingMinimumFee(const CFeeRate& rate)
{
    const auto per_kvb{static_cast<double>(rate.GetFeePerK())};
    if (per_kvb <= m_rolling_min_fee) return;
    m_rolling_min_fee = per_kvb;
    m_block_since_fee_bump = false;
}

CFeeRate CTxMemPool::GetMinFee(size_t size_limit) const
{
    LOCK(cs);
    if (!m_block_since_fee_bump || m_rolling_min_fee == 0) return CFeeRate{std::llround(m_rolling_min_fee)};

    const int64_t now{GetTimeSeconds()};
    if (now > m_last_rolling_fee_update + ROLLING_FEE_STEP_SECONDS) {
        const SecondsDouble elapsed{now - m_last_rolling_fee_update};
        m_rolling_min_fee /= std::pow(2.0, elapsed / RollingFeeHalfLife(DynamicMemoryUsage(), size_limit));
        m_last_rolling_fee_update = now;
        if (m_rolling_min_fee < static_cast<double>(m_opts.incremental_fee_rate.GetFeePerK()) / 2) {
            m_rolling_min_fee = 0;
            return CFeeRate{};
        }
    }
    return std::max(CFeeRate{std::llround(m_rolling_min_fee)}, m_opts.incremental_fee_rate);
}

std::chrono::seconds ExpiryCutoff(const CTxMemPool::Options& options, int64_t now)
{
    return std::chrono::seconds{Saturate<int64_t>(WideInt{now} - options.expiry_seconds)};
}

void LimitMempoolSize(CTxMemPool& pool, CCoinsViewCache& coins_cache)
{
    if (const size_t expired{pool.Expire(ExpiryCutoff(pool.m_opts, GetTimeSeconds()))}) {
        LogDebug(QZLog::MEMPOOL, "Expired %i transactions from the memory pool\n", expired);
    }
    std::vector<COutPoint> freed_outpoints;
    pool.TrimToSize(pool.m_opts.size_limit_bytes, &freed_outpoints);
    for (const COutPoint& outpoint : freed_outpoints)
        coins_cache.Uncache(outpoint);
}
