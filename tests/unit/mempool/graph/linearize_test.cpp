#include "mempool/graph/linearize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>

namespace cluster {
namespace {

constexpr uint64_t UNLIMITED{std::numeric_limits<uint64_t>::max()};
const PositionOrder BY_POSITION{[](Position a, Position b) { return a <=> b; }};

/// Few distinct fees and sizes, so that ties are common; parents and children lie in no particular order.
DependencyGraph RandomGraph(std::mt19937& random, unsigned count)
{
    DependencyGraph graph;
    std::vector<Position> order;
    for (unsigned i{0}; i < count; ++i) {
        order.push_back(graph.AddTransaction({static_cast<int64_t>(random() % 9) - 1, 1 + int32_t(random() % 3)}));
    }
    std::ranges::shuffle(order, random);
    for (unsigned child{1}; child < count; ++child) {
        for (unsigned links = random() % 3; links > 0; --links) {
            graph.AddDependencies(SetType::Singleton(order[random() % child]), order[child]);
        }
    }
    return graph;
}

bool IsTopological(const DependencyGraph& graph, std::span<const Position> order)
{
    SetType done;
    for (const Position position : order) {
        done.Insert(position);
        if (!done.IsSupersetOf(graph.Ancestors(position))) return false;
    }
    return done == graph.Positions() && order.size() == graph.TxCount();
}

std::vector<FeeFrac> Diagram(const DependencyGraph& graph, std::span<const Position> order)
{
    std::vector<FeeFrac> diagram;
    for (const SetInfo& chunk : ComputeChunks(graph, order)) {
        diagram.push_back(chunk.feerate);
    }
    return diagram;
}

TEST(Linearize, NoPermutationOfASmallClusterIsBetterOrMoreFinelyChunked)
{
    std::mt19937 random{1};
    for (int round{0}; round < 300; ++round) {
        const DependencyGraph graph{RandomGraph(random, round % 8)};
        const SearchResult result{ComputeLinearization(graph, UNLIMITED, random(), BY_POSITION)};
        ASSERT_TRUE(result.optimal && IsTopological(graph, result.linearization));
        const std::vector<FeeFrac> found{Diagram(graph, result.linearization)};

        std::vector<Position> order(graph.TxCount());
        std::iota(order.begin(), order.end(), 0);
        do {
            if (!IsTopological(graph, order)) continue;
            const std::vector<FeeFrac> other{Diagram(graph, order)};
            const auto comparison{CompareFeeDiagrams(found, other)};
            ASSERT_TRUE(comparison > 0 || (comparison == 0 && found.size() >= other.size())) << round;
        } while (std::ranges::next_permutation(order).found);
    }
}

TEST(Linearize, SmallBudgetsNeverLoseGroundAndTheOptimumIgnoresTheSeed)
{
    std::mt19937 random{2};
    for (int round{0}; round < 40; ++round) {
        const DependencyGraph graph{RandomGraph(random, 64)};
        SearchResult result{ComputeLinearization(graph, 0, random(), BY_POSITION)};
        EXPECT_FALSE(result.optimal);
        for (uint64_t budget{8000}; !result.optimal; budget += 2000) {
            std::vector<Position> previous{result.linearization};
            ASSERT_TRUE(IsTopological(graph, previous));
            RefineLinearization(graph, previous);
            ASSERT_TRUE(IsTopological(graph, previous));
            ASSERT_TRUE(CompareFeeDiagrams(Diagram(graph, previous), Diagram(graph, result.linearization)) >= 0);
            result = ComputeLinearization(graph, budget, random(), BY_POSITION, previous);
            ASSERT_TRUE(CompareFeeDiagrams(Diagram(graph, result.linearization), Diagram(graph, previous)) >= 0);
        }
        EXPECT_EQ(ComputeLinearization(graph, UNLIMITED, random(), BY_POSITION).linearization, result.linearization);
    }
}

TEST(Linearize, TiesOfFeeRateGoBySizeThenFallbackOnceEqualChunksAreSplit)
{
    const PositionOrder reversed{[](Position a, Position b) { return b <=> a; }};
    struct Case {
        std::vector<FeeFrac> feerates;
        std::vector<std::pair<Position, Position>> links;
        const PositionOrder& fallback_order;
        std::vector<Position> expected;
    };
    const std::vector<Case> cases{
        // Equal rate and size: the fallback order decides.
        {{{5, 5}, {5, 5}}, {}, BY_POSITION, {0, 1}},
        {{{5, 5}, {5, 5}}, {}, reversed, {1, 0}},
        // Equal rate: the smaller goes first, whatever the fallback order says.
        {{{6, 6}, {5, 5}}, {}, BY_POSITION, {1, 0}},
        // A parent and child of the same rate as a third transaction are two chunks, not one: taken whole, the
        // pair would be larger than the third and come after it.
        {{{4, 4}, {3, 3}, {3, 3}}, {{1, 2}}, BY_POSITION, {1, 2, 0}},
    };
    for (const Case& test : cases) {
        DependencyGraph graph;
        for (const FeeFrac& feerate : test.feerates) {
            graph.AddTransaction(feerate);
        }
        for (const auto& [parent, child] : test.links) {
            graph.AddDependencies(SetType::Singleton(parent), child);
        }
        for (uint64_t seed{0}; seed < 16; ++seed) {
            const SearchResult result{ComputeLinearization(graph, UNLIMITED, seed, test.fallback_order)};
            EXPECT_TRUE(result.optimal);
            EXPECT_EQ(result.linearization, test.expected) << seed;
        }
    }
}

TEST(Linearize, CostMatchesAHandCount)
{
    DependencyGraph graph;
    graph.AddTransaction({1, 1});
    // Construction, merging, queueing, one improvement step, and one pivot task.
    EXPECT_EQ(ComputeLinearization(graph, UNLIMITED, 0, BY_POSITION).cost, 87u + 48 + 13 + (5 + 17) + (18 + 22));

    // A parent that pays more than its child: nothing is joined, so no seed changes the count. Construction, merging
    // with one neighbour looked at, queueing, two improvement steps, and two pivot tasks.
    DependencyGraph pair;
    pair.AddTransaction({300, 100});
    pair.AddTransaction({1, 100});
    pair.AddDependencies(SetType::Singleton(0), 1);
    for (uint64_t seed{0}; seed < 8; ++seed) {
        EXPECT_EQ(ComputeLinearization(pair, UNLIMITED, seed, BY_POSITION).cost,
                  (2 * 87u + 4) + (2 * 20 + 2 * 28 + 8) + 2 * 13 + 2 * (5 + 17) + 2 * (18 + 22));
    }
}

} // namespace
} // namespace cluster
