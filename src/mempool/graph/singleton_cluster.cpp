/*
 * Implements a cluster that holds one transaction or none, with the answers of a general cluster
 * worked out directly from one index and one fee rate. It starts empty, is filled by
 * AppendTransaction, and becomes empty again when its transaction is removed or extracted. An
 * index of NO_GRAPH_INDEX marks the empty state, from which the counts and spans follow. On the
 * main level, UpdateEntries publishes the transaction as a chunk of its own.
 */
#include "mempool/graph/cluster.h"
#include "mempool/graph/tx_graph_impl.h"

#include <cassert>

namespace cluster {
namespace {

/// Most transactions have no unconfirmed relatives; they are spared a dependency graph and all allocations but one.
class SingletonClusterImpl final : public Cluster
{
public:
    using Cluster::Cluster;

    size_t GetMinIntendedTxCount() const override { return 1; }
    size_t GetMaxTxCount() const override { return 1; }
    size_t GetMemoryUsage() const override { return MEMORY_USAGE; }
    // The comparison yields 0 or 1, which also serves as the length of the spans below, so an
    // empty cluster shows no stale member.
    size_t GetTxCount() const override { return m_index != NO_GRAPH_INDEX; }
    // The fee rate stays behind after a removal; the factor makes the size 0 all the same.
    uint64_t GetTotalTxSize() const override { return GetTxCount() * m_feerate.size; }
    std::span<const GraphIndex> Mapping() const override { return {&m_index, GetTxCount()}; }
    std::span<const Position> Linearization() const override { return {&ONLY_POSITION, GetTxCount()}; }
    FeeFrac GetIndividualFeerate(Position) const override { return m_feerate; }
    SetType Ancestors(SetType positions) const override { return positions; }
    SetType Descendants(SetType positions) const override { return positions; }

    void AppendChunkFeerates(std::vector<FeeFrac>& chunks) const override
    {
        if (GetTxCount() > 0) chunks.push_back(m_feerate);
    }

    Position AppendTransaction(GraphIndex index, const FeeFrac& feerate) override
    {
        assert(GetTxCount() == 0);
        m_index = index;
        m_feerate = feerate;
        return ONLY_POSITION;
    }

    // A lone transaction has no other here that it could depend on.
    void AddDependencies(SetType, Position) override {}
    void SetClusterEntry(Position, GraphIndex index) override { m_index = index; }
    void Compact() override {}

    void ExtractTransactions(const TxVisitor& visit_tx, const ParentsVisitor& visit_parents) override
    {
        if (GetTxCount() == 0) return;
        visit_tx(ONLY_POSITION, m_index, m_feerate);
        visit_parents(ONLY_POSITION, m_index, {});
        // Emptied only after both visits, which still need the index.
        m_index = NO_GRAPH_INDEX;
    }

    void UpdateEntries(TxGraphImpl& graph, int level, bool rename) override
    {
        if (!UpdateLocators(graph, level, rename)) return;
        Entry& entry{graph.GetEntry(m_index)};
        entry.m_main_lin_index = 0;
        entry.m_main_chunk_feerate = m_feerate;
        entry.m_main_equal_feerate_chunk_prefix_size = m_feerate.size;
        entry.m_main_chunk_representative = m_index;
        // This comes last, because insertion into the index sorts by the fields set above. A mere
        // renaming leaves the chunk and its rank as they were, so nothing is inserted then.
        if (!rename) graph.CreateChunkData(m_index, LAST_SINGLE_CHUNK);
    }

    std::span<const GraphIndex> ApplyRemovals(TxGraphImpl& graph, int level,
                                              std::span<const GraphIndex> pending) override
    {
        graph.ClearLocator(level, std::exchange(m_index, NO_GRAPH_INDEX), IsOversized());
        graph.GetClusterSet(level).SetQuality(*this, QualityLevel::NEEDS_SPLIT);
        // The caller must pass this cluster's transaction as the first pending removal. Exactly
        // that one is used up, and the rest goes back for other clusters.
        return pending.subspan(1);
    }

    bool Split(TxGraphImpl& graph, int level) override
    {
        // Reached only after ApplyRemovals has emptied the cluster and marked it for splitting. No
        // parts remain to be made, so all that is left is to take its memory off the total.
        assert(GetTxCount() == 0);
        graph.GetClusterSet(level).m_cluster_usage -= MEMORY_USAGE;
        return true;
    }

    /// A singleton is always optimal.
    Progress Relinearize(TxGraphImpl&, int, uint64_t) override { assert(false); }

    void SetFee(TxGraphImpl& graph, int level, Position, int64_t fee) override
    {
        m_feerate.fee = fee;
        // The fee is part of the sort key, so the entry and its chunk must be published anew.
        UpdateEntries(graph, level, /*rename=*/false);
    }

    void SanityCheck(const TxGraphImpl& graph, int level) const override
    {
        if (level != MAIN_LEVEL || !IsAcceptable()) return;
        const Entry& entry{graph.GetEntry(m_index)};
        assert(entry.m_main_lin_index == 0);
        assert(entry.m_main_chunk_feerate == m_feerate);
        assert(entry.m_main_equal_feerate_chunk_prefix_size == m_feerate.size);
        // While a removal is queued the chunk may rightly be absent: UnlinkRef takes it out of the
        // index before the removal is applied.
        if (!graph.GetClusterSet(MAIN_LEVEL).m_to_remove.empty()) return;
        const ChunkData* chunk_data{graph.FindChunkData(entry)};
        assert(chunk_data && chunk_data->m_chunk_count == LAST_SINGLE_CHUNK);
    }

private:
    static constexpr size_t MEMORY_USAGE{72};
    static constexpr Position ONLY_POSITION{0};

    std::unique_ptr<Cluster> Copy(uint64_t sequence) const override
    {
        // The copy takes the caller's sequence number, not this cluster's, as no two clusters may
        // share one.
        auto copy{std::make_unique<SingletonClusterImpl>(sequence)};
        copy->AppendTransaction(m_index, m_feerate);
        return copy;
    }

    FeeFrac m_feerate;
    GraphIndex m_index{NO_GRAPH_INDEX};
};

} // namespace

std::unique_ptr<Cluster> MakeSingletonCluster(uint64_t sequence)
{
    return std::make_unique<SingletonClusterImpl>(sequence);
}

} // namespace cluster
