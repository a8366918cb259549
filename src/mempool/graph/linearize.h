#pragma once

#include "mempool/graph/dependency_graph.h"

#include <compare>
#include <functional>
#include <span>
#include <vector>

/// A linearisation lists every position of a dependency graph once. It is topological if no transaction precedes one
/// of its ancestors.
namespace cluster {

/// Breaks ties between transactions.
using PositionOrder = std::function<std::strong_ordering(Position, Position)>;

/// Cuts a linearisation into runs whose fee rates never rise. Neighbours of equal rate stay apart.
std::vector<SetInfo> ComputeChunks(const DependencyGraph& graph, std::span<const Position> linearization);

/// The member of `members`, which must not be empty, that is greatest under `order`; the lowest of equals.
Position Representative(SetType members, const PositionOrder& order);

struct SearchResult {
    /// Always topological.
    std::vector<Position> linearization;
    /// No linearisation has a better diagram, and no chunk could be split.
    bool optimal;
    /// It can exceed the maximum, which is checked between steps only.
    uint64_t cost;
};

/// Searches for the best linearisation. The result is no worse than `previous`, if that is topological, and is a
/// function of the arguments alone. `previous` may be empty.
SearchResult ComputeLinearization(const DependencyGraph& graph, uint64_t max_cost, uint64_t seed,
                                  const PositionOrder& fallback_order, std::span<const Position> previous = {},
                                  bool previous_is_topological = true);

/// Improves a topological linearisation in two passes, after which every chunk is connected.
void RefineLinearization(const DependencyGraph& graph, std::span<Position> linearization);

} // namespace cluster
