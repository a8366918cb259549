/*
 * Runs chain indexes against a node built afresh in each test that needs one. Blocks are mined, an
 * index is brought up to the tip, and then its stored position, its lookups or its effect on
 * pruning is checked. Indexes hear of new blocks and flushes through the validation queue, so the
 * tests drain that queue before they look at a result. A minimal index shows the rules of the base
 * class without data of its own. Later tests write records straight into a database before an
 * index opens it, imitating damage, an older format or a crash.
 */
#include "index/block_filter_index.h"
#include "index/coin_stats_index.h"
#include "index/disk_tx_pos.h"
#include "index/salt.h"
#include "index/tx_index_db.h"
#include "index/txo_spender_index.h"
#include "interfaces/handler.h"
#include "interfaces/ui_signals.h"
#include "unit/support/debug_log.h"
#include "unit/support/node_fixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

using testing::HasSubstr;

namespace {

constexpr size_t CACHE_SIZE{1 << 20};

// Init must come before the background sync, which throws without it. The wait is a poll because
// BlockUntilSyncedToCurrentChain returns false while the sync thread is still behind. A failed
// ASSERT here returns from this helper only, so the calling test goes on.
void CatchUp(BaseIndex& index)
{
    ASSERT_TRUE(index.Init());
    ASSERT_TRUE(index.StartBackgroundSync());
    const auto deadline{std::chrono::steady_clock::now() + TEST_PATIENCE};
    while (!index.BlockUntilSyncedToCurrentChain()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(1ms);
    }
}

void Flush(NodeFixture& node)
{
    // The index learns of the flush from the queue. Without the wait on the next line, a test
    // could read the stored position before the index had committed it.
    node.Chainman().ActiveChainstate().ForceFlushStateToDisk();
    node.Signals().SyncWithValidationInterfaceQueue();
}

/// Prunes all that it may, and tells whether anything has gone.
bool Prune(NodeFixture& node)
{
    PruneBlockFilesManual(node.Chainman().ActiveChainstate(), node.Tip().nHeight);
    node.Signals().SyncWithValidationInterfaceQueue();
    return node.MakeChain()->havePruned();
}

/// Stores nothing but its position, and finds the disk full when told to.
class PlainIndex final : public BaseIndex
{
public:
    explicit PlainIndex(NodeFixture& node) : BaseIndex{node.MakeChain(), "plain", "plain"} {}
    // Stops the index while m_db and the overrides below still exist; by the time the base
    // destructor runs, both are gone.
    ~PlainIndex() override { Stop(); }

    // Reads the position from the database, not the one held in memory, which may be ahead. A
    // locator lists its own block first; a null hash means that no position has been stored.
    uint256 Committed() const
    {
        const CBlockLocator locator{m_db.ReadBestBlock()};
        return locator.IsNull() ? uint256{} : locator.vHave.front();
    }

    // Atomic because the test sets it while the index may read it on another thread.
    std::atomic<bool> disk_full{false};

private:
    bool AllowPrune() const override { return true; }
    DB& GetDB() const override { return m_db; }
    bool CustomAppend(const interfaces::BlockInfo&) override
    {
        // A throw may stand as one branch of a conditional, whose type is then that of the other
        // branch, here bool.
        return disk_full ? throw dbwrapper_error{"disk full"} : true;
    }

    mutable DB m_db{IndexesDirectory() / "plain", CACHE_SIZE, true, false, false, false};
};

TEST(BaseIndex, NeverCommitsAheadOfTheFlushedChainState)
{
    NodeFixture node;
    node.MineBlocks(3);
    Flush(node);
    node.MineBlocks(2);
    // Lets the notifications of the five blocks pass before the index exists, so that it has to
    // fetch them by its own sync.
    node.Signals().SyncWithValidationInterfaceQueue();

    PlainIndex index{node};
    EXPECT_THROW(std::ignore = index.StartBackgroundSync(), std::logic_error);
    EXPECT_EQ(index.GetSummary().best_block_hash, node.GetParams().GenesisBlock().GetHash());
    CatchUp(index);
    EXPECT_EQ(index.GetSummary().best_block_height, 5);
    // The index has reached height 5 while the chain state was last flushed at height 3. Storing 5
    // now would leave the index ahead of the chain after a crash, so the position waits for the
    // next flush.
    EXPECT_TRUE(index.Committed().IsNull());
    Flush(node);
    EXPECT_EQ(index.Committed(), node.Tip().GetBlockHash());
}

TEST(BaseIndex, AFullDiskStopsTheNodeAndTheIndex)
{
    NodeFixture node;
    node.Signals().SyncWithValidationInterfaceQueue();
    PlainIndex index{node};
    CatchUp(index);
    std::string shown;
    const auto handler{interfaces::MakeSignalHandler(g_ui_signals.ThreadSafeMessageBox.connect(
        [&](const bilingual_str& message, uint32_t) { shown = message.untranslated; }))};
    // Set only after catching up, so that the write that fails is the one for the block mined
    // next.
    index.disk_full = true;
    const uint256 failed{node.Mine()->GetHash()};
    // Draining the queue makes the failure happen before the checks. The flush also gives the
    // index an occasion to commit, which must not store the failed block.
    Flush(node);

    EXPECT_THAT(shown, HasSubstr("Failed to write block " + failed.GetHex() + " to index database"));
    EXPECT_TRUE(node.context.shutdown_signal->IsSet());
    EXPECT_EQ(node.context.exit_status, EXIT_FAILURE);
    EXPECT_FALSE(index.BlockUntilSyncedToCurrentChain());
    EXPECT_NE(index.Committed(), failed);
}

TEST(BaseIndex, AnIndexStoppedBeforeItsFirstBlockStoresNoPosition)
{
    NodeFixture node;
    node.Signals().SyncWithValidationInterfaceQueue();
    PlainIndex index{node};
    ASSERT_TRUE(index.Init());
    const LogCapture log;
    // Interrupted before the thread starts, so the sync finds the request before it has handled a
    // block.
    index.Interrupt();
    ASSERT_TRUE(index.StartBackgroundSync());
    index.Stop();

    EXPECT_THAT(log.Text(), HasSubstr("plain: m_interrupt set; exiting ThreadSync"));
    EXPECT_THAT(log.Text(), HasSubstr("Failed to commit latest plain state"));
    EXPECT_TRUE(index.Committed().IsNull());
    // The summary gives height 0 even though nothing is stored, so only Committed shows that the
    // index has no position.
    EXPECT_EQ(index.GetSummary().best_block_height, 0);
}

TEST(BaseIndex, ALaggingIndexHoldsPruningBack)
{
    // No chain reaches a target this large, so block files go only when Prune asks for it.
    NodeFixture node{{.regtest = {.fastprune = true}, .prune_target = std::numeric_limits<uint64_t>::max()}};
    node.MineBlocks(700);

    PlainIndex index{node};
    ASSERT_TRUE(index.Init());
    EXPECT_FALSE(Prune(node));
    CatchUp(index);
    EXPECT_TRUE(Prune(node));
}

TEST(BaseIndex, PruningWaitsForTheStoredPositionsOfTheCoinsAndTheIndex)
{
    NodeFixture node{{.regtest = {.fastprune = true}, .prune_target = std::numeric_limits<uint64_t>::max()}};
    node.Signals().SyncWithValidationInterfaceQueue();
    PlainIndex index{node};
    CatchUp(index);
    node.MineBlocks(700);
    // Makes sure that the index has handled all 700 blocks, so that the refusal below comes from
    // the stored positions and not from an index that lags.
    ASSERT_TRUE(index.BlockUntilSyncedToCurrentChain());

    // The first pass only flushes, and the index commits when it hears of that.
    EXPECT_FALSE(Prune(node));
    EXPECT_EQ(index.Committed(), node.Tip().GetBlockHash());
    EXPECT_TRUE(Prune(node));
}

TEST(Indexes, ADamagedSaltCounterOrStateRefusesTheStart)
{
    NodeFixture node;
    const auto expect_refusal{[&](const char* directory, const auto& key, const auto& make_index) {
        fs::remove_all(IndexesDirectory());
        // The single byte 0xff is too little for the index to read its record from. The wrapper is
        // a temporary that closes at the end of this statement, which frees the database for the
        // index to open.
        CDBWrapper{{.path = IndexesDirectory() / directory}}.Write(key, uint8_t{0xff});
        const LogCapture log;
        // The factory is called only now, so that the index is made over the damaged database. It
        // is built in place, without a copy or move.
        auto index{make_index()};
        EXPECT_FALSE(index.Init()) << directory;
        EXPECT_THAT(log.Text(), HasSubstr("Cannot read current " + index.GetName() + " state"));
    }};
    const auto tx_index{[&] { return TxIndex{node.MakeChain(), CACHE_SIZE}; }};

    node.Signals().SyncWithValidationInterfaceQueue();
    expect_refusal("txindex", std::string{"txid_hash_salt"}, tx_index);
    expect_refusal("txindex", std::string{"next_block_seq"}, tx_index);
    // This key is the raw bytes of the literal with its closing null, 12 in all, whereas a
    // std::string made from a literal stops before the null.
    expect_refusal("txospenderindex/db", std::as_bytes(std::span{"siphash_key"}), [&] {
        return TxoSpenderIndex{node.MakeChain(), CACHE_SIZE};
    });
    expect_refusal("coinstatsindex/db", uint8_t{'M'}, [&] { return CoinStatsIndex{node.MakeChain(), CACHE_SIZE}; });
    expect_refusal("blockfilter/basic/db", uint8_t{'P'}, [&] {
        return BlockFilterIndex{node.MakeChain(), BlockFilterType::BASIC, CACHE_SIZE};
    });
}

TEST(CoinStatsIndex, AnUnreadablePositionRebuildsTheStatisticsFromTheEmptySet)
{
    NodeFixture node;
    node.MineBlocks(3);
    node.Signals().SyncWithValidationInterfaceQueue();
    const auto digest_at_tip{[&] {
        CoinStatsIndex index{node.MakeChain(), CACHE_SIZE};
        CatchUp(index);
        // Stores the position and the set hash, which gives the second run a record to damage and
        // a hash that it must not reuse.
        Flush(node);
        const auto stats{index.LookUpStats(node.Tip())};
        index.Interrupt();
        index.Stop();
        return stats.value().serialized_hash;
    }};
    const uint256 digest{digest_at_tip()};

    // The stored set hash belongs to the lost position, not to the start from the genesis block.
    CDBWrapper{{.path = IndexesDirectory() / "coinstatsindex" / "db"}}.Write(uint8_t{'B'}, uint8_t{0xff});
    // Replaying from genesis on top of the old set hash would count the same coins twice and
    // change the digest.
    EXPECT_EQ(digest_at_tip(), digest);
}

TEST(TxIndex, KeysKeepTheirStoredForm)
{
    DataStream stream;
    stream << DBTxKey{0x0102030405, 300, 81};
    // The letter is followed by the hash in five big-endian bytes, 300 as a varint and 81 in three
    // big-endian bytes. For 300 the low seven bits are 0x2c, and the rest, 2 less 1, gives 0x81.
    // The length 11 is passed because the literal contains nulls.
    EXPECT_EQ(stream.str(), std::string("x\x01\x02\x03\x04\x05\x81\x2c\x00\x00\x51", 11));
    // 1 << 24 is one more than three bytes can hold, and is refused rather than cut.
    EXPECT_THROW((stream << DBTxKey{0, 0, 1 << 24}), std::ios_base::failure);

    // From a separate model of the four rounds.
    const Txid txid{
        Txid::FromUint256(*uint256::FromHex("1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100"))};
    EXPECT_EQ(SaltedTxidKeyHasher(IndexSalt{1, 2})(txid), 0x5dea5fb1d0u);
}

TEST(TxIndex, ResumesALegacyDatabaseAndRejectsCollisions)
{
    NodeFixture node;
    const BlockRef old_block{node.Mine()};
    const BlockRef new_block{node.Mine()};
    const Txid old_txid{old_block->vtx[0]->GetHash()};
    const Txid new_txid{new_block->vtx[0]->GetHash()};
    const Txid absent{Txid::FromUint256(new_block->GetHash())};
    {
        CDBWrapper db{{.path = IndexesDirectory() / "txindex"}};
        const CBlockIndex& entry{node.Entry(old_block)};
        db.Write(std::pair{uint8_t{'t'}, old_txid},
                 DiskTxPos{WITH_LOCK(cs_main, return node::BlockPosition(entry)), 1});
        // Places the database at the old block, so the index resumes there and adds only the new
        // block in the current format.
        db.Write(uint8_t{'B'}, GetLocator(&entry));
        const IndexSalt salt{1, 2};
        db.Write(std::string{"txid_hash_salt"}, salt);
        // Files an entry under the hash of a txid that no transaction has. The lookup must compare
        // the full txid of what it finds, or it would return a wrong transaction for this one.
        db.Write(DBTxKey{SaltedTxidKeyHasher{salt}(absent), 0, 81}, EmptyValue{});
    }
    node.Signals().SyncWithValidationInterfaceQueue();

    const LogCapture log;
    TxIndex index{node.MakeChain(), CACHE_SIZE};
    CatchUp(index);
    EXPECT_THAT(log.Text(), HasSubstr("txindex contains entries in the legacy format"));
    EXPECT_EQ(index.FindTx(old_txid).value().block_hash, old_block->GetHash());
    EXPECT_EQ(index.FindTx(new_txid).value().block_hash, new_block->GetHash());
    EXPECT_FALSE(index.FindTx(absent));
    index.Stop();
}

TEST(TxoSpenderIndex, AKeyLeftByACrashInsideALaterBlockDoesNotHideTheSpender)
{
    NodeFixture node;
    const auto coinbases{node.MatureCoinbases(2)};
    // Read as a transaction, these bytes claim more inputs than any transaction may have.
    const std::vector<unsigned char> unreadable{0x01, 0x02, 0x03, 0x04, 0xff, 0xff, 0xff,
                                                0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    CMutableTransaction first{SpendAnyone({{coinbases[0]->GetHash(), 0}}, {coinbases[0]->vout[0].nValue - 1000})};
    first.vout[0].scriptPubKey = CScript(unreadable.begin(), unreadable.end());
    const CTransactionRef spender{SpendAnyone(coinbases[1], 1000)};
    // The unreadable bytes come before the real spender, so the stale key made from them has the
    // lower offset.
    const BlockRef block{node.Mine({MakeTransactionRef(first), spender})};
    const COutPoint spent{coinbases[1]->GetHash(), 0};

    // A crash may leave the key of a lost block that spent the same output from an earlier offset.
    DataStream block_bytes;
    block_bytes << WITH_WITNESS(*block);
    const std::string bytes{block_bytes.str()};
    // Offsets in this index count from the end of the block header, so its size is taken off the
    // place found in the whole block.
    const auto offset_after_header{static_cast<uint32_t>(bytes.find(std::string(unreadable.begin(), unreadable.end())) -
                                                         GetSerializeSize(CBlockHeader{*block}))};
    {
        CDBWrapper db{{.path = IndexesDirectory() / "txospenderindex" / "db"}};
        // A salt chosen here lets the test compute the same hash as the index will.
        db.Write(std::as_bytes(std::span{"siphash_key"}), IndexSalt{1, 2});
        const uint64_t hash{PresaltedSipHasher{1, 2}.HashWithExtra(spent.hash.ToUint256(), spent.n)};
        const FlatFilePos block_pos{WITH_LOCK(cs_main, return node::BlockPosition(node.Entry(block)))};
        db.Write(std::pair{std::pair{uint8_t{'s'}, hash}, DiskTxPos{block_pos, offset_after_header}}, EmptyValue{});
    }
    node.Signals().SyncWithValidationInterfaceQueue();

    TxoSpenderIndex index{node.MakeChain(), CACHE_SIZE};
    CatchUp(index);
    const auto found{index.FindSpender(spent)};
    // The outer result tells a failed lookup from a finished one, the inner whether a spender was
    // found. The error is read only when the assertion fails.
    ASSERT_TRUE(found.has_value()) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->tx->GetHash(), spender->GetHash());
    EXPECT_EQ((*found)->block_hash, block->GetHash());
    index.Stop();
}

TEST(FilterFiles, AFilterThatDoesNotFitStartsTheNextFile)
{
    const TempDirectory directory;
    const FilterFiles files{directory.Path(), BlockFilterType::BASIC};
    const BlockFilter filter{BlockFilterType::BASIC, uint256{}, {0}, /*skip_decode_check=*/false};
    // A 32-byte block hash, one byte of length and the one-byte filter make 34 bytes.
    constexpr uint64_t RECORD_SIZE{32 + 1 + 1};
    constexpr uint64_t LAST_FIT{FilterFiles::MAX_FILE_SIZE - RECORD_SIZE};

    FlatFilePos end{0, LAST_FIT};
    EXPECT_EQ(files.Append(end, filter), (FlatFilePos{0, LAST_FIT}));
    // One byte further on, the 34 bytes would pass the limit by one. The record goes to the start
    // of file 1, and file 0 is cut back to the given end, dropping the 33 bytes after it.
    end = {0, LAST_FIT + 1};
    EXPECT_EQ(files.Append(end, filter), (FlatFilePos{1, 0}));
    EXPECT_EQ(end, (FlatFilePos{1, RECORD_SIZE}));
    EXPECT_EQ(fs::file_size(directory / "fltr00000.dat"), LAST_FIT + 1);
    BlockFilter read;
    EXPECT_TRUE(files.Read({1, 0}, filter.GetHash(), read));
}

} // namespace
