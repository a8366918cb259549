#include "kernel/block_manager_options.h"
#include "unit/support/chain_fixture.h"
#include "unit/support/held_queue.h"
#include "validation/signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace {

/// Stores `block` as a peer's block is stored, without activating the chain.
CBlockIndex& Receive(ChainFixture& node, const BlockRef& block)
{
    LOCK(cs_main);
    BlockValidationState state;
    CBlockIndex* entry{nullptr};
    EXPECT_TRUE(node.Chainman().AcceptBlock(block, state, &entry, /*requested=*/true, nullptr, nullptr,
                                            /*min_work_proven=*/true))
        << state.ToString();
    return *Assert(entry);
}

TEST(Invalidation, BlocksThatArriveWhileTheChainRewindsAreJudgedWithTheirBranch)
{
    struct Case {
        const char* arrival;
        /// How far below the tip the arriving branch forks off.
        int fork_depth;
        bool fails;
    };
    // The block invalidated is four below the tip, so the first case's fork is disconnected only after the arrival.
    constexpr int INVALIDATED_DEPTH{4};
    const Case cases[]{
        {"on a block that is disconnected later", 1, true},
        {"beside the block that is invalidated", INVALIDATED_DEPTH + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arrival);
        ChainFixture node;
        node.MineBlocks(10);
        CBlockIndex& tip{node.Tip()};
        CBlockIndex& invalidated{*tip.GetAncestor(tip.nHeight - INVALIDATED_DEPTH)};
        CBlockIndex& below{*invalidated.pprev};
        const CBlockIndex& fork{*tip.GetAncestor(tip.nHeight - c.fork_depth)};
        Chainstate& chainstate{node.Chainman().ActiveChainstate()};

        HeldQueue queue{node.Signals()};
        bool invalidated_ok{false};
        std::thread invalidation{[&] {
            BlockValidationState state;
            invalidated_ok = chainstate.InvalidateBlock(state, &invalidated);
        }};
        queue.AwaitWaiter();
        const BlockRef first{std::make_shared<const CBlock>(node.BuildBlock(fork))};
        CBlockIndex& arrived{Receive(node, first)};
        CBlockIndex& arrived_tip{Receive(node, std::make_shared<const CBlock>(node.BuildBlock(arrived)))};
        queue.Open();
        invalidation.join();
        ASSERT_TRUE(invalidated_ok);

        {
            LOCK(cs_main);
            EXPECT_EQ(&node.Tip(), &below);
            EXPECT_TRUE(invalidated.nStatus & BLOCK_FAILED_VALID);
            for (const CBlockIndex* entry : {&arrived, &arrived_tip}) {
                EXPECT_EQ((entry->nStatus & BLOCK_FAILED_VALID) != 0, c.fails) << entry->nHeight;
            }
            EXPECT_EQ(chainstate.setBlockIndexCandidates.contains(&arrived_tip), !c.fails);
            EXPECT_EQ(node.Chainman().m_best_header, c.fails ? &below : &arrived_tip);
        }
        BlockValidationState state;
        ASSERT_TRUE(chainstate.ActivateBestChain(state));
        EXPECT_EQ(&node.Tip(), c.fails ? &below : &arrived_tip);
    }
}

TEST(Invalidation, APruneWhileTheChainRewindsLeavesWhatIsStillToBeUndone)
{
    // A file holds some 250 of these blocks, so a prune to 600 would take the first two of the four.
    ChainOptions options;
    options.regtest.fastprune = true;
    options.prune_target = PRUNE_TARGET_MANUAL;
    ChainFixture node{options};
    node.MineBlocks(900);
    Chainstate& chainstate{node.Chainman().ActiveChainstate()};
    CBlockIndex& tip{node.Tip()};
    CBlockIndex& invalidated{*tip.GetAncestor(100)};

    HeldQueue queue{node.Signals()};
    BlockValidationState state;
    bool invalidated_ok{false};
    std::thread invalidation{[&] { invalidated_ok = chainstate.InvalidateBlock(state, &invalidated); }};
    queue.AwaitWaiter();
    PruneBlockFilesManual(chainstate, 600);
    queue.Open();
    invalidation.join();
    EXPECT_TRUE(invalidated_ok) << state.ToString();
    EXPECT_EQ(&node.Tip(), invalidated.pprev);

    // Once the rewind is over, nothing holds those files back.
    ASSERT_TRUE(chainstate.ReconsiderBlock(state, &invalidated));
    ASSERT_EQ(&node.Tip(), &tip);
    PruneBlockFilesManual(chainstate, 600);
    EXPECT_TRUE(WITH_LOCK(cs_main, return node.Chainman().m_blockman.IsBlockPruned(invalidated)));
    EXPECT_TRUE(node.FatalErrors().empty());
}

/// The three ways in which an operator overrides the choice of chain, each made as its command makes it.
enum class Override { INVALIDATE, RECONSIDER, PREFER };

const char* Name(Override call)
{
    return call == Override::INVALIDATE ? "invalidate" : call == Override::RECONSIDER ? "reconsider" : "prefer";
}

void Make(Chainstate& chainstate, Override call, CBlockIndex& block)
{
    BlockValidationState state;
    switch (call) {
    case Override::INVALIDATE:
        EXPECT_TRUE(chainstate.InvalidateBlock(state, &block));
        EXPECT_TRUE(chainstate.ActivateBestChain(state));
        break;
    case Override::RECONSIDER: EXPECT_TRUE(chainstate.ReconsiderBlock(state, &block)); break;
    case Override::PREFER: EXPECT_TRUE(chainstate.PreciousBlock(state, &block)); break;
    }
    EXPECT_TRUE(state.IsValid()) << state.ToString();
}

TEST(Invalidation, OverridesOfTheChainTakeEffectOneAtATime)
{
    // The chain ends in `top`, with `high` invalidated two below it, `low` a dozen below that, and `rival` beside the
    // block below `high`, of the same work but received later. The second override is made while the first is under
    // way, and the outcome is that of the one made after the other.
    enum Outcome { TOP, BELOW_LOW };
    struct Case {
        Override first;
        Override second;
        Outcome outcome;
    };
    using enum Override;
    const Case cases[]{
        {INVALIDATE, RECONSIDER, TOP},   {RECONSIDER, INVALIDATE, BELOW_LOW}, {INVALIDATE, PREFER, BELOW_LOW},
        {PREFER, INVALIDATE, BELOW_LOW}, {RECONSIDER, PREFER, TOP},           {PREFER, RECONSIDER, TOP},
    };
    constexpr int ROUNDS{10};
    constexpr int LOW_DEPTH{12};
    for (const Case& c : cases) {
        for (int round{0}; round < ROUNDS; ++round) {
            SCOPED_TRACE(testing::Message() << Name(c.first) << " then " << Name(c.second) << ", round " << round);
            ChainFixture node;
            node.MineBlocks(LOW_DEPTH + 10);
            CBlockIndex& top{node.Tip()};
            CBlockIndex& high{*top.GetAncestor(top.nHeight - 2)};
            CBlockIndex& start{*high.pprev};
            CBlockIndex& low{*high.GetAncestor(high.nHeight - LOW_DEPTH)};
            CBlockIndex& rival{node.Entry(node.MineOn(*start.pprev))};
            Chainstate& chainstate{node.Chainman().ActiveChainstate()};
            Make(chainstate, INVALIDATE, high);
            ASSERT_EQ(&node.Tip(), &start);

            const auto target = [&](Override call) -> CBlockIndex& {
                return call == INVALIDATE ? low : call == RECONSIDER ? high : rival;
            };
            // The first override stops at its first wait for the queue, with `cs_main` released; the second is made
            // from then on, and the queue runs again as soon as it is on its way.
            HeldQueue queue{node.Signals()};
            std::thread first{[&] { Make(chainstate, c.first, target(c.first)); }};
            queue.AwaitWaiter();
            std::atomic<bool> second_started{false};
            std::thread second{[&] {
                second_started = true;
                Make(chainstate, c.second, target(c.second));
            }};
            while (!second_started)
                std::this_thread::yield();
            queue.Open();
            first.join();
            second.join();

            node.Chainman().CheckBlockIndex();
            LOCK(cs_main);
            EXPECT_EQ(&node.Tip(), c.outcome == TOP ? &top : low.pprev);
            EXPECT_EQ((low.nStatus & BLOCK_FAILED_VALID) != 0, c.outcome == BELOW_LOW);
            EXPECT_EQ(node.Chainman().m_best_header, &node.Tip());
            if (HasFailure()) return;
        }
    }
}

TEST(Invalidation, TheLatestPreferenceWinsWhateverTheWorkOfTheEarlierOnes)
{
    // Two tips of equal work are preferred in turn, the chain is rewound below both, a block is preferred there, and
    // both are reconsidered. The earlier preferences still rank among blocks of their work, so the ones made after
    // them must outrank them, the tip's own as well: else a tip that is preferred again ranks below the other tip,
    // which it had dropped from the candidates. A pruned node would then also have left that tip off the blocks that
    // wait for their pruned ancestors.
    for (const bool pruned : {false, true}) {
        SCOPED_TRACE(pruned ? "pruned" : "not pruned");
        ChainOptions options;
        options.regtest.fastprune = pruned;
        options.prune_target = pruned ? PRUNE_TARGET_MANUAL : 0;
        ChainFixture node{options};
        Chainstate& chainstate{node.Chainman().ActiveChainstate()};
        node.MineBlocks(pruned ? 600 : 2);
        if (pruned) PruneBlockFilesManual(chainstate, 300);
        CBlockIndex& fork{node.Tip()};
        CBlockIndex& a{node.Entry(node.MineOn(fork))};
        CBlockIndex& b{node.Entry(node.MineOn(fork))};

        using enum Override;
        for (CBlockIndex* tip : {&b, &a, &b, &a})
            Make(chainstate, PREFER, *tip);
        Make(chainstate, INVALIDATE, a);
        Make(chainstate, INVALIDATE, b);
        Make(chainstate, PREFER, fork);
        Make(chainstate, RECONSIDER, a);
        Make(chainstate, RECONSIDER, b);
        ASSERT_EQ(&node.Tip(), &a);
        for (CBlockIndex* tip : {&a, &b, &a, &b}) {
            Make(chainstate, PREFER, *tip);
            node.Chainman().CheckBlockIndex();
            EXPECT_EQ(&node.Tip(), tip);
        }
        node.Mine();
        EXPECT_EQ(node.Tip().pprev, &b);
        EXPECT_TRUE(node.FatalErrors().empty());
    }
}

} // namespace
