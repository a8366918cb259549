/*
 * Ties callers' handles to graph entries and carries out the basic changes and queries on the
 * graph. Changes go to the top level, which is staging if there is one, and removals and
 * dependencies are only queued there. Each query first applies as much queued work as its answer
 * needs: removals for existence and counts, dependencies for anything that rests on whole
 * clusters. Lookups at the staging level fall through to main where staging has nothing of its
 * own. Handle and entry point at each other, and moving or destroying either side updates the
 * other.
 */
#include "mempool/graph/tx_graph_impl.h"

#include <algorithm>
#include <cassert>

// The source is left without a graph, so its destructor does nothing, and the entry is pointed at
// the new address.
TxGraph::Ref::Ref(Ref&& other) noexcept
    : m_graph{std::exchange(other.m_graph, nullptr)}, m_index{std::exchange(other.m_index, cluster::NO_GRAPH_INDEX)}
{
    if (m_graph) m_graph->UpdateRef(m_index, *this);
}

TxGraph::Ref::~Ref()
{
    if (m_graph) m_graph->UnlinkRef(m_index);
}

std::unique_ptr<TxGraph> MakeTxGraph(uint32_t max_cluster_count, uint64_t max_cluster_size, uint64_t acceptable_iters,
                                     TxGraph::FallbackOrder fallback_order)
{
    return std::make_unique<cluster::TxGraphImpl>(max_cluster_count, max_cluster_size, acceptable_iters,
                                                  std::move(fallback_order));
}

namespace cluster {

// A cluster's positions must fit into the single word of a SetType.
static_assert(MAX_CLUSTER_COUNT_LIMIT == SetType::CAPACITY);

TxGraphImpl::TxGraphImpl(uint32_t max_cluster_count, uint64_t max_cluster_size, uint64_t acceptable_iters,
                         FallbackOrder fallback_order)
    : m_max_cluster_count{max_cluster_count},
      m_max_cluster_size{max_cluster_size},
      m_acceptable_iters{acceptable_iters},
      m_fallback_order{std::move(fallback_order)}
{}

TxGraphImpl::~TxGraphImpl()
{
    for (const Entry& entry : m_entries) {
        // Handles may outlive the graph; without this their destructors would call into a
        // destroyed object.
        if (entry.m_ref) GetRefGraph(*entry.m_ref) = nullptr;
    }
}

TxGraphImpl::Location TxGraphImpl::FindClusterAndLevel(GraphIndex index, int level) const
{
    const Entry& entry{m_entries[index]};
    // Missing means that staging has not touched the transaction, so main's state counts. A
    // removal marker is not missing, so it stops here and yields an empty location.
    if (entry.m_locator[level].IsMissing()) level = MAIN_LEVEL;
    const Locator& locator{entry.m_locator[level]};
    return locator.IsPresent() ? Location{locator.cluster, locator.index, level} : Location{};
}

TxGraphImpl::Location TxGraphImpl::FindClusterAndLevel(const Ref& ref, int level) const
{
    return GetRefGraph(ref) ? FindClusterAndLevel(GetRefIndex(ref), level) : Location{};
}

std::strong_ordering TxGraphImpl::CompareFallback(GraphIndex a, GraphIndex b) const
{
    // Both entries must still have their handles, since the order is defined on these.
    return m_fallback_order(*m_entries[a].m_ref, *m_entries[b].m_ref);
}

void TxGraphImpl::AddTransaction(Ref& ref, const FeePerWeight& feerate) noexcept
{
    assert(!GetRefGraph(ref));
    const GraphIndex index = m_entries.size();
    m_entries.push_back({.m_ref = &ref, .m_main_chunkindex_iterator = m_main_chunkindex.end()});
    GetRefGraph(ref) = this;
    GetRefIndex(ref) = index;

    const bool oversized{static_cast<uint64_t>(feerate.size) > m_max_cluster_size};
    ClusterSet& set{GetClusterSet(TopLevel())};
    // The cluster is filed under its final quality while still empty. Its memory is added below,
    // once it holds the transaction.
    Cluster& cluster{set.InsertCluster(Cluster::Make(*this, 1),
                                       oversized ? QualityLevel::OVERSIZED_SINGLETON : QualityLevel::OPTIMAL)};
    cluster.AppendTransaction(index, feerate);
    cluster.UpdateEntries(*this, TopLevel());
    set.m_cluster_usage += cluster.GetMemoryUsage();
    ++set.m_txcount;
    if (oversized) {
        ++set.m_txcount_oversized;
        // One transaction above the size limit settles the question for the whole level, and no
        // grouping is needed to know it.
        set.m_oversized = true;
        set.m_group_data.reset();
    }
}

void TxGraphImpl::RemoveTransaction(const Ref& ref) noexcept
{
    // Nothing is queued for a transaction that this level does not see, such as one already
    // removed in staging.
    if (FindClusterAndLevel(ref, TopLevel()).cluster) GetClusterSet(TopLevel()).QueueRemoval(GetRefIndex(ref));
}

void TxGraphImpl::AddDependency(const Ref& parent, const Ref& child) noexcept
{
    const int level{TopLevel()};
    if (&parent == &child) return;
    if (!FindClusterAndLevel(parent, level).cluster || !FindClusterAndLevel(child, level).cluster) return;
    ClusterSet& set{GetClusterSet(level)};
    set.m_deps_to_add.emplace_back(GetRefIndex(parent), GetRefIndex(child));
    set.m_group_data.reset();
    // A further dependency can only make clusters larger, so a known excess stands, while a known
    // fit has to be worked out again.
    if (!set.KnownOversized()) set.m_oversized.reset();
}

void TxGraphImpl::SetTransactionFee(const Ref& ref, int64_t fee) noexcept
{
    if (!GetRefGraph(ref)) return;
    // A transaction can be present at both levels in separate clusters; both are changed so that
    // the fee is the same in each.
    for (const int level : {MAIN_LEVEL, STAGING_LEVEL}) {
        const Locator locator{m_entries[GetRefIndex(ref)].m_locator[level]};
        if (locator.IsPresent()) locator.cluster->SetFee(*this, level, locator.index, fee);
    }
}

void TxGraphImpl::UpdateRef(GraphIndex index, Ref& ref) noexcept
{
    m_entries[index].m_ref = &ref;
}

void TxGraphImpl::UnlinkRef(GraphIndex index) noexcept
{
    if (HaveStaging() && FindCluster(index, STAGING_LEVEL)) m_staging_clusterset->QueueRemoval(index);
    if (const Cluster* const cluster{FindCluster(index, MAIN_LEVEL)}) {
        // Ordering these chunks could call on the handle that is going away.
        cluster->ClearChunkIndexEntries(*this);
        const std::optional<bool> oversized{m_main_clusterset.m_oversized};
        m_main_clusterset.QueueRemoval(index);
        // Staging rests on the main clusters as they are, so the main level must not start to merge them now.
        if (HaveStaging()) m_main_clusterset.m_oversized = oversized;
    }
    m_entries[index].m_ref = nullptr;
    m_unlinked.push_back(index);
    Compact();
}

void TxGraphImpl::ClearLocator(int level, GraphIndex index, bool oversized)
{
    Entry& entry{m_entries[index]};
    Locator& main{entry.m_locator[MAIN_LEVEL]};
    Locator& staging{entry.m_locator[STAGING_LEVEL]};
    GetClusterSet(level).CountOut(oversized);
    if (level == STAGING_LEVEL) {
        // If main still has the transaction, a plain missing locator would let lookups fall
        // through and find it again, so a marker hides it. One that exists only in staging needs
        // none.
        staging = {nullptr, main.IsPresent() ? Locator::REMOVED : 0};
        if (main.IsPresent()) m_staging_clusterset->m_removed.push_back(index);
        return;
    }
    ClearChunkData(entry);
    main = {};
    // Staging counted this transaction only because it saw it in main, so it loses it too.
    if (HaveStaging() && staging.IsMissing()) m_staging_clusterset->CountOut(oversized);
    // With the main transaction gone, the marker has nothing left to hide.
    if (staging.IsRemoved()) staging = {};
}

bool TxGraphImpl::IsOversized(Level which) noexcept
{
    const int level{LevelNumber(which)};
    ClusterSet& set{GetClusterSet(level)};
    if (!set.m_oversized) {
        // Removals come first, as they may take away the very transaction that is too large.
        ApplyRemovals(level);
        if (set.m_txcount_oversized > 0) {
            set.m_oversized = true;
        } else {
            GroupClusters(level);
        }
    }
    return set.m_oversized.value();
}

bool TxGraphImpl::Exists(const Ref& ref, Level which) noexcept
{
    const int level{LevelNumber(which)};
    // Without this, a transaction whose removal is still queued would be found.
    ApplyRemovals(level);
    return FindClusterAndLevel(ref, level).cluster != nullptr;
}

FeePerWeight TxGraphImpl::GetIndividualFeerate(const Ref& ref) noexcept
{
    for (int level{MAIN_LEVEL}; level <= TopLevel(); ++level) {
        ApplyRemovals(level);
        const Location found{FindClusterAndLevel(ref, level)};
        // SetTransactionFee keeps the levels equal, so the first level that has the transaction
        // will do.
        if (found.cluster) return FeePerWeight{found.cluster->GetIndividualFeerate(found.position)};
    }
    return {};
}

FeePerWeight TxGraphImpl::GetMainChunkFeerate(const Ref& ref) noexcept
{
    ApplyDependencies(MAIN_LEVEL);
    const Location found{FindClusterAndLevel(ref, MAIN_LEVEL)};
    if (!found.cluster) return {};
    // The chunk fee rate is cached in the entry and depends on the linearisation, so the cluster
    // must be in an acceptable state before it is read.
    MakeAcceptable(*found.cluster, MAIN_LEVEL);
    return FeePerWeight{m_entries[GetRefIndex(ref)].m_main_chunk_feerate};
}

std::vector<TxGraph::Ref*> TxGraphImpl::GetCluster(const Ref& ref, Level which) noexcept
{
    const int level{LevelNumber(which)};
    ApplyDependencies(level);
    const Location found{FindClusterAndLevel(ref, level)};
    if (!found.cluster) return {};
    // The cluster may belong to main even if staging was asked for, so the level where it was
    // found is used.
    MakeAcceptable(*found.cluster, found.level);
    return found.cluster->GetClusterRefs(*this, 0, found.cluster->GetTxCount());
}

// Handles that the level does not see are left out. Sorting by cluster puts the locations of one
// cluster side by side, on which GetRelatives and CountDistinctClusters rely.
std::vector<TxGraphImpl::Location> TxGraphImpl::LocateAll(std::span<const Ref* const> refs, int level)
{
    ApplyDependencies(level);
    std::vector<Location> locations;
    locations.reserve(refs.size());
    for (const Ref* ref : refs) {
        if (const Location found{FindClusterAndLevel(*ref, level)}; found.cluster) locations.push_back(found);
    }
    std::ranges::sort(locations, CompareClusters, &Location::cluster);
    return locations;
}

// Makes one call of `relatives` per cluster. For A and B in one cluster and C in another, the
// first call gets the positions of A and B together and the second that of C. As positions are
// merged into a set, shared relatives and repeated handles appear once in the result.
std::vector<TxGraph::Ref*> TxGraphImpl::GetRelatives(std::span<const Ref* const> refs, Level level,
                                                     SetType (Cluster::*relatives)(SetType) const)
{
    const std::vector<Location> locations{LocateAll(refs, LevelNumber(level))};
    std::vector<Ref*> result;
    for (auto location{locations.begin()}; location != locations.end();) {
        const Cluster& cluster{*location->cluster};
        SetType positions;
        for (; location != locations.end() && location->cluster == &cluster; ++location) {
            positions.Insert(location->position);
        }
        cluster.AppendRefs(*this, (cluster.*relatives)(positions), result);
    }
    return result;
}

std::vector<TxGraph::Ref*> TxGraphImpl::GetAncestors(const Ref& ref, Level level) noexcept
{
    return GetAncestorsUnion(std::array{&ref}, level);
}

std::vector<TxGraph::Ref*> TxGraphImpl::GetDescendants(const Ref& ref, Level level) noexcept
{
    return GetDescendantsUnion(std::array{&ref}, level);
}

std::vector<TxGraph::Ref*> TxGraphImpl::GetAncestorsUnion(std::span<const Ref* const> refs, Level level) noexcept
{
    return GetRelatives(refs, level, &Cluster::Ancestors);
}

std::vector<TxGraph::Ref*> TxGraphImpl::GetDescendantsUnion(std::span<const Ref* const> refs, Level level) noexcept
{
    return GetRelatives(refs, level, &Cluster::Descendants);
}

GraphIndex TxGraphImpl::GetTransactionCount(Level which) noexcept
{
    const int level{LevelNumber(which)};
    ApplyRemovals(level);
    return GetClusterSet(level).m_txcount;
}

GraphIndex TxGraphImpl::CountDistinctClusters(std::span<const Ref* const> refs, Level level) noexcept
{
    std::vector<Location> locations{LocateAll(refs, LevelNumber(level))};
    // unique() returns the leftover tail, so the distance to its start is the number of distinct
    // clusters: X, X, Y becomes X, Y with a tail of one, which gives 2.
    return std::ranges::unique(locations, {}, &Location::cluster).begin() - locations.begin();
}

} // namespace cluster
