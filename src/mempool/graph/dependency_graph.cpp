/*
 * Keeps full ancestor and descendant sets for each transaction, so that queries are set operations
 * and not walks. Adding a dependency updates both directions at once, and removal masks the lost
 * positions out of both. The entries end at the highest used position, which lets a new
 * transaction either fill a hole or extend the vector by one.
 */
#include "mempool/graph/dependency_graph.h"

#include "support/memory_usage.h"

#include <cassert>

namespace cluster {

SetType DependencyGraph::ReducedParents(Position position) const
{
    SetType parents{Ancestors(position)};
    parents.Erase(position);
    for (const Position candidate : parents) {
        // A candidate already dropped needs no work, as whatever dropped it also dropped its
        // ancestors.
        if (!parents.Contains(candidate)) continue;
        parents -= Ancestors(candidate);
        // A candidate is its own ancestor, so the subtraction took it out too. In the chain 0, 1,
        // 2, position 2 starts with {0, 1}, and candidate 1 reduces that to {1}.
        parents.Insert(candidate);
    }
    return parents;
}

Position DependencyGraph::AddTransaction(const FeeFrac& feerate)
{
    const Position position{(SetType::Fill(SetType::CAPACITY) - m_used).First()};
    assert(position < SetType::CAPACITY);
    if (position == m_entries.size()) m_entries.emplace_back();
    // A reused hole still holds its old entry, so all of it is overwritten.
    m_entries[position] = {feerate, SetType::Singleton(position), SetType::Singleton(position)};
    m_used.Insert(position);
    return position;
}

void DependencyGraph::AddDependencies(SetType parents, Position child)
{
    SetType gained;
    for (const Position parent : parents - Ancestors(child)) {
        gained |= Ancestors(parent);
    }
    // Only what is new to the child is spread. With chains 0, 1 and 2, 3, making 1 a parent of 2
    // gives {0, 1} to both 2 and 3, and {2, 3} to both 0 and 1.
    gained -= Ancestors(child);
    if (!gained.Any()) return;

    const SetType descendants{Descendants(child)};
    for (const Position ancestor : gained) {
        m_entries[ancestor].descendants |= descendants;
    }
    for (const Position descendant : descendants) {
        m_entries[descendant].ancestors |= gained;
    }
}

void DependencyGraph::RemoveTransactions(SetType positions)
{
    m_used -= positions;
    m_entries.resize(m_used.Range());
    // Without this, a later transaction in a freed position would inherit the links of the removed
    // one.
    for (Entry& entry : m_entries) {
        entry.ancestors &= m_used;
        entry.descendants &= m_used;
    }
}

SetType DependencyGraph::ConnectedComponent(SetType among) const
{
    if (!among.Any()) return {};
    SetType component;
    for (SetType fresh{SetType::Singleton(among.First())}; fresh.Any();) {
        component |= fresh;
        SetType relatives;
        for (const Position position : fresh) {
            relatives |= Ancestors(position) | Descendants(position);
        }
        // Taking away what was reached before makes the loop end.
        fresh = (relatives & among) - component;
    }
    return component;
}

bool DependencyGraph::IsAcyclic() const
{
    for (const Position position : m_used) {
        // The sets are transitive, so two transactions on a cycle are each both ancestor and
        // descendant of the other.
        if ((Ancestors(position) & Descendants(position)) != SetType::Singleton(position)) return false;
    }
    return true;
}

size_t DependencyGraph::DynamicMemoryUsage() const
{
    return memusage::DynamicUsage(m_entries);
}

} // namespace cluster
