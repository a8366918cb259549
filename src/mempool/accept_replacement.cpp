/*
 * Decides whether a transaction, or a package of one parent and one child, may push out the pool
 * entries it conflicts with. Both checks collect what would be replaced, stage its removal in the
 * sub-package's change set, and then weigh fees, cluster limits and the feerate diagram. The order
 * matters, since the later tests read the sums and the staging that the earlier steps leave in
 * m_subpackage. The pool's entries are not touched here, and a refusal leaves the staging behind
 * to be discarded.
 */
#include "logging/log.h"
#include "mempool/acceptance.h"
#include "mempool/replacement.h"
#include "mempool/saturation.h"
#include "util/check.h"
#include "util/format.h"

// Modified fees can be large or negative, so they are summed in a wide type and clamped to CAmount
// once at the end; clamping at each step would make the result depend on the order. The fee total
// is assigned while the size is added to, so this must run once per fresh sub-package state.
void MemPoolAccept::StageReplacement(const CTxMemPool::setEntries& replaced)
{
    WideInt fees{0};
    for (const CTxMemPool::txiter entry : replaced) {
        fees += entry->GetModifiedFee();
        m_subpackage.m_conflicting_size += entry->GetTxSize();
        Changes().StageEntryRemoval(entry);
    }
    m_subpackage.m_conflicting_fees = Saturate<CAmount>(fees);
}

bool MemPoolAccept::ReplacementChecks(Workspace& ws)
{
    using enum TxValidationResult;
    AssertLockHeld(m_pool.cs);
    const char* const suffix{ws.m_sibling_eviction ? " (including sibling eviction)" : ""};

    CTxMemPool::setEntries replaced;
    if (const auto error{CollectReplacedEntries(*ws.m_ptx, m_pool, ws.m_conflicting_entries, replaced)}) {
        return ws.m_state.Invalid(TX_MEMPOOL_POLICY, strprintf("too many potential replacements%s", suffix), *error);
    }
    StageReplacement(replaced);

    if (const auto error{CheckReplacementFees(m_subpackage.m_conflicting_fees, ws.m_modified_fees, ws.m_vsize,
                                              m_pool.m_opts.incremental_fee_rate, ws.m_ptx->GetHash())}) {
        // Reconsiderable, because a child in the same package may yet bring the missing fee.
        return ws.m_state.Invalid(TX_RECONSIDERABLE, strprintf("insufficient fee%s", suffix), *error);
    }
    // Asked after the removals are staged, so that the room they free counts. It precedes the
    // diagram test because no diagrams can be computed for changes over the limits.
    if (!Changes().FitsClusterLimits()) return ws.m_state.Invalid(TX_MEMPOOL_POLICY, "too-large-cluster");
    if (const auto error{CheckDiagramImprovement(Changes())}) {
        return ws.m_state.Invalid(TX_RECONSIDERABLE, "replacement-failed", error->second);
    }
    return true;
}

bool MemPoolAccept::PackageRBFChecks(const Package& txs, std::span<const Workspace> workspaces,
                                     PackageValidationState& state)
{
    AssertLockHeld(m_pool.cs);
    Assert(txs.size() == workspaces.size());
    const auto reject{[&](const std::string& reason, const std::string& detail = {}) {
        return state.Invalid(PackageValidationResult::PACKAGE_POLICY, reason, detail);
    }};

    if (txs.size() != 2 || !IsChildWithParents(txs)) {
        return reject("package RBF failed: package must be 1-parent-1-child");
    }
    // Relies on the workspaces being in the order of txs, with the child last.
    const Workspace& parent{workspaces.front()};
    const Workspace& child{workspaces.back()};
    // This also rules out that the package spends something that it replaces.
    if (!parent.m_pool_parents.empty() || !child.m_pool_parents.empty()) {
        return reject("package RBF failed: new transaction cannot have mempool ancestors");
    }

    CTxMemPool::setEntries direct_conflicts{parent.m_conflicting_entries};
    // A pool transaction that both members conflict with ends up in the set once, so its fee and
    // size are counted once.
    direct_conflicts.insert(child.m_conflicting_entries.begin(), child.m_conflicting_entries.end());
    CTxMemPool::setEntries replaced;
    if (const auto error{CollectReplacedEntries(*child.m_ptx, m_pool, direct_conflicts, replaced)}) {
        return reject("package RBF failed: too many potential replacements", *error);
    }
    StageReplacement(replaced);

    if (const auto error{CheckReplacementFees(m_subpackage.m_conflicting_fees, m_subpackage.m_total_modified_fees,
                                              m_subpackage.m_total_vsize, m_pool.m_opts.incremental_fee_rate,
                                              child.m_ptx->GetHash())}) {
        return reject("package RBF failed: insufficient anti-DoS fees", *error);
    }
    // A child that is not mined with its parent must not pay for what the parent replaces.
    if (m_subpackage.FeeRate() <= parent.FeeRate()) {
        return reject("package RBF failed: package feerate is less than or equal to parent feerate",
                      strprintf("package feerate %s <= parent feerate is %s", m_subpackage.FeeRate().ToString(),
                                parent.FeeRate().ToString()));
    }
    if (!Changes().FitsClusterLimits()) return reject("too-large-cluster");
    if (const auto error{CheckDiagramImprovement(Changes())}) return reject("package RBF failed: " + error->second);

    LogDebug(QZLog::TXPACKAGES,
             "package RBF checks passed: parent %s (wtxid=%s), child %s (wtxid=%s), package hash (%s)\n",
             parent.m_ptx->GetHash().ToString(), parent.m_ptx->GetWitnessHash().ToString(),
             child.m_ptx->GetHash().ToString(), child.m_ptx->GetWitnessHash().ToString(),
             ComputePackageHash(txs).ToString());
    return true;
}

// Must run after the entries are staged and before CommitToPool, which empties the list of
// additions that the message is built from.
void MemPoolAccept::LogReplacements() const
{
    const CTxMemPool::ChangeSet& changes{*m_subpackage.m_changeset};
    if (changes.GetRemovals().empty() || !LogAcceptDebug(QZLog::MEMPOOL)) return;

    Package added;
    for (const CTxMemPool::txiter entry : changes.GetAdditions())
        added.push_back(entry->GetSharedTx());
    const CAmount fees{m_subpackage.m_total_modified_fees};
    const int32_t vsize{m_subpackage.m_total_vsize};
    const std::string newcomer{
        added.size() == 1 ? strprintf("New tx %s (wtxid=%s, fees=%s, vsize=%s)", added.front()->GetHash().ToString(),
                                      added.front()->GetWitnessHash().ToString(), fees, vsize)
                          : strprintf("New package %s with %lu txs, fees=%s, vsize=%s",
                                      ComputePackageHash(added).ToString(), added.size(), fees, vsize)};

    for (const CTxMemPool::txiter entry : changes.GetRemovals()) {
        LogDebug(QZLog::MEMPOOL, "replacing mempool tx %s (wtxid=%s, fees=%s, vsize=%s). %s\n",
                 entry->GetTxid().ToString(), entry->GetWtxid().ToString(), entry->GetFee(), entry->GetTxSize(),
                 newcomer);
    }
}
