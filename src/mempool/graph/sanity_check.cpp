/*
 * Asserts the invariants that tie entries, clusters, cluster sets and the chunk index together,
 * without changing any of them. The checks go from single entries to each level with its clusters
 * and queued work, and end with the chunk index. Most links are stored at both ends, so they are
 * followed there and back, and running totals are compared with sums counted afresh. States that
 * are legal only while work is queued are allowed for.
 */
#include "mempool/graph/tx_graph_impl.h"

#include <algorithm>
#include <cassert>

namespace cluster {

void TxGraphImpl::SanityCheck() const
{
    std::vector<GraphIndex> without_ref;
    for (GraphIndex index{0}; index < m_entries.size(); ++index) {
        CheckEntry(index);
        if (!m_entries[index].m_ref) without_ref.push_back(index);
    }
    std::vector<GraphIndex> unlinked{m_unlinked};
    std::ranges::sort(unlinked);
    // The loop collected its indices in ascending order, so a sorted copy must match exactly; an
    // index listed twice fails as well.
    assert(unlinked == without_ref);

    // Shared by both levels, because a staging cluster must not reuse the sequence number of a
    // main one.
    std::set<uint64_t> sequences;
    bool queued_work{false};
    for (int level{MAIN_LEVEL}; level <= TopLevel(); ++level) {
        CheckLevel(level, sequences);
        CheckQueuedWork(level);
        queued_work |= GetClusterSet(level).HasQueuedWork();
    }
    // Entries without a handle may linger only while queued work still stands in the way of
    // dropping them.
    assert(queued_work || m_unlinked.empty());
    // StartStaging settles this value, and UnlinkRef puts it back after queuing a removal.
    assert(!HaveStaging() || m_main_clusterset.m_oversized.has_value());
    CheckChunkIndex();
}

void TxGraphImpl::CheckEntry(GraphIndex index) const
{
    const Entry& entry{m_entries[index]};
    assert(!entry.m_ref || (GetRefGraph(*entry.m_ref) == this && GetRefIndex(*entry.m_ref) == index));
    for (const Locator& locator : entry.m_locator) {
        // The three states exclude each other; exactly one holds at each level.
        assert(locator.IsPresent() + locator.IsMissing() + locator.IsRemoved() == 1);
        assert(!locator.IsPresent() || locator.cluster->Mapping()[locator.index] == index);
    }
    const auto& [main, staging]{entry.m_locator};
    assert(!main.IsRemoved());
    assert(HaveStaging() || staging.IsMissing());
    // A removal marker hides a main transaction, so it makes sense only while there is one to
    // hide. AbortStaging finds the markers through m_removed.
    if (staging.IsRemoved()) assert(main.IsPresent() && std::ranges::count(m_staging_clusterset->m_removed, index) > 0);
    if (const ChunkData* const chunk{FindChunkData(entry)}) assert(main.IsPresent() && chunk->m_graph_index == index);
}

void TxGraphImpl::CheckCluster(const Cluster& cluster, int level) const
{
    const size_t count{cluster.GetTxCount()};
    // The count limit applies only when clusters join, so even a limit of 0 admits a lone transaction.
    assert(count <= std::max<size_t>(m_max_cluster_count, 1) && count <= cluster.GetMaxTxCount());
    // Removals can leave a cluster smaller than its representation is meant for, until it is
    // split.
    assert(cluster.NeedsSplitting() || count >= cluster.GetMinIntendedTxCount());
    assert(cluster.IsOversized() ? count == 1 : cluster.GetTotalTxSize() <= m_max_cluster_size);
    cluster.ForEachMember([&](Position position, GraphIndex index) {
        const Locator& locator{m_entries[index].m_locator[level]};
        assert(locator.cluster == &cluster && locator.index == position);
    });
    cluster.SanityCheck(*this, level);
}

void TxGraphImpl::CheckLevel(int level, std::set<uint64_t>& sequences) const
{
    const ClusterSet& set{GetClusterSet(level)};
    uint64_t usage{0};
    size_t held{0};
    for (const ClusterSet::List& clusters : set.Lists()) {
        for (size_t place{0}; place < clusters.size(); ++place) {
            const Cluster& cluster{*clusters[place]};
            // The cluster's own record of its list and place must be right, since it is used to
            // take the cluster out of the set.
            assert(&set.Clusters(cluster.m_quality) == &clusters && cluster.m_setindex == place);
            const bool unique{sequences.insert(cluster.Sequence()).second};
            assert(unique && cluster.Sequence() < m_next_sequence_counter);
            CheckCluster(cluster, level);
            usage += cluster.GetMemoryUsage();
            held += cluster.GetTxCount();
        }
    }
    assert(usage == set.m_cluster_usage);

    size_t present{0}, visible{0}, oversized{0};
    for (GraphIndex index{0}; index < m_entries.size(); ++index) {
        const Cluster* cluster{FindCluster(index, level)};
        present += m_entries[index].m_locator[level].IsPresent();
        // Staging also sees main transactions that it has not touched. If main has three lone
        // transactions, and staging removes one and adds two, two are present in staging but four
        // are visible.
        visible += cluster != nullptr;
        oversized += cluster && cluster->IsOversized();
    }
    // So no locator points at a cluster outside the level's lists.
    assert(present == held);
    assert(visible == set.m_txcount && oversized == set.m_txcount_oversized);
}

void TxGraphImpl::CheckQueuedWork(int level) const
{
    const ClusterSet& set{GetClusterSet(level)};
    for (const GraphIndex index : set.m_to_remove) {
        assert(index < m_entries.size());
    }
    for (const auto& [parent, child] : set.m_deps_to_add) {
        assert(parent != child && parent < m_entries.size() && child < m_entries.size());
    }
    if (!set.m_group_data) return;
    for (const Cluster* cluster : set.m_group_data->m_group_clusters) {
        // A staging group may hold main clusters, but none that staging has since replaced.
        assert(cluster->GetTxCount() > 0 && FindCluster(cluster->MemberAt(0), level) == cluster);
    }
}

void TxGraphImpl::CheckChunkIndex() const
{
    FeeFrac previous;
    for (const ChunkData& chunk : m_main_chunkindex) {
        const Entry& entry{m_entries.at(chunk.m_graph_index)};
        assert(FindChunkData(entry) == &chunk);
        // Only the falling fee rate is checked here, not the order among equal rates.
        assert(ByRatio{entry.m_main_chunk_feerate} <= ByRatio{previous});
        previous = entry.m_main_chunk_feerate;
    }
}

} // namespace cluster
