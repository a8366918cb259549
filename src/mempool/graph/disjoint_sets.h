#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace cluster {

/// Union-find over the numbers below a count, each of which stands for some transactions of some total size.
class DisjointSets
{
public:
    struct Totals {
        uint64_t count{0};
        uint64_t size{0};

        void operator+=(const Totals& other)
        {
            count += other.count;
            size += other.size;
        }
    };

    /// Adds the next number, as a set of its own.
    void Add(Totals totals) { m_nodes.push_back({m_nodes.size(), totals}); }

    size_t Root(size_t member)
    {
        while (m_nodes[member].parent != member) {
            member = std::exchange(m_nodes[member].parent, m_nodes[m_nodes[member].parent].parent);
        }
        return member;
    }

    const Totals& TotalsOf(size_t member) { return m_nodes[Root(member)].totals; }

    /// The root of the set with more transactions stays; that of `a` among equals.
    void Unite(size_t a, size_t b)
    {
        a = Root(a);
        b = Root(b);
        if (a == b) return;
        if (m_nodes[a].totals.count < m_nodes[b].totals.count) std::swap(a, b);
        m_nodes[b].parent = a;
        m_nodes[a].totals += m_nodes[b].totals;
    }

private:
    struct Node {
        size_t parent;
        Totals totals;
    };

    std::vector<Node> m_nodes;
};

} // namespace cluster
