/*
 * Keeps each cluster in the list of its quality, with `m_quality` and `m_setindex` in the cluster
 * saying where it stands, so that moving one needs no search. Changes to the set drop the cached
 * results they outdate.
 */
#include "mempool/graph/cluster_set.h"

namespace cluster {

Cluster& ClusterSet::InsertCluster(std::unique_ptr<Cluster> cluster, QualityLevel quality)
{
    // `quality` must not be `NONE`, for which the array has no list.
    List& list{m_clusters[static_cast<size_t>(quality)]};
    cluster->m_quality = quality;
    cluster->m_setindex = list.size();
    return *list.emplace_back(std::move(cluster));
}

std::unique_ptr<Cluster> ClusterSet::ExtractCluster(Cluster& cluster)
{
    List& list{m_clusters[static_cast<size_t>(cluster.m_quality)]};
    // The last cluster fills the gap, so its index must change too. Taking number 0 of three moves
    // number 2 to place 0. If the cluster is itself the last, this changes nothing.
    list.back()->m_setindex = cluster.m_setindex;
    list[cluster.m_setindex].swap(list.back());
    std::unique_ptr<Cluster> extracted{std::move(list.back())};
    list.pop_back();
    cluster.m_quality = QualityLevel::NONE;
    cluster.m_setindex = uint32_t(-1);
    return extracted;
}

void ClusterSet::SetQuality(Cluster& cluster, QualityLevel quality)
{
    if (cluster.m_quality != quality) InsertCluster(ExtractCluster(cluster), quality);
}

std::span<Cluster*> ClusterSet::ClustersOf(const GroupEntry& group)
{
    // The grouping must be present, and the span dies with it, as in `QueueRemoval`.
    return std::span{m_group_data->m_group_clusters}.subspan(group.m_cluster_offset, group.m_cluster_count);
}

std::span<GraphLink> ClusterSet::LinksOf(const GroupEntry& group)
{
    return std::span{m_deps_to_add}.subspan(group.m_deps_offset, group.m_deps_count);
}

void ClusterSet::QueueRemoval(GraphIndex index)
{
    m_to_remove.push_back(index);
    m_group_data.reset();
    // A removal may bring an oversized level back within its limits, but cannot make a fitting one
    // oversized, so a known false stays.
    if (KnownOversized()) m_oversized.reset();
}

} // namespace cluster
