#pragma once

#include "mempool/graph/cluster.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace cluster {

/// Clusters that queued dependencies will join into one: a slice of `GroupData::m_group_clusters`, and the slice of
/// `ClusterSet::m_deps_to_add` that does it.
struct GroupEntry {
    uint32_t m_cluster_offset;
    uint32_t m_cluster_count;
    uint32_t m_deps_offset;
    uint32_t m_deps_count;
};

struct GroupData {
    std::vector<GroupEntry> m_groups;
    std::vector<Cluster*> m_group_clusters;
};

/// One level of a graph: its clusters, and the changes that wait to be worked into them.
class ClusterSet
{
public:
    using List = std::vector<std::unique_ptr<Cluster>>;

    const List& Clusters(QualityLevel quality) const { return m_clusters[static_cast<size_t>(quality)]; }
    /// One list for each quality.
    const auto& Lists() const { return m_clusters; }

    Cluster& InsertCluster(std::unique_ptr<Cluster> cluster, QualityLevel quality);
    /// Dropping the result deletes the cluster.
    std::unique_ptr<Cluster> ExtractCluster(Cluster& cluster);
    void SetQuality(Cluster& cluster, QualityLevel quality);

    /// The last grouping must be current.
    std::span<Cluster*> ClustersOf(const GroupEntry& group);
    std::span<GraphLink> LinksOf(const GroupEntry& group);

    void QueueRemoval(GraphIndex index);
    bool HasQueuedWork() const { return !m_to_remove.empty() || !m_deps_to_add.empty() || !m_removed.empty(); }
    bool KnownOversized() const { return m_oversized.value_or(false); }
    void CountOut(bool oversized)
    {
        --m_txcount;
        m_txcount_oversized -= oversized;
    }

    std::vector<GraphIndex> m_to_remove;
    std::vector<GraphLink> m_deps_to_add;
    /// Absent when it must be computed again.
    std::optional<GroupData> m_group_data{GroupData{}};
    /// Staging only: transactions of the main level that it has removed.
    std::vector<GraphIndex> m_removed;
    /// The transactions visible at this level, and those of them that are too large on their own.
    GraphIndex m_txcount{0};
    GraphIndex m_txcount_oversized{0};
    /// Absent when it must be computed again.
    std::optional<bool> m_oversized{false};
    uint64_t m_cluster_usage{0};

private:
    std::array<List, static_cast<size_t>(QualityLevel::NONE)> m_clusters;
};

} // namespace cluster
