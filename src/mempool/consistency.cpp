/*
 * Recomputes from the entries what the pool keeps as running totals, indexes and graph order, and
 * asserts that both agree. A random draw decides whether a call does anything; if it does, the
 * whole check runs under the pool's lock. Totals and index sizes come first, then the links of
 * each entry, then the order and fee diagram, and last a replay of the spends in mining order.
 */
#include "coins/coins_cache.h"
#include "consensus/validation_state.h"
#include "logging/log.h"
#include "mempool/mempool.h"
#include "mempool/saturation.h"
#include "util/check.h"
#include "util/random.h"

#include <algorithm>

namespace {

/// The entries must be spendable one after the other.
void CheckSpends(std::span<const CTxMemPool::txiter> entries, const CCoinsViewCache& active_coins, int spend_height)
{
    // The layer is never flushed, so nothing is written to the cache below it.
    CCoinsViewCache coins{const_cast<CCoinsViewCache*>(&active_coins)};
    // Each entry finds its inputs in the layer as the entries before it have left it, so a child
    // ahead of its parent, or a second spend of one coin, fails `CheckTxInputs`.
    for (const CTxMemPool::txiter entry : entries) {
        const CTransaction& tx{entry->GetTx()};
        Assert(!tx.IsCoinBase());
        TxValidationState state;
        CAmount fee{0};
        Assert(CheckTxInputs(tx, state, coins, spend_height, fee));
        for (const CTxIn& input : tx.vin)
            coins.SpendCoin(input.prevout);
        AddCoins(coins, tx, MEMPOOL_HEIGHT);
    }
}

} // namespace

void CTxMemPool::check(const CCoinsViewCache& active_coins, int spend_height) const
{
    // A ratio of 1 checks every time, as the only number below 1 is 0; a ratio of 100 checks about
    // one call in a hundred.
    if (m_opts.sanity_check_ratio == 0 || FastRandomContext{}.UniformBelow(m_opts.sanity_check_ratio) != 0) return;

    LOCK(cs);
    LogDebug(QZLog::MEMPOOL, "Checking mempool with %u transactions and %u inputs\n", mapTx.size(), mapNextTx.size());
    Assert(!m_txgraph->IsOversized(TxGraph::Level::MAIN));
    m_txgraph->SanityCheck();

    CheckTotals();
    const std::vector<txiter> entries{EntriesInMiningOrder()};
    for (const txiter entry : entries)
        CheckLinks(*entry);
    CheckOrderAndDiagram(entries);
    CheckSpends(entries, active_coins, spend_height);
}

void CTxMemPool::CheckTotals() const
{
    uint64_t vsize{0};
    CAmount fee{0};
    uint64_t usage{0};
    size_t input_count{0};
    for (const CTxMemPoolEntry& entry : mapTx) {
        vsize += entry.GetTxSize();
        fee += entry.GetFee();
        usage += entry.DynamicMemoryUsage();
        input_count += entry.GetTx().vin.size();

        Assert(GetEntry(entry.GetWtxid()) == &entry);
        Assert(m_by_age.contains(&entry));
        Assert(m_random_order.at(entry.m_random_index).second == &entry);
    }
    Assert(totalTxSize == vsize);
    Assert(m_total_fee == fee);
    Assert(cachedInnerUsage == usage);

    // Every entry has its place in every index, so these leave no room for anything else.
    Assert(mapNextTx.size() == input_count);
    Assert(m_by_wtxid.size() == mapTx.size() && m_by_age.size() == mapTx.size());
    Assert(m_random_order.size() == mapTx.size());
    Assert(m_txgraph->GetTransactionCount(TxGraph::Level::MAIN) == mapTx.size());
}

void CTxMemPool::CheckLinks(const CTxMemPoolEntry& entry) const
{
    setEntries parents;
    for (const CTxIn& input : entry.GetTx().vin) {
        if (const txiter parent{GetEntry(input.prevout.hash)}) {
            const std::vector<CTxOut>& outputs{parent->GetTx().vout};
            Assert(input.prevout.n < outputs.size() && !outputs[input.prevout.n].IsNull());
            parents.insert(parent);
        }
        const auto spent{mapNextTx.find(&input.prevout)};
        Assert(spent != mapNextTx.end());
        // Addresses are compared, not values: the key must point into this very entry's input, or
        // it would dangle once the entry that owns it has gone.
        Assert(spent->first == &input.prevout && spent->second == &entry);
    }
    // The comparison goes element by element, so `GetInPoolParents` must list each parent once and
    // in the order of `setEntries`.
    Assert(std::ranges::equal(parents, GetInPoolParents(entry)));

    setEntries children;
    for (const txiter child : FindSpenders(entry.GetTxid())) {
        Assert(GetEntry(child->GetTxid()) == child);
        children.insert(child);
    }
    Assert(std::ranges::equal(children, GetInPoolChildren(entry)));
}

void CTxMemPool::CheckOrderAndDiagram(std::span<const txiter> entries) const
{
    for (size_t i{1}; i < entries.size(); ++i)
        Assert(m_txgraph->CompareMainOrder(*entries[i - 1], *entries[i]) < 0);

    const std::vector<FeeFrac> diagram{GetFeerateDiagram()};
    Assert(!diagram.empty() && diagram.size() <= entries.size() + 1);

    // Each point of the diagram must be the sum over some leading part of the order, and the last one over all of it.
    auto point{diagram.begin()};
    // Example: entries of fee and weight (1, 10) and (5, 10) that form one chunk give the points
    // (0, 0) and (6, 20). The first entry finds the origin reached and moves on to (6, 20); the
    // sum then passes (1, 10), which is no point, and ends on (6, 20).
    FeeFrac reached;
    WideInt fee{0};
    int64_t weight{0};
    for (const txiter entry : entries) {
        Assert(point->size >= reached.size);
        if (*point == reached && point + 1 != diagram.end()) ++point;
        fee += entry->GetBoundedFee();
        weight += entry->GetAdjustedWeight();
        reached = {Saturate<CAmount>(fee), Saturate<int32_t>(weight)};
    }
    Assert(point + 1 == diagram.end());
    Assert(*point == reached);
}
