#include "mempool/truc_policy.h"

#include "mempool/mempool.h"
#include "util/format.h"

#include <algorithm>

namespace {

using Violation = std::optional<std::string>;

bool IsTRUC(const CTransaction& tx)
{
    return tx.version == TRUC_TX_VERSION;
}

bool Spends(const CTransaction& child, const CTransaction& parent)
{
    return std::ranges::any_of(child.vin, [&](const CTxIn& input) { return input.prevout.hash == parent.GetHash(); });
}

std::string TooManyAncestors(const CTransaction& tx)
{
    return strprintf("tx %s (wtxid=%s) would have too many ancestors", tx.GetHash().ToString(),
                     tx.GetWitnessHash().ToString());
}

std::string TooManyDescendants(const CTransaction& parent)
{
    return strprintf("tx %s (wtxid=%s) would exceed descendant count limit", parent.GetHash().ToString(),
                     parent.GetWitnessHash().ToString());
}

Violation CheckVersionsMatch(const CTransaction& tx, const CTransaction& parent)
{
    if (IsTRUC(tx) == IsTRUC(parent)) return std::nullopt;
    const std::string txid{tx.GetHash().ToString()};
    const std::string wtxid{tx.GetWitnessHash().ToString()};
    const std::string parent_txid{parent.GetHash().ToString()};
    const std::string parent_wtxid{parent.GetWitnessHash().ToString()};
    if (IsTRUC(tx)) {
        return strprintf("version=3 tx %s (wtxid=%s) cannot spend from non-version=3 tx %s (wtxid=%s)", txid, wtxid,
                         parent_txid, parent_wtxid);
    }
    return strprintf("non-version=3 tx %s (wtxid=%s) cannot spend from version=3 tx %s (wtxid=%s)", txid, wtxid,
                     parent_txid, parent_wtxid);
}

Violation CheckSize(const CTransaction& tx, int64_t vsize)
{
    if (vsize <= TRUC_MAX_TX_VSIZE) return std::nullopt;
    return strprintf("version=3 tx %s (wtxid=%s) is too big: %u > %u virtual bytes", tx.GetHash().ToString(),
                     tx.GetWitnessHash().ToString(), vsize, TRUC_MAX_TX_VSIZE);
}

/// The limits on the size and the ancestors of a version-3 transaction.
Violation CheckOwnLimits(const CTxMemPool& pool, const CTransaction& tx, int64_t vsize,
                         std::span<const CTxMemPool::txiter> pool_parents, size_t package_parent_count)
{
    if (Violation violation{CheckSize(tx, vsize)}) return violation;

    const size_t parent_count{pool_parents.size() + package_parent_count};
    if (parent_count == 0) return std::nullopt;
    if (parent_count + 1 > TRUC_MAX_ANCESTORS ||
        (!pool_parents.empty() && pool.CountAncestors(*pool_parents.front()) + 1 > TRUC_MAX_ANCESTORS)) {
        return TooManyAncestors(tx);
    }
    if (vsize <= TRUC_MAX_CHILD_VSIZE) return std::nullopt;
    return strprintf("version=3 child tx %s (wtxid=%s) is too big: %u > %u virtual bytes", tx.GetHash().ToString(),
                     tx.GetWitnessHash().ToString(), vsize, TRUC_MAX_CHILD_VSIZE);
}

/// Whether `parent` has room for a new child, which replaces `direct_conflicts`.
std::optional<TRUCViolation> CheckRoomForChild(const CTxMemPool& pool, CTxMemPool::txiter parent,
                                               const std::set<Txid>& direct_conflicts)
{
    LOCK(pool.cs);
    CTxMemPool::setEntries descendants;
    pool.CalculateDescendants(parent, descendants);
    if (descendants.size() + 1 <= TRUC_MAX_DESCENDANTS) return std::nullopt;

    descendants.erase(parent);
    const auto is_replaced{[&](CTxMemPool::txiter entry) { return direct_conflicts.contains(entry->GetTxid()); }};
    if (std::ranges::any_of(descendants, is_replaced)) return std::nullopt;

    // A reorganisation can leave larger families, and then there is no obvious one to evict.
    const CTxMemPool::txiter child{*descendants.begin()};
    const bool only_child{descendants.size() == 1 && pool.CountAncestors(*child) == TRUC_MAX_ANCESTORS};
    return TRUCViolation{TooManyDescendants(parent->GetTx()), only_child ? child->GetSharedTx() : nullptr};
}

/// No other member may be a sibling or a child of `tx`.
Violation CheckPackageRelatives(const Package& package, const CTransactionRef& tx, const CTransaction& parent)
{
    for (const CTransactionRef& member : package) {
        if (member == tx) continue;
        for (const CTxIn& input : member->vin) {
            if (input.prevout.hash == parent.GetHash()) return TooManyDescendants(parent);
            if (input.prevout.hash == tx->GetHash()) return TooManyAncestors(*member);
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<TRUCViolation> SingleTRUCChecks(const CTxMemPool& pool, const CTransactionRef& tx,
                                              std::span<const CTxMemPoolEntry* const> pool_parents,
                                              const std::set<Txid>& direct_conflicts, int64_t vsize)
{
    for (const CTxMemPool::txiter parent : pool_parents) {
        if (const Violation violation{CheckVersionsMatch(*tx, parent->GetTx())}) return TRUCViolation{*violation};
    }
    if (!IsTRUC(*tx)) return std::nullopt;

    if (const Violation violation{CheckOwnLimits(pool, *tx, vsize, pool_parents, 0)}) return TRUCViolation{*violation};
    if (pool_parents.empty()) return std::nullopt;
    return CheckRoomForChild(pool, pool_parents.front(), direct_conflicts);
}

std::optional<std::string> PackageTRUCChecks(const CTxMemPool& pool, const CTransactionRef& tx, int64_t vsize,
                                             const Package& package,
                                             std::span<const CTxMemPoolEntry* const> pool_parents)
{
    std::vector<const CTransaction*> parents;
    for (const CTxMemPool::txiter parent : pool_parents)
        parents.push_back(&parent->GetTx());
    for (const size_t index : CollectPackageParentIndexes(package, tx))
        parents.push_back(package[index].get());

    if (IsTRUC(*tx)) {
        const size_t package_parent_count{parents.size() - pool_parents.size()};
        if (Violation violation{CheckOwnLimits(pool, *tx, vsize, pool_parents, package_parent_count)}) return violation;
    }
    for (const CTransaction* parent : parents) {
        if (Violation violation{CheckVersionsMatch(*tx, *parent)}) return violation;
    }
    if (!IsTRUC(*tx) || parents.empty()) return std::nullopt;

    const CTransaction& parent{*parents.front()};
    if (Violation violation{CheckPackageRelatives(package, tx, parent)}) return violation;
    if (!pool_parents.empty() && pool.CountDescendants(*pool_parents.front()) + 1 > TRUC_MAX_DESCENDANTS) {
        return TooManyDescendants(parent);
    }
    return std::nullopt;
}

std::vector<size_t> CollectPackageParentIndexes(const Package& package, const CTransactionRef& tx)
{
    std::vector<size_t> indexes;
    for (size_t index{0}; index < package.size() && package[index] != tx; ++index) {
        if (Spends(*tx, *package[index])) indexes.push_back(index);
    }
    return indexes;
}
