/*
 * Plays random operations on a TxGraph and on a plain model side by side, then fixes some ordering
 * and trimming rules with small hand-made graphs. Simulation::Step picks one operation, which
 * either changes both sides alike or compares an answer of the graph with one that the model works
 * out from scratch, and then lets the graph check itself. The two sides share no data but an
 * integer id carried by the graph's handles, which also breaks ties in the graph's order. The list
 * of models follows the graph's levels: main in front, staging behind it while there is one.
 */
#include "mempool/graph/tx_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <map>
#include <random>
#include <set>

namespace {

using enum TxGraph::Level;

// Low enough for random clusters to cross. Seven transactions of sizes 1 to 5 add up to between 7
// and 35, so either limit can be the first to be exceeded.
constexpr uint32_t COUNT_LIMIT{7};
constexpr int32_t SIZE_LIMIT{24};

struct Tx : TxGraph::Ref {
    explicit Tx(int number) : id{number} {}
    int id;
};

using Ids = std::set<int>;

int IdOf(const TxGraph::Ref* ref)
{
    // The cast holds only because the handles given to these graphs are all Tx objects; a plain
    // Ref here would be undefined behaviour.
    return static_cast<const Tx*>(ref)->id;
}

Ids IdsOf(const std::vector<TxGraph::Ref*>& refs)
{
    Ids ids;
    for (const TxGraph::Ref* ref : refs) {
        // A set would hide a handle that is reported twice, so a repeat fails the test here.
        EXPECT_TRUE(ids.insert(IdOf(ref)).second);
    }
    return ids;
}

std::unique_ptr<TxGraph> MakeGraph(uint64_t acceptable_iters = 75'000)
{
    return MakeTxGraph(COUNT_LIMIT, SIZE_LIMIT, acceptable_iters,
                       [](const TxGraph::Ref& a, const TxGraph::Ref& b) { return IdOf(&a) <=> IdOf(&b); });
}

/// One level, kept in the most naive way.
struct Model {
    // Being in this map is what puts a transaction in the level. Both ends of a link, parent
    // first, must be in it.
    std::map<int, FeeFrac> feerates;
    std::set<std::pair<int, int>> links;

    // Includes start itself, even if the level does not hold it. With both directions set, it
    // yields the whole cluster.
    Ids Reach(int start, bool up, bool down) const
    {
        Ids ids{start};
        // Passes repeat until one adds nothing. With links 0-1 and 1-2, going up from 2 finds 1 in
        // the first pass, 0 in the second, and stops after the third.
        for (size_t before{0}; std::exchange(before, ids.size()) != ids.size();) {
            for (const auto& [parent, child] : links) {
                if (up && ids.contains(child)) ids.insert(parent);
                if (down && ids.contains(parent)) ids.insert(child);
            }
        }
        return ids;
    }

    FeeFrac Sum(const Ids& ids) const
    {
        FeeFrac sum;
        for (const int id : ids) {
            sum += feerates.at(id);
        }
        return sum;
    }

    bool Oversized() const
    {
        return std::ranges::any_of(feerates, [&](const auto& tx) {
            const Ids cluster{Reach(tx.first, true, true)};
            // Exactly 7 transactions or a total size of 24 still fits.
            return cluster.size() > COUNT_LIMIT || Sum(cluster).size > SIZE_LIMIT;
        });
    }

    void Remove(const Ids& ids)
    {
        std::erase_if(feerates, [&](const auto& tx) { return ids.contains(tx.first); });
        std::erase_if(links, [&](const auto& link) { return ids.contains(link.first) || ids.contains(link.second); });
    }
};

/// Does the same random things to a graph and to the model. Each step asks at most one question, so that queued
/// work piles up in every combination.
class Simulation
{
public:
    // Odd seeds run with 75'000 acceptable iterations and even seeds with none.
    explicit Simulation(uint32_t seed) : m_random{seed}, m_graph{MakeGraph(seed % 2 ? 75'000 : 0)} {}

    void Step()
    {
        // Without transactions only Add can run, since Pick would take a remainder by zero.
        switch (m_txs.empty() ? 0 : Below(20)) {
        case 0:
        case 1:
        case 2:
        case 3: Add(); break;
        case 4:
        case 5:
        case 6:
        case 7:
        case 8: Link(); break;
        case 9: Remove(); break;
        case 10: Destroy(); break;
        case 11: SetFee(); break;
        case 12: ToggleStaging(); break;
        case 13: Trim(); break;
        case 14: m_graph->DoWork(Below(3000)); break;
        case 15: CheckMiningOrder(); break;
        case 16: CheckDiagrams(); break;
        default: CheckQuery();
        }
        m_graph->SanityCheck();
    }

private:
    int Below(int bound) { return m_random() % bound; }
    Tx& Pick() { return std::next(m_txs.begin(), Below(m_txs.size()))->second; }
    Model& Top() { return m_levels.back(); }

    void Add()
    {
        const int id{m_next_id++};
        // Fees run from -1 to 10. About one transaction in 60 has size 25 and so is oversized by
        // itself.
        const FeePerWeight feerate{Below(12) - 1, Below(60) == 0 ? SIZE_LIMIT + 1 : 1 + Below(5)};
        Tx tx{id};
        m_graph->AddTransaction(tx, feerate);
        // The handle moves after the graph has learned of it, so the graph must follow it to its
        // new place.
        m_txs.emplace(id, std::move(tx));
        Top().feerates[id] = feerate;
    }

    void Link()
    {
        const Tx& parent{Pick()};
        const Tx& child{Pick()};
        // Skips links that would close a cycle, and links from a transaction to itself, because
        // Reach includes its start.
        if (Top().Reach(parent.id, true, false).contains(child.id)) return;
        m_graph->AddDependency(parent, child);
        // The graph is given the link even if the top level lacks one end; the model then expects
        // no effect.
        if (Top().feerates.contains(parent.id) && Top().feerates.contains(child.id))
            Top().links.emplace(parent.id, child.id);
    }

    void Remove()
    {
        const bool up = Below(2);
        // Taking all ancestors or all descendants along keeps the model right. If only B left a
        // chain A-B-C, its links would go too and the model would forget that A is an ancestor of
        // C.
        const Ids ids{Top().Reach(Pick().id, up, !up)};
        for (const int id : ids) {
            m_graph->RemoveTransaction(m_txs.at(id));
        }
        Top().Remove(ids);
    }

    void Destroy()
    {
        // What goes must be closed in one direction at both levels.
        Model both{m_levels.front()};
        both.links.insert(Top().links.begin(), Top().links.end());
        const bool up = Below(2);
        const Ids ids{both.Reach(Pick().id, up, !up)};
        // Destroying the handles is the whole operation: no graph call is made, yet the
        // transactions must vanish from both levels.
        std::erase_if(m_txs, [&](const auto& tx) { return ids.contains(tx.first); });
        for (Model& level : m_levels) {
            level.Remove(ids);
        }
    }

    void SetFee()
    {
        const Tx& tx{Pick()};
        const int64_t fee{Below(12)};
        m_graph->SetTransactionFee(tx, fee);
        for (Model& level : m_levels) {
            // The check keeps operator[] from adding the transaction to a level that lacks it.
            if (level.feerates.contains(tx.id)) level.feerates[tx.id].fee = fee;
        }
    }

    void ToggleStaging()
    {
        if (m_levels.size() == 1) {
            m_graph->StartStaging();
            m_main_was_oversized = Top().Oversized();
            m_levels.push_back(Top());
        } else if (Below(2)) {
            m_graph->CommitStaging();
            // Staging, at the back, becomes the only level and thus the new main.
            m_levels.pop_front();
        } else {
            m_graph->AbortStaging();
            m_levels.pop_back();
        }
    }

    /// Under staging, the main level keeps the answer that it had when staging began.
    bool Oversized(TxGraph::Level level)
    {
        // Recomputing would differ after Destroy, which can shrink an oversized main below the
        // limits while staging is open.
        return level == MAIN && m_levels.size() == 2 ? m_main_was_oversized : Top().Oversized();
    }

    void Trim()
    {
        const bool oversized{Oversized(TOP)};
        const Ids removed{IdsOf(m_graph->Trim())};
        EXPECT_EQ(removed.empty(), !oversized);
        // Whatever is trimmed must take its descendants with it. This has to run before the model
        // drops the links that Reach follows.
        for (const int id : removed) {
            EXPECT_TRUE(std::ranges::includes(removed, Top().Reach(id, false, true)));
        }
        Top().Remove(removed);
        EXPECT_FALSE(Oversized(TOP));
    }

    void CheckQuery()
    {
        const TxGraph::Level level{Below(2) ? TOP : MAIN};
        const Model& model{level == TOP ? Top() : m_levels.front()};
        const Tx& tx{Pick()};
        const auto reach = [&](bool up, bool down) {
            return model.feerates.contains(tx.id) ? model.Reach(tx.id, up, down) : Ids{};
        };
        // Ancestors, descendants and clusters are asked for only if the level is not oversized;
        // the first three questions are asked either way.
        switch (Below(Oversized(level) ? 3 : 6)) {
        case 0: EXPECT_EQ(m_graph->IsOversized(level), Oversized(level)); break;
        case 1: EXPECT_EQ(m_graph->Exists(tx, level), model.feerates.contains(tx.id)); break;
        case 2: EXPECT_EQ(m_graph->GetTransactionCount(level), model.feerates.size()); break;
        case 3: EXPECT_EQ(IdsOf(m_graph->GetAncestors(tx, level)), reach(true, false)); break;
        case 4: EXPECT_EQ(IdsOf(m_graph->GetDescendants(tx, level)), reach(false, true)); break;
        case 5: EXPECT_EQ(IdsOf(m_graph->GetCluster(tx, level)), reach(true, true)); break;
        }
    }

    void CheckMiningOrder()
    {
        if (Oversized(MAIN)) return;
        const Model& main{m_levels.front()};
        Ids mined;
        TxGraph::Chunk last;
        for (const auto builder{m_graph->GetBlockBuilder()}; const auto chunk{builder->GetCurrentChunk()};
             builder->Include()) {
            EXPECT_EQ(main.Sum(IdsOf(chunk->first)), chunk->second);
            EXPECT_TRUE(ByRatio{chunk->second} <= ByRatio{last.second});
            if (!mined.empty()) {
                EXPECT_TRUE(m_graph->CompareMainOrder(*last.first.back(), *chunk->first.front()) < 0);
            }
            for (const TxGraph::Ref* ref : chunk->first) {
                mined.insert(IdOf(ref));
                // Handles enter mined one by one, so this also checks the order inside a chunk: a
                // parent must come before its child.
                EXPECT_TRUE(std::ranges::includes(mined, main.Reach(IdOf(ref), true, false)));
                EXPECT_EQ(m_graph->GetMainChunkFeerate(*ref), chunk->second);
            }
            last = *chunk;
        }
        EXPECT_EQ(mined.size(), main.feerates.size());
        // The worst chunk is expected last transaction first, the reverse of the builder's order.
        // With an empty main, both sides are an empty chunk.
        std::ranges::reverse(last.first);
        EXPECT_EQ(m_graph->GetWorstMainChunk(), last);
        EXPECT_EQ(m_graph->GetMainMemoryUsage() == 0, mined.empty());
    }

    void CheckDiagrams()
    {
        if (m_levels.size() == 1 || Oversized(MAIN) || Oversized(TOP)) return;
        const auto [main, staging]{m_graph->GetMainStagingDiagrams()};
        const auto unchanged = [](const Model& model, const std::vector<FeeFrac>& changed) {
            FeeFrac rest;
            for (const auto& tx : model.feerates) {
                rest += tx.second;
            }
            for (const FeeFrac& chunk : changed) {
                rest -= chunk;
            }
            return rest;
        };
        // What the diagrams leave out must add up to the same on both sides. If main holds {3, 1}
        // and {5, 2} and staging gives the second a child of {4, 1}, diagrams of {5, 2} and {9, 3}
        // both leave {3, 1}.
        EXPECT_EQ(unchanged(m_levels.front(), main), unchanged(Top(), staging));
    }

    std::mt19937 m_random;
    std::unique_ptr<TxGraph> m_graph;
    // Declared after the graph and so destroyed before it: the handles go while the graph still
    // lives.
    std::map<int, Tx> m_txs;
    std::list<Model> m_levels{1};
    bool m_main_was_oversized{false};
    // Ids are not reused, so a destroyed transaction cannot be mistaken for a later one.
    int m_next_id{0};
};

TEST(TxGraph, RandomUseAgreesWithANaiveModel)
{
    for (uint32_t seed{0}; seed < 400 && !HasFailure(); ++seed) {
        SCOPED_TRACE(seed);
        Simulation simulation{seed};
        for (int step{0}; step < 300 && !HasFailure(); ++step) {
            simulation.Step();
        }
    }
}

TEST(TxGraph, SkippingAChunkSkipsTheRestOfItsCluster)
{
    // Declared before the graph, so that the handles outlive it.
    Tx parent{0}, child{1}, other{2};
    const auto graph{MakeGraph()};
    graph->AddTransaction(parent, {9, 1});
    graph->AddTransaction(child, {5, 1});
    graph->AddTransaction(other, {1, 1});
    graph->AddDependency(parent, child);

    const auto builder{graph->GetBlockBuilder()};
    builder->Skip();
    // By fee rate the child, at 5, would come before the other, at 1; it is passed over because
    // its parent's chunk was skipped.
    EXPECT_EQ(IdsOf(builder->GetCurrentChunk().value().first), Ids{other.id});
}

TEST(TxGraph, ChunksOfEqualFeeRateGoByTheirClustersRunThenByTheFallbackOrder)
{
    // All pay 1 per unit. The parent and child of cluster 0 are two chunks, and the child's run is 4 long.
    Tx parent{0}, child{1}, large{2}, small{3};
    const auto graph{MakeGraph()};
    graph->AddTransaction(parent, {2, 2});
    graph->AddTransaction(child, {2, 2});
    graph->AddTransaction(large, {3, 3});
    graph->AddTransaction(small, {2, 2});
    graph->AddDependency(parent, child);

    std::vector<Ids> order;
    for (const auto builder{graph->GetBlockBuilder()}; const auto chunk{builder->GetCurrentChunk()};
         builder->Include()) {
        order.push_back(IdsOf(chunk->first));
    }
    // Runs of 2, 2, 3 and 4; the tie of 2 goes to the lower id.
    EXPECT_EQ(order, (std::vector<Ids>{{parent.id}, {small.id}, {large.id}, {child.id}}));
    EXPECT_TRUE(graph->CompareMainOrder(small, large) < 0);
    EXPECT_TRUE(graph->CompareMainOrder(child, large) > 0);
}

TEST(TxGraph, TrimmingDropsTheChildThatPaysLeast)
{
    const auto graph{MakeGraph()};
    std::list<Tx> txs;
    // Ids 0 to 7 make eight transactions, one over the count limit, while their total size of 8
    // stays within 24.
    for (int id{0}; id <= int{COUNT_LIMIT}; ++id) {
        graph->AddTransaction(txs.emplace_back(id), {id == 3 ? 1 : 10, 1});
        // In the first round front and back are the same transaction; later rounds hang each new
        // one under transaction 0.
        graph->AddDependency(txs.front(), txs.back());
    }
    ASSERT_TRUE(graph->IsOversized(TOP));
    EXPECT_EQ(IdsOf(graph->Trim()), Ids{3});
}

} // namespace
