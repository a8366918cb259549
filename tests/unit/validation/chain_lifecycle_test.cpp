/*
 * Runs a node through reorganisations, restarts, rebuilds and damaged files, and checks that it
 * ends on the expected tip or reports the expected failure. A second fixture acts as the miner
 * where blocks must reach the node from outside, by a file or by submission.
 */
#include "kernel/block_manager_options.h"
#include "mempool/mempool.h"
#include "serialize/streams.h"
#include "storage/db_wrapper.h"
#include "unit/support/chain_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Rebuild = ChainFixture::Rebuild;

// Writes a record as block files hold it: the network's magic, the size in four bytes, then the
// block. The size must count the witnesses, as they are written too.
void Append(AutoFile& file, const CChainParams& params, const BlockRef& block)
{
    file << params.MessageStart() << static_cast<uint32_t>(GetSerializeSize(WITH_WITNESS(*block)))
         << WITH_WITNESS(*block);
}

TEST(ChainLifecycle, AReorganisedChainSurvivesRestartsAndRebuilds)
{
    ChainFixture node{{.script_check_threads = 2}};
    const CTransactionRef coinbase{node.MatureCoinbases(1).front()};
    const CBlockIndex& fork{node.Tip()};
    const CTransactionRef spend{SpendAnyone(coinbase, 1000)};
    const BlockRef stale{node.Mine({spend})};
    ASSERT_EQ(node.Tip().GetBlockHash(), stale->GetHash());
    EXPECT_FALSE(node.HaveCoin({coinbase->GetHash(), 0}));
    EXPECT_TRUE(node.HaveCoin({spend->GetHash(), 0}));

    // Equal work doesn't displace the block seen first, so the rival waits until a child gives its
    // branch more work. The switch then undoes the stale block: the coinbase coin returns, the
    // output of the spend goes and the spend is back in the mempool.
    const BlockRef rival{node.MineOn(fork)};
    EXPECT_EQ(node.Tip().GetBlockHash(), stale->GetHash());
    node.MineOn(node.Entry(rival));
    EXPECT_TRUE(node.HaveCoin({coinbase->GetHash(), 0}));
    EXPECT_FALSE(node.HaveCoin({spend->GetHash(), 0}));
    EXPECT_TRUE(node.Mempool().exists(spend->GetHash()));

    const uint256 tip{node.Mine({spend, SpendAnyone(spend, 1000)})->GetHash()};
    EXPECT_EQ(node.Mempool().size(), 0u);
    const uint256 coins{node.UtxoHash()};
    // The coins are rebuilt from the stored blocks, then the index too; the last plain restart
    // shows that the rebuilt state was kept.
    for (const Rebuild rebuild : {Rebuild::NOTHING, Rebuild::CHAINSTATE, Rebuild::EVERYTHING, Rebuild::NOTHING}) {
        node.Restart(rebuild);
        EXPECT_EQ(node.Tip().GetBlockHash(), tip);
        EXPECT_EQ(node.UtxoHash(), coins);
    }
    EXPECT_TRUE(node.FatalErrors().empty());
}

TEST(ChainLifecycle, ASecondCopyWithOtherWitnessesIsNotConnected)
{
    ChainFixture node;
    const CTransactionRef spend{SpendAnyone(node.MatureCoinbases(1).front(), 1000)};
    const auto honest{std::make_shared<const CBlock>(node.BuildBlock(node.Tip(), {spend}))};
    CMutableTransaction forged{*spend};
    // A transaction id leaves out the witness, so the copy keeps the ids, the merkle root and thus
    // the block hash of the honest block.
    forged.vin.front().scriptWitness.stack = {{OP_0}};
    const auto copy{std::make_shared<CBlock>(*honest)};
    copy->vtx.back() = MakeTransactionRef(std::move(forged));

    // As when the copy overtakes the thread that has stored the block and is about to connect it.
    BlockValidationState state;
    // Only stores the block; connecting it is left to the submission of the copy, which must use
    // the stored one.
    ASSERT_TRUE(WITH_LOCK(cs_main, return node.Chainman().AcceptBlock(honest, state, nullptr, /*requested=*/true,
                                                                      nullptr, nullptr, /*min_work_proven=*/true)));
    EXPECT_TRUE(node.Submit(copy));
    EXPECT_EQ(node.Tip().GetBlockHash(), honest->GetHash());
}

TEST(ChainLifecycle, AnInvalidOrInvalidatedBranchIsLeft)
{
    ChainFixture node;
    const CTransactionRef coinbase{node.MatureCoinbases(1).front()};
    const CBlockIndex& fork{node.Tip()};
    const BlockRef good{node.Mine()};
    // Spends one unit more than the coin holds, which comes out only on connecting. The branch is
    // tried once its child gives it more work, fails, and the tip stays with the good block.
    const BlockRef overspending{node.MineOn(fork, {SpendAnyone(coinbase, -1)})};
    node.MineOn(node.Entry(overspending));
    EXPECT_EQ(&node.Tip(), &node.Entry(good));

    Chainstate& chainstate{node.Chainman().ActiveChainstate()};
    BlockValidationState state;
    ASSERT_TRUE(chainstate.InvalidateBlock(state, &node.Entry(good)));
    EXPECT_EQ(&node.Tip(), &fork);
    ASSERT_TRUE(chainstate.ReconsiderBlock(state, &node.Entry(good)));
    node.Restart();
    EXPECT_EQ(&node.Tip(), &node.Entry(good));
    EXPECT_TRUE(node.Entry(overspending).nStatus & BLOCK_FAILED_VALID);
}

TEST(ChainLifecycle, AnImportSkipsGarbageAndDamagedRecords)
{
    ChainFixture miner;
    const std::vector<BlockRef> blocks{miner.MineBlocks(3)};
    const fs::path path{miner.DataDir() / "export.dat"};
    {
        AutoFile file{OpenFile(path, "wb")};
        const MessageStartChars& magic{miner.GetParams().MessageStart()};
        // A stray first byte of the magic comes before a whole one, then a size below the 80 bytes
        // of a header. The records after it arrive child first, so the second block is read before
        // its parent.
        file << magic.front() << magic << uint32_t{79};
        Append(file, miner.GetParams(), blocks[1]);
        Append(file, miner.GetParams(), blocks[0]);
        // A header that announces a merged-mining proof, and overruns its record in search of it.
        file << magic << uint32_t{80} << int32_t{CPureBlockHeader::VERSION_AUXPOW};
        for (const BlockRef& block : blocks)
            Append(file, miner.GetParams(), block);
        file << magic;
    }
    ChainFixture node;
    node.Restart(Rebuild::NOTHING, {miner.DataDir() / "missing.dat", path});
    EXPECT_EQ(node.Tip().GetBlockHash(), blocks.back()->GetHash());
}

TEST(ChainLifecycle, AReindexFindsChildrenStoredBeforeTheirParents)
{
    ChainFixture miner;
    const std::vector<BlockRef> blocks{miner.MineBlocks(4)};
    ChainFixture node;
    BlockValidationState state;
    // Headers go first, because a block whose parent is unknown would not be accepted. The order
    // 3, 1, 2, 0 then puts children ahead of their parents in storage, where the rebuild meets
    // them.
    for (const BlockRef& block : blocks) {
        ASSERT_TRUE(
            node.Chainman().ProcessNewBlockHeaders({static_cast<const CBlockHeader*>(block.get()), 1}, true, state));
    }
    for (const size_t position : {3, 1, 2, 0})
        ASSERT_TRUE(node.Submit(blocks[position]));
    node.Restart(Rebuild::EVERYTHING);
    EXPECT_EQ(node.Tip().GetBlockHash(), blocks.back()->GetHash());
}

TEST(ChainLifecycle, AReindexThatCannotOpenAFileStaysPending)
{
    ChainFixture node;
    const uint256 tip{node.Mine()->GetHash()};
    node.Stop();
    const fs::path file{node.DataDir() / "blocks" / "blk00000.dat"};
    fs::rename(file, node.DataDir() / "aside");
    // Not even the superuser can open a link that leads to itself, which may yet be a block file for all one can tell.
    fs::create_symlink(file.filename(), file);
    node.Restart(Rebuild::EVERYTHING);
    EXPECT_EQ(node.FatalErrors().size(), 1u);

    fs::rename(node.DataDir() / "aside", file);
    // A plain restart, with no rebuild asked for, has to take up the one left pending.
    node.Restart();
    EXPECT_EQ(node.Tip().GetBlockHash(), tip);
}

TEST(ChainLifecycle, ATipFromTheFutureFailsTheStart)
{
    ChainFixture node;
    const int64_t tip_time{node.Mine()->GetBlockTime()};
    SetMockTime(tip_time - 7200);
    node.Restart();
    node.Stop();
    // A tip may lie two hours ahead of the clock, to the second: 7200 passes and 7201 fails.
    SetMockTime(tip_time - 7201);
    EXPECT_EQ(node.Start().status, node::ChainstateLoadStatus::FAILURE);
}

TEST(ChainLifecycle, ACoinsDatabaseThatCannotBeLoadedAsksForARebuildThatTheNodeAccepts)
{
    using enum node::ChainstateLoadStatus;
    struct Case {
        const char* name;
        /// Changes the coins database of a stopped node whose tip is given.
        std::function<void(CDBWrapper&, const uint256&)> damage;
        node::ChainstateLoadStatus status;
        const char* unpruned;
        const char* pruned;
    };
    const Case cases[]{
        {"a flush cut short towards a block that the index does not know",
         [](CDBWrapper& coins, const uint256& tip) {
             // An unfinished flush leaves no best block but a pair of heads, the target first and
             // the start second. The index has no block with the hash 7, so the replay can't find
             // its target.
             coins.Erase(uint8_t{'B'});
             coins.Write(uint8_t{'H'}, std::vector{uint256{7}, tip});
         },
         FAILURE, "Unable to replay blocks. You will need to rebuild the database using -reindex-chainstate.",
         "Unable to replay blocks. You will need to rebuild the database using -reindex."},
        {"coins in the old format",
         [](CDBWrapper& coins, const uint256&) {
             coins.Write(std::pair{uint8_t{'c'}, uint256{1}}, 0);
         },
         FAILURE_INCOMPATIBLE_DB,
         "Unsupported chainstate database format found. Please restart with -reindex-chainstate. This will rebuild "
         "the chainstate database.",
         "Unsupported chainstate database format found. Please restart with -reindex. This will rebuild the block and "
         "chainstate databases, and may download the entire blockchain again."},
    };
    // A pruned node refuses -reindex-chainstate, and has only -reindex to follow.
    for (const bool pruned : {false, true}) {
        for (const Case& test : cases) {
            SCOPED_TRACE(std::string{test.name} + (pruned ? ", pruned" : ", not pruned"));
            ChainOptions options;
            options.regtest.fastprune = pruned;
            options.prune_target = pruned ? PRUNE_TARGET_MANUAL : 0;
            ChainFixture node{options};
            // Small block files and 600 blocks give the pruned node whole files below height 300
            // to delete.
            const std::vector<BlockRef> blocks{node.MineBlocks(pruned ? 600 : 5)};
            if (pruned) PruneBlockFilesManual(node.Chainman().ActiveChainstate(), 300);
            node.Stop();
            {
                // The scope closes the database before the node starts, since LevelDB lets in one
                // owner at a time.
                CDBWrapper coins{{.path = node.DataDir() / "chainstate", .cache_size = 1 << 20}};
                test.damage(coins, blocks.back()->GetHash());
            }

            const node::ChainstateLoadResult result{node.Start()};
            EXPECT_EQ(result.status, test.status);
            EXPECT_EQ(result.message.untranslated, pruned ? test.pruned : test.unpruned);
            node.Stop();
            ASSERT_EQ(node.Start(pruned ? Rebuild::EVERYTHING : Rebuild::CHAINSTATE).status, SUCCESS);
            // The pruned node lacks its early blocks and starts again from genesis, while the
            // other replays its five from disk.
            EXPECT_EQ(node.Tip().nHeight, pruned ? 0 : 5);
            // What a pruned node has deleted comes again from its peers.
            for (const BlockRef& block : blocks)
                ASSERT_TRUE(node.Submit(block));
            EXPECT_EQ(node.Tip().GetBlockHash(), blocks.back()->GetHash());
            EXPECT_TRUE(node.FatalErrors().empty());
        }
    }
}

} // namespace
