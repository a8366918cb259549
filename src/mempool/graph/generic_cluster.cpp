/*
 * Keeps a group of transactions as a dependency graph, a mapping from position to GraphIndex, and
 * a linearisation of the positions. Positions tie the three together, so a change to one has to be
 * carried into the others. An operation on a level changes the data, sets the quality in the
 * level's ClusterSet and then calls UpdateEntries, so that the graph's entries match. Removals can
 * leave holes among the positions, which Split closes by moving the transactions into new
 * clusters. Relinearize then changes the order alone.
 */
#include "mempool/graph/cluster.h"
#include "mempool/graph/linearize.h"
#include "mempool/graph/tx_graph_impl.h"
#include "support/memory_usage.h"

#include <algorithm>
#include <cassert>

namespace cluster {
namespace {

/// A cluster of 2 to 64 transactions.
class GenericClusterImpl final : public Cluster
{
public:
    using Cluster::Cluster;

    size_t GetMinIntendedTxCount() const override { return 2; }
    size_t GetMaxTxCount() const override { return SetType::CAPACITY; }
    size_t GetMemoryUsage() const override;
    size_t GetTxCount() const override { return m_linearization.size(); }
    uint64_t GetTotalTxSize() const override;
    std::span<const GraphIndex> Mapping() const override { return m_mapping; }
    std::span<const Position> Linearization() const override { return m_linearization; }
    FeeFrac GetIndividualFeerate(Position position) const override { return m_depgraph.FeeRate(position); }
    SetType Ancestors(SetType positions) const override { return Unite(positions, &DependencyGraph::Ancestors); }
    SetType Descendants(SetType positions) const override { return Unite(positions, &DependencyGraph::Descendants); }
    void AppendChunkFeerates(std::vector<FeeFrac>& chunks) const override;

    Position AppendTransaction(GraphIndex index, const FeeFrac& feerate) override;
    void AddDependencies(SetType parents, Position child) override { m_depgraph.AddDependencies(parents, child); }
    void SetClusterEntry(Position position, GraphIndex index) override { m_mapping[position] = index; }
    void ExtractTransactions(const TxVisitor& visit_tx, const ParentsVisitor& visit_parents) override;
    void Compact() override;

    void UpdateEntries(TxGraphImpl& graph, int level, bool rename = false) override;
    std::span<const GraphIndex> ApplyRemovals(TxGraphImpl& graph, int level,
                                              std::span<const GraphIndex> pending) override;
    bool Split(TxGraphImpl& graph, int level) override;
    Progress Relinearize(TxGraphImpl& graph, int level, uint64_t budget) override;
    void SetFee(TxGraphImpl& graph, int level, Position position, int64_t fee) override;
    void SanityCheck(const TxGraphImpl& graph, int level) const override;

private:
    std::unique_ptr<Cluster> Copy(uint64_t sequence) const override;
    SetType Unite(SetType positions, SetType (DependencyGraph::*relatives)(Position) const) const;
    PositionOrder FallbackOrder(const TxGraphImpl& graph) const;
    // Removing position 2 of 0 to 3 leaves three transactions in a range of four, which counts as
    // holes.
    bool HasHoles() const { return m_depgraph.TxCount() != m_depgraph.PositionRange(); }

    /// Calls `visit(chunk, start, count, prefix_size)` for each chunk: its members lie at `count` places of the
    /// linearisation from `start`, and `prefix_size` is as in `Entry`.
    template <typename Visit>
    void ForEachChunk(Visit visit) const;
    // A lone transaction at the very end is marked LAST_SINGLE_CHUNK. In a cluster of five, start
    // 4 with count 1 gives the marker, while start 3 with count 1 gives 1.
    LinearizationIndex IndexedCount(LinearizationIndex start, LinearizationIndex count) const
    {
        return count == 1 && start + 1 == GetTxCount() ? LAST_SINGLE_CHUNK : count;
    }
    void CheckChunks(const TxGraphImpl& graph) const;

    DependencyGraph m_depgraph;
    // Indexed by position, not by place in the linearisation. A removed position inside the range
    // holds NO_GRAPH_INDEX until Split.
    std::vector<GraphIndex> m_mapping;
    std::vector<Position> m_linearization;
};

// The figure depends on the capacity of the vectors. Code that changes a cluster within a level
// therefore subtracts it from m_cluster_usage beforehand and adds the new figure afterwards.
size_t GenericClusterImpl::GetMemoryUsage() const
{
    constexpr size_t FIXED_USAGE{136};
    return FIXED_USAGE + memusage::DynamicUsage(m_mapping) + memusage::DynamicUsage(m_linearization) +
           m_depgraph.DynamicMemoryUsage();
}

uint64_t GenericClusterImpl::GetTotalTxSize() const
{
    uint64_t size{0};
    for (const Position position : m_linearization) {
        size += m_depgraph.FeeRate(position).size;
    }
    return size;
}

// The member pointer selects ancestors or descendants. An empty set of positions gives an empty
// union.
SetType GenericClusterImpl::Unite(SetType positions, SetType (DependencyGraph::*relatives)(Position) const) const
{
    SetType all;
    for (const Position position : positions) {
        all |= (m_depgraph.*relatives)(position);
    }
    return all;
}

void GenericClusterImpl::AppendChunkFeerates(std::vector<FeeFrac>& chunks) const
{
    for (const SetInfo& chunk : ComputeChunks(m_depgraph, m_linearization)) {
        chunks.push_back(chunk.feerate);
    }
}

// The graph must hand out the position that follows the last one, or the mapping would no longer
// line up. The transaction goes to the end of the linearisation and AddDependencies does not
// reorder it, so the order is topological only if parents are appended before their children.
Position GenericClusterImpl::AppendTransaction(GraphIndex index, const FeeFrac& feerate)
{
    const Position position{m_depgraph.AddTransaction(feerate)};
    assert(position == m_mapping.size());
    m_mapping.push_back(index);
    m_linearization.push_back(position);
    return position;
}

// All transactions are visited before parents are reported, because the visitor may give each a
// new position, and Split needs those of the parents in the second loop. The cluster is empty
// afterwards.
void GenericClusterImpl::ExtractTransactions(const TxVisitor& visit_tx, const ParentsVisitor& visit_parents)
{
    for (const Position position : m_linearization) {
        visit_tx(position, m_mapping[position], m_depgraph.FeeRate(position));
    }
    for (const Position position : m_linearization) {
        visit_parents(position, m_mapping[position], m_depgraph.ReducedParents(position));
    }
    m_depgraph = {};
    m_mapping.clear();
    m_linearization.clear();
}

void GenericClusterImpl::Compact()
{
    m_depgraph.Compact();
    m_mapping.shrink_to_fit();
    m_linearization.shrink_to_fit();
}

std::unique_ptr<Cluster> GenericClusterImpl::Copy(uint64_t sequence) const
{
    auto copy{std::make_unique<GenericClusterImpl>(sequence)};
    copy->m_depgraph = m_depgraph;
    copy->m_mapping = m_mapping;
    copy->m_linearization = m_linearization;
    return copy;
}

// The returned function refers to this cluster and to the graph, so it must not outlive either.
PositionOrder GenericClusterImpl::FallbackOrder(const TxGraphImpl& graph) const
{
    return [this, &graph](Position a, Position b) { return graph.CompareFallback(m_mapping[a], m_mapping[b]); };
}

template <typename Visit>
void GenericClusterImpl::ForEachChunk(Visit visit) const
{
    // Sums the chunks of equal fee rate up to the current one. Chunk rates never rise, so a lower
    // rate starts a new sum. Chunks of fee 20 size 2, fee 10 size 1 and fee 5 size 5 give prefix
    // sizes 2, 3 and 5.
    FeeFrac prefix;
    LinearizationIndex start{0};
    for (const SetInfo& chunk : ComputeChunks(m_depgraph, m_linearization)) {
        if (ByRatio{chunk.feerate} < ByRatio{prefix}) prefix = {};
        prefix += chunk.feerate;
        const LinearizationIndex count{chunk.transactions.Count()};
        visit(chunk, start, count, prefix.size);
        start += count;
    }
}

void GenericClusterImpl::UpdateEntries(TxGraphImpl& graph, int level, bool rename)
{
    if (!UpdateLocators(graph, level, rename)) return;
    const PositionOrder order{FallbackOrder(graph)};
    ForEachChunk([&](const SetInfo& chunk, LinearizationIndex start, LinearizationIndex count, int32_t prefix_size) {
        // Stored as a GraphIndex, which goes stale when an entry is renumbered; that is why a
        // rename runs this loop too.
        const GraphIndex representative{m_mapping[Representative(chunk.transactions, order)]};
        for (LinearizationIndex place{start}; place < start + count; ++place) {
            Entry& entry{graph.GetEntry(MemberAt(place))};
            entry.m_main_lin_index = place;
            entry.m_main_chunk_feerate = chunk.feerate;
            entry.m_main_equal_feerate_chunk_prefix_size = prefix_size;
            entry.m_main_chunk_representative = representative;
        }
        // The chunk's last transaction carries its index data. A rename leaves the chunks as they
        // were, and Renumber corrects the index in that data, so nothing is created then.
        if (!rename) graph.CreateChunkData(MemberAt(start + count - 1), IndexedCount(start, count));
    });
}

// Consumes the run at the front of `pending` that belongs to this cluster and returns the rest.
// Remaining transactions keep their positions. The cluster may end up empty, and Split then has it
// extracted.
std::span<const GraphIndex> GenericClusterImpl::ApplyRemovals(TxGraphImpl& graph, int level,
                                                              std::span<const GraphIndex> pending)
{
    ClusterSet& set{graph.GetClusterSet(level)};
    set.m_cluster_usage -= GetMemoryUsage();
    SetType removed;
    for (; !pending.empty(); pending = pending.subspan(1)) {
        const Locator locator{graph.GetEntry(pending.front()).m_locator[level]};
        if (locator.cluster != this) break;
        removed.Insert(locator.index);
        m_mapping[locator.index] = NO_GRAPH_INDEX;
        graph.ClearLocator(level, pending.front(), /*oversized=*/false);
    }
    m_depgraph.RemoveTransactions(removed);
    m_mapping.resize(m_depgraph.PositionRange());
    // Erasing keeps the order of the rest, so a topological linearisation stays topological.
    std::erase_if(m_linearization, [&](Position position) { return removed.Contains(position); });
    Compact();
    set.m_cluster_usage += GetMemoryUsage();
    set.SetQuality(*this, IsTopological() ? QualityLevel::NEEDS_SPLIT : QualityLevel::NEEDS_SPLIT_FIX);
    UpdateEntries(graph, level);
    return pending;
}

// Returns false if the cluster stays in place, and true if its transactions have moved out and the
// caller must extract it. An empty cluster yields no parts and also returns true.
bool GenericClusterImpl::Split(TxGraphImpl& graph, int level)
{
    ClusterSet& set{graph.GetClusterSet(level)};
    const QualityLevel quality{IsTopological() ? QualityLevel::NEEDS_RELINEARIZE : QualityLevel::NEEDS_FIX};
    // A connected cluster with holes does not pass: it is rebuilt as one new part, so that its
    // positions become dense.
    if (GetTxCount() >= GetMinIntendedTxCount() && !HasHoles() && m_depgraph.IsConnected(m_depgraph.Positions())) {
        set.SetQuality(*this, quality);
        UpdateEntries(graph, level);
        return false;
    }

    std::vector<Cluster*> parts;
    std::array<Cluster*, SetType::CAPACITY> part_of;
    // Each round takes one connected component out of `rest`. A lone transaction has only one
    // order, so its part starts as OPTIMAL.
    for (SetType rest{m_depgraph.Positions()}; rest.Any();) {
        const SetType component{m_depgraph.ConnectedComponent(rest)};
        rest -= component;
        const size_t count{component.Count()};
        parts.push_back(&set.InsertCluster(Make(graph, count), count == 1 ? QualityLevel::OPTIMAL : quality));
        for (const Position position : component) {
            part_of[position] = parts.back();
        }
    }

    set.m_cluster_usage -= GetMemoryUsage();
    std::array<Position, SetType::CAPACITY> moved_to;
    ExtractTransactions(
        [&](Position position, GraphIndex index, const FeeFrac& feerate) {
            // With components {0, 1} and {3}, linearised as 0, 1, 3, the new positions are 0 and 1
            // in the first part and 0 in the second.
            moved_to[position] = part_of[position]->AppendTransaction(index, feerate);
        },
        [&](Position position, GraphIndex, SetType parents) {
            // Parents lie in the child's component, so the mapped positions belong to the same
            // part.
            part_of[position]->AddDependencies(parents.Mapped(moved_to), moved_to[position]);
        });
    for (Cluster* part : parts) {
        part->UpdateEntries(graph, level);
        // Comes before the count, because it can change the capacity.
        part->Compact();
        set.m_cluster_usage += part->GetMemoryUsage();
    }
    return true;
}

Cluster::Progress GenericClusterImpl::Relinearize(TxGraphImpl& graph, int level, uint64_t budget)
{
    assert(!NeedsSplitting());
    const QualityLevel before{Quality()};
    if (before == QualityLevel::OPTIMAL) return {0, false};

    SearchResult result{ComputeLinearization(m_depgraph, budget, graph.DrawSeed(), FallbackOrder(graph),
                                             m_linearization, IsTopological())};
    RefineLinearization(m_depgraph, result.linearization);
    // Copied rather than moved, so that the capacity, and with it the memory count, stays as it is.
    std::ranges::copy(result.linearization, m_linearization.begin());

    // An unfinished search still counts as ACCEPTABLE if it was allowed at least the graph's
    // acceptable budget. With less, the result is at least topological, so NEEDS_FIX no longer
    // applies.
    const QualityLevel reached{result.optimal                      ? QualityLevel::OPTIMAL
                               : budget >= graph.AcceptableIters() ? QualityLevel::ACCEPTABLE
                                                                   : QualityLevel::NEEDS_RELINEARIZE};
    // Quality never falls here: an ACCEPTABLE cluster searched with a small budget stays
    // ACCEPTABLE and is reported as not improved.
    graph.GetClusterSet(level).SetQuality(*this, std::max(before, reached));
    UpdateEntries(graph, level);
    return {result.cost, reached > before};
}

// A new fee leaves the order topological but perhaps no longer good, so an acceptable cluster
// drops to NEEDS_RELINEARIZE. Entries are rewritten at lower qualities too, since chunk fee rates
// may have changed.
void GenericClusterImpl::SetFee(TxGraphImpl& graph, int level, Position position, int64_t fee)
{
    if (m_depgraph.FeeRate(position).fee == fee) return;
    m_depgraph.SetFee(position, fee);
    if (IsAcceptable()) graph.GetClusterSet(level).SetQuality(*this, QualityLevel::NEEDS_RELINEARIZE);
    UpdateEntries(graph, level);
}

void GenericClusterImpl::SanityCheck(const TxGraphImpl& graph, int level) const
{
    assert(m_depgraph.PositionRange() == m_mapping.size());
    assert(m_depgraph.TxCount() == m_linearization.size());
    // Holes are tolerated only while a split is due.
    assert(NeedsSplitting() || m_depgraph.Positions() == SetType::Fill(m_depgraph.TxCount()));
    assert(m_depgraph.IsAcyclic());
    SetType done;
    for (const Position position : m_linearization) {
        assert(position < m_mapping.size());
        done.Insert(position);
        assert(!IsTopological() || done.IsSupersetOf(m_depgraph.Ancestors(position)));
    }
    // Together with the equal counts above, this shows that each position occurs exactly once.
    assert(done == m_depgraph.Positions());
    if (level == MAIN_LEVEL && IsAcceptable()) CheckChunks(graph);
}

void GenericClusterImpl::CheckChunks(const TxGraphImpl& graph) const
{
    // A destroyed handle takes its cluster's chunks out of the index before the removal is applied.
    const bool indexed{graph.GetClusterSet(MAIN_LEVEL).m_to_remove.empty()};
    ForEachChunk([&](const SetInfo& chunk, LinearizationIndex start, LinearizationIndex count, int32_t prefix_size) {
        assert(m_depgraph.IsConnected(chunk.transactions));
        for (LinearizationIndex place{start}; place < start + count; ++place) {
            const Entry& entry{graph.GetEntry(MemberAt(place))};
            assert(entry.m_main_lin_index == place);
            assert(entry.m_main_chunk_feerate == chunk.feerate);
            assert(entry.m_main_equal_feerate_chunk_prefix_size == prefix_size);
            if (!indexed) continue;
            const ChunkData* chunk_data{graph.FindChunkData(entry)};
            // Only the last place of a chunk has chunk data: for start 3 and count 2, place 3 must
            // have none and place 4 must have some.
            assert((chunk_data != nullptr) == (place + 1 == start + count));
            assert(!chunk_data || chunk_data->m_chunk_count == IndexedCount(start, count));
        }
    });
}

} // namespace

// The cluster starts empty; the caller has to fill it.
std::unique_ptr<Cluster> MakeGenericCluster(uint64_t sequence)
{
    return std::make_unique<GenericClusterImpl>(sequence);
}

} // namespace cluster
