/*
 * Implements the operations that the kinds of cluster share, on top of the virtual accessors.
 * Inside a cluster a transaction is known by its position, in the graph by its index; the mapping
 * leads from position to index, and the locator in the graph's entry leads back, one for each
 * level. A change to membership or order must therefore reach the locators too.
 */
#include "mempool/graph/cluster.h"

#include "mempool/graph/tx_graph_impl.h"

#include <algorithm>
#include <cassert>

namespace cluster {

void SortUnique(std::vector<Cluster*>& clusters)
{
    std::ranges::sort(clusters, CompareClusters);
    // Sequence numbers are unique, so repeats of a cluster stand side by side after the sort;
    // several nulls shrink to one at the front.
    clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());
}

std::unique_ptr<Cluster> Cluster::Make(TxGraphImpl& graph, size_t count)
{
    assert(count >= 1 && count <= SetType::CAPACITY);
    return count == 1 ? MakeSingletonCluster(graph.NextSequence()) : MakeGenericCluster(graph.NextSequence());
}

int Cluster::GetLevel(const TxGraphImpl& graph) const
{
    const Entry& entry{graph.GetEntry(MemberAt(0))};
    // The first member can speak for the rest, since the locators of all members point at this
    // cluster in its level.
    if (entry.m_locator[MAIN_LEVEL].cluster == this) return MAIN_LEVEL;
    assert(entry.m_locator[STAGING_LEVEL].cluster == this);
    return STAGING_LEVEL;
}

Cluster::Refs Cluster::GetClusterRefs(const TxGraphImpl& graph, LinearizationIndex start, size_t count) const
{
    const std::span<const GraphIndex> mapping{Mapping()};
    Refs refs;
    refs.reserve(count);
    for (const Position position : Linearization().subspan(start, count)) {
        refs.push_back(graph.GetEntry(mapping[position]).m_ref);
    }
    return refs;
}

void Cluster::AppendRefs(const TxGraphImpl& graph, SetType positions, Refs& refs) const
{
    const std::span<const GraphIndex> mapping{Mapping()};
    for (const Position position : positions) {
        refs.push_back(graph.GetEntry(mapping[position]).m_ref);
    }
}

void Cluster::GetConflicts(const TxGraphImpl& graph, std::vector<Cluster*>& conflicts) const
{
    ForEachMember([&](Position, GraphIndex index) {
        if (Cluster* const main{graph.GetEntry(index).m_locator[MAIN_LEVEL].cluster}) conflicts.push_back(main);
    });
}

uint64_t Cluster::AppendTrimData(std::vector<TrimCandidate>& candidates, std::vector<GraphLink>& links) const
{
    std::vector<FeeFrac> chunks;
    AppendChunkFeerates(chunks);
    auto chunk{chunks.begin()};
    FeeFrac seen;
    GraphIndex previous{NO_GRAPH_INDEX};
    ForEachMember([&](Position position, GraphIndex index) {
        // The step to the next chunk waits for a further member, so `chunk` is not dereferenced
        // past the end. With members (1, 10), (5, 10), (1, 10) and chunks (6, 20), (1, 10), the
        // third member finds `seen` at (6, 20), resets it and moves on.
        if (seen == *chunk) {
            seen = {};
            ++chunk;
        }
        const FeeFrac feerate{GetIndividualFeerate(position)};
        seen += feerate;
        candidates.push_back({*chunk, index, static_cast<uint32_t>(feerate.size)});
        if (previous != NO_GRAPH_INDEX) links.emplace_back(previous, index);
        previous = index;
    });
    return GetTotalTxSize();
}

bool Cluster::UpdateLocators(TxGraphImpl& graph, int level, bool rename)
{
    if (level == MAIN_LEVEL && !rename) ClearChunkIndexEntries(graph);
    ForEachMember([&](Position position, GraphIndex index) {
        graph.GetEntry(index).m_locator[level] = {this, position};
    });
    return level == MAIN_LEVEL && IsAcceptable();
}

void Cluster::ClearChunkIndexEntries(TxGraphImpl& graph) const
{
    ForEachMember([&](Position, GraphIndex index) { graph.ClearChunkData(graph.GetEntry(index)); });
}

void Cluster::MarkStagingMissing(TxGraphImpl& graph) const
{
    ForEachMember([&](Position, GraphIndex index) { graph.GetEntry(index).m_locator[STAGING_LEVEL] = {}; });
}

Cluster& Cluster::CopyToStaging(TxGraphImpl& graph) const
{
    ClusterSet& staging{graph.GetClusterSet(STAGING_LEVEL)};
    Cluster& copy{staging.InsertCluster(Copy(graph.NextSequence()), m_quality)};
    copy.UpdateEntries(graph, STAGING_LEVEL);
    staging.m_cluster_usage += copy.GetMemoryUsage();
    return copy;
}

void Cluster::MoveToMain(TxGraphImpl& graph)
{
    ClusterSet& main{graph.GetClusterSet(MAIN_LEVEL)};
    ClusterSet& staging{graph.GetClusterSet(STAGING_LEVEL)};
    MarkStagingMissing(graph);
    staging.m_cluster_usage -= GetMemoryUsage();
    main.m_cluster_usage += GetMemoryUsage();
    // Read before extraction, which takes the cluster off the list that its quality names.
    const QualityLevel quality{m_quality};
    main.InsertCluster(staging.ExtractCluster(*this), quality);
    UpdateEntries(graph, MAIN_LEVEL);
}

void Cluster::Clear(TxGraphImpl& graph, int level) const
{
    graph.GetClusterSet(level).m_cluster_usage -= GetMemoryUsage();
    ForEachMember([&](Position, GraphIndex index) { graph.ClearLocator(level, index, IsOversized()); });
}

void Cluster::Merge(TxGraphImpl& graph, int level, Cluster& other)
{
    // The index is ordered through the locators, so the chunks must leave it before those change.
    if (level == MAIN_LEVEL) other.ClearChunkIndexEntries(graph);
    // Maps positions in `other` to positions here. The first visitor fills it for every
    // transaction before the second reads it: if 0 and 2 land at 3 and 4, a parent set {0} of 2
    // becomes {3} of 4.
    std::array<Position, SetType::CAPACITY> moved_to;
    other.ExtractTransactions([&](Position position, GraphIndex index,
                                  const FeeFrac& feerate) { moved_to[position] = AppendTransaction(index, feerate); },
                              [&](Position position, GraphIndex index, SetType parents) {
                                  AddDependencies(parents.Mapped(moved_to), moved_to[position]);
                                  graph.GetEntry(index).m_locator[level] = {this, moved_to[position]};
                              });
}

void Cluster::ApplyDependencies(TxGraphImpl& graph, int level, std::span<GraphLink> links)
{
    const auto position_of = [&](GraphIndex index) { return graph.GetEntry(index).m_locator[level].index; };
    // Groups the links by child, so that each child's parents are added in one call: (1, 5), (2,
    // 7), (3, 5) gives 5 the parents 1 and 3, and 7 the parent 2.
    std::ranges::sort(links, {}, &GraphLink::second);
    for (auto link{links.begin()}; link != links.end();) {
        const GraphIndex child{link->second};
        SetType parents;
        for (; link != links.end() && link->second == child; ++link) {
            parents.Insert(position_of(link->first));
        }
        AddDependencies(parents, position_of(child));
    }
    // A new parent may stand after its child in the linearisation. The quality drops before the
    // entries are updated, so that `UpdateLocators` asks for no chunk data from an order that may
    // be invalid.
    graph.GetClusterSet(level).SetQuality(*this, QualityLevel::NEEDS_FIX);
    UpdateEntries(graph, level);
}

} // namespace cluster
