/*
 * Loads UTXO snapshots into a node that so far holds headers alone, and checks what becomes of its
 * chain states, its disk and its listeners. The fixture runs two nodes: the miner produces the
 * blocks and coins, and the node under test takes a snapshot through Load, or through a pipe when
 * a test has to act while the load is still reading. SubmitHistory then hands over the blocks
 * under the base, from which the background chain state rebuilds the coins and confirms or
 * contradicts the snapshot. Restarts show what the disk has kept.
 */
#include "mempool/accept_result.h"
#include "serialize/streams.h"
#include "unit/support/chain_fixture.h"
#include "unit/support/debug_log.h"
#include "unit/support/held_queue.h"
#include "unit/support/log_capture.h"
#include "util/format.h"
#include "validation/signals.h"
#include "validation/snapshot_directory.h"
#include "validation/snapshot_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing::HasSubstr;

/// A miner's chain, the coins at its last block but one, and a node that knows only the headers.
class SnapshotTest : public testing::Test
{
protected:
    static constexpr int BASE_HEIGHT{8};
    using Coins = std::vector<std::pair<COutPoint, Coin>>;

    // The hash and the coins are taken while the miner's tip is the base. The block above it is
    // mined afterwards, so that its coin is in neither.
    explicit SnapshotTest(int base_height = BASE_HEIGHT)
    {
        blocks = miner.MineBlocks(base_height);
        // The transaction count adds one for the genesis block: eight mined blocks with a coinbase
        // each make 9.
        listed = {base_height, miner.UtxoHash(), blocks.size() + 1, blocks.back()->GetHash()};
        for (const BlockRef& block : blocks) {
            const CTransaction& coinbase{*block->vtx.front()};
            coins.push_back({{coinbase.GetHash(), 0}, {coinbase.vout[0], miner.Entry(block).nHeight, true}});
        }
        blocks.push_back(miner.Mine());
        StartNode();
    }

    // Replaces the node by a new one that lists the snapshot as it stands in listed at this
    // moment, so a test that changes listed has to call this again. The headers go in by height,
    // since each needs its parent.
    void StartNode()
    {
        ChainOptions options;
        options.snapshots = {listed};
        node.emplace(std::move(options));
        std::vector<CBlockHeader> headers;
        for (const BlockRef& block : blocks)
            headers.push_back(*block);
        BlockValidationState state;
        ASSERT_TRUE(node->Chainman().ProcessNewBlockHeaders(headers, /*min_work_proven=*/true, state));
    }

    // A record is the transaction id, the number of its coins, then index and coin. Number and
    // index are compact sizes, which take one byte below 253, so the plain bytes 1 and 0 will do.
    static void WriteCoins(AutoFile& file, const Coins& body)
    {
        for (const auto& [outpoint, coin] : body)
            file << outpoint.hash << uint8_t{1} << uint8_t{0} << coin;
    }

    /// The error, or nothing.
    std::string Load(const Coins& body, uint64_t announced = BASE_HEIGHT)
    {
        const fs::path path{miner.DataDir() / "utxo.dat"};
        const MessageStartChars& magic{miner.GetParams().MessageStart()};
        {
            // The braces end the writer, so that its bytes are in the file before the same path is
            // opened for reading.
            AutoFile out{OpenFile(path, "wb")};
            out << node::SnapshotMetadata{magic, listed.blockhash, announced};
            WriteCoins(out, body);
        }
        AutoFile in{OpenFile(path, "rb")};
        node::SnapshotMetadata metadata{magic};
        node::ReadSnapshotMetadata(in, metadata);
        return ResultErrorText(node->Chainman().ActivateSnapshot(in, metadata, /*in_memory=*/false)).untranslated;
    }

    // Submits heights 1 to count, as blocks[i] has height i + 1. The default ends at the base and
    // leaves out the block above it. Some tests repeat blocks that the node already has, and
    // Submit must accept those too.
    void SubmitHistory(int count = BASE_HEIGHT)
    {
        for (int i{0}; i < count; ++i)
            ASSERT_TRUE(node->Submit(blocks[i]));
    }

    /// Starts a load that reads its coins from a pipe, and returns once the load has passed its first checks and
    /// waits for them.
    void StartPipedLoad()
    {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        piped_in.emplace(fdopen(ends[0], "rb"));
        piped_out.emplace(fdopen(ends[1], "wb"));
        // The metadata is passed directly, so the pipe carries coins and no header. The lambda
        // copies it because this function returns while the load still runs.
        const node::SnapshotMetadata metadata{miner.GetParams().MessageStart(), listed.blockhash, coins.size()};
        piped_load = std::async(std::launch::async, [this, metadata] {
            return node->Chainman().ActivateSnapshot(*piped_in, metadata, /*in_memory=*/false);
        });
        // The snapshot directory is the sign that the first checks have passed. Nothing else ends
        // the loop, so the load must be one that gets this far.
        while (!HasSnapshotDir())
            std::this_thread::yield();
    }

    /// Sends that load its coins, and returns its error, or nothing.
    std::string FinishPipedLoad()
    {
        WriteCoins(*piped_out, coins);
        // Closing gives the reader its end of file; without it, a look for coins left over would
        // block on the pipe. The get below empties the future, so each StartPipedLoad is finished
        // once.
        EXPECT_EQ(piped_out->close(), 0);
        return ResultErrorText(piped_load.get()).untranslated;
    }

    size_t ChainstateCount() const { return WITH_LOCK(cs_main, return node->Chainman().m_chainstates.size()); }
    // Looks at the disk and not at the chain manager, so it also finds a directory that a refused
    // load left behind.
    bool HasSnapshotDir() const { return node::LocateSnapshotChainstateDir(node->DataDir()).has_value(); }

    ChainFixture miner;
    // coins[i] comes from blocks[i]. The last block lies above the base and has no entry in coins.
    std::vector<BlockRef> blocks;
    AssumeutxoData listed{};
    Coins coins;
    std::optional<ChainFixture> node;
    // The writing end goes first, so that a load still waiting for its coins ends before the node does.
    std::optional<AutoFile> piped_in;
    // The destructor of a future from std::async waits for its task, which uses the node and
    // piped_in, so both are declared earlier and outlive it.
    std::future<util::Result<CBlockIndex*>> piped_load;
    std::optional<AutoFile> piped_out;
};

/// What the chain's listeners hear of the tip: a snapshot's base, and the blocks connected, each with its role.
struct TipEvents final : CValidationInterface {
    void SnapshotActivated(const CBlockIndex& base) override { heard.push_back(strprintf("base %d", base.nHeight)); }
    void BlockConnected(const kernel::ChainstateRole& role, const std::shared_ptr<const CBlock>&,
                        const CBlockIndex* entry) override
    {
        heard.push_back(strprintf("%s %d", role.historical ? "background" : "block", entry->nHeight));
    }
    std::vector<std::string> heard;
};

TEST_F(SnapshotTest, ItsListenersHearOfItsBaseOnceBeforeTheBlocksOnItAndThenOfTheBlocksUnderIt)
{
    TipEvents events;
    // The genesis block's connection may still wait in the queue, which delivers to whoever listens when it runs.
    node->Signals().SyncWithValidationInterfaceQueue();
    node->Signals().RegisterValidationInterface(&events);
    // Neither this failed load nor the repeated one after the good load may add a base event of
    // its own.
    EXPECT_THAT(Load(coins, 7), HasSubstr("coins left over"));
    ASSERT_EQ(Load(coins), "");
    EXPECT_THAT(Load(coins), HasSubstr("more than once"));
    ASSERT_TRUE(node->Submit(blocks.back()));
    SubmitHistory();
    // Draining comes before unregistering, or events still queued would not be heard.
    node->Signals().SyncWithValidationInterfaceQueue();
    node->Signals().UnregisterValidationInterface(&events);

    std::vector<std::string> expected{"base 8", "block 9"};
    for (int height{1}; height <= BASE_HEIGHT; ++height)
        expected.push_back(strprintf("background %d", height));
    EXPECT_EQ(events.heard, expected);
}

TEST_F(SnapshotTest, ItIsUsedAtOnceValidatedInTheBackgroundAndSwappedInAtARestart)
{
    ASSERT_EQ(Load(coins), "");
    EXPECT_EQ(node->Tip().nHeight, BASE_HEIGHT);
    EXPECT_THAT(Load(coins), HasSubstr("more than once"));
    ASSERT_TRUE(node->Submit(blocks.back()));

    // The history is still missing here, so the restart has to bring both chain states back from
    // disk.
    node->Restart();
    EXPECT_EQ(ChainstateCount(), 2u);
    EXPECT_EQ(node->UtxoHash(), miner.UtxoHash());
    SubmitHistory();
    EXPECT_EQ(WITH_LOCK(cs_main, return node->Chainman().CurrentChainstate().m_assumeutxo), Assumeutxo::VALIDATED);

    node->Restart();
    EXPECT_EQ(ChainstateCount(), 1u);
    EXPECT_FALSE(HasSnapshotDir());
    EXPECT_FALSE(fs::exists(node->DataDir() / "chainstate_todelete"));
    // A further block and another restart show that the swapped-in coins can be written and read
    // again.
    ASSERT_TRUE(node->Submit(miner.Mine()));
    node->Restart();
    EXPECT_EQ(node->UtxoHash(), miner.UtxoHash());
    EXPECT_TRUE(node->FatalErrors().empty());
}

TEST_F(SnapshotTest, AForkBelowTheBaseIsFollowedOnlyOnceTheBackgroundHasConnectedTheBase)
{
    ASSERT_EQ(Load(coins), "");
    ASSERT_TRUE(node->Submit(blocks.back()));
    std::vector<BlockRef> rival{miner.MineOn(miner.Entry(blocks[4]))};
    // The rival forks off after height 5, and its five blocks reach height 10, one above the
    // node's tip at 9. It is the longer chain, so what holds the node back is the history not yet
    // validated.
    while (rival.size() < 5)
        rival.push_back(miner.MineOn(miner.Entry(rival.back())));
    for (const BlockRef& block : rival)
        ASSERT_TRUE(node->Submit(block));

    // The history up to the fork lets the rival be connected, but the base has no undo data yet.
    const LogCapture log;
    SubmitHistory(5);
    EXPECT_EQ(node->Tip().GetBlockHash(), blocks.back()->GetHash());
    EXPECT_THAT(log.Text(), HasSubstr("Not switching to the chain of block " + rival.back()->GetHash().GetHex()));
    EXPECT_THAT(log.Text(), HasSubstr("the blocks under the snapshot have not been validated yet"));

    // The block that lets the background connect the base also brings the switch, without waiting for another.
    for (int i{5}; i < BASE_HEIGHT; ++i)
        ASSERT_TRUE(node->Submit(blocks[i]));
    EXPECT_EQ(node->Tip().GetBlockHash(), rival.back()->GetHash());
    ASSERT_TRUE(node->Submit(miner.Mine()));
    EXPECT_EQ(node->Tip().GetBlockHash(), miner.Tip().GetBlockHash());
    EXPECT_TRUE(node->FatalErrors().empty());
    node->Restart();
    EXPECT_EQ(node->UtxoHash(), miner.UtxoHash());
}

TEST_F(SnapshotTest, ItsBasePreferredStaysTheTipAndACandidate)
{
    // The base is the tip, without the transaction count that a candidate otherwise has.
    ASSERT_EQ(Load(coins), "");
    CBlockIndex& base{node->Entry(blocks[BASE_HEIGHT - 1])};
    BlockValidationState state;
    ASSERT_TRUE(node->Chainman().ActiveChainstate().PreciousBlock(state, &base));
    node->Chainman().CheckBlockIndex();
    EXPECT_EQ(&node->Tip(), &base);

    ASSERT_TRUE(node->Submit(blocks.back()));
    EXPECT_EQ(node->Tip().GetBlockHash(), blocks.back()->GetHash());
    SubmitHistory();
    EXPECT_EQ(WITH_LOCK(cs_main, return node->Chainman().CurrentChainstate().m_assumeutxo), Assumeutxo::VALIDATED);
    EXPECT_TRUE(node->FatalErrors().empty());
}

TEST_F(SnapshotTest, ALoadWaitsForAnInvalidationUnderWayAndIsRefusedWhenThatTookTheBase)
{
    // The block invalidated lies below the base. Were the snapshot taken over while the rewind waits between two
    // blocks, the node would go on from a base that the rewind marks failed a moment later, and refuse every block.
    constexpr int ROUNDS{5};
    // Each further round takes a new node, as the one before has marked blocks[1] failed. The tip
    // starts at height 4, and the invalidated block is at height 2.
    for (int round{0}; round < ROUNDS; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) StartNode();
        SubmitHistory(4);
        CBlockIndex& invalidated{node->Entry(blocks[1])};
        const DebugLog log{QZLog::VALIDATION};
        HeldQueue queue{node->Signals()};
        std::thread invalidation{[&] {
            BlockValidationState state;
            EXPECT_TRUE(node->Chainman().ActiveChainstate().InvalidateBlock(state, &invalidated)) << state.ToString();
        }};
        // The rewind must be waiting on the held queue before the load starts, and the queue opens
        // after the load has checked its coins. Load needs its own thread: it waits for the
        // rewind, which in turn waits for this thread to open the queue.
        queue.AwaitWaiter();
        auto load{std::async(std::launch::async, [&] { return Load(coins); })};
        const bool coins_loaded{log.Await("[snapshot] validated snapshot")};
        queue.Open();
        invalidation.join();
        // Asserted after the join, because a failed assertion returns at once, and destroying a
        // thread that is still joinable terminates the program.
        ASSERT_TRUE(coins_loaded);

        EXPECT_THAT(load.get(), HasSubstr("is part of an invalid chain"));
        EXPECT_EQ(ChainstateCount(), 1u);
        EXPECT_FALSE(HasSnapshotDir());
        // The rewind takes off heights 4, 3 and 2, which leaves height 1.
        EXPECT_EQ(&node->Tip(), invalidated.pprev);
        node->Chainman().CheckBlockIndex();
    }
}

TEST_F(SnapshotTest, ABaseThatDoesNotDescendFromTheTipIsRefusedAlsoWhenTheTipMovesThereDuringTheLoad)
{
    // The background chain state could never reach a base that is not ahead of its own tip.
    const auto refused = [&](const BlockRef& tip, const std::string& error) {
        EXPECT_THAT(error,
                    HasSubstr("does not descend from the tip of the active chain (" + tip->GetHash().GetHex() + ")"));
        EXPECT_EQ(ChainstateCount(), 1u);
        EXPECT_FALSE(HasSnapshotDir());
        node->Restart();
        EXPECT_EQ(node->Tip().GetBlockHash(), tip->GetHash());
        EXPECT_TRUE(node->FatalErrors().empty());
    };
    SubmitHistory(4);
    const BlockRef own{node->Mine()};
    refused(own, Load(coins));

    StartNode();
    SubmitHistory(4);
    StartPipedLoad();
    // The load began with the tip at height 4, an ancestor of the base, and passed its first
    // checks. The tip moves while it waits for coins, so the refusal has to come from a check made
    // after that.
    const BlockRef beside{node->Mine()};
    refused(beside, FinishPipedLoad());
}

TEST_F(SnapshotTest, ABlockStoredBeforeTheLoadButActivatedAfterItStaysOffTheBackgroundChainState)
{
    // A block mined beside a load is stored under the main lock, and waits for the load to end before it is connected.
    SubmitHistory(4);
    const auto beside{std::make_shared<const CBlock>(node->BuildBlock(node->Tip()))};
    {
        LOCK(cs_main);
        BlockValidationState state;
        // AcceptBlock stores the block without activating it. The tip stays at height 4, on the
        // base's branch, and the load is accepted.
        ASSERT_TRUE(node->Chainman().AcceptBlock(beside, state, nullptr, /*requested=*/true, nullptr, nullptr,
                                                 /*min_work_proven=*/true));
    }
    ASSERT_EQ(Load(coins), "");
    Chainstate& background{*Assert(WITH_LOCK(cs_main, return node->Chainman().HistoricalChainstate()))};
    BlockValidationState state;
    // The stored block at height 5 has its data, while blocks[4] at the same height has not been
    // submitted. Even so, the background tip has to stay at height 4.
    ASSERT_TRUE(background.ActivateBestChain(state));
    EXPECT_EQ(WITH_LOCK(cs_main, return background.m_chain.Tip()), &node->Entry(blocks[3]));

    node->Restart();
    SubmitHistory();
    EXPECT_EQ(WITH_LOCK(cs_main, return node->Chainman().CurrentChainstate().m_assumeutxo), Assumeutxo::VALIDATED);
    EXPECT_TRUE(node->FatalErrors().empty());
}

TEST_F(SnapshotTest, ABackgroundChainStateLeftOnAForkBelowTheBaseStartsAndGoesBackToTheBasesBranch)
{
    // Earlier versions took such a snapshot. What they left on disk is made here from a tip on a block of the node's
    // own: its coins are kept aside, the block is set aside while the snapshot loads, and the coins come back.
    SubmitHistory(4);
    const BlockRef own{node->Mine()};
    const fs::path chainstate{node->DataDir() / "chainstate"};
    const fs::path kept{node->DataDir() / "kept_coins"};
    node->Stop();
    fs::copy(chainstate, kept, fs::copy_options::recursive);
    ASSERT_EQ(node->Start().status, node::ChainstateLoadStatus::SUCCESS);
    BlockValidationState state;
    // Without its own block the tip falls back to height 4, from which the base descends, so the
    // load is accepted. ReconsiderBlock then lifts the mark, so that the coins kept aside have a
    // valid block as their tip again.
    ASSERT_TRUE(node->Chainman().ActiveChainstate().InvalidateBlock(state, &node->Entry(own)));
    ASSERT_EQ(Load(coins), "");
    ASSERT_TRUE(node->Chainman().ActiveChainstate().ReconsiderBlock(state, &node->Entry(own)));
    node->Stop();
    fs::remove_all(chainstate);
    fs::rename(kept, chainstate);

    // The second start checks that the first one left the background tip on the fork.
    for (int start{0}; start < 2; ++start) {
        node->Restart();
        EXPECT_EQ(ChainstateCount(), 2u);
        EXPECT_EQ(node->Tip().GetBlockHash(), listed.blockhash);
        const Chainstate* background{WITH_LOCK(cs_main, return node->Chainman().HistoricalChainstate())};
        ASSERT_NE(background, nullptr);
        EXPECT_EQ(WITH_LOCK(cs_main, return background->m_chain.Tip()->GetBlockHash()), own->GetHash());
    }

    // To reach the base, the background has to disconnect the node's own block at height 5 and
    // connect heights 5 to 8 of the base's branch.
    SubmitHistory();
    ASSERT_TRUE(node->Submit(blocks.back()));
    EXPECT_EQ(WITH_LOCK(cs_main, return node->Chainman().CurrentChainstate().m_assumeutxo), Assumeutxo::VALIDATED);
    node->Chainman().CheckBlockIndex();
    node->Restart();
    EXPECT_EQ(ChainstateCount(), 1u);
    EXPECT_FALSE(HasSnapshotDir());
    EXPECT_EQ(node->Tip().GetBlockHash(), blocks.back()->GetHash());
    EXPECT_EQ(node->UtxoHash(), miner.UtxoHash());
    EXPECT_TRUE(node->FatalErrors().empty());
}

TEST_F(SnapshotTest, ABadFileLeavesNothingBehind)
{
    const auto with_last = [&](CAmount value, int height) {
        Coins changed{coins};
        changed.back().second = {{value, AnyoneCanSpendScript()}, height, true};
        return changed;
    };
    // Announcing 9 makes the reader run out after 8 coins, and announcing 7 leaves one over. A
    // coin of height 9 lies above the base, and is found after 7 good ones. MAX_MONEY is itself a
    // permitted amount, so that row passes the range check and fails on the hash of the whole
    // content, as does an empty body announced as 0.
    const std::tuple<Coins, uint64_t, std::string> cases[]{
        {coins, 9, "truncated snapshot after deserializing 8 coins"},
        {coins, 7, "coins left over after deserializing 7 coins"},
        {with_last(1, BASE_HEIGHT + 1), 8, "Bad snapshot data after deserializing 7 coins"},
        {with_last(MAX_MONEY + 1, BASE_HEIGHT), 8, "bad tx out value"},
        {with_last(MAX_MONEY, BASE_HEIGHT), 8, "Bad snapshot content hash"},
        {{}, 0, "Bad snapshot content hash"},
    };
    for (const auto& [body, announced, error] : cases) {
        EXPECT_THAT(Load(body, announced), HasSubstr(error));
        EXPECT_FALSE(HasSnapshotDir());
    }
    EXPECT_EQ(Load(coins), "");
}

TEST_F(SnapshotTest, ALoadRefusedForItsBaseBlockFileLeavesTheBlockIndexAsItWas)
{
    const auto index = [&] {
        LOCK(cs_main);
        std::vector<std::pair<uint32_t, uint64_t>> entries;
        for (const BlockRef& block : blocks)
            entries.emplace_back(node->Entry(block).nStatus, node->Entry(block).m_chain_tx_count);
        return entries;
    };
    const auto before{index()};
    // A directory in the file's place makes its creation fail.
    fs::create_directories(node->DataDir() / "chainstate_snapshot" / "base_blockhash");
    EXPECT_EQ(Load(coins), "could not write base blockhash");
    // The cleanup also takes away the directory planted above, so the load at the end succeeds
    // without further help.
    EXPECT_FALSE(HasSnapshotDir());
    EXPECT_EQ(index(), before);

    node->Restart();
    EXPECT_EQ(index(), before);
    ASSERT_TRUE(node->Submit(blocks.front()));
    EXPECT_EQ(Load(coins), "");
    EXPECT_TRUE(node->FatalErrors().empty());
}

TEST_F(SnapshotTest, OneThatValidationContradictsIsMovedAsideAndStopsTheNode)
{
    // The listed hash vouches for a coin that the chain never had.
    {
        LOCK(cs_main);
        CCoinsViewCache& view{miner.Chainman().CurrentChainstate().CoinsTip()};
        // Spending the coinbase of block 9 takes the miner's coins back to the base, and the last
        // coin is then replaced by one worth 1 more. The entry in coins changes along with it, so
        // the file matches the listed hash and loads. AddCoin gets a copy because Load still needs
        // the entry.
        view.SpendCoin({blocks.back()->vtx.front()->GetHash(), 0});
        coins.back().second.out.nValue += 1;
        view.AddCoin(coins.back().first, Coin{coins.back().second}, /*possible_overwrite=*/true);
    }
    listed.hash_serialized = miner.UtxoHash();
    StartNode();
    ASSERT_EQ(Load(coins), "");
    ASSERT_TRUE(node->Submit(blocks.back()));
    SubmitHistory();

    ASSERT_EQ(node->FatalErrors().size(), 1u);
    EXPECT_THAT(node->FatalErrors().front(), HasSubstr("resetting the chain height from 9 to 8"));
    EXPECT_TRUE(fs::exists(node->DataDir() / "chainstate_snapshot_INVALID"));
    node->Restart();
    EXPECT_EQ(ChainstateCount(), 1u);
    // Block 9 was submitted on top of the snapshot, and now connects on the validated history
    // instead.
    EXPECT_EQ(node->Tip().nHeight, 9);
}

TEST_F(SnapshotTest, ARebuildDeletesIt)
{
    ASSERT_EQ(Load(coins), "");
    node->Restart(ChainFixture::Rebuild::CHAINSTATE);
    EXPECT_FALSE(HasSnapshotDir());
    EXPECT_EQ(WITH_LOCK(cs_main, return node->Chainman().CurrentChainstate().GetMempool()), &node->Mempool());
}

TEST_F(SnapshotTest, AShortBaseHashFileIsIgnored)
{
    ASSERT_EQ(Load(coins), "");
    // A block hash takes 32 bytes, so 31 cannot hold one. With neither snapshot nor history, the
    // node is back at the genesis block.
    fs::resize_file(node->DataDir() / "chainstate_snapshot" / "base_blockhash", 31);
    node->Restart();
    EXPECT_EQ(node->Tip().nHeight, 0);
}

// A coinbase can be spent 100 blocks after its own. With the tip at height 100, the coin of block
// 1 may go into block 101, and a base at 101 still lies ahead of that tip.
class SlowSnapshotTest : public SnapshotTest
{
protected:
    SlowSnapshotTest() : SnapshotTest{101} {}
};

TEST_F(SlowSnapshotTest, NeitherASecondLoadNorANewTransactionDuringALoadIsFatal)
{
    SubmitHistory(100);
    StartPipedLoad();

    EXPECT_THAT(Load(coins, coins.size()), HasSubstr("more than once"));
    const CTransactionRef spend{SpendAnyone(blocks.front()->vtx.front(), 10'000)};
    EXPECT_TRUE(WITH_LOCK(cs_main, return node->Chainman().ProcessTransaction(spend)).m_state.IsValid());

    // The transaction came in after the load had passed its first checks, so the mempool has to be
    // looked at again before the snapshot is taken over.
    EXPECT_THAT(FinishPipedLoad(), HasSubstr("mempool not empty"));
    EXPECT_FALSE(HasSnapshotDir());
    node->Restart();
    EXPECT_EQ(node->Tip().nHeight, 100);
}

TEST(SnapshotMetadata, AForeignHeaderIsRefusedWithItsReason)
{
    // The fields are five magic bytes, two of version and four of network, so lengths 7 and 11 end
    // a row right behind the field at fault. They are spelled out because a string made from the
    // literal alone would stop at its first zero byte.
    const std::pair<std::string, std::string> cases[]{
        {"utxo\xfe", "Invalid UTXO set snapshot magic bytes"},
        {{"utxo\xff\1\0", 7}, "Version of snapshot 1 does not match"},
        {{"utxo\xff\2\0....", 11}, "unrecognized network"},
        {{"utxo\xff\2\0\xfa\xbf\xb5\xda", 11}, "snapshot (regtest) does not match the network of this node (main)"},
    };
    for (const auto& [bytes, reason] : cases) {
        SpanReader reader{std::as_bytes(std::span{bytes})};
        node::SnapshotMetadata metadata{CChainParams::Main()->MessageStart()};
        EXPECT_THAT([&] { reader >> metadata; }, testing::ThrowsMessage<std::ios_base::failure>(HasSubstr(reason)));
    }
}

} // namespace
