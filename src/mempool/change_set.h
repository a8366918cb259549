#pragma once

#include "mempool/mempool.h"
#include "util/result.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

/// Additions to a pool and removals from it that can be judged together, and then take effect at once or not at all.
/// It holds the pool's lock. There can be one at a time, and the pool must not be changed otherwise while it lives.
class CTxMemPool::ChangeSet
{
public:
    /// The chunks of the clusters that the changes touch: without the changes, and with them.
    using Diagrams = std::pair<std::vector<FeeFrac>, std::vector<FeeFrac>>;

    explicit ChangeSet(CTxMemPool& pool);
    /// Discards whatever has not been committed.
    ~ChangeSet();

    /// The entry gets the delta that the pool holds for it. No txid may be staged twice, and one that is in the pool
    /// must not be committed. The handle stays valid when the entry moves into the pool.
    txiter StageNewEntry(const CTransactionRef& tx, CAmount fee, int64_t time, uint32_t entry_height,
                         uint64_t entry_sequence, bool spends_coinbase, int64_t sigop_cost,
                         const LockPoints& lock_points);
    /// Marks an entry of the pool as replaced. Its descendants must be staged too.
    void StageEntryRemoval(txiter entry);

    const std::vector<txiter>& GetAdditions() const { return m_staged_order; }
    const setEntries& GetRemovals() const { return m_staged_removals; }

    bool FitsClusterLimits();
    /// Fails if the changes do not fit the cluster limits.
    util::Result<Diagrams> CalculateChunksForRBF();
    /// The ancestors that a staged entry has in the pool as it is without the changes.
    const setEntries& CalculateMemPoolAncestors(txiter staged);

    /// The changes must fit the cluster limits. Listeners hear of the removals; the caller tells them of the
    /// additions. Nothing more can be staged afterwards.
    void CommitToPool();

private:
    friend class CTxMemPool;

    /// Gives the graph the dependencies of the staged entries, unless it has them already.
    void LinkStagedParents();

    CTxMemPool& m_pool;
    const std::lock_guard<RecursiveMutex> m_lock;
    entry_index::ByTxid m_staged;
    std::vector<txiter> m_staged_order;
    std::map<txiter, setEntries, entry_index::TxidOrder> m_staged_ancestors;
    setEntries m_staged_removals;
    bool m_parents_linked{false};
};
