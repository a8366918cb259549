#pragma once

#include "util/fee_frac.h"

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

/// The largest cluster count limit that a graph supports.
inline constexpr uint32_t MAX_CLUSTER_COUNT_LIMIT{64};

/// Fees, sizes and dependencies of unconfirmed transactions, and the order in which to mine them.
///
/// Connected transactions form a cluster. Each cluster is linearised: ordered parents first, and cut into chunks of
/// falling fee rate. The mining order interleaves the chunks of all clusters.
///
/// There is a main level, and at most one staging level that holds tentative changes on top of it. Changes go to the
/// top level and are worked in lazily, when an answer needs them. A level is oversized while its dependencies would
/// make a cluster exceed a limit; it then answers as though the dependencies not yet worked in did not exist.
///
/// An empty `Ref` is accepted everywhere and stands for an absent transaction. Nothing here is thread-safe, not even
/// moving or destroying a `Ref`.
class TxGraph
{
public:
    using GraphIndex = uint32_t;

    /// The caller's handle on one transaction. Destroying it removes the transaction from every level. It may outlive
    /// the graph.
    class Ref
    {
    public:
        Ref() noexcept = default;
        Ref(Ref&& other) noexcept;
        Ref& operator=(Ref&&) = delete;
        virtual ~Ref();

    private:
        friend class TxGraph;

        TxGraph* m_graph{nullptr};
        GraphIndex m_index{GraphIndex(-1)};
    };

    enum class Level {
        TOP, ///< Staging if there is one, else main.
        MAIN,
    };

    using Chunk = std::pair<std::vector<Ref*>, FeePerWeight>;
    /// Breaks ties between transactions. It must be a total order that never changes.
    using FallbackOrder = std::function<std::strong_ordering(const Ref&, const Ref&)>;

    /// Walks the chunks of the main level in mining order. The main level must not change while it lives.
    class BlockBuilder
    {
    public:
        virtual ~BlockBuilder() = default;
        /// The transactions come parents first. Nothing after the last chunk.
        virtual std::optional<Chunk> GetCurrentChunk() noexcept = 0;
        virtual void Include() noexcept = 0;
        /// Passes over this chunk, and all later ones of its cluster.
        virtual void Skip() noexcept = 0;
    };

    virtual ~TxGraph() = default;

    /// Binds `ref`, which must be empty, to a new transaction of positive size.
    virtual void AddTransaction(Ref& ref, const FeePerWeight& feerate) noexcept = 0;
    /// Remove all of a transaction's descendants with it, or all of its ancestors: otherwise it is undefined whether
    /// those that were linked only through it stay linked.
    virtual void RemoveTransaction(const Ref& ref) noexcept = 0;
    /// Ignored unless both exist. The caller must not close a cycle.
    virtual void AddDependency(const Ref& parent, const Ref& child) noexcept = 0;
    /// Takes effect at both levels. The fees of one cluster must sum without overflow.
    virtual void SetTransactionFee(const Ref& ref, int64_t fee) noexcept = 0;

    /// Spends about `budget` cost units on better linearisations. True if nothing is left to improve.
    virtual bool DoWork(uint64_t budget) noexcept = 0;

    virtual void StartStaging() noexcept = 0;
    virtual void AbortStaging() noexcept = 0;
    virtual void CommitStaging() noexcept = 0;
    virtual bool HaveStaging() const noexcept = 0;

    virtual bool IsOversized(Level level) noexcept = 0;
    virtual bool Exists(const Ref& ref, Level level) noexcept = 0;
    /// Zero if the transaction exists at neither level.
    virtual FeePerWeight GetIndividualFeerate(const Ref& ref) noexcept = 0;
    /// Zero if the transaction is not in the main level.
    virtual FeePerWeight GetMainChunkFeerate(const Ref& ref) noexcept = 0;
    /// In linearisation order.
    virtual std::vector<Ref*> GetCluster(const Ref& ref, Level level) noexcept = 0;
    /// A transaction is among its own ancestors and descendants.
    virtual std::vector<Ref*> GetAncestors(const Ref& ref, Level level) noexcept = 0;
    virtual std::vector<Ref*> GetDescendants(const Ref& ref, Level level) noexcept = 0;
    virtual std::vector<Ref*> GetAncestorsUnion(std::span<const Ref* const> refs, Level level) noexcept = 0;
    virtual std::vector<Ref*> GetDescendantsUnion(std::span<const Ref* const> refs, Level level) noexcept = 0;
    virtual GraphIndex GetTransactionCount(Level level) noexcept = 0;
    /// Less if `a` is mined before `b`. Both must be in the main level.
    virtual std::strong_ordering CompareMainOrder(const Ref& a, const Ref& b) noexcept = 0;
    virtual GraphIndex CountDistinctClusters(std::span<const Ref* const> refs, Level level) noexcept = 0;

    /// The chunks, best first, of the clusters that staging changes: as they are in main, and as in staging.
    virtual std::pair<std::vector<FeeFrac>, std::vector<FeeFrac>> GetMainStagingDiagrams() noexcept = 0;
    /// Removes transactions, each with its descendants, until the top level is not oversized, and returns them.
    virtual std::vector<Ref*> Trim() noexcept = 0;

    /// The graph must outlive the builder.
    virtual std::unique_ptr<BlockBuilder> GetBlockBuilder() noexcept = 0;
    /// The last chunk of the mining order, children first. Empty if the main level is.
    virtual Chunk GetWorstMainChunk() noexcept = 0;
    /// Bytes; 0 for an empty main level.
    virtual uint64_t GetMainMemoryUsage() noexcept = 0;

    /// Aborts if an invariant is broken. Slow.
    virtual void SanityCheck() const = 0;

protected:
    /// The handle of a transaction has moved.
    virtual void UpdateRef(GraphIndex index, Ref& ref) noexcept = 0;
    /// The handle of a transaction is being destroyed.
    virtual void UnlinkRef(GraphIndex index) noexcept = 0;

    static TxGraph*& GetRefGraph(Ref& ref) noexcept { return ref.m_graph; }
    static TxGraph* GetRefGraph(const Ref& ref) noexcept { return ref.m_graph; }
    static GraphIndex& GetRefIndex(Ref& ref) noexcept { return ref.m_index; }
    static GraphIndex GetRefIndex(const Ref& ref) noexcept { return ref.m_index; }
};

/// `acceptable_iters` is the cost that may be spent on one cluster when an answer needs its order.
std::unique_ptr<TxGraph> MakeTxGraph(uint32_t max_cluster_count, uint64_t max_cluster_size, uint64_t acceptable_iters,
                                     TxGraph::FallbackOrder fallback_order);
