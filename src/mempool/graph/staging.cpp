/*
 * Opens, drops and commits a staging level laid over the main one, and compares the two. Staging
 * owns only the clusters that differ; the rest is seen through to main, and removed main
 * transactions carry a marker. Commit therefore first clears the main clusters that staging
 * replaces, then moves the staging clusters down.
 */
#include "mempool/graph/tx_graph_impl.h"

#include <algorithm>
#include <cassert>

namespace cluster {

void TxGraphImpl::StartStaging() noexcept
{
    if (HaveStaging()) AbortStaging();
    ApplyDependencies(MAIN_LEVEL);

    const ClusterSet& main{m_main_clusterset};
    ClusterSet& staging{m_staging_clusterset.emplace()};
    // No clusters are copied. The counts start equal to main's because every main transaction is
    // visible in staging at first.
    staging.m_txcount = main.m_txcount;
    staging.m_txcount_oversized = main.m_txcount_oversized;
    staging.m_deps_to_add = main.m_deps_to_add;
    staging.m_group_data = main.m_group_data;
    staging.m_oversized = main.m_oversized;
}

void TxGraphImpl::AbortStaging() noexcept
{
    const ClusterSet& staging{m_staging_clusterset.value()};
    for (const GraphIndex index : staging.m_removed) {
        m_entries[index].m_locator[STAGING_LEVEL] = {};
    }
    // Locators point at the staging clusters, so they must be reset before the set that owns those
    // clusters is destroyed.
    for (const ClusterSet::List& clusters : staging.Lists()) {
        for (const auto& cluster : clusters) {
            cluster->MarkStagingMissing(*this);
        }
    }
    m_staging_clusterset.reset();
    Compact();

    // Handles that were destroyed meanwhile may have brought the main level back within the limits.
    if (!m_main_clusterset.m_group_data) m_main_clusterset.m_oversized.reset();
}

void TxGraphImpl::CommitStaging() noexcept
{
    ApplyRemovals(STAGING_LEVEL);
    ClusterSet& main{m_main_clusterset};
    ClusterSet& staging{m_staging_clusterset.value()};

    // The replaced clusters go first; otherwise a transaction could be in two main clusters at
    // once.
    for (Cluster* conflict : GetConflicts()) {
        conflict->Clear(*this, MAIN_LEVEL);
        main.ExtractCluster(*conflict);
    }
    for (const ClusterSet::List& clusters : staging.Lists()) {
        // Each move takes the cluster out of this very list, so the loop takes from the back until
        // none is left instead of iterating.
        while (!clusters.empty()) {
            clusters.back()->MoveToMain(*this);
        }
    }
    main.m_deps_to_add = std::move(staging.m_deps_to_add);
    main.m_group_data = std::move(staging.m_group_data);
    main.m_oversized = staging.m_oversized;
    // Staging's counts include what it sees through to main, so they are the full totals after the
    // commit and replace main's.
    main.m_txcount = staging.m_txcount;
    main.m_txcount_oversized = staging.m_txcount_oversized;
    m_staging_clusterset.reset();
    Compact();
}

std::vector<Cluster*> TxGraphImpl::GetConflicts() const
{
    std::vector<Cluster*> conflicts;
    for (const GraphIndex index : m_staging_clusterset->m_removed) {
        // There is no main cluster if the transaction has meanwhile left the main level.
        if (Cluster* const cluster{FindCluster(index, MAIN_LEVEL)}) conflicts.push_back(cluster);
    }
    for (const ClusterSet::List& clusters : m_staging_clusterset->Lists()) {
        for (const auto& cluster : clusters) {
            cluster->GetConflicts(*this, conflicts);
        }
    }
    // One main cluster can be reported by several removals and staging clusters.
    SortUnique(conflicts);
    return conflicts;
}

// Only clusters that differ are compared. If main holds A and B, each alone, and staging removes A
// and adds C, the results are the chunk of A and the chunk of C; B is in neither.
std::pair<std::vector<FeeFrac>, std::vector<FeeFrac>> TxGraphImpl::GetMainStagingDiagrams() noexcept
{
    assert(HaveStaging());
    MakeAllAcceptable(MAIN_LEVEL);
    MakeAllAcceptable(STAGING_LEVEL);

    std::vector<FeeFrac> main_chunks, staging_chunks;
    for (const Cluster* cluster : GetConflicts()) {
        cluster->AppendChunkFeerates(main_chunks);
    }
    for (const ClusterSet::List& clusters : m_staging_clusterset->Lists()) {
        for (const auto& cluster : clusters) {
            cluster->AppendChunkFeerates(staging_chunks);
        }
    }
    const auto better = [](const FeeFrac& a, const FeeFrac& b) { return ByRatioThenSize{a} > ByRatioThenSize{b}; };
    std::ranges::sort(main_chunks, better);
    std::ranges::sort(staging_chunks, better);
    return {std::move(main_chunks), std::move(staging_chunks)};
}

} // namespace cluster
