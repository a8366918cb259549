#pragma once

#include "mempool/graph/dependency_graph.h"
#include "mempool/graph/forest_random.h"

#include <array>
#include <cassert>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace cluster {

/// Names one of the search's set records.
using RecordIndex = uint8_t;

/// The state of one search for a cluster's best chunks.
///
/// Some dependencies are active. They form a forest, and each of its trees is a chunk. Cutting an active dependency
/// would leave the parent in a top part of the chunk, and the child in a bottom part. Chunks join when a dependency
/// between them is activated, and split when one is deactivated. The chunks are optimal when every parent chunk pays
/// more than its child chunks, and no top part pays more than its chunk.
///
/// A forest over N transactions has N trees and edges together, so N records hold all chunks and all top parts.
/// Every operation adds a fixed, machine-independent amount to `Cost`.
class ForestSearchState
{
public:
    /// Every transaction starts as a chunk of its own.
    ForestSearchState(const DependencyGraph& graph, uint64_t seed);

    /// Joins chunks as chunking `order` would.
    void ImportLinearization(std::span<const Position> order);
    /// Joins chunks until none has a parent chunk of lower or equal fee rate.
    void MergeUntilTopological();

    void BeginImprovement();
    /// Splits a top part of higher fee rate off one chunk, and rejoins as needed. False when no chunk has one left.
    bool ImprovementStep();

    void SeedPivotQueue();
    /// Tries to split one chunk into parts of equal fee rate. False when every chunk is known to be minimal.
    bool PivotSplitStep();

    uint64_t Cost() const { return m_cost; }
    /// The records that hold chunks.
    SetType Chunks() const { return m_chunk_records; }
    const SetInfo& Set(RecordIndex record) const { return m_sets[record]; }
    SetType ParentsOutside(RecordIndex chunk) const { return m_neighbours[chunk].parents_outside; }
    RecordIndex ChunkOf(Position position) const { return m_tx_entries[position].chunk; }
    /// Direct ones only.
    SetType Parents(Position position) const { return m_tx_entries[position].parents; }
    SetType Children(Position position) const { return m_tx_entries[position].children; }

private:
    enum class Side { PARENTS, CHILDREN };

    struct TxEntry {
        /// For each active child, the record of that dependency's top part.
        std::array<RecordIndex, SetType::CAPACITY> dependency_record;
        SetType parents;
        SetType children;
        SetType active_children;
        RecordIndex chunk;
    };

    struct ChunkNeighbours {
        SetType parents_outside;
        SetType children_outside;
    };

    struct Dependency {
        Position parent;
        Position child;
    };

    struct Split {
        RecordIndex top;
        RecordIndex bottom;
    };

    /// A chunk that may still split. Holding one transaction on one side keeps the search from going in circles.
    struct PivotTask {
        RecordIndex chunk;
        Position pivot;
        bool pivot_in_bottom;
        /// The other side has been tried already.
        bool retried{false};
    };

    /// First in, first out, with room for one item for each record.
    template <typename Item>
    class Queue
    {
    public:
        bool Empty() const { return m_size == 0; }
        unsigned Size() const { return m_size; }

        void Push(const Item& item)
        {
            assert(m_size < SetType::CAPACITY);
            At(m_size++) = item;
        }

        /// Pushes, and exchanges the item with one at a random place.
        void PushShuffled(const Item& item, ForestRandom& random)
        {
            Push(item);
            SwapWithLast(random.UniformBelow(m_size));
        }

        void SwapWithLast(unsigned place) { std::swap(At(place), At(m_size - 1)); }

        Item Pop()
        {
            --m_size;
            return m_items[m_front++ % SetType::CAPACITY];
        }

    private:
        Item& At(unsigned place) { return m_items[(m_front + place) % SetType::CAPACITY]; }

        std::array<Item, SetType::CAPACITY> m_items;
        unsigned m_front{0};
        unsigned m_size{0};
    };

    /// Calls `visit(dependency, top_part)` for each active dependency whose parent is in `members`.
    template <typename Visit>
    void ForEachActive(SetType members, Visit visit);

    /// The joined chunk keeps the record of the child's, which is returned.
    RecordIndex ActivateDependency(Dependency dependency);
    /// The bottom part keeps the chunk's record.
    Split DeactivateDependency(Dependency dependency);
    /// Activates a random dependency from `upper` into `lower`; there must be one.
    RecordIndex JoinChunks(RecordIndex upper, RecordIndex lower);
    /// Joins the parts again, the other way round, if the top one still depends on the bottom one.
    std::optional<RecordIndex> RejoinIfCyclic(Split split);

    /// The parent chunk that pays least and no more than `chunk`, or the child chunk that pays most and no less.
    std::optional<RecordIndex> PickNeighbour(RecordIndex chunk, Side side);
    std::optional<RecordIndex> JoinNeighbour(RecordIndex chunk, Side side);
    RecordIndex JoinAllNeighbours(RecordIndex chunk, Side side);

    void QueueAllChunks();
    void QueueChunk(RecordIndex chunk);
    RecordIndex DequeueChunk();

    std::optional<Dependency> PickImprovingSplit(RecordIndex chunk);
    PivotTask RandomPivotTask(RecordIndex chunk);

    ForestRandom m_rng;
    SetType m_chunk_records;
    SetType m_queued_chunks;
    std::vector<TxEntry> m_tx_entries;
    std::vector<SetInfo> m_sets;
    /// Meaningful for the records that hold chunks.
    std::vector<ChunkNeighbours> m_neighbours;
    /// It may hold records that have stopped being chunks.
    Queue<RecordIndex> m_chunk_queue;
    Queue<PivotTask> m_pivot_queue;
    uint64_t m_cost{0};
};

} // namespace cluster
