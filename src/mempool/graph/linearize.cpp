/*
 * Finds a good order for the transactions of a dependency graph, and cuts an order into chunks.
 * ComputeLinearization loads the previous order into a forest search, makes it topological where
 * needed, lets Optimize run up to the cost limit, and has ReadOut turn the forest into an order
 * through two ready queues. RefineLinearization is a separate step on a finished order, with one
 * RefinementPass backward and one forward.
 */
#include "mempool/graph/linearize.h"

#include "mempool/graph/forest_search.h"

#include <algorithm>
#include <array>

namespace cluster {
namespace {

/// One pass of the refinement: each transaction in turn moves forward past the groups of lower fee rate, and absorbs
/// those that it depends on. The backward pass is the mirror image, with negated fees and reversed dependencies.
class RefinementPass
{
public:
    RefinementPass(const DependencyGraph& graph, bool backward) : m_graph{graph}, m_backward{backward} {}

    // Writes the groups back only after all transactions have been read. The ring of groups is not
    // reset, so an object serves a single run.
    void Run(std::span<Position> linearization)
    {
        const size_t count{linearization.size()};
        // In the backward pass step 0 is the last place: with five transactions, slot(0) is index
        // 4.
        const auto slot = [&](size_t step) -> Position& { return linearization[m_backward ? count - 1 - step : step]; };
        for (size_t step{0}; step < count; ++step) {
            Insert(slot(step));
        }
        size_t step{count};
        for (Link group{m_records[SENTINEL].previous_group}; group != SENTINEL;
             group = m_records[group].previous_group) {
            // Links lead from a group's last transaction to its first, so places are filled from
            // the end.
            for (Link tx{group}; tx != SENTINEL; tx = m_records[tx].previous_tx) {
                slot(--step) = tx - 1;
            }
        }
    }

private:
    /// A position plus one.
    using Link = uint8_t;
    /// Closes the ring of groups. Its empty fee fraction is never lower than another.
    static constexpr Link SENTINEL{0};

    /// A transaction. That of a group's last transaction also describes the group.
    struct Record {
        Link previous_tx{SENTINEL};
        // Among transactions, only a group's last one keeps this and the fields below up to date.
        Link first_tx{SENTINEL};
        Link previous_group{SENTINEL};
        SetInfo group;
        SetType dependencies;
    };

    // Adds the transaction as the last group, then moves it forward while the group in front has a
    // lower fee rate. With size 1 each and fees 3, 1 and then 2, an independent newcomer swaps
    // with the 1, giving 3, 2, 1. If it depends on the 1, the two merge into fee 3 size 2, which
    // stops behind the 3.
    void Insert(Position position)
    {
        const Link link = position + 1;
        FeeFrac feerate{m_graph.FeeRate(position)};
        // Negation sends low rates to the end. Independent fees 1, 3 of size 1 are read as -3,
        // then -1; the -1 passes the -3, and writing back in reverse gives 3, 1.
        if (m_backward) feerate.fee = -feerate.fee;
        Record& current{m_records[link]};
        current = {SENTINEL,
                   link,
                   std::exchange(m_records[SENTINEL].previous_group, link),
                   {SetType::Singleton(position), feerate},
                   m_backward ? m_graph.Descendants(position) : m_graph.Ancestors(position)};

        // The group directly behind the moving one, or SENTINEL while that is the last.
        Link follower{SENTINEL};
        while (ByRatio{m_records[current.previous_group].group.feerate} < ByRatio{current.group.feerate}) {
            const Link before{current.previous_group};
            Record& previous{m_records[before]};
            current.previous_group = previous.previous_group;
            if (current.dependencies.Overlaps(previous.group.transactions)) {
                current.group += previous.group;
                current.dependencies |= previous.dependencies;
                // Joins the absorbed group in front: its last transaction now precedes the current
                // group's first.
                m_records[current.first_tx].previous_tx = before;
                current.first_tx = previous.first_tx;
            } else {
                // Swaps the two: `previous` now lies between the current group and the follower.
                m_records[follower].previous_group = before;
                previous.previous_group = link;
                follower = before;
            }
        }
    }

    const DependencyGraph& m_graph;
    const bool m_backward;
    std::array<Record, SetType::CAPACITY + 1> m_records;
};

/// Whether the search ran to its end within the budget.
bool Optimize(ForestSearchState& forest, uint64_t max_cost)
{
    // Preparing the forest costs something too, and may have reached the limit already.
    if (forest.Cost() >= max_cost) return false;
    forest.BeginImprovement();
    while (forest.ImprovementStep() && forest.Cost() < max_cost) {
    }
    if (forest.Cost() >= max_cost) return false;
    forest.SeedPivotQueue();
    while (forest.PivotSplitStep()) {
        if (forest.Cost() >= max_cost) return false;
    }
    return true;
}

/// Hands out the best of the chunks, or transactions, that wait for nothing any more.
class ReadyQueue
{
public:
    struct Item {
        FeeFrac feerate;
        /// The transaction, or the chunk's representative.
        Position position;
    };

    // Keeps a reference, so the order must outlive the queue.
    explicit ReadyQueue(const PositionOrder& fallback_order) : m_lower{fallback_order} {}

    bool Empty() const { return m_heap.empty(); }

    void Push(const Item& item)
    {
        m_heap.push_back(item);
        std::push_heap(m_heap.begin(), m_heap.end(), m_lower);
    }

    Position Pop()
    {
        std::pop_heap(m_heap.begin(), m_heap.end(), m_lower);
        const Position best{m_heap.back().position};
        m_heap.pop_back();
        return best;
    }

private:
    struct LowerPriority {
        const PositionOrder& fallback_order;

        // The heap puts its greatest item on top, so true means that `a` comes out after `b`. If
        // the fee comparison ties, the item lower in the fallback order comes out first, then the
        // one with the higher position. The order of pushes therefore does not matter.
        bool operator()(const Item& a, const Item& b) const
        {
            const auto by_feerate{ByRatioThenSize{a.feerate} <=> ByRatioThenSize{b.feerate}};
            if (by_feerate != 0) return by_feerate < 0;
            const auto by_fallback{fallback_order(a.position, b.position)};
            return by_fallback != 0 ? by_fallback > 0 : a.position < b.position;
        }
    };

    LowerPriority m_lower;
    std::vector<Item> m_heap;
};

/// Orders the chunks of `forest`, and the transactions in each, without any randomness.
std::vector<Position> ReadOut(const DependencyGraph& graph, const ForestSearchState& forest,
                              const PositionOrder& fallback_order)
{
    ReadyQueue ready_chunks{fallback_order};
    ReadyQueue ready_transactions{fallback_order};
    SetType waiting_chunks{forest.Chunks()};
    SetType done;
    // A chunk may be offered again for each parent that gets done; erasing it from
    // `waiting_chunks` keeps it from being pushed twice.
    const auto offer_chunk = [&](RecordIndex chunk) {
        if (!waiting_chunks.Contains(chunk) || !done.IsSupersetOf(forest.ParentsOutside(chunk))) return;
        waiting_chunks.Erase(chunk);
        const SetInfo& set{forest.Set(chunk)};
        ready_chunks.Push({set.feerate, Representative(set.transactions, fallback_order)});
    };
    // Needs no such guard: a member becomes ready either when its chunk begins or when its last
    // parent inside the chunk is done, never both.
    const auto offer_transaction = [&](Position position) {
        if (done.IsSupersetOf(forest.Parents(position))) ready_transactions.Push({graph.FeeRate(position), position});
    };

    std::vector<Position> linearization;
    linearization.reserve(graph.TxCount());
    for (const Position chunk : forest.Chunks()) {
        offer_chunk(chunk);
    }
    while (!ready_chunks.Empty()) {
        // The popped position is the representative, from which ChunkOf finds the chunk again.
        const SetType members{forest.Set(forest.ChunkOf(ready_chunks.Pop())).transactions};
        for (const Position member : members) {
            offer_transaction(member);
        }
        while (!ready_transactions.Empty()) {
            const Position next{ready_transactions.Pop()};
            linearization.push_back(next);
            done.Insert(next);
            for (const Position child : forest.Children(next)) {
                members.Contains(child) ? offer_transaction(child) : offer_chunk(forest.ChunkOf(child));
            }
        }
    }
    assert(done == graph.Positions());
    return linearization;
}

} // namespace

std::vector<SetInfo> ComputeChunks(const DependencyGraph& graph, std::span<const Position> linearization)
{
    std::vector<SetInfo> chunks;
    chunks.reserve(linearization.size());
    for (const Position position : linearization) {
        SetInfo chunk{SetType::Singleton(position), graph.FeeRate(position)};
        // With fees 1, 3, 2 of size 1 each, the 3 absorbs the 1 into fee 4 size 2. The 2 has the
        // same rate as that chunk, so it stays apart.
        for (; !chunks.empty() && ByRatio{chunks.back().feerate} < ByRatio{chunk.feerate}; chunks.pop_back()) {
            chunk += chunks.back();
        }
        chunks.push_back(chunk);
    }
    return chunks;
}

Position Representative(SetType members, const PositionOrder& order)
{
    Position greatest{members.First()};
    members.Erase(greatest);
    for (const Position member : members) {
        if (order(member, greatest) > 0) greatest = member;
    }
    return greatest;
}

SearchResult ComputeLinearization(const DependencyGraph& graph, uint64_t max_cost, uint64_t seed,
                                  const PositionOrder& fallback_order, std::span<const Position> previous,
                                  bool previous_is_topological)
{
    ForestSearchState forest{graph, seed};
    forest.ImportLinearization(previous);
    // Runs whatever `max_cost` is, so that the result is topological even without a budget.
    if (previous.empty() || !previous_is_topological) forest.MergeUntilTopological();
    const bool optimal{Optimize(forest, max_cost)};
    return {ReadOut(graph, forest, fallback_order), optimal, forest.Cost()};
}

void RefineLinearization(const DependencyGraph& graph, std::span<Position> linearization)
{
    RefinementPass{graph, /*backward=*/true}.Run(linearization);
    RefinementPass{graph, /*backward=*/false}.Run(linearization);
}

} // namespace cluster
