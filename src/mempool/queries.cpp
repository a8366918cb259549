/*
 * Answers questions about the pool without changing it. Transactions are found by txid in `mapTx`,
 * by wtxid in `m_by_wtxid` and by the coins they spend in `mapNextTx`, while ancestry and clusters
 * come from `m_txgraph`, whose refs `EntryOf` turns back into entries. The graph is asked about
 * its main level, so staged changes do not show. Some methods take `cs` themselves and call others
 * that take it again, so the mutex has to be recursive; others, such as `GetEntry` and
 * `FindSpenders`, take no lock and leave that to the caller.
 */
#include "mempool/mempool.h"
#include "mempool/saturation.h"

#include <algorithm>

namespace {

using txiter = CTxMemPool::txiter;

constexpr TxGraph::Level MAIN{TxGraph::Level::MAIN};
constexpr size_t MAX_GATHERED_TRANSACTIONS{500};

// Sorting puts repeats of an entry next to each other, which `unique` needs; it then compares the
// handles themselves. The result stays in txid order, which does not depend on where entries lie
// in memory.
std::vector<txiter> DistinctByTxid(std::vector<txiter> entries)
{
    std::ranges::sort(entries, entry_index::TxidOrder{});
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    return entries;
}

void InsertEntries(std::span<TxGraph::Ref* const> refs, CTxMemPool::setEntries& entries)
{
    for (const TxGraph::Ref* ref : refs)
        entries.insert(EntryOf(ref));
}

// The fees are added up in the wide type and narrowed once at the end, so large fee deltas of
// opposite sign cancel out instead of overflowing or being clamped halfway.
AncestryTotals SumEntries(std::span<TxGraph::Ref* const> refs)
{
    WideInt fees{0};
    int64_t vsize{0};
    for (const TxGraph::Ref* ref : refs) {
        fees += EntryOf(ref)->GetModifiedFee();
        vsize += EntryOf(ref)->GetTxSize();
    }
    return {.modified_fees = Saturate<CAmount>(fees), .vsize = vsize, .count = refs.size()};
}

} // namespace

txiter CTxMemPool::GetEntry(const Txid& txid) const
{
    const auto found{mapTx.find(txid)};
    return found == mapTx.end() ? nullptr : &*found;
}

txiter CTxMemPool::GetEntry(const Wtxid& wtxid) const
{
    const auto found{m_by_wtxid.find(wtxid)};
    return found == m_by_wtxid.end() ? nullptr : *found;
}

bool CTxMemPool::exists(const Txid& txid) const
{
    LOCK(cs);
    return GetEntry(txid) != nullptr;
}

bool CTxMemPool::exists(const Wtxid& wtxid) const
{
    LOCK(cs);
    return GetEntry(wtxid) != nullptr;
}

CTransactionRef CTxMemPool::get(const Txid& txid) const
{
    LOCK(cs);
    const txiter entry{GetEntry(txid)};
    return entry ? entry->GetSharedTx() : nullptr;
}

CTransactionRef CTxMemPool::GetByWtxid(const Wtxid& wtxid) const
{
    LOCK(cs);
    const txiter entry{GetEntry(wtxid)};
    return entry ? entry->GetSharedTx() : nullptr;
}

CTxMemPool::setEntries CTxMemPool::FindEntries(const std::set<Txid>& txids) const
{
    setEntries entries;
    for (const Txid& txid : txids) {
        // The hint affects only speed; the set puts the entry where its own order wants it.
        if (const txiter entry{GetEntry(txid)}) entries.insert(entries.end(), entry);
    }
    return entries;
}

bool CTxMemPool::isSpent(const COutPoint& outpoint) const
{
    LOCK(cs);
    return mapNextTx.contains(&outpoint);
}

const CTransaction* CTxMemPool::GetConflictTx(const COutPoint& outpoint) const
{
    const auto spent{mapNextTx.find(&outpoint)};
    return spent == mapNextTx.end() ? nullptr : &spent->second->GetTx();
}

// Looks only for the parent's txid, not for whether the parent has the output that is spent. True
// for a transaction without inputs.
bool CTxMemPool::HasNoInputsOf(const CTransaction& tx) const
{
    return std::ranges::none_of(tx.vin, [this](const CTxIn& input) { return exists(input.prevout.hash); });
}

// `mapNextTx` orders outpoints by value, first by hash and then by index, so the spends of one
// transaction form a run that starts at output 0 or later. A child that spends outputs 0 and 2 is
// listed twice. The transaction itself need not be in the pool.
std::vector<txiter> CTxMemPool::FindSpenders(const Txid& txid) const
{
    const COutPoint first_output{txid, 0};
    std::vector<txiter> spenders;
    for (auto spent{mapNextTx.lower_bound(&first_output)}; spent != mapNextTx.end() && spent->first->hash == txid;
         ++spent) {
        spenders.push_back(spent->second);
    }
    return spenders;
}

// Reads the inputs rather than the graph, so it also works for an entry that is only staged.
// Parents outside the pool are left out, and one that funds several inputs is returned once.
std::vector<txiter> CTxMemPool::GetInPoolParents(const CTxMemPoolEntry& entry) const
{
    LOCK(cs);
    std::vector<txiter> parents;
    for (const CTxIn& input : entry.GetTx().vin) {
        if (const txiter parent{GetEntry(input.prevout.hash)}) parents.push_back(parent);
    }
    return DistinctByTxid(std::move(parents));
}

std::vector<txiter> CTxMemPool::GetInPoolChildren(const CTxMemPoolEntry& entry) const
{
    LOCK(cs);
    return DistinctByTxid(FindSpenders(entry.GetTxid()));
}

CTxMemPool::setEntries CTxMemPool::CalculateMemPoolAncestors(const CTxMemPoolEntry& entry) const
{
    setEntries ancestors;
    InsertEntries(m_txgraph->GetAncestors(entry, MAIN), ancestors);
    // The graph counts an entry among its own ancestors. If C spends B and B spends A, it returns
    // A, B and C, and erasing C leaves the answer; erasing nothing shows that the main level does
    // not have the entry.
    if (ancestors.erase(&entry) != 0) return ancestors;

    // The entry is only staged, so the main level knows no more than its parents.
    const std::vector<txiter> parents{GetInPoolParents(entry)};
    const std::vector<const TxGraph::Ref*> refs(parents.begin(), parents.end());
    InsertEntries(m_txgraph->GetAncestorsUnion(refs, MAIN), ancestors);
    return ancestors;
}

// Adds to `descendants` without clearing it, so that callers can collect over several entries. The
// entry itself is included.
void CTxMemPool::CalculateDescendants(txiter entry, setEntries& descendants) const
{
    InsertEntries(m_txgraph->GetDescendants(*entry, MAIN), descendants);
}

size_t CTxMemPool::CountAncestors(const CTxMemPoolEntry& entry) const
{
    LOCK(cs);
    return m_txgraph->GetAncestors(entry, MAIN).size();
}

size_t CTxMemPool::CountDescendants(const CTxMemPoolEntry& entry) const
{
    LOCK(cs);
    return m_txgraph->GetDescendants(entry, MAIN).size();
}

AncestryTotals CTxMemPool::GetAncestorTotals(const CTxMemPoolEntry& entry) const
{
    return SumEntries(m_txgraph->GetAncestors(entry, MAIN));
}

AncestryTotals CTxMemPool::GetDescendantTotals(const CTxMemPoolEntry& entry) const
{
    return SumEntries(m_txgraph->GetDescendants(entry, MAIN));
}

bool CTxMemPool::HasDescendants(const Txid& txid) const
{
    LOCK(cs);
    const txiter entry{GetEntry(txid)};
    // The count includes the entry itself, so a childless one gives 1.
    return entry && CountDescendants(*entry) > 1;
}

// For an unknown txid both counts are zero and the optional outputs keep what they held. Otherwise
// the ancestor figures include the transaction itself.
void CTxMemPool::GetTransactionAncestry(const Txid& txid, size_t& ancestors, size_t& cluster_count,
                                        size_t* ancestor_vsize, CAmount* ancestor_fees) const
{
    LOCK(cs);
    ancestors = cluster_count = 0;
    const txiter entry{GetEntry(txid)};
    if (!entry) return;

    const AncestryTotals totals{GetAncestorTotals(*entry)};
    ancestors = totals.count;
    if (ancestor_vsize) *ancestor_vsize = totals.vsize;
    if (ancestor_fees) *ancestor_fees = totals.modified_fees;
    cluster_count = m_txgraph->GetCluster(*entry, MAIN).size();
}

std::vector<txiter> CTxMemPool::GetClusterEntries(const Txid& txid) const
{
    const txiter entry{GetEntry(txid)};
    if (!entry) return {};
    const std::vector<TxGraph::Ref*> refs{m_txgraph->GetCluster(*entry, MAIN)};
    std::vector<txiter> cluster(refs.size());
    std::ranges::transform(refs, cluster.begin(), EntryOf);
    return cluster;
}

std::vector<txiter> CTxMemPool::GatherClusters(std::span<const Txid> txids) const
{
    std::vector<txiter> gathered;
    std::set<txiter> first_members;
    for (const Txid& txid : txids) {
        const std::vector<txiter> cluster{GetClusterEntries(txid)};
        // A cluster is recognized by its first member, which relies on the graph listing a cluster
        // in the same order whichever member is asked for. Unknown txids give an empty cluster and
        // are skipped.
        if (cluster.empty() || !first_members.insert(cluster.front()).second) continue;
        gathered.insert(gathered.end(), cluster.begin(), cluster.end());
        // Too many gives nothing rather than a part: clusters of 300 and 200 still pass, but one
        // more transaction empties the result, which then looks the same as finding none.
        if (gathered.size() > MAX_GATHERED_TRANSACTIONS) return {};
    }
    return gathered;
}

size_t CTxMemPool::GetDistinctClusterCount(const setEntries& entries) const
{
    const std::vector<const TxGraph::Ref*> refs(entries.begin(), entries.end());
    return m_txgraph->CountDistinctClusters(refs, MAIN);
}
