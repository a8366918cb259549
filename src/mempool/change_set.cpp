/*
 * Stages additions to the pool and removals from it in the staging level of its transaction graph,
 * where limits and fee diagrams can be judged before anything takes effect. Dependencies between
 * entries are linked on demand, by the first limit check, diagram or commit after an entry was
 * staged. CommitToPool applies the whole set, while destruction without a commit drops the
 * staging.
 */
#include "mempool/change_set.h"

#include "util/check.h"
#include "util/translation.h"

CTxMemPool::ChangeSet::ChangeSet(CTxMemPool& pool) : m_pool{pool}, m_lock{pool.cs}
{
    AssertLockHeld(m_pool.cs);
    // The pool's mutex is recursive, so the lock would not stop the same thread from opening a
    // second change set; this flag does.
    Assert(!m_pool.m_have_changeset);
    m_pool.m_have_changeset = true;
    m_pool.m_txgraph->StartStaging();
}

CTxMemPool::ChangeSet::~ChangeSet()
{
    AssertLockHeld(m_pool.cs);
    if (m_pool.m_txgraph->HaveStaging()) m_pool.m_txgraph->AbortStaging();
    m_pool.m_have_changeset = false;
}

CTxMemPool::txiter CTxMemPool::ChangeSet::StageNewEntry(const CTransactionRef& tx, CAmount fee, int64_t time,
                                                        uint32_t entry_height, uint64_t entry_sequence,
                                                        bool spends_coinbase, int64_t sigop_cost,
                                                        const LockPoints& lock_points)
{
    AssertLockHeld(m_pool.cs);
    const auto [entry, inserted]{
        m_staged.emplace(tx, fee, time, entry_height, entry_sequence, spends_coinbase, sigop_cost, lock_points)};
    Assert(inserted);
    if (const auto delta{m_pool.mapDeltas.find(tx->GetHash())}; delta != m_pool.mapDeltas.end()) {
        entry->UpdateModifiedFee(delta->second);
    }
    // The graph writes only to the handle, which is no part of the set's key.
    m_pool.m_txgraph->AddTransaction(const_cast<CTxMemPoolEntry&>(*entry),
                                     {entry->GetBoundedFee(), entry->GetAdjustedWeight()});
    // A new entry may be the parent or child of one staged earlier, so the next check has to walk
    // all staged entries again.
    m_parents_linked = false;
    return m_staged_order.emplace_back(&*entry);
}

void CTxMemPool::ChangeSet::StageEntryRemoval(txiter entry)
{
    m_pool.m_txgraph->RemoveTransaction(*entry);
    m_staged_removals.insert(entry);
}

void CTxMemPool::ChangeSet::LinkStagedParents()
{
    AssertLockHeld(m_pool.cs);
    if (std::exchange(m_parents_linked, true)) return;
    for (const txiter child : m_staged_order) {
        for (const CTxIn& input : child->GetTx().vin) {
            if (const txiter parent{m_pool.GetEntry(input.prevout.hash)}) {
                m_pool.m_txgraph->AddDependency(*parent, *child);
            } else if (const auto staged{m_staged.find(input.prevout.hash)}; staged != m_staged.end()) {
                m_pool.m_txgraph->AddDependency(*staged, *child);
            }
        }
    }
}

bool CTxMemPool::ChangeSet::FitsClusterLimits()
{
    LinkStagedParents();
    return !m_pool.m_txgraph->IsOversized(TxGraph::Level::TOP);
}

util::Result<CTxMemPool::ChangeSet::Diagrams> CTxMemPool::ChangeSet::CalculateChunksForRBF()
{
    if (!FitsClusterLimits()) return util::Error{Untranslated("cluster size limit exceeded")};
    return m_pool.m_txgraph->GetMainStagingDiagrams();
}

const CTxMemPool::setEntries& CTxMemPool::ChangeSet::CalculateMemPoolAncestors(txiter staged)
{
    AssertLockHeld(m_pool.cs);
    const auto [known, is_new]{m_staged_ancestors.try_emplace(staged)};
    // Computed once per entry, since later staging cannot change an answer that is about the pool
    // without the changes. The returned reference is good until CommitToPool clears the map.
    if (is_new) known->second = m_pool.CalculateMemPoolAncestors(*staged);
    return known->second;
}

void CTxMemPool::ChangeSet::CommitToPool()
{
    AssertLockHeld(m_pool.cs);
    LinkStagedParents();
    // The cached sets may hold handles to entries that are about to be replaced, so they are
    // dropped before the changes are applied.
    m_staged_ancestors.clear();
    m_pool.Apply(*this);
    m_staged_order.clear();
}
