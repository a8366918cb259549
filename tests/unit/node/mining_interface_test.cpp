/*
 * Drives the mining interface against a small in-memory node: waits for tips, builds and refreshes
 * templates, and submits solved blocks. The fixture joins a test chain to a node context, and a
 * new tip reaches waiting calls when it is announced through that context's notifications. Tests
 * of blocking calls start the call on another thread, check that it blocks, then cause the one
 * event that should end it. Clocks are mocked, so time-based rules are reached by moving the
 * clock.
 */
#include "interfaces/mining.h"

#include "interfaces/warnings.h"
#include "node/context.h"
#include "node/kernel_notifications.h"
#include "unit/mempool/pool_fixture.h"

#include <gtest/gtest.h>

#include <future>

namespace {

/// Long enough for a wait that wrongly ends at once to have done so.
constexpr auto A_MOMENT{50ms};

class MiningInterface : public testing::Test
{
protected:
    MiningInterface()
    {
        // The context only borrows these two.
        context.chainman = std::unique_ptr<ChainstateManager>{&chain.Chainman()};
        // Both pointers look like owners here, so the destructor has to release them before the
        // context is destroyed; otherwise objects that belong to the chain would be deleted twice.
        context.mempool = std::unique_ptr<CTxMemPool>{&chain.Mempool()};
        context.shutdown_signal = &shutdown;
        context.notifications =
            std::make_unique<node::KernelNotifications>(context.shutdown_request, context.exit_status, warnings);
        // Starts the mocked clock at the tip's own time, so later offsets from a tip's time are
        // exact.
        SetMockTime(chain.Tip().GetBlockTime());
        AnnounceTip();
    }

    ~MiningInterface() override
    {
        std::ignore = context.chainman.release();
        std::ignore = context.mempool.release();
    }

    void AnnounceTip()
    {
        std::ignore = context.notifications->blockTip(chain.Chainman().GetSynchronizationState(false), chain.Tip(), 1);
    }

    uint256 MineAndAnnounce()
    {
        // The hash is taken from the mined block itself, so callers can compare it with what a
        // woken wait reports.
        const uint256 hash{chain.Mine()->GetHash()};
        AnnounceTip();
        return hash;
    }

    std::unique_ptr<interfaces::BlockTemplate> NewTemplate() { return miner->createNewBlock({}, /*cooldown=*/false); }

    /// Runs `wait` on another thread, and expects it to block.
    static auto StartBlocked(auto wait)
    {
        auto result{std::async(std::launch::async, wait)};
        // Still not ready after 50 ms counts as blocked. The future comes from std::async, whose
        // destructor waits for the thread, so a caller must end the wait before dropping the
        // future or the test hangs.
        EXPECT_EQ(result.wait_for(A_MOMENT), std::future_status::timeout);
        return result;
    }

    PoolFixture chain;
    node::Warnings warnings;
    util::SignalInterrupt shutdown;
    node::NodeContext context;
    // Member initializers run before the constructor body, so the context is still unfilled here,
    // and construction must not wait for a loaded chain.
    const std::unique_ptr<interfaces::Mining> miner{interfaces::MakeMining(context, /*wait_loaded=*/false)};
};

TEST_F(MiningInterface, AWaitForTheTipEndsOnTimeoutNewTipOrInterrupt)
{
    const uint256 tip{chain.Tip().GetBlockHash()};
    // A timeout already in the past returns at once with the current tip instead of an empty
    // result.
    EXPECT_EQ(miner->waitTipChanged(tip, -5ms)->hash, tip);

    // An interrupt sent while nobody waits is kept for the next wait, which returns empty. It is
    // used up by that, so the wait after it blocks again until a block arrives.
    miner->interrupt();
    EXPECT_FALSE(miner->waitTipChanged(tip));
    auto waiting{StartBlocked([&] { return miner->waitTipChanged(tip); })};
    const uint256 next{MineAndAnnounce()};
    EXPECT_EQ(waiting.get()->hash, next);
}

TEST_F(MiningInterface, NothingIsHandedOutBeforeTheChainIsLoaded)
{
    context.notifications->SetChainLoaded(false);
    auto building{StartBlocked([&] { return NewTemplate(); })};
    // An announced tip is enough for a template, yet it does not mark the chain as loaded: the
    // MakeMining call below still blocks.
    AnnounceTip();
    EXPECT_TRUE(building.get());

    auto making{StartBlocked([&] { return interfaces::MakeMining(context, /*wait_loaded=*/true); })};
    // The signal is raised before the wake, so the woken waiter finds it; in the other order it
    // could go back to waiting.
    shutdown.Trigger();
    context.notifications->WakeTipWaiters();
    EXPECT_FALSE(making.get());
}

TEST_F(MiningInterface, ATemplateIsReplacedOnlyByABetterOne)
{
    const auto current{NewTemplate()};
    chain.Add(SpendAnyone(chain.funding, 1000));
    // The pool now offers 1000 more in fees. Without a threshold that is no reason for a new
    // template, 1001 is not reached, and exactly 1000 is enough.
    EXPECT_FALSE(current->waitNext({.timeout = 0ms}));
    EXPECT_FALSE(current->waitNext({.timeout = 0ms, .fee_threshold = 1001}));
    const auto richer{current->waitNext({.timeout = 0ms, .fee_threshold = 1000})};
    ASSERT_TRUE(richer);
    EXPECT_EQ(richer->getTxFees(), std::vector<CAmount>{1000});

    auto waiting{StartBlocked([&] { return richer->waitNext(); })};
    // Ends the current wait only; the next one on the same template blocks again and is ended by a
    // new tip, whatever the fees.
    richer->interruptWait();
    EXPECT_FALSE(waiting.get());
    waiting = StartBlocked([&] { return richer->waitNext(); });
    const uint256 tip{MineAndAnnounce()};
    const auto on_new_tip{waiting.get()};
    EXPECT_EQ(on_new_tip->getBlockHeader().hashPrevBlock, tip);

    // This network allows a block of minimum difficulty after twenty minutes.
    SetMockTime(chain.Tip().GetBlockTime() + 1200);
    EXPECT_FALSE(on_new_tip->waitNext({.timeout = 0ms}));
    // The limit is strict: 1200 seconds after the tip gives nothing new, 1201 gives a new template
    // although neither tip nor pool has changed.
    SetMockTime(chain.Tip().GetBlockTime() + 1201);
    EXPECT_TRUE(on_new_tip->waitNext({.timeout = 0ms}));
}

TEST_F(MiningInterface, CoolsDownWhileAKnownBlockIsMissing)
{
    // Each call also checks, through StartBlocked, that the cooldown really holds the template
    // back.
    const auto start_building{
        [&] { return StartBlocked([&] { return miner->createNewBlock({}, /*cooldown=*/true); }); }};
    const auto missing{std::make_shared<const CBlock>(chain.BuildBlock(chain.Tip()))};
    // Only the header is handed over, so the node knows of a block on top of its tip without
    // having its data.
    const CBlockHeader header{*missing};
    BlockValidationState state;
    ASSERT_TRUE(chain.Chainman().ProcessNewBlockHeaders({&header, 1}, /*min_work_proven=*/true, state));
    MockableSteadyClock::SetMockTime(1s);

    auto building{start_building()};
    miner->interrupt();
    EXPECT_FALSE(building.get());

    building = start_building();
    // Three mocked seconds pass, and the waiter is woken until it has looked at the clock again
    // and given up. Its template then builds on the old tip, the parent of the missing block.
    MockableSteadyClock::SetMockTime(4s);
    while (building.wait_for(1ms) == std::future_status::timeout)
        context.notifications->WakeTipWaiters();
    EXPECT_EQ(building.get()->getBlockHeader().hashPrevBlock, missing->hashPrevBlock);

    building = start_building();
    // This time the clock stays at 4 s and the arrival of the block ends the cooldown, so the
    // template builds on that block.
    chain.Submit(missing);
    AnnounceTip();
    EXPECT_EQ(building.get()->getBlockHeader().hashPrevBlock, missing->GetHash());
    // The mocked clock is global and would carry over into other tests.
    MockableSteadyClock::ClearMockTime();
}

TEST_F(MiningInterface, ASolutionGetsAPreciseAnswer)
{
    const auto tx{chain.Add(SpendAnyone(chain.funding, 1000))};
    // An unknown id yields a null entry in its own position, so results line up with the request.
    EXPECT_EQ(miner->getTransactionsByTxid({tx->GetHash(), Txid{}}), (Package{tx, nullptr}));
    const auto block_template{NewTemplate()};
    // With only the coinbase and one transaction in the block, the path is a single hash, that of
    // the coinbase's sibling.
    EXPECT_EQ(block_template->getCoinbaseMerklePath(), std::vector{tx->GetHash().ToUint256()});

    std::string reason;
    std::string debug;
    const CBlock unsolved{block_template->getBlock()};
    EXPECT_TRUE(miner->checkBlock(unsolved, {.check_merkle_root = false, .check_pow = false}, reason, debug));
    // The unsolved block passes only while the merkle root check is off, because its root does not
    // match its transactions yet.
    EXPECT_FALSE(miner->checkBlock(unsolved, {.check_pow = false}, reason, debug));

    // Solves a copy of the template whose coinbase claims `extra` more than allowed, and returns
    // the reject reason, which is empty exactly when the block is accepted. Only header fields and
    // the coinbase are submitted; the other transactions come from the template.
    const auto submit_claiming{[&](CAmount extra) {
        CMutableTransaction coinbase{*unsolved.vtx[0]};
        coinbase.vout[0].nValue += extra;
        CBlock block{unsolved};
        block.vtx[0] = MakeTransactionRef(coinbase);
        chain.Seal(block);
        const bool accepted{
            block_template->submitSolution(block.nVersion, block.nTime, block.nNonce, block.vtx[0], reason, debug)};
        EXPECT_EQ(accepted, reason.empty());
        return reason;
    }};
    EXPECT_FALSE(block_template->submitSolution(0, 0, 0, nullptr, reason, debug));
    EXPECT_EQ(submit_claiming(1), "bad-cb-amount");
    EXPECT_EQ(submit_claiming(0), "");
    // The submitted solution is also stored in the template, whose header now hashes to the new
    // tip.
    EXPECT_EQ(chain.Tip().GetBlockHash(), block_template->getBlockHeader().GetHash());
    EXPECT_EQ(submit_claiming(0), "duplicate");
    // Claiming one unit less is allowed, but this block is a rival of the tip at the same height
    // with no more work, so it is not connected and gets no final verdict.
    EXPECT_EQ(submit_claiming(-1), "inconclusive");
}

TEST_F(MiningInterface, ASolutionWhileAReindexReadsTheBlockFilesGoesPastEveryOne)
{
    node::BlockManager& blocks{chain.Chainman().m_blockman};
    const std::vector<int> on_disk{blocks.BlockFileNumbersOnDisk()};
    ASSERT_FALSE(on_disk.empty());
    const auto block_template{NewTemplate()};
    CBlock block{block_template->getBlock()};
    chain.Seal(block);

    // Puts the block storage in the state it has while a reindex is still reading its files; it is
    // set back right after the submission.
    blocks.m_blockfiles_indexed = false;
    std::string reason;
    std::string debug;
    const bool accepted{
        block_template->submitSolution(block.nVersion, block.nTime, block.nNonce, block.vtx[0], reason, debug)};
    blocks.m_blockfiles_indexed = true;
    EXPECT_TRUE(accepted) << reason;
    LOCK(cs_main);
    const CBlockIndex* entry{blocks.LookupBlockIndex(block.GetHash())};
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->nStatus & BLOCK_HAVE_DATA);
    // The block must land in a file numbered above those found earlier: if the last was 0, in 1 or
    // higher.
    EXPECT_GT(entry->nFile, on_disk.back());
}

} // namespace
