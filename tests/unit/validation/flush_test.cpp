/*
 * Exercises when the chainstate is written to disk, what stays cached afterwards, and what happens
 * if a block cannot be stored. The tests compare the best block in the coins database with the
 * node's tip, so a new block has to be mined before a write can be observed. The failure test
 * diverts the block file to a device that is always full, then restores it and restarts the node
 * to see what really reached the disk. The last test checks how the size of the coins cache is
 * graded against its limits.
 */
#include "coins/coins_cache.h"
#include "storage/coins_db.h"
#include "unit/support/chain_fixture.h"
#include "util/fs.h"
#include "util/time.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

namespace {

TEST(Flush, EachModeWritesOnlyWhenItShould)
{
    ChainFixture node;
    Chainstate& chainstate{node.Chainman().ActiveChainstate()};
    // Returns whether the database has caught up with the tip. This says something about the
    // latest call only if a block was mined since the last write; otherwise it is true whatever
    // the mode does.
    const auto writes{[&](FlushStateMode mode) {
        LOCK(cs_main);
        BlockValidationState state;
        EXPECT_TRUE(chainstate.FlushStateToDisk(state, mode));
        return chainstate.CoinsDB().GetBestBlock() == node.Tip().GetBlockHash();
    }};
    const auto cached_coins{[&] { return WITH_LOCK(cs_main, return chainstate.CoinsTip().GetCacheSize()); }};

    node.Mine();
    EXPECT_TRUE(writes(FlushStateMode::FORCE_SYNC));
    // A sync writes the coin but keeps it cached, whereas the forced flush at the end of this test
    // leaves the cache empty.
    EXPECT_EQ(cached_coins(), 1u);
    const std::chrono::seconds written_at{GetTimeSeconds()};

    node.Mine();
    SetMockTime(written_at + 50min - 1s);
    EXPECT_FALSE(writes(FlushStateMode::PERIODIC));
    // The periodic write is overdue by now, so the next two calls show that NONE and IF_NEEDED
    // ignore elapsed time. They must come before PERIODIC, which does write.
    SetMockTime(written_at + 70min);
    EXPECT_FALSE(writes(FlushStateMode::NONE));
    EXPECT_FALSE(writes(FlushStateMode::IF_NEEDED));
    EXPECT_TRUE(writes(FlushStateMode::PERIODIC));
    EXPECT_EQ(cached_coins(), 2u);

    // The clock has not moved since the periodic write, so another one is not yet due.
    node.Mine();
    EXPECT_FALSE(writes(FlushStateMode::PERIODIC));
    EXPECT_TRUE(writes(FlushStateMode::FORCE_FLUSH));
    EXPECT_EQ(cached_coins(), 0u);
}

TEST(Flush, AfterABlockFailsToReachItsFileNothingIsFlushedAndASubmitterIsTold)
{
    ChainFixture node;
    node.MineBlocks(2);
    Chainstate& chainstate{node.Chainman().ActiveChainstate()};
    chainstate.ForceFlushStateToDisk();
    const uint256 flushed_tip{node.Tip().GetBlockHash()};
    const fs::path blocks{node.DataDir() / "blocks"};
    fs::rename(blocks / "blk00000.dat", blocks / "kept.dat");
    // Opening /dev/full succeeds but writing to it reports a full disk, so the failure arises in
    // the write itself.
    fs::create_symlink("/dev/full", blocks / "blk00000.dat");

    // A submitter waits for the write and hears of its failure.
    EXPECT_FALSE(node.Submit(std::make_shared<const CBlock>(node.BuildBlock(node.Tip()))));
    EXPECT_EQ(node.FatalErrors(), std::vector<std::string>{"Failed to write block."});

    // A block from a peer connects from memory while its write is held back; the flush lets it go, and it fails.
    const auto received{std::make_shared<const CBlock>(node.BuildBlock(node.Tip()))};
    std::promise<void> open;
    std::shared_future<void> opened{open.get_future().share()};
    std::once_flag once;
    node.Chainman().m_blockman.SetBlockWriteHoldForTests([&](bool at_gate) {
        if (at_gate) {
            // The first arrival at the gate releases the held write. More arrivals may follow, and
            // setting the promise twice would throw.
            std::call_once(once, [&] { open.set_value(); });
        } else {
            opened.wait();
        }
    });
    bool new_block{false};
    EXPECT_TRUE(node.Chainman().ProcessNewBlock(received, /*force_processing=*/true, /*min_work_proven=*/true,
                                                &new_block, /*write_behind=*/true));
    EXPECT_EQ(node.Tip().GetBlockHash(), received->GetHash());
    // The second mode shows that the failure persists: a later flush is refused as well, and the
    // coins database stays at the earlier tip.
    for (const FlushStateMode mode : {FlushStateMode::FORCE_SYNC, FlushStateMode::FORCE_FLUSH}) {
        LOCK(cs_main);
        BlockValidationState state;
        EXPECT_FALSE(chainstate.FlushStateToDisk(state, mode));
        EXPECT_EQ(state.ToString(), "a block could not be stored");
        EXPECT_EQ(chainstate.CoinsDB().GetBestBlock(), flushed_tip);
    }
    // Reported once, as the write's own failure.
    EXPECT_EQ(node.FatalErrors().size(), 2u);
    EXPECT_EQ(node.FatalErrors().back(), "Failed to write block.");
    // The hook refers to locals that are destroyed before `node`, so it is removed while they
    // still exist.
    node.Chainman().m_blockman.SetBlockWriteHoldForTests({});

    // The index and the coins on disk are those of the last good flush.
    fs::remove(blocks / "blk00000.dat");
    fs::rename(blocks / "kept.dat", blocks / "blk00000.dat");
    node.Restart();
    EXPECT_EQ(node.Tip().GetBlockHash(), flushed_tip);
    EXPECT_EQ(WITH_LOCK(cs_main, return node.Chainman().m_blockman.LookupBlockIndex(received->GetHash())), nullptr);
}

TEST(Flush, TheCacheBorrowsWhatTheMempoolLeaves)
{
    ChainFixture node;
    node.Mine();
    LOCK(cs_main);
    Chainstate& chainstate{node.Chainman().ActiveChainstate()};
    const size_t usage{chainstate.CoinsTip().DynamicMemoryUsage()};
    EXPECT_EQ(chainstate.GetCoinsCacheSizeState(usage - 1, 0), CoinsCacheSizeState::CRITICAL);
    EXPECT_EQ(chainstate.GetCoinsCacheSizeState(usage, 0), CoinsCacheSizeState::LARGE);
    // Usage is 90.1% of the limit at 111/100 and 89.3% at 112/100, so the step from LARGE to OK
    // lies at about nine tenths.
    EXPECT_EQ(chainstate.GetCoinsCacheSizeState(usage * 111 / 100, 0), CoinsCacheSizeState::LARGE);
    EXPECT_EQ(chainstate.GetCoinsCacheSizeState(usage * 112 / 100, 0), CoinsCacheSizeState::OK);
    // With a coins limit of zero, the room comes entirely from the mempool's allowance.
    EXPECT_EQ(chainstate.GetCoinsCacheSizeState(0, 300'000'000), CoinsCacheSizeState::OK);
}

} // namespace
