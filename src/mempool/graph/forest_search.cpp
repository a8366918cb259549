/*
 * Searches for the best chunks of a cluster by joining and splitting trees of active dependencies.
 * Changes to the forest go through `ActivateDependency` and `DeactivateDependency`, which keep set
 * records, chunk numbers and outside neighbours in step. After construction and an optional
 * import, the merge must make the chunks topological. Improvement steps then run until one returns
 * false, and only then do the pivot steps make sense, as they take it that no top part pays more
 * than its chunk. Random draws settle ties, so the graph, the seed and the calls together fix the
 * result.
 */
#include "mempool/graph/forest_search.h"

namespace cluster {
namespace {

/// What each step is charged. Budgets are given in these units, so they are part of the behaviour.
namespace cost {
// Three transactions with two reduced links cost 87 * 3 + 4 * 2 = 269.
constexpr uint64_t Construct(unsigned transactions, unsigned links)
{
    return 87 * transactions + 4 * links;
}
// `members` counts the joined chunk, so it is at least 2 and the unsigned subtraction cannot wrap.
constexpr uint64_t Activate(unsigned members)
{
    return 10 * members - 9;
}
constexpr uint64_t Deactivate(unsigned members)
{
    return 11 * members - 3;
}
constexpr uint64_t Join(unsigned upper_members, unsigned visited)
{
    return 2 * upper_members + 3 * visited + 5;
}
constexpr uint64_t ScanForImprovement(unsigned members)
{
    return 8 * members + 9;
}
constexpr uint64_t ScanForPivotSplit(unsigned members)
{
    return 11 * (members + 1);
}
constexpr uint64_t EXAMINE_NEIGHBOUR{8};
constexpr uint64_t QUEUE_FOR_MERGE{20};
constexpr uint64_t TAKE_FOR_MERGE{28};
constexpr uint64_t QUEUE_FOR_IMPROVEMENT{13};
constexpr uint64_t IMPROVEMENT_STEP{4};
constexpr uint64_t TAKE_FOR_IMPROVEMENT{1};
constexpr uint64_t QUEUE_PIVOT{18};
constexpr uint64_t PIVOT_REJOIN{7};
constexpr uint64_t PIVOT_SPLIT{24};
} // namespace cost

} // namespace

ForestSearchState::ForestSearchState(const DependencyGraph& graph, uint64_t seed)
    : m_rng{seed}, m_chunk_records{SetType::Fill(graph.TxCount())}, m_tx_entries(graph.PositionRange())
{
    m_sets.reserve(graph.TxCount());
    m_neighbours.reserve(graph.TxCount());
    unsigned links{0};
    for (const Position position : graph.Positions()) {
        TxEntry& entry{m_tx_entries[position]};
        entry.parents = graph.ReducedParents(position);
        // Records are numbered without gaps even where positions have holes: positions 0, 2 and 5
        // get records 0, 1 and 2.
        entry.chunk = m_sets.size();
        m_sets.push_back({SetType::Singleton(position), graph.FeeRate(position)});
        for (const Position parent : entry.parents) {
            m_tx_entries[parent].children.Insert(position);
            ++links;
        }
    }
    // This needs a second pass, because a transaction's children are complete only when all
    // parents have been read. The same iteration order keeps `m_neighbours` aligned with `m_sets`.
    for (const Position position : graph.Positions()) {
        m_neighbours.push_back({Parents(position), Children(position)});
    }
    m_cost = cost::Construct(graph.TxCount(), links);
}

template <typename Visit>
void ForestSearchState::ForEachActive(SetType members, Visit visit)
{
    for (const Position parent : members) {
        const TxEntry& entry{m_tx_entries[parent]};
        for (const Position child : entry.active_children) {
            visit(Dependency{parent, child}, m_sets[entry.dependency_record[child]]);
        }
    }
}

RecordIndex ForestSearchState::ActivateDependency(Dependency dependency)
{
    const RecordIndex top{ChunkOf(dependency.parent)};
    const RecordIndex bottom{ChunkOf(dependency.child)};
    // Whatever top part holds one end of the new edge now holds all that hangs on its other end.
    const auto attach = [&](RecordIndex chunk, Position end, RecordIndex other) {
        ForEachActive(m_sets[chunk].transactions, [&](Dependency, SetInfo& part) {
            if (part.transactions.Contains(end)) part += m_sets[other];
        });
    };
    // Both calls must come before the sets are added up below, since each needs the other chunk as
    // it was. Say a to b is active with top part {a}. Joining c under a makes that part {a, c}, as
    // cutting a to b would now leave c with a. Joining c under b leaves it {a}.
    attach(top, dependency.parent, bottom);
    attach(bottom, dependency.child, top);
    for (const Position member : m_sets[top].transactions) {
        m_tx_entries[member].chunk = bottom;
    }

    m_sets[bottom] += m_sets[top];
    const SetType members{m_sets[bottom].transactions};
    // These sets name transactions and not chunks, so the neighbours' own sets stay right when
    // this chunk joins or splits.
    m_neighbours[bottom] = {(m_neighbours[top].parents_outside | m_neighbours[bottom].parents_outside) - members,
                            (m_neighbours[top].children_outside | m_neighbours[bottom].children_outside) - members};

    TxEntry& parent{m_tx_entries[dependency.parent]};
    // The record of the former top chunk is not freed. It still holds just what lies above the new
    // edge, so it becomes that edge's top part.
    parent.dependency_record[dependency.child] = top;
    parent.active_children.Insert(dependency.child);
    m_chunk_records.Erase(top);
    m_cost += cost::Activate(members.Count());
    return bottom;
}

ForestSearchState::Split ForestSearchState::DeactivateDependency(Dependency dependency)
{
    TxEntry& parent{m_tx_entries[dependency.parent]};
    const Split split{parent.dependency_record[dependency.child], parent.chunk};
    // Charged for the whole chunk, so it must come before the top part is subtracted.
    m_cost += cost::Deactivate(m_sets[split.bottom].transactions.Count());
    parent.active_children.Erase(dependency.child);
    m_chunk_records.Insert(split.top);
    // From here on the two records hold the two separate parts, which is what each `detach` call
    // must subtract from the other side.
    m_sets[split.bottom] -= m_sets[split.top];

    const auto detach = [&](RecordIndex chunk, Position end, RecordIndex other) {
        const SetType members{m_sets[chunk].transactions};
        ForEachActive(members, [&](Dependency, SetInfo& part) {
            if (part.transactions.Contains(end)) part -= m_sets[other];
        });
        SetType parents, children;
        for (const Position member : members) {
            m_tx_entries[member].chunk = chunk;
            parents |= Parents(member);
            children |= Children(member);
        }
        // Unions cannot be undone by subtraction, so the neighbours are collected afresh. Inactive
        // dependencies between the two parts now count as outside ones, which is how
        // `RejoinIfCyclic` sees them.
        m_neighbours[chunk] = {parents - members, children - members};
    };
    detach(split.top, dependency.parent, split.bottom);
    detach(split.bottom, dependency.child, split.top);
    return split;
}

RecordIndex ForestSearchState::JoinChunks(RecordIndex upper, RecordIndex lower)
{
    const SetType parents{m_sets[upper].transactions};
    const auto links_of = [&](Position parent) { return Children(parent) & m_sets[lower].transactions; };
    unsigned link_count{0};
    for (const Position parent : parents) {
        link_count += links_of(parent).Count();
    }
    assert(link_count > 0);

    // Draws among dependencies, not parents, so each link is equally likely. If the parents have
    // 2, 0 and 3 links, a pick of 3 becomes 1 after the first, passes the second, and takes the
    // second link of the third, with `visited` at 3. The pick is below the total, so the walk
    // stops before the end.
    unsigned pick{m_rng.UniformBelow(link_count)};
    unsigned visited{1};
    auto parent{parents.begin()};
    for (; pick >= links_of(*parent).Count(); ++parent, ++visited) {
        pick -= links_of(*parent).Count();
    }
    m_cost += cost::Join(parents.Count(), visited);
    return ActivateDependency({*parent, links_of(*parent).Nth(pick)});
}

std::optional<RecordIndex> ForestSearchState::RejoinIfCyclic(Split split)
{
    // The cut dependency still leads from top to bottom. One the other way as well would leave two
    // chunks that depend on each other, which no order can satisfy.
    if (!ParentsOutside(split.top).Overlaps(m_sets[split.bottom].transactions)) return std::nullopt;
    return JoinChunks(split.bottom, split.top);
}

std::optional<RecordIndex> ForestSearchState::PickNeighbour(RecordIndex chunk, Side side)
{
    std::optional<RecordIndex> choice;
    uint64_t best_draw{0};
    SetType rest{side == Side::PARENTS ? m_neighbours[chunk].parents_outside : m_neighbours[chunk].children_outside};
    while (rest.Any()) {
        const RecordIndex candidate{ChunkOf(rest.First())};
        // Drops the whole chunk, so that one reached through several transactions is examined and
        // drawn for once.
        rest -= m_sets[candidate].transactions;
        m_cost += cost::EXAMINE_NEIGHBOUR;

        const ByRatio rate{m_sets[candidate].feerate};
        // Until there is a choice, the chunk itself sets the bar. For a chunk at rate 5 with
        // parent chunks at 7, 5 and 3, the first is passed over, the second is chosen as a tie,
        // and the third replaces it.
        const ByRatio best_rate{m_sets[choice.value_or(chunk)].feerate};
        const auto advantage{side == Side::PARENTS ? best_rate <=> rate : rate <=> best_rate};
        if (advantage < 0) continue;
        const uint64_t draw{m_rng.NextWord()};
        // Among equal rates the highest draw wins, which gives each the same chance without
        // counting them first. A better rate wins whatever its draw.
        if (advantage > 0 || draw >= best_draw) {
            choice = candidate;
            best_draw = draw;
        }
    }
    return choice;
}

std::optional<RecordIndex> ForestSearchState::JoinNeighbour(RecordIndex chunk, Side side)
{
    const auto neighbour{PickNeighbour(chunk, side)};
    if (!neighbour) return std::nullopt;
    return side == Side::PARENTS ? JoinChunks(*neighbour, chunk) : JoinChunks(chunk, *neighbour);
}

RecordIndex ForestSearchState::JoinAllNeighbours(RecordIndex chunk, Side side)
{
    while (const auto joined{JoinNeighbour(chunk, side)}) {
        // Joining a child chunk keeps the child's record, so the old number may no longer name a
        // chunk.
        chunk = *joined;
    }
    return chunk;
}

void ForestSearchState::QueueAllChunks()
{
    // The queue must be empty here, or chunks could be in it twice and overfill it.
    m_queued_chunks = m_chunk_records;
    for (const Position chunk : m_chunk_records) {
        m_chunk_queue.PushShuffled(chunk, m_rng);
    }
}

void ForestSearchState::QueueChunk(RecordIndex chunk)
{
    if (m_queued_chunks.Contains(chunk)) return;
    m_queued_chunks.Insert(chunk);
    m_chunk_queue.Push(chunk);
}

RecordIndex ForestSearchState::DequeueChunk()
{
    const RecordIndex chunk{m_chunk_queue.Pop()};
    m_queued_chunks.Erase(chunk);
    return chunk;
}

void ForestSearchState::ImportLinearization(std::span<const Position> order)
{
    for (const Position position : order) {
        // Parents should come before children in `order`, so that each transaction meets parent
        // chunks already built from what precedes it.
        JoinAllNeighbours(ChunkOf(position), Side::PARENTS);
    }
}

void ForestSearchState::MergeUntilTopological()
{
    // Looking to one side finds every offending pair among the initial chunks; only new ones must look to both.
    const Side initial_side{m_rng.TakeBit() ? Side::CHILDREN : Side::PARENTS};
    QueueAllChunks();
    m_cost += cost::QUEUE_FOR_MERGE * m_chunk_queue.Size();
    SetType new_chunks;
    while (!m_chunk_queue.Empty()) {
        const RecordIndex chunk{DequeueChunk()};
        m_cost += cost::TAKE_FOR_MERGE;
        // A chunk absorbed while it waited leaves a stale record behind. The chunk that took it in
        // was queued by that join.
        if (!m_chunk_records.Contains(chunk)) continue;

        std::array sides{Side::CHILDREN, Side::PARENTS};
        if (m_rng.TakeBit()) std::swap(sides[0], sides[1]);
        for (const Side side : sides) {
            if (side != initial_side && !new_chunks.Contains(chunk)) continue;
            if (const auto joined{JoinNeighbour(chunk, side)}) {
                new_chunks.Insert(*joined);
                QueueChunk(*joined);
                // The join may have ended this record, and the joined chunk gets its own turn for
                // both sides.
                break;
            }
        }
    }
}

void ForestSearchState::BeginImprovement()
{
    QueueAllChunks();
    m_cost += cost::QUEUE_FOR_IMPROVEMENT * m_chunk_queue.Size();
}

std::optional<ForestSearchState::Dependency> ForestSearchState::PickImprovingSplit(RecordIndex chunk)
{
    const SetInfo& whole{m_sets[chunk]};
    std::optional<Dependency> choice;
    uint64_t best_draw{0};
    ForEachActive(whole.transactions, [&](Dependency dependency, const SetInfo& top) {
        // Equal rates must not count, or splits that gain nothing could go on without end.
        if (ByRatio{top.feerate} <= ByRatio{whole.feerate}) return;
        if (const uint64_t draw{m_rng.NextWord()}; draw >= best_draw) {
            choice = dependency;
            best_draw = draw;
        }
    });
    m_cost += cost::ScanForImprovement(whole.transactions.Count());
    return choice;
}

bool ForestSearchState::ImprovementStep()
{
    m_cost += cost::IMPROVEMENT_STEP;
    RecordIndex chunk;
    do {
        if (m_chunk_queue.Empty()) return false;
        chunk = DequeueChunk();
        m_cost += cost::TAKE_FOR_IMPROVEMENT;
    } while (!m_chunk_records.Contains(chunk));

    const auto dependency{PickImprovingSplit(chunk)};
    // The chunk is not queued again, since no cut in its present tree improves it. A later join
    // that involves it queues the result.
    if (!dependency) return !m_chunk_queue.Empty();

    const Split split{DeactivateDependency(*dependency)};
    if (const auto rejoined{RejoinIfCyclic(split)}) {
        QueueChunk(*rejoined);
    } else {
        // The top now pays more than the old chunk and may have to take in parents, while the
        // bottom pays less and may have to take in children. A chunk of fee 10 and size 4 could
        // split into 8 over 2 and 2 over 2, so that the rate of 2.5 becomes 4 above and 1 below.
        QueueChunk(JoinAllNeighbours(split.top, Side::PARENTS));
        QueueChunk(JoinAllNeighbours(ChunkOf(dependency->child), Side::CHILDREN));
    }
    return true;
}

ForestSearchState::PivotTask ForestSearchState::RandomPivotTask(RecordIndex chunk)
{
    const SetType members{m_sets[chunk].transactions};
    const Position pivot{members.Nth(m_rng.UniformBelow(members.Count()))};
    return {chunk, pivot, m_rng.TakeBit()};
}

void ForestSearchState::SeedPivotQueue()
{
    for (const Position chunk : m_chunk_records) {
        // One task for each chunk, which the queue has room for, as there are no more chunks than
        // records.
        m_pivot_queue.PushShuffled(RandomPivotTask(chunk), m_rng);
        m_cost += cost::QUEUE_PIVOT;
    }
}

bool ForestSearchState::PivotSplitStep()
{
    if (m_pivot_queue.Empty()) return false;
    PivotTask task{m_pivot_queue.Pop()};

    const SetInfo& whole{m_sets[task.chunk]};
    bool splittable{false};
    std::optional<Dependency> choice;
    uint64_t best_draw{0};
    ForEachActive(whole.transactions, [&](Dependency dependency, const SetInfo& top) {
        // After the improvement phase no top part pays more, so those that pass pay exactly the
        // chunk's rate.
        if (ByRatio{top.feerate} < ByRatio{whole.feerate}) return;
        // Set before the pivot is looked at, so it also records cuts that exist only with the
        // pivot on the other side.
        splittable = true;
        if (top.transactions.Contains(task.pivot) == task.pivot_in_bottom) return;
        // The lowest bit is forced to 1 so that a first draw beats the initial 0. Otherwise a draw
        // of 0 would leave a valid cut unchosen.
        if (const uint64_t draw{m_rng.NextWord() | 1}; draw > best_draw) {
            choice = dependency;
            best_draw = draw;
        }
    });
    m_cost += cost::ScanForPivotSplit(whole.transactions.Count());

    if (!choice) {
        // A task is dropped when no equal cut exists or both sides have been tried, and its chunk
        // then counts as minimal. True is returned even if that was the last task; the next call
        // finds the queue empty.
        if (splittable && !task.retried) m_pivot_queue.Push({task.chunk, task.pivot, !task.pivot_in_bottom, true});
        return true;
    }

    const Split split{DeactivateDependency(*choice)};
    const bool rejoined{RejoinIfCyclic(split).has_value()};
    // Splitting and rejoining change which record holds the pivot, so it is looked up again.
    task.chunk = ChunkOf(task.pivot);
    if (rejoined) {
        // The chunk has the same transactions but another tree. Pivot and side stay as they were,
        // so the search moves on and does not undo its last step.
        m_pivot_queue.Push(task);
        m_cost += cost::PIVOT_REJOIN;
        return true;
    }
    // The part that holds the pivot goes on with the same task, and the other part gets a fresh
    // one. The top is pushed first and the bottom second.
    m_pivot_queue.Push(task.pivot_in_bottom ? RandomPivotTask(split.top) : task);
    m_pivot_queue.Push(task.pivot_in_bottom ? task : RandomPivotTask(split.bottom));
    // Swaps the two tasks just pushed half of the time, so neither part is always first.
    if (m_rng.TakeBit()) m_pivot_queue.SwapWithLast(m_pivot_queue.Size() - 2);
    m_cost += cost::PIVOT_SPLIT;
    return true;
}

} // namespace cluster
