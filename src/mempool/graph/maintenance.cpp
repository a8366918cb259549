/*
 * Carries out the graph's queued work in stages: apply removals, split clusters, group those
 * joined by new links, merge each group, and improve the linearisations. A stage first runs the
 * ones it depends on, so a caller asks only for the last one it needs. Main is split before
 * staging copies from it, and changes made in staging go to the copies that PullIn returns.
 * Compact drops unlinked entries once no work is queued.
 */
#include "mempool/graph/disjoint_sets.h"
#include "mempool/graph/tx_graph_impl.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <utility>
#include <vector>

namespace cluster {

// Returns the cluster to use at `level`: itself if it lives there, otherwise a new staging copy,
// so callers must go on with the returned reference. A main cluster should be split by then, or it
// is copied without being relinearised.
Cluster& TxGraphImpl::PullIn(Cluster& cluster, int level)
{
    if (cluster.GetLevel(*this) == level) return cluster;
    // Done once here, the work serves both copies.
    MakeAcceptable(cluster, MAIN_LEVEL);
    return cluster.CopyToStaging(*this);
}

void TxGraphImpl::ApplyRemovals(int up_to_level)
{
    for (int level{MAIN_LEVEL}; level <= up_to_level; ++level) {
        std::vector<GraphIndex>& to_remove{GetClusterSet(level).m_to_remove};
        if (to_remove.empty()) continue;
        // SplitAll calls back into this function, but only for the main level, which never takes
        // this branch, so the recursion ends.
        if (level == STAGING_LEVEL) {
            // A main cluster can be relinearised only once it has been split.
            SplitAll(MAIN_LEVEL);
            for (const GraphIndex index : to_remove) {
                // A cluster that staging sees only in main is copied first, so that the removal
                // leaves main's transactions alone.
                if (Cluster* const cluster{FindCluster(index, level)}) PullIn(*cluster, level);
            }
        }

        const auto cluster_of = [&](GraphIndex index) { return m_entries[index].m_locator[level].cluster; };
        // In the order of `CompareClusters`, with each cluster looked up once instead of at every comparison. Since
        // the sort compares nothing but the keys, it moves the transactions exactly as a sort by their clusters would.
        std::vector<std::pair<uint64_t, GraphIndex>> keyed;
        keyed.reserve(to_remove.size());
        for (const GraphIndex index : to_remove) {
            const Cluster* const cluster{cluster_of(index)};
            // Key 0 stands for transactions without a cluster at this level; adding 1 keeps
            // sequence 0 apart from them.
            keyed.emplace_back(cluster ? cluster->Sequence() + 1 : 0, index);
        }
        std::ranges::sort(keyed, std::less{}, &std::pair<uint64_t, GraphIndex>::first);
        std::ranges::transform(keyed, to_remove.begin(), &std::pair<uint64_t, GraphIndex>::second);
        for (std::span<const GraphIndex> pending{to_remove}; !pending.empty();) {
            Cluster* const cluster{cluster_of(pending.front())};
            pending = cluster ? cluster->ApplyRemovals(*this, level, pending) : pending.subspan(1);
        }
        to_remove.clear();
    }
    Compact();
}

void TxGraphImpl::SplitAll(int up_to_level)
{
    ApplyRemovals(up_to_level);
    for (int level{MAIN_LEVEL}; level <= up_to_level; ++level) {
        ClusterSet& set{GetClusterSet(level)};
        for (const QualityLevel quality : {QualityLevel::NEEDS_SPLIT_FIX, QualityLevel::NEEDS_SPLIT}) {
            // Split either moves the cluster to a quality outside these two lists or leaves it to
            // be extracted, so the list shrinks each round.
            while (!set.Clusters(quality).empty()) {
                Cluster& cluster{*set.Clusters(quality).back()};
                if (cluster.Split(*this, level)) set.ExtractCluster(cluster);
            }
        }
    }
}

std::vector<Cluster*> TxGraphImpl::ClustersToGroup(std::vector<GraphLink>& links, int level) const
{
    // Drops links that have lost an end, from the caller's own queue.
    std::erase_if(links,
                  [&](GraphLink link) { return !FindCluster(link.first, level) || !FindCluster(link.second, level); });
    std::vector<Cluster*> clusters;
    for (const auto& [parent, child] : links) {
        clusters.insert(clusters.end(), {FindCluster(parent, level), FindCluster(child, level)});
    }
    // These break the limit even without a dependency.
    for (int below{MAIN_LEVEL}; below <= level; ++below) {
        for (const auto& singleton : GetClusterSet(below).Clusters(QualityLevel::OVERSIZED_SINGLETON)) {
            // Looked up again because staging may see another cluster for this transaction, or
            // none.
            if (Cluster* const visible{FindCluster(singleton->MemberAt(0), level)}) clusters.push_back(visible);
        }
    }
    // GroupClusters searches the list by bisection, so it must be sorted.
    SortUnique(clusters);
    return clusters;
}

void TxGraphImpl::GroupClusters(int level)
{
    ClusterSet& set{GetClusterSet(level)};
    if (set.m_group_data) return;
    SplitAll(level);

    std::vector<GraphLink>& links{set.m_deps_to_add};
    const std::vector<Cluster*> clusters{ClustersToGroup(links, level)};

    DisjointSets groups;
    // Sets are added in the order of `clusters`, so a set's number is its cluster's place in that
    // list.
    for (const Cluster* cluster : clusters) {
        groups.Add({cluster->GetTxCount(), cluster->GetTotalTxSize()});
    }
    const auto group_of = [&](Cluster* cluster) {
        return groups.Root(std::ranges::lower_bound(clusters, cluster, CompareClusters) - clusters.begin());
    };
    const auto group_of_link = [&](GraphLink link) { return group_of(FindCluster(link.second, level)); };
    for (const GraphLink& link : links) {
        groups.Unite(group_of(FindCluster(link.first, level)), group_of_link(link));
    }

    GroupData& data{set.m_group_data.emplace()};
    data.m_group_clusters = clusters;
    // Both lists are sorted by group, so that the loop below can cut them in step. With clusters
    // A, B, C and one link from A to B, the first entry has clusters from 0, count 2, and links
    // from 0, count 1; the second has clusters from 2, count 1, and links from 1, count 0.
    std::ranges::stable_sort(data.m_group_clusters, {}, group_of);
    std::ranges::sort(links, {}, group_of_link);
    set.m_oversized = false;
    for (uint32_t next_cluster{0}, next_link{0}; next_cluster < clusters.size();) {
        const size_t group{group_of(data.m_group_clusters[next_cluster])};
        GroupEntry& entry{data.m_groups.emplace_back(GroupEntry{next_cluster, 0, next_link, 0})};
        for (; next_cluster < clusters.size() && group_of(data.m_group_clusters[next_cluster]) == group;
             ++next_cluster) {
            ++entry.m_cluster_count;
        }
        for (; next_link < links.size() && group_of_link(links[next_link]) == group; ++next_link) {
            ++entry.m_deps_count;
        }
        // One group beyond the limits marks the whole level.
        if (!WithinLimits(groups.TotalsOf(group).count, groups.TotalsOf(group).size)) set.m_oversized = true;
    }
    Compact();
}

// Reuses the largest cluster if it has room for the total, which moves the fewest transactions;
// otherwise all go into a new one. The other clusters are extracted, so their pointers in
// `clusters` must not be used afterwards.
Cluster& TxGraphImpl::MergeGroup(std::span<Cluster*> clusters, int level)
{
    if (clusters.size() == 1) return *clusters.front();
    ClusterSet& set{GetClusterSet(level)};
    size_t total{0};
    for (const Cluster* cluster : clusters) {
        total += cluster->GetTxCount();
        // The target's usage is subtracted too, since it changes, and is added again at the end.
        set.m_cluster_usage -= cluster->GetMemoryUsage();
    }
    std::swap(clusters.front(), *std::ranges::max_element(clusters, {}, &Cluster::GetTxCount));
    Cluster& target{clusters.front()->GetMaxTxCount() >= total
                        ? *clusters.front()
                        : set.InsertCluster(Cluster::Make(*this, total), QualityLevel::OPTIMAL)};
    for (Cluster* cluster : clusters) {
        if (cluster == &target) continue;
        target.Merge(*this, level, *cluster);
        set.ExtractCluster(*cluster);
    }
    target.Compact();
    set.m_cluster_usage += target.GetMemoryUsage();
    return target;
}

void TxGraphImpl::ApplyDependencies(int level)
{
    ClusterSet& set{GetClusterSet(level)};
    // Even an oversized level must not answer from clusters that hold removed transactions.
    SplitAll(level);
    if (set.KnownOversized()) return;
    GroupClusters(level);
    // The links may all have been dropped while grouping. An oversized level keeps its links
    // queued and its clusters unmerged.
    if (set.m_deps_to_add.empty() || set.KnownOversized()) return;

    for (const GroupEntry& group : set.m_group_data->m_groups) {
        const std::span<Cluster*> clusters{set.ClustersOf(group)};
        for (Cluster*& cluster : clusters) {
            cluster = &PullIn(*cluster, level);
        }
        MergeGroup(clusters, level).ApplyDependencies(*this, level, set.LinksOf(group));
    }
    set.m_deps_to_add.clear();
    // The old data still names clusters that merging has extracted. The empty data makes
    // GroupClusters return at once.
    set.m_group_data.emplace();
    Compact();
}

// Clusters that need a split are passed over, because Relinearize asserts that none is due. An
// unfinished search with this budget already counts as ACCEPTABLE, so one call is enough and the
// loop in MakeAllAcceptable ends.
void TxGraphImpl::MakeAcceptable(Cluster& cluster, int level)
{
    if (cluster.Quality() == QualityLevel::NEEDS_FIX || cluster.Quality() == QualityLevel::NEEDS_RELINEARIZE) {
        cluster.Relinearize(*this, level, m_acceptable_iters);
    }
}

void TxGraphImpl::MakeAllAcceptable(int level)
{
    ApplyDependencies(level);
    const ClusterSet& set{GetClusterSet(level)};
    if (set.KnownOversized()) return;
    for (const QualityLevel quality : {QualityLevel::NEEDS_FIX, QualityLevel::NEEDS_RELINEARIZE}) {
        while (!set.Clusters(quality).empty()) {
            MakeAcceptable(*set.Clusters(quality).back(), level);
        }
    }
}

// Returns true once the list is empty, and false if the budget is spent or a cluster did not
// improve. `clusters` is the live list, which shrinks as improved clusters leave it.
bool TxGraphImpl::ImproveAll(int level, QualityLevel quality, uint64_t budget, uint64_t& spent)
{
    const ClusterSet::List& clusters{GetClusterSet(level).Clusters(quality)};
    while (!clusters.empty()) {
        // The cost can overshoot, so this test also keeps the subtraction below from wrapping
        // round.
        if (spent >= budget) return false;
        // A random pick keeps one hard cluster from taking the budget every time.
        Cluster& cluster{*clusters[m_rng.UniformBelow(clusters.size())]};
        // With a budget of 10000, 4000 spent and 5000 acceptable iterations, a cluster below
        // ACCEPTABLE gets 5000, and an ACCEPTABLE one gets the remaining 6000.
        const uint64_t cap{quality == QualityLevel::ACCEPTABLE ? budget : m_acceptable_iters};
        const Cluster::Progress progress{cluster.Relinearize(*this, level, std::min(budget - spent, cap))};
        spent += progress.cost;
        if (!progress.improved) return false;
    }
    return true;
}

// Works through one quality on all levels before the next. True means that nothing is left to do
// for now; oversized levels, and main while it has observers, are passed over and do not change
// that.
bool TxGraphImpl::DoWork(uint64_t budget) noexcept
{
    uint64_t spent{0};
    for (const auto quality : {QualityLevel::NEEDS_FIX, QualityLevel::NEEDS_RELINEARIZE, QualityLevel::ACCEPTABLE}) {
        for (int level{TopLevel()}; level >= MAIN_LEVEL; --level) {
            if (level == MAIN_LEVEL && m_main_chunkindex_observers > 0) continue;
            ApplyDependencies(level);
            if (GetClusterSet(level).KnownOversized()) continue;
            if (!ImproveAll(level, quality, budget, spent)) return false;
        }
    }
    return true;
}

// Moves an entry and corrects its old index where it is held: behind its m_ref, in its chunk data
// and in the mapping of its cluster on each level. Cached chunk representatives are left to
// UpdateEntries.
void TxGraphImpl::Renumber(GraphIndex from, GraphIndex to)
{
    const Entry& entry{m_entries[to] = m_entries[from]};
    GetRefIndex(*entry.m_ref) = to;
    if (const ChunkData* const chunk{FindChunkData(entry)}) chunk->m_graph_index = to;
    for (const Locator& locator : entry.m_locator) {
        if (locator.IsPresent()) locator.cluster->SetClusterEntry(locator.index, to);
    }
}

void TxGraphImpl::Compact()
{
    // Queued removals and links hold GraphIndex values, which renumbering would make stale.
    if (m_main_clusterset.HasQueuedWork() || (HaveStaging() && m_staging_clusterset->HasQueuedWork())) return;
    m_main_chunkindex_discarded.clear();
    if (m_unlinked.empty()) return;

    // Highest first, so that the entry that fills a gap is never itself one to be dropped.
    std::ranges::sort(m_unlinked, std::greater{});
    std::vector<Cluster*> renamed;
    // With six entries, of which 5 and 1 are unlinked, 5 is last and is just popped; then entry 4
    // moves to 1, which leaves four entries.
    for (const GraphIndex index : m_unlinked) {
        if (index + 1 != m_entries.size()) {
            Renumber(m_entries.size() - 1, index);
            if (Cluster* const cluster{FindCluster(index, MAIN_LEVEL)}) renamed.push_back(cluster);
        }
        m_entries.pop_back();
    }
    m_unlinked.clear();
    SortUnique(renamed);
    // A moved transaction may be the representative stored with its chunk's members, so each
    // affected cluster writes these again, once, after all moves.
    for (Cluster* cluster : renamed) {
        cluster->UpdateEntries(*this, MAIN_LEVEL, /*rename=*/true);
    }
}

} // namespace cluster
