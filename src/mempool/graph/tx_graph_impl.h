#pragma once

#include "mempool/graph/cluster_set.h"
#include "mempool/graph/tx_graph.h"
#include "util/random.h"

#include <set>

namespace cluster {

/// Where a transaction is at one level.
struct Locator {
    static constexpr Position REMOVED{Position(-1)};

    Cluster* cluster{nullptr};
    Position index{0};

    bool IsPresent() const { return cluster != nullptr; }
    /// In the main level the transaction does not exist; staging sees whatever the main level has.
    bool IsMissing() const { return !cluster && index == 0; }
    /// Staging hides a transaction of the main level.
    bool IsRemoved() const { return !cluster && index == REMOVED; }
};

/// One chunk of an acceptable main cluster.
struct ChunkData {
    /// The chunk's last transaction. Renumbering it does not disturb the order.
    mutable GraphIndex m_graph_index;
    /// Its length, or `LAST_SINGLE_CHUNK`.
    LinearizationIndex m_chunk_count;
};

struct MiningOrder {
    const TxGraphImpl* graph;
    bool operator()(const ChunkData& a, const ChunkData& b) const;
};

using ChunkIndex = std::set<ChunkData, MiningOrder>;

/// One transaction. The chunk fields hold while its main cluster is acceptable; the index is ordered by them, so a
/// cluster takes its chunks out before it changes them.
struct Entry {
    /// Null once the handle is gone.
    TxGraph::Ref* m_ref{nullptr};
    /// The end of the index unless this transaction ends a chunk.
    ChunkIndex::iterator m_main_chunkindex_iterator;
    std::array<Locator, 2> m_locator{};
    FeeFrac m_main_chunk_feerate{};
    /// The size of the chunk, and of those of the same fee rate that directly precede it in its cluster.
    int32_t m_main_equal_feerate_chunk_prefix_size{0};
    LinearizationIndex m_main_lin_index{0};
    /// The chunk's greatest transaction under the fallback order.
    GraphIndex m_main_chunk_representative{NO_GRAPH_INDEX};
};

class TxGraphImpl final : public TxGraph
{
public:
    TxGraphImpl(uint32_t max_cluster_count, uint64_t max_cluster_size, uint64_t acceptable_iters,
                FallbackOrder fallback_order);
    TxGraphImpl(const TxGraphImpl&) = delete;
    TxGraphImpl& operator=(const TxGraphImpl&) = delete;
    ~TxGraphImpl() override;

    // tx_graph.cpp
    void AddTransaction(Ref& ref, const FeePerWeight& feerate) noexcept override;
    void RemoveTransaction(const Ref& ref) noexcept override;
    void AddDependency(const Ref& parent, const Ref& child) noexcept override;
    void SetTransactionFee(const Ref& ref, int64_t fee) noexcept override;
    bool IsOversized(Level level) noexcept override;
    bool Exists(const Ref& ref, Level level) noexcept override;
    FeePerWeight GetIndividualFeerate(const Ref& ref) noexcept override;
    FeePerWeight GetMainChunkFeerate(const Ref& ref) noexcept override;
    std::vector<Ref*> GetCluster(const Ref& ref, Level level) noexcept override;
    std::vector<Ref*> GetAncestors(const Ref& ref, Level level) noexcept override;
    std::vector<Ref*> GetDescendants(const Ref& ref, Level level) noexcept override;
    std::vector<Ref*> GetAncestorsUnion(std::span<const Ref* const> refs, Level level) noexcept override;
    std::vector<Ref*> GetDescendantsUnion(std::span<const Ref* const> refs, Level level) noexcept override;
    GraphIndex GetTransactionCount(Level level) noexcept override;
    GraphIndex CountDistinctClusters(std::span<const Ref* const> refs, Level level) noexcept override;
    // maintenance.cpp
    bool DoWork(uint64_t budget) noexcept override;
    // staging.cpp
    void StartStaging() noexcept override;
    void AbortStaging() noexcept override;
    void CommitStaging() noexcept override;
    bool HaveStaging() const noexcept override { return m_staging_clusterset.has_value(); }
    std::pair<std::vector<FeeFrac>, std::vector<FeeFrac>> GetMainStagingDiagrams() noexcept override;
    // mining_order.cpp
    std::strong_ordering CompareMainOrder(const Ref& a, const Ref& b) noexcept override;
    std::unique_ptr<BlockBuilder> GetBlockBuilder() noexcept override;
    Chunk GetWorstMainChunk() noexcept override;
    uint64_t GetMainMemoryUsage() noexcept override;
    // trim.cpp
    std::vector<Ref*> Trim() noexcept override;
    // sanity_check.cpp
    void SanityCheck() const override;

    // What clusters need of their graph.
    Entry& GetEntry(GraphIndex index) { return m_entries[index]; }
    const Entry& GetEntry(GraphIndex index) const { return m_entries[index]; }
    ClusterSet& GetClusterSet(int level) { return level == MAIN_LEVEL ? m_main_clusterset : *m_staging_clusterset; }
    const ClusterSet& GetClusterSet(int level) const
    {
        return level == MAIN_LEVEL ? m_main_clusterset : *m_staging_clusterset;
    }
    uint64_t NextSequence() { return m_next_sequence_counter++; }
    uint64_t DrawSeed() { return m_rng.NextUInt64(); }
    uint64_t AcceptableIters() const { return m_acceptable_iters; }
    /// Both must still have their handles.
    std::strong_ordering CompareFallback(GraphIndex a, GraphIndex b) const;
    /// Both must be in acceptable main clusters.
    std::strong_ordering CompareMainTransactions(GraphIndex a, GraphIndex b) const;
    /// Takes a transaction that has left its cluster out of the level.
    void ClearLocator(int level, GraphIndex index, bool oversized);
    void CreateChunkData(GraphIndex index, LinearizationIndex count);
    void ClearChunkData(Entry& entry);
    /// Null unless the transaction ends a chunk of the index.
    const ChunkData* FindChunkData(const Entry& entry) const;

private:
    class BlockBuilderImpl;

    /// Where a transaction is as seen from some level; `cluster` is null if it is not visible there.
    struct Location {
        Cluster* cluster{nullptr};
        Position position{0};
        int level{-1};
    };

    void UpdateRef(GraphIndex index, Ref& ref) noexcept override;
    void UnlinkRef(GraphIndex index) noexcept override;

    int TopLevel() const { return HaveStaging() ? STAGING_LEVEL : MAIN_LEVEL; }
    int LevelNumber(Level level) const { return level == Level::MAIN ? MAIN_LEVEL : TopLevel(); }
    Location FindClusterAndLevel(GraphIndex index, int level) const;
    Location FindClusterAndLevel(const Ref& ref, int level) const;
    Cluster* FindCluster(GraphIndex index, int level) const { return FindClusterAndLevel(index, level).cluster; }
    /// Those of `refs` that are visible once dependencies are applied, ordered by cluster.
    std::vector<Location> LocateAll(std::span<const Ref* const> refs, int level);
    std::vector<Ref*> GetRelatives(std::span<const Ref* const> refs, Level level,
                                   SetType (Cluster::*relatives)(SetType) const);
    bool WithinLimits(uint64_t count, uint64_t size) const
    {
        return count <= m_max_cluster_count && size <= m_max_cluster_size;
    }

    // Bringing a level up to date. Each of the first five begins with the one before it.
    /// For this level and the one below.
    void ApplyRemovals(int up_to_level);
    void SplitAll(int up_to_level);
    /// Finds the clusters that the queued dependencies join, and whether that makes the level oversized.
    void GroupClusters(int level);
    /// Does nothing more at an oversized level.
    void ApplyDependencies(int level);
    void MakeAllAcceptable(int level);
    void MakeAcceptable(Cluster& cluster, int level);
    /// The cluster of `level` that stands for `cluster`, which is copied into staging if need be.
    Cluster& PullIn(Cluster& cluster, int level);
    Cluster& MergeGroup(std::span<Cluster*> clusters, int level);
    /// The clusters of `level` that `links` join, and the oversized singletons seen there, sorted and each once. First
    /// drops the links that name a transaction that is gone.
    std::vector<Cluster*> ClustersToGroup(std::vector<GraphLink>& links, int level) const;
    /// False if the budget ran out first.
    bool ImproveAll(int level, QualityLevel quality, uint64_t budget, uint64_t& spent);
    /// Reclaims the entries whose handles are gone, unless queued work may still name them.
    void Compact();
    void Renumber(GraphIndex from, GraphIndex to);

    /// The main clusters that staging overrides.
    std::vector<Cluster*> GetConflicts() const;
    Chunk ReadChunk(const ChunkData& chunk) const;

    void CheckEntry(GraphIndex index) const;
    void CheckCluster(const Cluster& cluster, int level) const;
    void CheckLevel(int level, std::set<uint64_t>& sequences) const;
    void CheckQueuedWork(int level) const;
    void CheckChunkIndex() const;

    FastRandomContext m_rng;
    const uint32_t m_max_cluster_count;
    const uint64_t m_max_cluster_size;
    const uint64_t m_acceptable_iters;
    const FallbackOrder m_fallback_order;

    ClusterSet m_main_clusterset;
    std::optional<ClusterSet> m_staging_clusterset;
    uint64_t m_next_sequence_counter{0};

    ChunkIndex m_main_chunkindex{MiningOrder{this}};
    /// The block builders that are walking the index.
    size_t m_main_chunkindex_observers{0};
    /// Nodes kept for reuse.
    std::vector<ChunkIndex::node_type> m_main_chunkindex_discarded;

    std::vector<Entry> m_entries;
    /// Entries whose handles are gone.
    std::vector<GraphIndex> m_unlinked;
};

} // namespace cluster
