/*
 * Keeps the main level's chunks in an ordered index, best first, and answers from it what to mine
 * next, which chunk is worst and how two transactions compare. An index entry names the last
 * transaction of its chunk, and its sort key is read from that transaction's graph entry rather
 * than stored in the index. The queries bring the main level up to date before they read it. A
 * block builder then walks the index from its front and leaves out clusters from which a chunk was
 * skipped.
 */
#include "mempool/graph/tx_graph_impl.h"

#include <algorithm>
#include <cassert>
#include <unordered_set>

namespace cluster {

bool MiningOrder::operator()(const ChunkData& a, const ChunkData& b) const
{
    return graph->CompareMainTransactions(a.m_graph_index, b.m_graph_index) < 0;
}

std::strong_ordering TxGraphImpl::CompareMainTransactions(GraphIndex index_a, GraphIndex index_b) const
{
    const Entry& a{m_entries[index_a]};
    const Entry& b{m_entries[index_b]};
    // The operands are swapped so that the higher fee rate sorts first: with a at 5 and b at 3 per
    // unit of size, 3 <=> 5 is less, so a precedes b.
    const auto by_rate{ByRatio{b.m_main_chunk_feerate} <=> ByRatio{a.m_main_chunk_feerate}};
    if (by_rate != 0) return by_rate < 0 ? std::strong_ordering::less : std::strong_ordering::greater;

    // Small chunks first, but never ahead of an equal chunk that precedes them in their own cluster.
    const auto by_prefix{a.m_main_equal_feerate_chunk_prefix_size <=> b.m_main_equal_feerate_chunk_prefix_size};
    // If equal chunks of one cluster have sizes 100 and 50, their prefixes are 100 and 150, and a
    // lone chunk of size 120 sorts between them.
    if (by_prefix != 0) return by_prefix;

    const Cluster* cluster_a{a.m_locator[MAIN_LEVEL].cluster};
    const Cluster* cluster_b{b.m_locator[MAIN_LEVEL].cluster};
    if (cluster_a == cluster_b) return a.m_main_lin_index <=> b.m_main_lin_index;
    const auto by_fallback{CompareFallback(a.m_main_chunk_representative, b.m_main_chunk_representative)};
    // Sequence numbers are unique among clusters, so chunks of different clusters never tie, and
    // the index cannot drop one as a duplicate.
    return by_fallback != 0 ? by_fallback : cluster_a->Sequence() <=> cluster_b->Sequence();
}

const ChunkData* TxGraphImpl::FindChunkData(const Entry& entry) const
{
    return entry.m_main_chunkindex_iterator == m_main_chunkindex.end() ? nullptr : &*entry.m_main_chunkindex_iterator;
}

// Insertion compares through the entry at `index`, so that entry's main chunk fields must be
// filled in before this call. Nodes set aside by ClearChunkData are reused, which spares an
// allocation.
void TxGraphImpl::CreateChunkData(GraphIndex index, LinearizationIndex count)
{
    ChunkIndex::iterator& position{m_entries[index].m_main_chunkindex_iterator};
    if (m_main_chunkindex_discarded.empty()) {
        position = m_main_chunkindex.insert({index, count}).first;
        return;
    }
    ChunkIndex::node_type node{std::move(m_main_chunkindex_discarded.back())};
    m_main_chunkindex_discarded.pop_back();
    node.value() = {index, count};
    position = m_main_chunkindex.insert(std::move(node)).position;
}

void TxGraphImpl::ClearChunkData(Entry& entry)
{
    if (!FindChunkData(entry)) return;
    const auto position{std::exchange(entry.m_main_chunkindex_iterator, m_main_chunkindex.end())};
    // Extraction by iterator makes no comparison, so it works even if the entry's sort key has
    // changed since insertion.
    m_main_chunkindex_discarded.push_back(m_main_chunkindex.extract(position));
}

std::strong_ordering TxGraphImpl::CompareMainOrder(const Ref& a, const Ref& b) noexcept
{
    ApplyDependencies(MAIN_LEVEL);
    for (const Ref* ref : {&a, &b}) {
        Cluster* const cluster{FindClusterAndLevel(*ref, MAIN_LEVEL).cluster};
        assert(cluster);
        MakeAcceptable(*cluster, MAIN_LEVEL);
    }
    return CompareMainTransactions(GetRefIndex(a), GetRefIndex(b));
}

TxGraph::Chunk TxGraphImpl::ReadChunk(const ChunkData& chunk) const
{
    const Entry& last{m_entries[chunk.m_graph_index]};
    const FeePerWeight feerate{last.m_main_chunk_feerate};
    const LinearizationIndex count{chunk.m_chunk_count};
    if (count == LAST_SINGLE_CHUNK) return {{last.m_ref}, feerate};
    // The entry is the chunk's last transaction, so the start is counted back from it: with the
    // last at 6 and a count of 3, the chunk covers 4, 5 and 6.
    return {last.m_locator[MAIN_LEVEL].cluster->GetClusterRefs(*this, last.m_main_lin_index + 1 - count, count),
            feerate};
}

class TxGraphImpl::BlockBuilderImpl final : public BlockBuilder
{
public:
    explicit BlockBuilderImpl(TxGraphImpl& graph) : m_graph{graph}, m_cur_iter{graph.m_main_chunkindex.begin()}
    {
        // The builder holds an iterator into the index and raw cluster pointers, both of which
        // depend on the graph staying as it is; this counter tells how many builders are alive.
        ++m_graph.m_main_chunkindex_observers;
    }

    ~BlockBuilderImpl() override { --m_graph.m_main_chunkindex_observers; }

    std::optional<Chunk> GetCurrentChunk() noexcept override
    {
        if (AtEnd()) return std::nullopt;
        return m_graph.ReadChunk(*m_cur_iter);
    }

    void Include() noexcept override
    {
        if (AtEnd()) return;
        do {
            ++m_cur_iter;
        } while (!AtEnd() && m_excluded_clusters.contains(CurrentCluster()));
    }

    void Skip() noexcept override
    {
        // Later chunks of the cluster may depend on the one left out, so they must not be offered.
        // After a cluster's last chunk there is nothing to exclude.
        if (!AtEnd() && !AtEndOfCluster()) m_excluded_clusters.insert(CurrentCluster());
        Include();
    }

private:
    bool AtEnd() const { return m_cur_iter == m_graph.m_main_chunkindex.end(); }
    const Entry& CurrentEntry() const { return m_graph.m_entries[m_cur_iter->m_graph_index]; }
    const Cluster* CurrentCluster() const { return CurrentEntry().m_locator[MAIN_LEVEL].cluster; }

    bool AtEndOfCluster() const
    {
        return m_cur_iter->m_chunk_count == LAST_SINGLE_CHUNK ||
               CurrentEntry().m_main_lin_index + 1 == CurrentCluster()->GetTxCount();
    }

    TxGraphImpl& m_graph;
    ChunkIndex::const_iterator m_cur_iter;
    std::unordered_set<const Cluster*> m_excluded_clusters;
};

std::unique_ptr<TxGraph::BlockBuilder> TxGraphImpl::GetBlockBuilder() noexcept
{
    MakeAllAcceptable(MAIN_LEVEL);
    return std::make_unique<BlockBuilderImpl>(*this);
}

TxGraph::Chunk TxGraphImpl::GetWorstMainChunk() noexcept
{
    MakeAllAcceptable(MAIN_LEVEL);
    if (m_main_chunkindex.empty()) return {};
    Chunk chunk{ReadChunk(*m_main_chunkindex.rbegin())};
    std::ranges::reverse(chunk.first);
    return chunk;
}

uint64_t TxGraphImpl::GetMainMemoryUsage() noexcept
{
    constexpr uint64_t CHUNK_USAGE{64};
    constexpr uint64_t ENTRY_USAGE{80};
    ApplyDependencies(MAIN_LEVEL);
    // One lone transaction counts as 64 for its chunk, 72 for its singleton cluster and 80 for its
    // entry, 216 in all.
    return CHUNK_USAGE * m_main_chunkindex.size() + m_main_clusterset.m_cluster_usage +
           ENTRY_USAGE * m_main_clusterset.m_txcount;
}

} // namespace cluster
