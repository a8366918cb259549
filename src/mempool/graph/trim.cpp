/*
 * Picks transactions to remove so that no group of clusters about to be merged exceeds the limits.
 * Each oversized group is rebuilt from nothing: a heap offers transactions whose parents are all
 * in, best chunk fee rate first, and disjoint sets track the clusters that form. Whatever is not
 * admitted is queued for removal and returned. A rejected transaction keeps all its descendants
 * out, so what remains is closed under parents.
 */
#include "mempool/graph/disjoint_sets.h"
#include "mempool/graph/tx_graph_impl.h"

#include <algorithm>
#include <queue>

namespace cluster {
namespace {

/// Admits transactions by falling chunk fee rate, each only after all its parents and only if the cluster that it
/// would make stays within the limits.
class Selection
{
public:
    Selection(std::vector<TrimCandidate> candidates, std::span<const GraphLink> links, DisjointSets::Totals limits)
        : m_candidates{std::move(candidates)}, m_nodes(m_candidates.size()), m_limits{limits}
    {
        // After sorting, a transaction's place here is also its number in m_nodes and m_clusters.
        // Indices 7, 3 and 9 get the places 1, 0 and 2.
        std::ranges::sort(m_candidates, {}, &TrimCandidate::index);
        for (const TrimCandidate& candidate : m_candidates) {
            m_clusters.Add({1, candidate.size});
        }
        for (const auto& [parent, child] : links) {
            // A link given twice is recorded twice on both sides, so the count of admitted parents
            // still comes out even.
            m_nodes[Find(parent)].children.push_back(Find(child));
            m_nodes[Find(child)].parents.push_back(Find(parent));
        }
    }

    /// The transactions that are not admitted, in ascending order.
    std::vector<GraphIndex> Rejected()
    {
        AdmitAll();
        std::vector<GraphIndex> rejected;
        for (size_t tx{0}; tx < m_nodes.size(); ++tx) {
            if (!m_nodes[tx].admitted) rejected.push_back(m_candidates[tx].index);
        }
        return rejected;
    }

private:
    struct Node {
        std::vector<size_t> parents;
        std::vector<size_t> children;
        size_t admitted_parents{0};
        bool admitted{false};
    };

    // Binary search over the sorted candidates; the index must be one of them, since a miss would
    // yield a neighbour's place.
    size_t Find(GraphIndex index) const
    {
        return std::ranges::lower_bound(m_candidates, index, {}, &TrimCandidate::index) - m_candidates.begin();
    }

    void AdmitAll()
    {
        const auto worse = [&](size_t a, size_t b) {
            return ByRatioThenSize{m_candidates[a].chunk_feerate} < ByRatioThenSize{m_candidates[b].chunk_feerate};
        };
        std::priority_queue<size_t, std::vector<size_t>, decltype(worse)> ready{worse};
        for (size_t tx{0}; tx < m_nodes.size(); ++tx) {
            if (m_nodes[tx].parents.empty()) ready.push(tx);
        }
        while (!ready.empty()) {
            const size_t tx{ready.top()};
            ready.pop();
            // The children of a rejected transaction never reach their full number of admitted
            // parents, so they are never offered. The same holds for transactions that depend on
            // each other in a circle.
            if (!Admit(tx)) continue;
            for (const size_t child : m_nodes[tx].children) {
                if (++m_nodes[child].admitted_parents == m_nodes[child].parents.size()) ready.push(child);
            }
        }
    }

    bool Admit(size_t tx)
    {
        // A set, so that parents already in one cluster count once. With a count limit of 3, two
        // parents in one cluster of two give 1 + 2 = 3 and pass; a further parent alone elsewhere
        // makes it 4, and the transaction is rejected.
        std::set<size_t> roots{tx};
        for (const size_t parent : m_nodes[tx].parents) {
            roots.insert(m_clusters.Root(parent));
        }
        DisjointSets::Totals joined;
        for (const size_t root : roots) {
            joined += m_clusters.TotalsOf(root);
        }
        if (joined.count > m_limits.count || joined.size > m_limits.size) return false;
        for (const size_t root : roots) {
            m_clusters.Unite(root, tx);
        }
        m_nodes[tx].admitted = true;
        return true;
    }

    std::vector<TrimCandidate> m_candidates;
    std::vector<Node> m_nodes;
    DisjointSets m_clusters;
    const DisjointSets::Totals m_limits;
};

} // namespace

std::vector<TxGraph::Ref*> TxGraphImpl::Trim() noexcept
{
    ClusterSet& set{GetClusterSet(TopLevel())};
    // An unknown state is treated as possibly oversized; the grouping below settles it.
    if (!set.m_oversized.value_or(true)) return {};
    GroupClusters(TopLevel());
    if (!set.KnownOversized()) return {};

    std::vector<Ref*> removed;
    for (const GroupEntry& group : set.m_group_data->m_groups) {
        // Each cluster is chained along its linearisation, so that it can lose only its worst end.
        std::vector<TrimCandidate> candidates;
        std::vector<GraphLink> links;
        uint64_t size{0};
        for (Cluster* cluster : set.ClustersOf(group)) {
            // A group at the staging level can include main clusters, so each cluster is handled
            // at its own level.
            MakeAcceptable(*cluster, cluster->GetLevel(*this));
            size += cluster->AppendTrimData(candidates, links);
        }
        if (WithinLimits(candidates.size(), size)) continue;

        std::ranges::copy(set.LinksOf(group), std::back_inserter(links));
        Selection selection{std::move(candidates), links, {m_max_cluster_count, m_max_cluster_size}};
        for (const GraphIndex index : selection.Rejected()) {
            removed.push_back(m_entries[index].m_ref);
            set.m_to_remove.push_back(index);
        }
    }
    set.m_group_data.reset();
    // The removals are only queued, but what they leave fits the limits, so the answer is set
    // without grouping again.
    set.m_oversized = false;
    return removed;
}

} // namespace cluster
