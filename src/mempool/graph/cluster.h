#pragma once

#include "mempool/graph/dependency_graph.h"
#include "mempool/graph/tx_graph.h"

#include <functional>
#include <span>
#include <vector>

namespace cluster {

class TxGraphImpl;

using GraphIndex = TxGraph::GraphIndex;
/// The place of a transaction in its cluster's linearisation.
using LinearizationIndex = uint32_t;
/// A parent and its child.
using GraphLink = std::pair<GraphIndex, GraphIndex>;

inline constexpr GraphIndex NO_GRAPH_INDEX{GraphIndex(-1)};
/// In place of the length of a chunk that is one transaction and ends its cluster.
inline constexpr LinearizationIndex LAST_SINGLE_CHUNK{LinearizationIndex(-1)};

inline constexpr int MAIN_LEVEL{0};
inline constexpr int STAGING_LEVEL{1};

/// What a cluster still needs. It also says which of its level's lists owns the cluster.
enum class QualityLevel {
    OVERSIZED_SINGLETON, ///< One transaction that alone exceeds the size limit.
    NEEDS_SPLIT_FIX,     ///< Both of the next two.
    NEEDS_SPLIT,         ///< It has lost transactions and may fall apart.
    NEEDS_FIX,           ///< It has gained dependencies that its linearisation may not respect.
    NEEDS_RELINEARIZE,   ///< Its linearisation is valid but may be poor.
    ACCEPTABLE,          ///< It has been given the acceptable budget.
    OPTIMAL,
    NONE, ///< In no list.
};

/// What trimming needs to know of one transaction.
struct TrimCandidate {
    FeeFrac chunk_feerate;
    GraphIndex index;
    uint32_t size;
};

/// Connected transactions at one level of a graph, with their linearisation. Every operation that is handed the graph
/// keeps the graph's entries, counts and chunk index in step with the cluster, unless it says otherwise.
class Cluster
{
public:
    using TxVisitor = std::function<void(Position, GraphIndex, const FeeFrac&)>;
    using ParentsVisitor = std::function<void(Position, GraphIndex, SetType)>;
    using Refs = std::vector<TxGraph::Ref*>;

    struct Progress {
        uint64_t cost;
        /// The quality has risen.
        bool improved;
    };

    /// A cluster of the kind that suits `count` transactions, still without any.
    static std::unique_ptr<Cluster> Make(TxGraphImpl& graph, size_t count);

    explicit Cluster(uint64_t sequence) : m_sequence{sequence} {}
    Cluster(const Cluster&) = delete;
    Cluster& operator=(const Cluster&) = delete;
    virtual ~Cluster() = default;

    /// Unique within a graph, and higher for a younger cluster.
    uint64_t Sequence() const { return m_sequence; }
    QualityLevel Quality() const { return m_quality; }
    bool IsOversized() const { return m_quality == QualityLevel::OVERSIZED_SINGLETON; }
    bool IsAcceptable() const { return m_quality == QualityLevel::ACCEPTABLE || m_quality == QualityLevel::OPTIMAL; }
    bool IsTopological() const
    {
        return m_quality != QualityLevel::NEEDS_FIX && m_quality != QualityLevel::NEEDS_SPLIT_FIX;
    }
    bool NeedsSplitting() const
    {
        return m_quality == QualityLevel::NEEDS_SPLIT || m_quality == QualityLevel::NEEDS_SPLIT_FIX;
    }

    virtual size_t GetMinIntendedTxCount() const = 0;
    virtual size_t GetMaxTxCount() const = 0;
    virtual size_t GetMemoryUsage() const = 0;
    virtual size_t GetTxCount() const = 0;
    virtual uint64_t GetTotalTxSize() const = 0;
    /// The transactions by position; `NO_GRAPH_INDEX` in the holes that removals leave.
    virtual std::span<const GraphIndex> Mapping() const = 0;
    virtual std::span<const Position> Linearization() const = 0;
    virtual FeeFrac GetIndividualFeerate(Position position) const = 0;
    /// The union over `positions`, which are included.
    virtual SetType Ancestors(SetType positions) const = 0;
    virtual SetType Descendants(SetType positions) const = 0;
    virtual void AppendChunkFeerates(std::vector<FeeFrac>& chunks) const = 0;

    // These change the cluster only; the caller updates the graph's entries.
    /// The cluster must have no holes.
    virtual Position AppendTransaction(GraphIndex index, const FeeFrac& feerate) = 0;
    virtual void AddDependencies(SetType parents, Position child) = 0;
    virtual void SetClusterEntry(Position position, GraphIndex index) = 0;
    /// Visits every transaction in linearisation order, then all again with their parents, and drops them.
    virtual void ExtractTransactions(const TxVisitor& visit_tx, const ParentsVisitor& visit_parents) = 0;
    /// Gives back spare capacity.
    virtual void Compact() = 0;

    /// Writes the cluster's state into its entries. With `rename`, graph indices have changed but the order has not,
    /// so the chunk index is left alone.
    virtual void UpdateEntries(TxGraphImpl& graph, int level, bool rename = false) = 0;
    /// Drops the transactions at the front of `pending` that are in this cluster, and returns the rest of `pending`.
    virtual std::span<const GraphIndex> ApplyRemovals(TxGraphImpl& graph, int level,
                                                      std::span<const GraphIndex> pending) = 0;
    /// Moves each connected part into a cluster of its own. True if this one is left empty, to be deleted.
    [[nodiscard]] virtual bool Split(TxGraphImpl& graph, int level) = 0;
    virtual Progress Relinearize(TxGraphImpl& graph, int level, uint64_t budget) = 0;
    virtual void SetFee(TxGraphImpl& graph, int level, Position position, int64_t fee) = 0;
    virtual void SanityCheck(const TxGraphImpl& graph, int level) const = 0;

    /// The cluster must not be empty.
    int GetLevel(const TxGraphImpl& graph) const;
    /// The transaction at `place` in the linearisation.
    GraphIndex MemberAt(LinearizationIndex place) const { return Mapping()[Linearization()[place]]; }
    Refs GetClusterRefs(const TxGraphImpl& graph, LinearizationIndex start, size_t count) const;
    void AppendRefs(const TxGraphImpl& graph, SetType positions, Refs& refs) const;
    /// Appends the main clusters that this staging cluster overrides, with repeats.
    void GetConflicts(const TxGraphImpl& graph, std::vector<Cluster*>& conflicts) const;
    /// Appends the transactions, and a link from each to the next in the linearisation. Returns their total size.
    uint64_t AppendTrimData(std::vector<TrimCandidate>& candidates, std::vector<GraphLink>& links) const;

    void ClearChunkIndexEntries(TxGraphImpl& graph) const;
    void MarkStagingMissing(TxGraphImpl& graph) const;
    Cluster& CopyToStaging(TxGraphImpl& graph) const;
    void MoveToMain(TxGraphImpl& graph);
    /// Takes every transaction out of the level. The cluster must be deleted next.
    void Clear(TxGraphImpl& graph, int level) const;
    /// Appends all of `other`, leaving that empty. Quality, chunk data and memory counts are left to the caller.
    void Merge(TxGraphImpl& graph, int level, Cluster& other);
    /// Both ends of every link must be in this cluster. Reorders `links`.
    void ApplyDependencies(TxGraphImpl& graph, int level, std::span<GraphLink> links);

protected:
    virtual std::unique_ptr<Cluster> Copy(uint64_t sequence) const = 0;

    template <typename Visit>
    void ForEachMember(Visit visit) const
    {
        const std::span<const GraphIndex> mapping{Mapping()};
        for (const Position position : Linearization()) {
            visit(position, mapping[position]);
        }
    }

    /// Points the members' locators at this cluster. In the main level, and without `rename`, it also takes their
    /// chunks out of the index. Returns whether their chunk fields must now be written.
    bool UpdateLocators(TxGraphImpl& graph, int level, bool rename);

private:
    friend class ClusterSet;
    friend class TxGraphImpl;

    QualityLevel m_quality{QualityLevel::NONE};
    /// The place in the list of its quality.
    uint32_t m_setindex{uint32_t(-1)};
    const uint64_t m_sequence;
};

std::unique_ptr<Cluster> MakeSingletonCluster(uint64_t sequence);
std::unique_ptr<Cluster> MakeGenericCluster(uint64_t sequence);

/// Null first, then by age. Unlike addresses, this gives the same order in every run.
inline bool CompareClusters(const Cluster* a, const Cluster* b)
{
    return b && (!a || a->Sequence() < b->Sequence());
}

/// Sorts by `CompareClusters` and drops repeats.
void SortUnique(std::vector<Cluster*>& clusters);

} // namespace cluster
