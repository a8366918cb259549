#pragma once

#include "mempool/graph/position_set.h"
#include "util/fee_frac.h"

#include <cstddef>
#include <vector>

namespace cluster {

/// The fee rates of at most 64 transactions, and the transitive closure of their dependencies.
class DependencyGraph
{
public:
    /// The positions in use. Removals can leave holes.
    SetType Positions() const { return m_used; }
    /// One more than the highest position in use.
    Position PositionRange() const { return m_entries.size(); }
    unsigned TxCount() const { return m_used.Count(); }

    const FeeFrac& FeeRate(Position position) const { return m_entries[position].feerate; }
    void SetFee(Position position, int64_t fee) { m_entries[position].feerate.fee = fee; }
    /// A transaction is among its own ancestors and descendants.
    SetType Ancestors(Position position) const { return m_entries[position].ancestors; }
    SetType Descendants(Position position) const { return m_entries[position].descendants; }
    /// The parents that are no ancestors of another parent.
    SetType ReducedParents(Position position) const;

    /// Takes the lowest free position, which must exist.
    Position AddTransaction(const FeeFrac& feerate);
    void AddDependencies(SetType parents, Position child);
    /// Those that were linked through a removed transaction stay linked.
    void RemoveTransactions(SetType positions);

    /// The members of `among` that are connected, through members only, to its lowest one.
    SetType ConnectedComponent(SetType among) const;
    bool IsConnected(SetType positions) const { return ConnectedComponent(positions) == positions; }
    bool IsAcyclic() const;

    void Compact() { m_entries.shrink_to_fit(); }
    size_t DynamicMemoryUsage() const;

private:
    struct Entry {
        FeeFrac feerate;
        SetType ancestors;
        SetType descendants;
    };

    std::vector<Entry> m_entries;
    SetType m_used;
};

/// Some transactions, with the sum of their fees and sizes.
struct SetInfo {
    SetType transactions;
    FeeFrac feerate;

    /// The two must be disjoint.
    void operator+=(const SetInfo& other)
    {
        transactions |= other.transactions;
        feerate += other.feerate;
    }

    /// `other` must be a subset.
    void operator-=(const SetInfo& other)
    {
        transactions -= other.transactions;
        feerate -= other.feerate;
    }
};

} // namespace cluster
