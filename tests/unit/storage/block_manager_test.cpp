/*
 * Exercises `BlockManager` against a real temporary directory: storing blocks and undo data,
 * reading them back, pruning, reindexing and starting again on what earlier runs left. The fixture
 * plays the part of the validation code, in that it builds a mined block, adds it to the index,
 * writes it and records its position in the index entry. A restart is a new manager on the same
 * directory, and whether the index was saved first decides if the test sees a clean stop or a
 * kill. Many tests then damage, copy or remove files by hand and compare contents, log lines and
 * file numbers with what the next start must do.
 */
#include "coins/undo.h"
#include "consensus/chain_params.h"
#include "consensus/pow.h"
#include "consensus/validation_state.h"
#include "serialize/streams.h"
#include "storage/block_manager.h"
#include "unit/support/debug_log.h"
#include "unit/support/log_capture.h"
#include "unit/support/temp_directory.h"
#include "util/encodings.h"
#include "util/format.h"
#include "util/fs_helpers.h"
#include "util/signal_interrupt.h"
#include "util/translation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>

namespace {

using node::BlockManager;

// Keeps the last fatal error so that a test can compare its text. An empty string means that none
// was reported, as long as the test clears it between rounds that expect one.
struct RecordingNotifications : kernel::Notifications {
    void fatalError(const bilingual_str& message) override { fatal_error = message.untranslated; }
    std::string fatal_error;
};

/// Regtest, with consensus rules and a pruning threshold that a test may change.
struct TestParams : CChainParams {
    // The parameters are copied, so changes made by a test stay in its own fixture. The threshold
    // of 0 lets the short chains of these tests be pruned.
    TestParams() : CChainParams{*RegTest({})} { pruneAfterHeight = 0; }
    using CChainParams::consensus;
};

// The witness is included because the padding that gives a block its size lies there. Comparing
// hex compares every serialized byte, and a failure prints both sides.
std::string Hex(const auto& value)
{
    return HexStr(DataStream{} << WITH_WITNESS(value));
}

/// With these blocks, each small block file takes two.
constexpr size_t LARGE{30'000};

class BlockManagerTest : public testing::Test
{
protected:
    // The body runs after all members are initialised, so the directory and the options are ready
    // when the first manager opens.
    BlockManagerTest() { Open(); }

    /// Starts afresh from what is on disk, like a restarted node.
    bool Open()
    {
        // Many tests hold `cs_main` already when they come here, so this relies on the mutex being
        // recursive.
        LOCK(cs_main);
        // The old manager must be gone before the new one is built, as both use the same index
        // directory. Assigning alone would build the new one first. Entries and references taken
        // from the old index are dead from here on, which is why tests keep hashes across a
        // restart and look the entries up again.
        m_blocks.reset();
        // It pointed into the old index. A test that wants to go on with its chain must set it
        // again after opening, or the next block starts a new chain without a parent.
        m_best_header = nullptr;
        m_blocks = std::make_unique<BlockManager>(m_interrupt, m_options);
        return m_blocks->LoadBlockIndexDB(std::nullopt);
    }

    bool SaveAndReopen() EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        // Saving first makes this a clean restart; `Open` alone stands for a kill that loses
        // everything since the last save. If the index cannot be written, nothing is reopened and
        // the result is false.
        return m_blocks->WriteBlockIndexDBIfBlocksStored() && Open();
    }

    /// A merged-mined block on the best header.
    CBlock NextBlock(size_t padding = 1) const
    {
        // The result depends on nothing but the best header and the padding, so two calls with no
        // block added between them give the same block.
        CMutableTransaction tx;
        // One witness item of `padding` zero bytes sets the size of the block.
        tx.vin.emplace_back().scriptWitness.stack.emplace_back(padding);
        CBlock block;
        block.vtx.push_back(MakeTransactionRef(tx));
        if (m_best_header) block.hashPrevBlock = m_best_header->GetBlockHash();
        block.nBits = m_params.GenesisBlock().nBits;
        block.SetBaseVersion(4, m_params.consensus.nMergedMiningChainId);
        // The work is done on the parent header, which commits to the block's hash. So the fields
        // of the block's own header are set before this, and the loop below changes the parent's
        // nonce alone and leaves the block's hash as it is.
        CPureBlockHeader& parent{CAuxPow::initAuxPow(block)};
        while (!CheckProofOfWork(parent.GetHash(), block.nBits, m_params.consensus)) {
            ++parent.nNonce;
        }
        return block;
    }

    CBlockIndex& Store(const CBlock& block) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        // `AddToBlockIndex` also moves the best header on, so the next call of `NextBlock` builds
        // on this block.
        CBlockIndex& entry{*m_blocks->AddToBlockIndex(block, m_best_header)};
        return Record(entry, m_blocks->WriteBlock(block, entry.nHeight));
    }

    /// The same with the write left to the writer.
    CBlockIndex& StoreBehind(const std::shared_ptr<const CBlock>& block) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        CBlockIndex& entry{*m_blocks->AddToBlockIndex(*block, m_best_header)};
        return Record(entry, m_blocks->WriteBlockBehind(block, entry.nHeight));
    }

    // Does for an entry what validation does after a write: notes file, offset and transaction
    // count, and flags the data as present. Without the insertion into the dirty set, the next
    // save of the index would leave these changes out.
    CBlockIndex& Record(CBlockIndex& entry, const FlatFilePos& pos) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        EXPECT_FALSE(pos.IsNull());
        entry.nFile = pos.nFile;
        entry.nBlockDataPos = pos.nPos;
        entry.nTx = 1;
        entry.nStatus |= BLOCK_HAVE_DATA;
        m_blocks->m_dirty_blockindex.insert(&entry);
        return entry;
    }

    // Stores blocks on the best header and returns their entries in order. The pointers are good
    // until the next `Open`. With a padding of `LARGE`, an eight-block chain in a new directory
    // fills files 0 to 3, two blocks to each.
    std::vector<CBlockIndex*> StoreChain(int length, size_t padding) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        std::vector<CBlockIndex*> chain;
        for (int height{0}; height < length; ++height) {
            chain.push_back(&Store(NextBlock(padding)));
            // The first block of each call gets no undo data, also when the call continues an
            // existing chain.
            if (height > 0) WriteUndo(*chain.back());
        }
        return chain;
    }

    void WriteUndo(CBlockIndex& entry) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        BlockValidationState state;
        EXPECT_TRUE(m_blocks->WriteBlockUndo(m_undo, state, entry));
    }

    void FlipBit(const char* file, uint64_t offset) const
    {
        std::string bytes{ReadBinaryFileContents(m_dir / file).second};
        bytes.at(offset) ^= 1;
        ASSERT_TRUE(WriteBinaryFileContents(m_dir / file, bytes));
    }

    // Searches everything logged since the fixture was made. Tests that care about one step note
    // the length of the log first and search from there.
    bool Logged(std::string_view text) const { return m_log.Text().find(text) != std::string::npos; }

    const LogCapture m_log;
    const TempDirectory m_dir;
    TestParams m_params;
    RecordingNotifications m_notifications;
    const util::SignalInterrupt m_interrupt{};
    // Order matters here: the initialiser uses the directory, parameters and notifications
    // declared above. Members are destroyed in reverse, so the manager declared below is gone
    // before anything that it refers to, and before the directory.
    BlockManager::Options m_options{.chainparams = m_params,
                                    .prune_target = MIN_PRUNE_TARGET,
                                    .fast_prune = true,
                                    .blocks_dir = m_dir.Path(),
                                    .notifications = m_notifications,
                                    .block_tree_db_params = {.path = m_dir / "index"}};
    std::unique_ptr<BlockManager> m_blocks;
    CBlockIndex* m_best_header{nullptr};
    // One transaction that spent one output: an amount of 5, made at height 7 by a coinbase
    // transaction. Tests that need to tell two sets of undo data apart make a second one with
    // other values.
    const CBlockUndo m_undo{{CTxUndo{{Coin{{5, CScript{} << OP_1}, 7, true}}}}};
};

TEST_F(BlockManagerTest, ReadsBackBlocksHeadersAndUndoDataAfterARestart)
{
    LOCK(cs_main);
    // The data starts at byte 8 because a record begins with an eight-byte header, and the
    // position given is that of the block behind it.
    EXPECT_EQ(node::BlockPosition(Store(NextBlock())), (FlatFilePos{0, 8}));
    const CBlock written{NextBlock()};
    WriteUndo(Store(written));
    ASSERT_TRUE(SaveAndReopen());

    const CBlockIndex& entry{*m_blocks->LookupBlockIndex(written.GetHash())};
    EXPECT_EQ(entry.nHeight, 1);
    // Two blocks of one transaction each. The work is 4 because a block at this difficulty counts
    // for 2. Both are totals along the chain, summed up through the parent when the index is
    // loaded.
    EXPECT_EQ(entry.m_chain_tx_count, 2);
    EXPECT_TRUE(entry.nChainWork == arith_uint256{4});
    CBlock block;
    ASSERT_TRUE(m_blocks->ReadBlock(block, entry));
    EXPECT_EQ(Hex(block), Hex(written));
    EXPECT_EQ(Hex(entry.GetBlockHeader(*m_blocks).value()), Hex(CBlockHeader{written}));
    CBlockUndo undo;
    ASSERT_TRUE(m_blocks->ReadBlockUndo(undo, entry));
    EXPECT_EQ(Hex(undo), Hex(m_undo));
}

TEST_F(BlockManagerTest, UndoDataPreparedAheadIsWrittenForItsOwnBlockOnly)
{
    LOCK(cs_main);
    Store(NextBlock());
    CBlockIndex& first{Store(NextBlock())};
    CBlockIndex& second{Store(NextBlock())};
    const CBlockUndo other{{CTxUndo{{Coin{{6, CScript{} << OP_2}, 8, false}}}}};

    // What is prepared for `first` must not end up in the record of `second`, which is written in
    // between. It is prepared again before `first` is written, so the test does not depend on
    // whether the first preparation outlives that write.
    m_blocks->PrepareBlockUndo(other, first);
    WriteUndo(second);
    m_blocks->PrepareBlockUndo(other, first);
    BlockValidationState state;
    EXPECT_TRUE(m_blocks->WriteBlockUndo(other, state, first));

    CBlockUndo undo;
    ASSERT_TRUE(m_blocks->ReadBlockUndo(undo, second));
    EXPECT_EQ(Hex(undo), Hex(m_undo));
    ASSERT_TRUE(m_blocks->ReadBlockUndo(undo, first));
    EXPECT_EQ(Hex(undo), Hex(other));
}

TEST_F(BlockManagerTest, UndoDataPreparedAheadIsWrittenWithoutItsRecords)
{
    LOCK(cs_main);
    Store(NextBlock());
    CBlockIndex& entry{Store(NextBlock())};
    const CBlockUndo prepared{{CTxUndo{{Coin{{6, CScript{} << OP_2}, 8, false}}}}};
    BlockValidationState state;
    m_blocks->PrepareBlockUndo(prepared, entry);
    // Empty undo data is passed, yet what was prepared is read back. So the bytes come from the
    // preparation, and the argument counts for nothing when one exists for this block.
    EXPECT_TRUE(m_blocks->WriteBlockUndo(CBlockUndo{}, state, entry));

    CBlockUndo undo;
    ASSERT_TRUE(m_blocks->ReadBlockUndo(undo, entry));
    EXPECT_EQ(Hex(undo), Hex(prepared));
}

TEST_F(BlockManagerTest, ServesByteRangesInsideTheBlockOnly)
{
    LOCK(cs_main);
    // Both calls make the same block, as nothing is stored between them, so this is the hex of the
    // block stored below.
    const std::string hex{Hex(NextBlock())};
    const FlatFilePos pos{node::BlockPosition(Store(NextBlock()))};
    const uint64_t size{hex.size() / 2};
    // Three bytes are skipped, which is six hex digits. The range ends exactly at the end of the
    // block.
    EXPECT_EQ(HexStr(*m_blocks->ReadRawBlock(pos, {{3, size - 3}})), hex.substr(6));
    // An empty range, one that ends a byte past the block, and one whose end wraps: 2 + UINT64_MAX
    // is 1, which would look like an end inside the block if the sum were compared.
    for (const auto& range : {BlockManager::ByteRange{0, 0}, {1, size}, {2, UINT64_MAX}}) {
        EXPECT_EQ(m_blocks->ReadRawBlock(pos, range).error(), node::ReadRawError::BAD_PART_RANGE);
    }
    EXPECT_EQ(m_blocks->ReadRawBlock({}).error(), node::ReadRawError::IO_FAILURE);
}

TEST_F(BlockManagerTest, NoticesDamage)
{
    LOCK(cs_main);
    const auto chain{StoreChain(2, 1)};
    CBlock block;
    // The record is whole, but it is another block than the one asked for.
    EXPECT_FALSE(m_blocks->ReadBlock(block, node::BlockPosition(*chain[0]), chain[1]->GetBlockHash()));

    // Byte 0 is the start of the first record's magic. The second block's record is still whole
    // for the steps below.
    FlipBit("blk00000.dat", 0);
    EXPECT_FALSE(m_blocks->ReadBlock(block, *chain[0]));
    EXPECT_TRUE(Logged("Block magic mismatch"));

    // Ten bytes into the header is inside the previous block's hash. The block then has another
    // hash, which its proof of work does not cover. No hash is passed here, so the damage must be
    // noticed from the data alone.
    FlipBit("blk00000.dat", chain[1]->nBlockDataPos + 10);
    EXPECT_FALSE(m_blocks->ReadBlock(block, node::BlockPosition(*chain[1])));
    EXPECT_TRUE(Logged("Errors in block header"));

    FlipBit("rev00000.dat", chain[1]->nUndoDataPos + 2);
    CBlockUndo undo;
    EXPECT_FALSE(m_blocks->ReadBlockUndo(undo, *chain[1]));
    EXPECT_TRUE(Logged("Checksum mismatch"));
}

TEST_F(BlockManagerTest, OnASignetOnlyWholeBlocksNeedASolution)
{
    LOCK(cs_main);
    // The manager is already open and must still see the change, so the options refer to these
    // parameters rather than hold a copy. The block has no signet solution: reading it whole
    // fails, while reading its header passes.
    m_params.consensus.fSignetBlocks = true;
    const CBlockIndex& entry{Store(NextBlock())};
    CBlock block;
    EXPECT_FALSE(m_blocks->ReadBlock(block, entry));
    EXPECT_TRUE(m_blocks->ReadHeader(block, entry));
}

TEST_F(BlockManagerTest, AWriteThatFailsIsFatal)
{
    LOCK(cs_main);
    Store(NextBlock());
    CBlockIndex& entry{Store(NextBlock())};
    for (const char* name : {"blk00000.dat", "rev00000.dat"}) {
        // Every write to /dev/full fails for lack of space. Removing first makes room for the
        // link, and `fs::remove` does not mind a name that does not exist.
        fs::remove(m_dir / name);
        fs::create_symlink("/dev/full", m_dir / name);
    }
    EXPECT_TRUE(m_blocks->WriteBlock(NextBlock(LARGE), 2).IsNull());
    EXPECT_EQ(m_notifications.fatal_error, "Failed to write block.");

    BlockValidationState state;
    EXPECT_FALSE(m_blocks->WriteBlockUndo(m_undo, state, entry));
    EXPECT_TRUE(state.IsError());
    // The flag must stay unset, or the index would name undo data that was not stored.
    EXPECT_FALSE(entry.nStatus & BLOCK_HAVE_UNDO);
}

/// Keeps the writes behind back until something waits for them, or until the test lets them go.
class WriteHold
{
public:
    explicit WriteHold(BlockManager& blocks)
    {
        // The hook is called with true by whoever is about to wait for the writes and with false
        // by the writer. The first opens the hold before waiting, so a wait cannot deadlock on
        // writes that are held back. The lambda keeps `this`: the object must stay where it is and
        // must outlive its use as the hook.
        blocks.SetBlockWriteHoldForTests([this](bool at_gate) {
            if (at_gate) {
                Open();
            } else {
                m_opened.wait();
            }
        });
    }
    void Open()
    {
        // Both a waiting thread and the test may open the hold, and a promise throws if its value
        // is set twice.
        std::call_once(m_once, [this] { m_open.set_value(); });
    }

private:
    std::promise<void> m_open;
    // It is taken from the promise above, so the order of the two members matters. A shared future
    // can be waited on for each held write, and once the hold is open further waits return at
    // once.
    std::shared_future<void> m_opened{m_open.get_future().share()};
    std::once_flag m_once;
};

TEST_F(BlockManagerTest, NothingMeetsABlockWrittenBehindBeforeItsBytesAreInItsFile)
{
    // Each case stores blocks whose writes are held back until something waits for them, and does what must wait. Once
    // the writes are let go and done, what they left is checked too. Large blocks, two to a file, so that the writes
    // also meet a move to a new file and its flush.
    using Stored = std::vector<std::pair<CBlock, FlatFilePos>>;
    struct Case {
        const char* what;
        std::function<void(const Stored&)> check;
        // The default does nothing, for cases whose first check says it all.
        std::function<void(const Stored&)> after_the_writes{[](const Stored&) {}};
    };
    // Blocks as they stand in the files, so that the test can read them behind the manager's back.
    m_options.use_xor = false;
    const auto bytes_in_file{[this](const CBlock& block, const FlatFilePos& pos) {
        const std::string file{ReadBinaryFileContents(m_dir / strprintf("blk%05u.dat", pos.nFile)).second};
        const std::string expected{(DataStream{} << WITH_WITNESS(block)).str()};
        // The size is tested first because `compare` throws if the position lies past the end,
        // which is what a block not yet written can look like.
        return file.size() >= pos.nPos + expected.size() && file.compare(pos.nPos, expected.size(), expected) == 0;
    }};
    const std::vector<Case> cases{
        {"read back and served, the last first",
         [this](const Stored& stored) {
             // Going from the last block to the first makes the first read ask for a block whose
             // write is still held. In the other order the earlier blocks, written at once, would
             // be met first.
             for (auto it{stored.rbegin()}; it != stored.rend(); ++it) {
                 const auto& [written, pos]{*it};
                 const auto raw{m_blocks->ReadRawBlock(pos)};
                 ASSERT_TRUE(raw);
                 EXPECT_EQ(HexStr(*raw), Hex(written));
                 CBlock block;
                 EXPECT_TRUE(m_blocks->ReadBlock(block, pos, written.GetHash()));
             }
         }},
        {"pruned and removed",
         [this](const Stored&) EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
             const std::set<int> files{0, 1};
             // These are the files that the five blocks occupy, so the removal has to deal with
             // the two held writes into file 1.
             for (const int number : files)
                 m_blocks->PruneOneBlockFile(number);
             m_blocks->UnlinkPrunedFiles(files, "pruned");
         },
         [this](const Stored&) {
             // A write that came after the removal would have made its file again.
             for (const char* name : {"blk00000.dat", "blk00001.dat"})
                 EXPECT_FALSE(fs::exists(m_dir / name)) << name;
         }},
        {"indexed",
         [&](const Stored& stored) EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
             ASSERT_TRUE(m_blocks->WriteBlockIndexDBIfBlocksStored());
             // What a kill now would leave: every block that the index names is in its file.
             for (const auto& [written, pos] : stored)
                 EXPECT_TRUE(bytes_in_file(written, pos)) << pos.ToString();
         },
         [this](const Stored& stored) EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
             ASSERT_TRUE(SaveAndReopen());
             for (const auto& [written, pos] : stored) {
                 CBlock block;
                 EXPECT_TRUE(m_blocks->ReadBlock(block, pos, written.GetHash()));
             }
         }},
    };
    for (const Case& test_case : cases) {
        SCOPED_TRACE(test_case.what);
        // The manager goes before its files do, so that nothing has them open or writes to them
        // while the directory is emptied.
        WITH_LOCK(cs_main, m_blocks.reset());
        for (const auto& entry : fs::directory_iterator{m_dir.Path()})
            fs::remove_all(entry.path());
        ASSERT_TRUE(Open());
        LOCK(cs_main);
        // Two large blocks fill the first file and a third moves to the second, all written at once. Then the writes
        // of two more into the second file are held back.
        Stored stored;
        std::optional<WriteHold> hold;
        for (int height{0}; height < 5; ++height) {
            // Heights 0 and 1 are large and fill file 0, 2 is large and opens file 1, and 3 and 4
            // are small and join it there. Those last two are written behind.
            const auto block{std::make_shared<const CBlock>(NextBlock(height < 3 ? LARGE : 1))};
            // The hold is set just before the first write left to the writer. It would otherwise
            // stop earlier writes too.
            if (height == 3) hold.emplace(*m_blocks);
            const FlatFilePos pos{node::BlockPosition(height < 3 ? Store(*block) : StoreBehind(block))};
            EXPECT_EQ(pos.nFile, height < 2 ? 0 : 1) << height;
            stored.emplace_back(*block, pos);
        }
        test_case.check(stored);
        // If the check waited for the writes, the hold is open already and this does nothing.
        // Otherwise the next line relies on it.
        hold->Open();
        ASSERT_TRUE(m_blocks->AwaitBlockWrites());
        test_case.after_the_writes(stored);
        // The hook is removed before `hold` is destroyed at the end of the round, since it points
        // into it.
        m_blocks->SetBlockWriteHoldForTests({});
        EXPECT_TRUE(m_notifications.fatal_error.empty()) << m_notifications.fatal_error;
    }
}

TEST_F(BlockManagerTest, AnExceptionOnTheWriterIsAFailedWriteAndNobodyWaitsForEver)
{
    LOCK(cs_main);
    // An exception that leaves a thread's function ends the program, so the writer must catch this
    // one. The waiting call must then return with a failure instead of waiting for a write that
    // will not finish.
    m_blocks->SetBlockWriteHoldForTests([](bool at_gate) {
        if (!at_gate) throw std::bad_alloc{};
    });
    StoreBehind(std::make_shared<const CBlock>(NextBlock()));
    EXPECT_FALSE(m_blocks->AwaitBlockWrites());
    EXPECT_EQ(m_notifications.fatal_error, "Failed to write block.");
    m_blocks->SetBlockWriteHoldForTests({});
}

TEST_F(BlockManagerTest, AFailedWriteBehindIsFatalAndTheIndexIsNotWrittenAfterIt)
{
    LOCK(cs_main);
    const CBlockIndex& kept{Store(NextBlock())};
    // A copy of the hash is needed because `kept` refers into the index that `Open` throws away
    // below.
    const uint256 kept_hash{kept.GetBlockHash()};
    ASSERT_TRUE(m_blocks->WriteBlockIndexDBIfBlocksStored());
    // The index on disk now names the first block. The real file is put aside, to be brought back
    // for the restart, and a link on which each write fails takes its name.
    fs::rename(m_dir / "blk00000.dat", m_dir / "kept.dat");
    fs::create_symlink("/dev/full", m_dir / "blk00000.dat");

    const auto block{std::make_shared<const CBlock>(NextBlock(LARGE))};
    StoreBehind(block);

    EXPECT_FALSE(m_blocks->AwaitBlockWrites());
    EXPECT_EQ(m_notifications.fatal_error, "Failed to write block.");
    // Saving now would put on disk an entry for a block whose bytes are not stored. The refusal
    // leaves the earlier index in place, which names the first block alone.
    EXPECT_FALSE(m_blocks->WriteBlockIndexDBIfBlocksStored());
    EXPECT_TRUE(Logged("The block index is not written: a block could not be stored"));
    // Nor is a file removed that the index on disk may still need.
    m_blocks->PruneOneBlockFile(0);
    EXPECT_TRUE(m_blocks->UnlinkPrunedFiles({0}, "pruned").empty());
    // The link itself is asked about, as `exists` would follow it to the device.
    EXPECT_TRUE(fs::is_symlink(m_dir / "blk00000.dat"));
    EXPECT_TRUE(Logged("Nothing removed from"));

    // What a restart finds: the index as it was before the failure.
    fs::remove(m_dir / "blk00000.dat");
    fs::rename(m_dir / "kept.dat", m_dir / "blk00000.dat");
    ASSERT_TRUE(Open());
    EXPECT_NE(m_blocks->LookupBlockIndex(kept_hash), nullptr);
    EXPECT_EQ(m_blocks->LookupBlockIndex(block->GetHash()), nullptr);
}

TEST_F(BlockManagerTest, UndoDataGoesOverNothingThatTheIndexHasNoRecordOfAndIsTakenWhereItLies)
{
    LOCK(cs_main);
    Store(NextBlock());
    const uint256 copied_over{Store(NextBlock()).GetBlockHash()};
    ASSERT_TRUE(SaveAndReopen());
    // Put there from elsewhere before any undo data of the file was recorded.
    ASSERT_TRUE(WriteBinaryFileContents(m_dir / "rev00000.dat", "copied"));
    CBlockIndex& first{*m_blocks->LookupBlockIndex(copied_over)};
    // Opening cleared the best header. Setting it again makes the block stored further down a
    // child of this one.
    m_best_header = &first;
    WriteUndo(first);
    EXPECT_TRUE(ReadBinaryFileContents(m_dir / "rev00000.dat").second.starts_with("copied"));
    // The new record starts after the six bytes of "copied", and the data after the record's own
    // header.
    EXPECT_GE(first.nUndoDataPos, 6 + node::STORAGE_HEADER_SIZE);
    CBlockUndo undo;
    EXPECT_TRUE(m_blocks->ReadBlockUndo(undo, first));
    EXPECT_TRUE(Logged("holds data past byte 0 that the block index has no record of"));

    // The undo data of a block that a kill took from the index is there when the block is connected again.
    const uint256 lost{Store(NextBlock()).GetBlockHash()};
    // The block is saved without undo data. This is written after the save and the second `Open`
    // drops its record, so the file holds undo data that the index does not know about.
    ASSERT_TRUE(SaveAndReopen());
    m_best_header = m_blocks->LookupBlockIndex(lost);
    WriteUndo(*m_blocks->LookupBlockIndex(lost));
    const uint64_t written_at{m_blocks->LookupBlockIndex(lost)->nUndoDataPos};
    const std::string held{ReadBinaryFileContents(m_dir / "rev00000.dat").second};
    ASSERT_TRUE(Open());
    CBlockIndex& again{*m_blocks->LookupBlockIndex(lost)};
    EXPECT_FALSE(again.nStatus & BLOCK_HAVE_UNDO);
    WriteUndo(again);
    // The same position and an unchanged file show that the data was found where it lies and not
    // written a second time.
    EXPECT_EQ(again.nUndoDataPos, written_at);
    EXPECT_EQ(ReadBinaryFileContents(m_dir / "rev00000.dat").second, held);
    EXPECT_TRUE(m_blocks->ReadBlockUndo(undo, again));
}

TEST_F(BlockManagerTest, FinalizesAnUndoFileOnlyWhenItHasCaughtUp)
{
    LOCK(cs_main);
    StoreChain(3, LARGE);
    // The third block moved to file 1, and all undo data due in file 0 was there, so both files
    // were cut from the room set aside to the size recorded.
    EXPECT_EQ(fs::file_size(m_dir / "blk00000.dat"), m_blocks->FileInfo(0).nSize);
    EXPECT_EQ(fs::file_size(m_dir / "rev00000.dat"), m_blocks->FileInfo(0).nUndoSize);

    CBlockIndex& late{Store(NextBlock(LARGE))};
    // The block is too large to join file 1. File 1 is then finished for blocks, but `late` still
    // owes its undo data, so the undo file keeps the 1 MiB set aside until that is written.
    EXPECT_EQ(Store(NextBlock(70'000)).nFile, 2);
    EXPECT_EQ(fs::file_size(m_dir / "rev00001.dat"), 1 << 20);
    WriteUndo(late);
    EXPECT_EQ(fs::file_size(m_dir / "rev00001.dat"), m_blocks->FileInfo(1).nUndoSize);
}

TEST_F(BlockManagerTest, BlocksAboveASnapshotGetFilesOfTheirOwn)
{
    LOCK(cs_main);
    m_blocks->m_snapshot_height = 100;
    std::vector<int> files;
    // Heights 1 and 2 fill file 0, while 100, the snapshot's own height, already counts as above
    // and opens file 1. Height 3 needs a new file and gets 2, as 1 is taken. Then 101 fills file
    // 1, and 102 opens 3. The two ranges share the numbers but no file.
    for (const int height : {1, 100, 2, 3, 101, 102}) {
        files.push_back(m_blocks->WriteBlock(NextBlock(LARGE), height).nFile);
    }
    EXPECT_EQ(files, (std::vector{0, 1, 0, 2, 1, 3}));
}

TEST_F(BlockManagerTest, LoadingSpreadsFailureAndListsUnlinkedBlocks)
{
    LOCK(cs_main);
    Store(NextBlock());
    // This block is put in the index without being written, so it has no data, and the block after
    // it is its child.
    m_blocks->AddToBlockIndex(NextBlock(), m_best_header)->nStatus |= BLOCK_FAILED_CHILD;
    const uint256 hash{Store(NextBlock()).GetBlockHash()};
    ASSERT_TRUE(SaveAndReopen());

    CBlockIndex* const entry{m_blocks->LookupBlockIndex(hash)};
    // The flag for a failed ancestor has become the plain failure flag, and the child has taken it
    // over. Both entries are dirty, so the next save stores the corrected state.
    EXPECT_EQ(entry->pprev->nStatus, BLOCK_VALID_TREE | BLOCK_FAILED_VALID);
    EXPECT_TRUE(entry->nStatus & BLOCK_FAILED_VALID);
    EXPECT_EQ(m_blocks->m_dirty_blockindex, (std::set{entry, entry->pprev}));
    // The parent has no transactions recorded, so the count along the chain cannot be known for
    // the child.
    EXPECT_FALSE(entry->HaveNumChainTxs());
    m_blocks->AddUnlinkedBlock(*entry);
    // Entries are listed under the parent that they wait for. After the load and the call above,
    // there is exactly one for this parent.
    EXPECT_EQ(m_blocks->m_blocks_unlinked.count(entry->pprev), 1);
}

TEST_F(BlockManagerTest, LoadingRefusesAMissingFileOrHeight)
{
    LOCK(cs_main);
    const uint256 tip{StoreChain(3, LARGE).back()->GetBlockHash()};
    // The third block is in this file, and the index says so, which makes the load fail. The
    // entries are still in memory after the failure and are used below.
    fs::remove(m_dir / "blk00001.dat");
    EXPECT_FALSE(SaveAndReopen());

    // The changed height is saved because the entry is marked dirty. The heights are then 0, 1 and
    // 3, with nothing at 2.
    m_blocks->m_dirty_blockindex.insert(m_blocks->LookupBlockIndex(tip));
    m_blocks->LookupBlockIndex(tip)->nHeight = 3;
    EXPECT_FALSE(SaveAndReopen());
    EXPECT_TRUE(Logged("index of height 2 missing"));
}

TEST_F(BlockManagerTest, OnlyAFreshDirectoryGetsAKeyAndItCannotBeDisabled)
{
    m_options.use_xor = false;
    EXPECT_THROW(node::InitBlocksdirXorKey(m_options), std::runtime_error);
    m_options.use_xor = true;
    fs::remove(m_dir / "xor.dat");
    // The directory now holds other things, so it is not fresh. No random key is made, and what
    // was decided is stored so that later starts find it.
    EXPECT_FALSE(node::InitBlocksdirXorKey(m_options));
    EXPECT_EQ(ReadBinaryFileContents(m_dir / "xor.dat").second, std::string(8, '\0'));

    // A key whose writing was cut short is not there at all, and the directory is still fresh.
    m_options.blocks_dir = m_dir / "fresh";
    fs::create_directories(m_options.blocks_dir);
    // Neither the lock file nor the half-written temporary file stops the directory from counting
    // as fresh. The key is in place at its full size afterwards and the temporary name is gone.
    ASSERT_TRUE(WriteBinaryFileContents(m_options.blocks_dir / ".lock", ""));
    ASSERT_TRUE(WriteBinaryFileContents(m_options.blocks_dir / ".xor.dat.new", "torn"));
    const Obfuscation key{node::InitBlocksdirXorKey(m_options)};
    EXPECT_TRUE(key);
    EXPECT_EQ(ReadBinaryFileContents(m_options.blocks_dir / "xor.dat").second.size(), 8);
    EXPECT_FALSE(fs::exists(m_options.blocks_dir / ".xor.dat.new"));
}

TEST_F(BlockManagerTest, AMissingKeyIsReplacedOnlyWhereTheBlockAndUndoFilesReadWithoutOne)
{
    const std::string magic{"\xfa\xbf\xb5\xda"};
    const std::string plain{magic + "\x50\x00\x00\x00"};
    const std::string other_key{"\x12\x34\x56\x78\x9a\xbc"};
    // What must come of a start without a key file: a random key, a stored key of zeros, or a
    // refusal that leaves the directory as it was.
    enum class Key { RANDOM, ZEROS, REFUSED };
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        Key key;
        /// The files that a refusal names.
        std::string named{};
    };
    // A file passes if it starts with the magic, is cut short within it, is empty or holds zeros.
    // One file that starts otherwise is enough for a refusal, even if others read well. Six zeros
    // followed by other bytes are refused too, so looking at the first four bytes would not do.
    // Names in the message are grouped by kind, and three numbers in a row become a range.
    const Case cases[]{
        {"a fresh directory", {{".lock", ""}}, Key::RANDOM},
        {"an earlier version's plain block and undo files",
         {{"blk00000.dat", plain}, {"rev00000.dat", plain}},
         Key::ZEROS},
        {"an earlier version's undo files, every block file removed",
         {{"rev00000.dat", plain}, {"rev00001.dat", plain}},
         Key::ZEROS},
        {"room set aside and never written",
         {{"blk00000.dat", plain}, {"blk00003.dat", std::string(16, '\0')}, {"rev00003.dat", std::string(16, '\0')}},
         Key::ZEROS},
        {"empty files", {{"blk00000.dat", plain}, {"blk00003.dat", ""}, {"rev00003.dat", ""}}, Key::ZEROS},
        {"the first bytes of a record, cut short",
         {{"blk00000.dat", plain}, {"rev00003.dat", magic.substr(0, 2)}},
         Key::ZEROS},
        {"a block file of another key",
         {{"blk00000.dat", plain}, {"blk00003.dat", other_key}},
         Key::REFUSED,
         "blk00003.dat"},
        {"a block file of another key that begins with zeros",
         {{"blk00000.dat", plain}, {"blk00003.dat", std::string(6, '\0') + "\x9a\xbc"}},
         Key::REFUSED,
         "blk00003.dat"},
        {"a short block file of another key",
         {{"blk00000.dat", plain}, {"blk00003.dat", "\x12"}},
         Key::REFUSED,
         "blk00003.dat"},
        {"undo files of another key, every block file removed",
         {{"rev00000.dat", other_key}, {"rev00001.dat", other_key}, {"rev00002.dat", other_key}},
         Key::REFUSED,
         "rev00000.dat to rev00002.dat"},
        {"an undo file of another key beside plain block files",
         {{"blk00000.dat", plain}, {"rev00000.dat", other_key}, {"blk00001.dat", plain}},
         Key::REFUSED,
         "rev00000.dat"},
        {"block and undo files of another key",
         {{"blk00000.dat", other_key}, {"blk00001.dat", other_key}, {"rev00000.dat", other_key}},
         Key::REFUSED,
         "blk00000.dat, blk00001.dat, rev00000.dat"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        m_options.blocks_dir = m_dir / "case";
        fs::remove_all(m_options.blocks_dir);
        fs::create_directories(m_options.blocks_dir);
        for (const auto& [name, content] : test.files)
            ASSERT_TRUE(WriteBinaryFileContents(m_options.blocks_dir / name, content));
        // Their content would be refused if they counted as block or undo files. The fresh
        // directory goes without them, as a further file would make it one that is not fresh.
        if (test.key != Key::RANDOM) {
            // Names of another length, or without a number, are neither block nor undo files.
            for (const char* name : {"blk0000.dat", "revision.dat"})
                ASSERT_TRUE(WriteBinaryFileContents(m_options.blocks_dir / name, "\x12"));
        }
        if (test.key == Key::REFUSED) {
            try {
                static_cast<void>(node::InitBlocksdirXorKey(m_options));
                ADD_FAILURE() << "not refused";
            } catch (const node::BlocksDirRefused& refusal) {
                const std::string said{refusal.Message().untranslated};
                EXPECT_TRUE(said.starts_with(strprintf("The files %s in ", test.named))) << said;
                EXPECT_NE(said.find("or remove the block and undo files and start with -reindex."), std::string::npos);
            }
            // A refusal must leave no key file, or the next start would find one and go on. The
            // user's files must be unchanged as well.
            EXPECT_FALSE(fs::exists(m_options.blocks_dir / "xor.dat"));
            for (const auto& [name, content] : test.files)
                EXPECT_EQ(ReadBinaryFileContents(m_options.blocks_dir / name).second, content) << name;
            continue;
        }
        const Obfuscation key{node::InitBlocksdirXorKey(m_options)};
        EXPECT_EQ(static_cast<bool>(key), test.key == Key::RANDOM);
        const std::string stored{ReadBinaryFileContents(m_options.blocks_dir / "xor.dat").second};
        EXPECT_EQ(stored.size(), 8);
        EXPECT_EQ(stored == std::string(8, '\0'), test.key == Key::ZEROS);
    }
}

TEST_F(BlockManagerTest, AReindexWhilePruningKeepsTheUnbrokenRunAndOutlivesARestart)
{
    LOCK(cs_main);
    // Files 0 to 3 hold two blocks each. With file 2 gone the unbroken run from the start is 0 and
    // 1, so file 3 goes, and the undo files go because the reindex makes them anew.
    StoreChain(8, LARGE);
    fs::remove(m_dir / "blk00002.dat");
    // Names of a block or undo file's length whose number is no number are the user's.
    for (const char* name : {"revision.dat", "blk_copy.dat"})
        ASSERT_TRUE(WriteBinaryFileContents(m_dir / name, "notes"));
    m_options.block_tree_db_params.wipe_existing = true;
    ASSERT_TRUE(Open());
    EXPECT_TRUE(fs::exists(m_dir / "blk00001.dat"));
    EXPECT_FALSE(fs::exists(m_dir / "blk00003.dat"));
    EXPECT_FALSE(fs::exists(m_dir / "rev00000.dat"));
    EXPECT_TRUE(fs::exists(m_dir / "revision.dat"));
    EXPECT_TRUE(fs::exists(m_dir / "blk_copy.dat"));

    // This start does not ask for a reindex. That it continues one shows that the index itself
    // carries the mark, so a restart halfway does not leave the rest unread.
    m_options.block_tree_db_params.wipe_existing = false;
    ASSERT_TRUE(Open());
    EXPECT_TRUE(m_blocks->IsLoadingBlocks());
}

TEST_F(BlockManagerTest, ABlockWrittenDuringAReindexGoesPastEveryFileThatItReads)
{
    LOCK(cs_main);
    // Four files of two blocks each, the last one with room left.
    struct Stored {
        CBlock block;
        FlatFilePos pos;
        int height;
    };
    std::vector<Stored> stored;
    for (const CBlockIndex* entry : StoreChain(8, LARGE)) {
        stored.push_back({{}, node::BlockPosition(*entry), entry->nHeight});
        // The blocks are read now, since the reindex wipes the index that could find them later.
        ASSERT_TRUE(m_blocks->ReadBlock(stored.back().block, *entry));
    }
    ASSERT_TRUE(SaveAndReopen());
    std::map<std::string, std::string> files;
    for (int number{0}; number < 4; ++number) {
        const std::string name{strprintf("blk%05u.dat", number)};
        files[name] = ReadBinaryFileContents(m_dir / name).second;
    }
    m_options.block_tree_db_params.wipe_existing = true;

    // The reindex has taken the first block of the file, or all of the last one, which it is still reading.
    for (const auto& [taken, pruned] : {std::pair{1, true}, {5, false}, {7, true}, {8, false}}) {
        // A prune target of 0 turns pruning off, so both kinds of node are covered.
        m_options.prune_target = pruned ? MIN_PRUNE_TARGET : 0;
        ASSERT_TRUE(Open());
        ASSERT_TRUE(m_blocks->IsLoadingBlocks());
        for (int i{0}; i < taken; ++i) {
            // Stands for the reindex: it tells the manager about a block found at a known position
            // without writing it.
            m_blocks->UpdateBlockInfo(stored[i].block, stored[i].height, stored[i].pos);
        }
        std::vector<int> written;
        // The small block and two large ones go into file 4, and the third large one opens file 5.
        // The block written once the reindex is over joins file 5 as well.
        for (const size_t padding : {size_t{1}, LARGE, LARGE, LARGE}) {
            written.push_back(m_blocks->WriteBlock(NextBlock(padding), 1).nFile);
        }
        // The rest of the files is read as it stood, and the next blocks follow those that arrived.
        for (size_t i = taken; i < stored.size(); ++i) {
            m_blocks->UpdateBlockInfo(stored[i].block, stored[i].height, stored[i].pos);
        }
        m_blocks->m_blockfiles_indexed = true;
        written.push_back(m_blocks->WriteBlock(NextBlock(), 1).nFile);
        EXPECT_EQ(written, (std::vector{4, 4, 4, 5, 5})) << taken;
        EXPECT_TRUE(Logged("Blocks that arrive while the reindex reads the block files are written to blk00004.dat"));
        for (const auto& [name, contents] : files) {
            EXPECT_TRUE(ReadBinaryFileContents(m_dir / name).second == contents) << name << " after " << taken;
        }
        for (const Stored& block : stored) {
            CBlock read;
            EXPECT_TRUE(m_blocks->ReadBlock(read, block.pos, block.block.GetHash())) << block.height;
        }
        // The next round must find the first four files alone, so what this round added is
        // removed. The manager goes first, as it may still use the files.
        m_blocks.reset();
        for (const char* name : {"blk00004.dat", "blk00005.dat", "rev00004.dat", "rev00005.dat"}) {
            fs::remove(m_dir / name);
        }
    }
}

TEST_F(BlockManagerTest, OnlyBlockFilesThatTheIndexNeverRecordedAreReadAgainAsByAReindex)
{
    LOCK(cs_main);
    Store(NextBlock());
    ASSERT_TRUE(SaveAndReopen());
    const uint64_t recorded{m_blocks->FileInfo(0).nSize};
    // Killed after one more block: it is lost, and the next goes where it was.
    Store(NextBlock());
    ASSERT_TRUE(Open());
    EXPECT_FALSE(m_blocks->IsLoadingBlocks());
    // The file is longer than this, but the recorded size counts. The block past it has no entry,
    // so the next block may be written there.
    EXPECT_EQ(m_blocks->FileInfo(0).nSize, recorded);
    EXPECT_FALSE(Logged("The block index has no record"));

    // Killed before the index was first written: the file holds a block that the index lacks.
    m_blocks.reset();
    fs::remove_all(m_dir / "index");
    ASSERT_TRUE(Open());
    EXPECT_TRUE(m_blocks->IsLoadingBlocks());
    EXPECT_TRUE(Logged("The block index has no record of the data in"));
    // The first start has recorded the reindex, so the second continues it even though an index
    // directory now exists.
    ASSERT_TRUE(Open());
    EXPECT_TRUE(m_blocks->IsLoadingBlocks());
}

TEST_F(BlockManagerTest, OnlyAStartWhoseIndexHoldsNoBlockReadsTheFilesAgain)
{
    LOCK(cs_main);
    struct Case {
        const char* state;
        bool pruned;
        std::function<void()> make;
        // This says whether the start under test leaves the node reading the files. The next field
        // says whether that start decided it by itself and logged so. A reindex already under way
        // has the first without the second.
        bool loading;
        bool reads_again;
        // Where the next block goes: past any file that holds data the index does not know.
        int next_file{0};
        // A file that may be written over: it holds blocks of the node's own that a kill took from the index.
        std::string lost{};
    };
    // What a reindex that turned from a file holding data past the blocks it took leaves: the index names a new,
    // empty file, 2, as its last.
    const auto reindexed_past_data{[&]() EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
        StoreChain(4, LARGE);
        const std::string last{ReadBinaryFileContents(m_dir / "blk00001.dat").second};
        // The manager keeps the name and contents of file 1 apart from the added bytes. It must
        // turn to a new file, or its next block would go over them.
        ASSERT_TRUE(WriteBinaryFileContents(m_dir / "blk00001.dat", last + "data past the blocks"));
        m_blocks->LeaveFilesWithUnreadData();
        ASSERT_TRUE(m_blocks->WriteBlockIndexDBIfBlocksStored());
    }};
    const auto index_removed{[&] {
        m_blocks.reset();
        fs::remove_all(m_dir / "index");
    }};
    const std::vector<Case> cases{
        {"a fresh directory", true, [] {}, false, false, 0},
        {"the first file, killed before the index was first written", true,
         [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
             Store(NextBlock());
             index_removed();
         },
         true, true},
        {"a pruned node's files past a gap, killed between the wipe of its index and the record of the reindex", true,
         [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
             StoreChain(6, LARGE);
             ASSERT_TRUE(m_blocks->WriteBlockIndexDBIfBlocksStored());
             fs::remove(m_dir / "blk00000.dat");
             fs::remove(m_dir / "rev00000.dat");
             index_removed();
         },
         true, true},
        {"a reindex under way", false,
         [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
             StoreChain(3, LARGE);
             ASSERT_TRUE(m_blocks->WriteBlockIndexDBIfBlocksStored());
             m_options.block_tree_db_params.wipe_existing = true;
             ASSERT_TRUE(Open());
             m_options.block_tree_db_params.wipe_existing = false;
         },
         true, false},
        {"an index of no block, as a reindex that found none leaves, its first file written since", false,
         [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
             // The index is saved while it holds no block, so the block stored next is unknown to
             // it, just as after a reindex that found none.
             ASSERT_TRUE(m_blocks->WriteBlockIndexDBIfBlocksStored());
             Store(NextBlock());
         },
         true, true},
        {"its last file recorded with blocks, one more written there since", true,
         [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
             StoreChain(3, LARGE);
             ASSERT_TRUE(m_blocks->WriteBlockIndexDBIfBlocksStored());
             // File 1 is recorded with one block. The second is lost with the kill, and the next
             // block takes its place, which is why file 1 is expected and is left out of the
             // comparison.
             Store(NextBlock(LARGE));
         },
         false, false, 1, "blk00001.dat"},
        {"a pruned reindex's new last file, blocks of its own written there and past it since", true,
         [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
             reindexed_past_data();
             // Three large blocks fill file 2 and start file 3. None of them is recorded, so the
             // next block goes past both, to file 4.
             for (int count{0}; count < 3; ++count) {
                 Store(NextBlock(LARGE));
             }
         },
         false, false, 4},
        {"an unpruned reindex's new last file, a block of its own written there since", false,
         [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
             reindexed_past_data();
             Store(NextBlock(LARGE));
         },
         false, false, 3},
        {"a pruned reindex's new last file, copied in", true,
         [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
             reindexed_past_data();
             m_blocks.reset();
             ASSERT_TRUE(WriteBinaryFileContents(m_dir / "blk00002.dat", "copied"));
         },
         false, false, 3},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.state);
        m_blocks.reset();
        fs::remove_all(m_dir.Path());
        fs::create_directories(m_dir.Path());
        m_options.prune_target = test.pruned ? MIN_PRUNE_TARGET : 0;
        ASSERT_TRUE(Open());
        test.make();
        // The contents are taken after the case is set up and before the start under test, so a
        // change seen later is due to that start or to the block after it.
        std::map<std::string, std::string> held;
        for (const auto& entry : fs::directory_iterator{m_dir.Path()}) {
            const std::string name{PathToUtf8String(entry.path().filename())};
            if (entry.is_regular_file() && name != test.lost) held[name] = ReadBinaryFileContents(entry.path()).second;
        }
        // The log also holds messages from making the case and from earlier cases. Searching from
        // here finds just those of the next start.
        const size_t logged{m_log.Text().size()};

        ASSERT_TRUE(Open());
        EXPECT_EQ(m_blocks->IsLoadingBlocks(), test.loading);
        const bool warned{m_log.Text().find(": reindexing the block files", logged) != std::string::npos};
        EXPECT_EQ(warned, test.reads_again);
        // While the files are read again there is no settled place for a next block, so the rest
        // is checked for the other cases.
        if (test.loading) continue;
        EXPECT_EQ(Store(NextBlock(LARGE)).nFile, test.next_file);
        // Nothing was removed, and nothing written over.
        for (const auto& [name, contents] : held) {
            // A prefix is compared because a file may grow, but the bytes that it held must stay.
            EXPECT_TRUE(ReadBinaryFileContents(m_dir / name).second.starts_with(contents)) << name;
        }
    }
}

TEST_F(BlockManagerTest, NewFilesGoPastEveryFileWhoseDataTheIndexDoesNotKnow)
{
    LOCK(cs_main);
    // The blocks directory of a node that has stored nothing holds another's first block file.
    ASSERT_TRUE(WriteBinaryFileContents(m_dir / "blk00000.dat", "copied"));
    // File 0 is passed over at once, even though no restart has looked at the directory since the
    // copy was made.
    EXPECT_EQ(Store(NextBlock(LARGE)).nFile, 1);
    EXPECT_EQ(Store(NextBlock(LARGE)).nFile, 1);
    // Past a gap, a block file alone and an undo file alone, the last of them only room that was never written.
    for (const char* name : {"blk00003.dat", "rev00005.dat"}) {
        ASSERT_TRUE(WriteBinaryFileContents(m_dir / name, "copied"));
    }
    ASSERT_TRUE(WriteBinaryFileContents(m_dir / "blk00007.dat", std::string(100, '\0')));
    ASSERT_TRUE(SaveAndReopen());
    // A pruned node names the first file too, which it passed over, and removes the one that holds nothing.
    EXPECT_TRUE(Logged("The block index has no record of the data in blk00000.dat, blk00003.dat, rev00005.dat in "));
    EXPECT_TRUE(Logged("Removed blk00007.dat from "));
    // File 1 is full, and 3 and 5 hold data unknown to the index. The next number past them is 6,
    // not the gaps at 2 or 4. Number 7 can be used after that because its file held nothing and
    // was removed.
    EXPECT_EQ(Store(NextBlock(LARGE)).nFile, 6);
    EXPECT_EQ(Store(NextBlock(LARGE)).nFile, 6);
    EXPECT_EQ(Store(NextBlock(LARGE)).nFile, 7);
    for (const char* name : {"blk00000.dat", "blk00003.dat", "rev00005.dat"}) {
        EXPECT_TRUE(ReadBinaryFileContents(m_dir / name).second == "copied") << name;
    }
}

TEST_F(BlockManagerTest, PruningRemovesOnlyTheFilesThatItRecordedAsPruned)
{
    LOCK(cs_main);
    StoreChain(4, LARGE);
    // It takes the number after the last file in use, so the longer chain below starts in file 3
    // and the recorded files are 0, 1 and 3 to 6.
    ASSERT_TRUE(WriteBinaryFileContents(m_dir / "blk00002.dat", "copied"));
    const auto chain{StoreChain(8, LARGE)};
    EXPECT_EQ(chain.front()->nFile, 3);
    std::set<int> files;
    // File 3 holds heights 4 and 5 and is within reach of 6. File 4 holds 6 and 7 and stays, since
    // a file goes as a whole.
    m_blocks->FindFilesToPruneManual(files, {.role = "normal", .chain_height = 11, .min_height = 0, .max_height = 6});
    m_blocks->RecordPruning();
    EXPECT_EQ(files, (std::set{0, 1, 3}));

    // Killed before it removed them.
    ASSERT_TRUE(SaveAndReopen());
    m_blocks->RemoveLeftoverPrunedFiles();
    for (int number{0}; number < 5; ++number) {
        EXPECT_EQ(fs::exists(m_dir / strprintf("blk%05u.dat", number)), !files.contains(number)) << number;
    }
    EXPECT_TRUE(ReadBinaryFileContents(m_dir / "blk00002.dat").second == "copied");
}

TEST_F(BlockManagerTest, APrunedNodeRemovesUnrecordedFilesThatHoldOnlyBlocksItHasElsewhereOrPruned)
{
    // Two blocks a file: 0 and 1 are recorded, then the blocks of heights 4 and 5 go to file 2 and are lost to a kill.
    // The variant changes what follows; the start after it must remove file 2, with its undo file, or leave both.
    struct Case {
        std::string name;
        bool pruned;
        bool stored_again;
        // Run after the blocks are stored and before the last start. It may be empty.
        std::function<void()> change;
        bool removed;
    };
    const std::vector<Case> cases{
        {"stored again", true, true, {}, true},
        {"stored again and pruned", true, true,
         [this]() EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
             std::set<int> files;
             m_blocks->FindFilesToPruneManual(files,
                                              {.role = "normal", .chain_height = 7, .min_height = 0, .max_height = 5});
             // File 2 holds the same heights but has no record, so it is not picked.
             ASSERT_EQ(files, (std::set{0, 1, 3}));
             m_blocks->RecordPruning();
             ASSERT_TRUE(m_blocks->WriteBlockIndexDBIfBlocksStored());
             m_blocks->UnlinkPrunedFiles(files, "pruned");
         },
         true},
        {"a recorded file copied past a gap as well", true, true,
         [this] { fs::copy_file(m_dir / "blk00001.dat", m_dir / "blk00007.dat"); }, true},
        {"never stored again", true, false, {}, false},
        {"data after its blocks", true, true,
         [this] {
             std::string bytes{ReadBinaryFileContents(m_dir / "blk00002.dat").second};
             // The end of the file is replaced and its size stays the same. These bytes belong to
             // no block, so the file holds more than the node has elsewhere.
             bytes.replace(bytes.size() - 6, 6, "copied");
             ASSERT_TRUE(WriteBinaryFileContents(m_dir / "blk00002.dat", bytes));
         },
         false},
        {"a damaged header", true, true, [this] { FlipBit("blk00002.dat", 40); }, false},
        {"damaged undo data", true, true, [this] { FlipBit("rev00002.dat", 12); }, false},
        // The copy is then the only one that reads whole.
        {"the blocks damaged in the file that the index names", true, true, [this] { FlipBit("blk00003.dat", 40); },
         false},
        {"the undo file that the index names gone", true, true, [this] { fs::remove(m_dir / "rev00003.dat"); }, false},
        {"another key", true, true,
         [this] {
             std::string bytes{ReadBinaryFileContents(m_dir / "blk00002.dat").second};
             // Gives the file the look of one written under another key, whose records cannot be
             // recognised.
             for (char& byte : bytes)
                 byte = static_cast<char>(byte ^ 0x5a);
             ASSERT_TRUE(WriteBinaryFileContents(m_dir / "blk00002.dat", bytes));
         },
         false},
        {"unpruned", false, true, {}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        LOCK(cs_main);
        m_blocks.reset();
        for (const auto& entry : fs::directory_iterator{m_dir.Path()})
            fs::remove_all(entry.path());
        m_options.prune_target = test.pruned ? MIN_PRUNE_TARGET : 0;
        ASSERT_TRUE(Open());
        const uint256 tip{StoreChain(4, LARGE).back()->GetBlockHash()};
        ASSERT_TRUE(SaveAndReopen());
        m_best_header = m_blocks->LookupBlockIndex(tip);
        std::vector<CBlock> lost{NextBlock(LARGE)};
        // File 1 is full, so the two blocks and their undo data open file 2. None of this is saved
        // before the `Open` below, which plays the kill.
        EXPECT_EQ(Store(lost.back()).nFile, 2);
        WriteUndo(*m_best_header);
        lost.push_back(NextBlock(LARGE));
        EXPECT_EQ(Store(lost.back()).nFile, 2);
        WriteUndo(*m_best_header);
        ASSERT_TRUE(Open());

        if (test.stored_again) {
            m_best_header = m_blocks->LookupBlockIndex(tip);
            for (const CBlock& block : lost) {
                // The same blocks arrive again. File 2 holds data that the index does not know, so
                // they go to file 3, and file 2 becomes a second copy.
                EXPECT_EQ(Store(block).nFile, 3);
                WriteUndo(*m_best_header);
            }
            // These open file 4, so file 3 is no longer the current file, which pruning spares.
            StoreChain(2, LARGE);
        }
        if (test.change) test.change();
        ASSERT_TRUE(m_blocks->WriteBlockIndexDBIfBlocksStored());
        const size_t seen{m_log.Text().size()};
        ASSERT_TRUE(Open());
        EXPECT_EQ(fs::exists(m_dir / "blk00002.dat"), !test.removed);
        EXPECT_EQ(fs::exists(m_dir / "rev00002.dat"), !test.removed);
        const std::string said{m_log.Text().substr(seen)};
        EXPECT_EQ(said.find("Removed blk00002.dat") != std::string::npos, test.removed) << said;
        // What stays is named on a pruned node; an unpruned one names only the files past its last.
        EXPECT_EQ(said.find("The block index has no record of the data in blk00002.dat") != std::string::npos,
                  test.pruned && !test.removed);
        // The case that makes this file expects its removal, because its blocks are in file 1 as
        // well. In the others it does not exist.
        EXPECT_FALSE(fs::exists(m_dir / "blk00007.dat"));
        // Comparing two conditions for being different works as "one or the other": the file is
        // there except in the case that pruned it.
        EXPECT_NE(fs::exists(m_dir / "blk00001.dat"), test.name == "stored again and pruned");
    }
}

// Two numbers in a row are still written singly; the third turns the run into "first to last". In
// the longest case 2 to 5 become a range, while 0 stands alone and 9 and 10 are listed.
TEST(BlockFileNames, RunsOfThreeOrMoreAreNamedByTheirEnds)
{
    const std::vector<std::pair<std::vector<int>, std::string>> cases{
        {{}, ""},
        {{4}, "blk00004.dat"},
        {{4, 5}, "blk00004.dat, blk00005.dat"},
        {{4, 5, 6}, "blk00004.dat to blk00006.dat"},
        {{0, 2, 3, 4, 5, 9, 10}, "blk00000.dat, blk00002.dat to blk00005.dat, blk00009.dat, blk00010.dat"},
    };
    for (const auto& [numbers, names] : cases) {
        EXPECT_EQ(node::FileNames("blk", numbers), names);
    }
}

TEST(BlockFileData, HolesArePassedOverZerosAreReadNoFurtherThanABoundAndNothingButARegularFileIsOpened)
{
    const TempDirectory dir;
    // Returns a function that makes a file of zeros followed by data. Sparse zeros come from
    // extending an empty file, which on common file systems leaves a hole without disk blocks. The
    // others are really written, and the resize then changes nothing.
    const auto zeros_then{[](uint64_t zeros, std::string data, bool sparse) {
        return [=](const fs::path& path) {
            ASSERT_TRUE(WriteBinaryFileContents(path, sparse ? "" : std::string(zeros, '\0')));
            fs::resize_file(path, zeros);
            // Opening for both reading and writing keeps the contents; for writing alone it would
            // empty the file.
            std::ofstream file{path, std::ios::binary | std::ios::in | std::ios::out};
            file.seekp(static_cast<std::streamoff>(zeros));
            file << data;
        };
    }};
    constexpr uint64_t GIB{uint64_t{1} << 30};
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        uint64_t from;
        bool holds;
    };
    // False means that the file is known to hold nothing. True is also the answer where that is
    // not found out: 40 MiB of written zeros go past the bound on reading, and the FIFO and the
    // device are not opened. Opening a FIFO for reading would wait for a writer, and /dev/zero has
    // no end. Holes cost nothing to pass, so 16 GiB of them still give false.
    const Case cases[]{
        {"nothing", [](const fs::path&) {}, 0, false},
        {"room never written", zeros_then(100, "", false), 0, false},
        {"data after the room", zeros_then(100, "x", false), 0, true},
        {"data before the bytes asked about", zeros_then(0, "x" + std::string(100, '\0'), false), 1, false},
        {"16 GiB of holes", zeros_then(16 * GIB, "", true), 0, false},
        {"a byte after 8 GiB of holes", zeros_then(8 * GIB, "x", true), 0, true},
        {"zeros written past the bound", zeros_then(40 << 20, "", false), 0, true},
        {"a FIFO, which nothing writes to", [](const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, 0,
         true},
        {"a link to /dev/zero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); }, 0, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const fs::path path{dir.Path() / "blk00001.dat"};
        // The last case may have left a FIFO or a link at this name. Removing a link leaves its
        // target alone, and a missing name is no error.
        fs::remove(path);
        test.make(path);
        EXPECT_EQ(node::HoldsData(path, test.from), test.holds);
    }
}

TEST_F(BlockManagerTest, NoBlockFileIsMadePastTheLastNumberThatTheListingOfTheDirectorySees)
{
    // The names are padded to at least five digits, so both padded and full-length numbers must
    // read back as they were written. One past the largest number is not recognised, so a file
    // made there would be missing from the listing.
    for (const int number : {0, 9'999, 10'000, node::MAX_BLOCK_FILE_NUMBER}) {
        EXPECT_EQ(node::BlockFileNumber(strprintf("rev%05u.dat", number), "rev"), number);
    }
    EXPECT_EQ(node::BlockFileNumber(strprintf("blk%05u.dat", node::MAX_BLOCK_FILE_NUMBER + 1), "blk"), std::nullopt);

    // A copied file at a number leaves the node the numbers after it; each block file takes two of these blocks.
    m_options.prune_target = 0;
    for (const int copied : {node::MAX_BLOCK_FILE_NUMBER - 1, node::MAX_BLOCK_FILE_NUMBER}) {
        SCOPED_TRACE(copied);
        LOCK(cs_main);
        m_blocks.reset();
        // The key is carried over. A block file that starts with "copied" in a directory without a
        // key would be refused on opening.
        const std::string key{ReadBinaryFileContents(m_dir / "xor.dat").second};
        fs::remove_all(m_dir.Path());
        fs::create_directories(m_dir.Path());
        ASSERT_TRUE(WriteBinaryFileContents(m_dir / "xor.dat", key));
        // The first round ends in a fatal error, which must not count for the second.
        m_notifications.fatal_error.clear();
        const fs::path copy{m_dir / strprintf("blk%05u.dat", copied)};
        ASSERT_TRUE(WriteBinaryFileContents(copy, "copied"));
        ASSERT_TRUE(Open());
        // As once the reindex that the copy calls for has found no block in it.
        m_blocks->m_blockfiles_indexed = true;
        std::vector<int> stored;
        // Six tries are more than can succeed. With the copy one below the largest number, two
        // blocks go to file 0 and two to the largest. With the copy at the largest number itself,
        // file 0 is all there is.
        for (int count{0}; count < 6; ++count) {
            const CBlock block{NextBlock(LARGE)};
            CBlockIndex& entry{*m_blocks->AddToBlockIndex(block, m_best_header)};
            const FlatFilePos pos{m_blocks->WriteBlock(block, entry.nHeight)};
            if (pos.IsNull()) break;
            stored.push_back(pos.nFile);
        }
        std::vector<int> expected{0, 0};
        if (copied < node::MAX_BLOCK_FILE_NUMBER) expected.insert(expected.end(), 2, node::MAX_BLOCK_FILE_NUMBER);
        EXPECT_EQ(stored, expected);
        EXPECT_NE(m_notifications.fatal_error.find("No new block file can be made in "), std::string::npos);
        EXPECT_EQ(ReadBinaryFileContents(copy).second, "copied");
        std::vector<int> listed{0, copied};
        if (copied < node::MAX_BLOCK_FILE_NUMBER) listed.push_back(node::MAX_BLOCK_FILE_NUMBER);
        EXPECT_EQ(m_blocks->BlockFileNumbersOnDisk(), listed);
        EXPECT_FALSE(fs::exists(m_dir / strprintf("blk%05u.dat", node::MAX_BLOCK_FILE_NUMBER + 1)));
    }
}

TEST_F(BlockManagerTest, PrunesWholePairsInScopeAndFinishesAfterACrash)
{
    LOCK(cs_main);
    const auto chain{StoreChain(10, LARGE)};
    // This holds even though the first block of the chain has no undo data.
    EXPECT_TRUE(m_blocks->CheckBlockDataAvailability(*chain[9], *chain[0], BLOCK_HAVE_MASK));
    std::set<int> files;
    // Five files hold heights 0 to 9, two each. File 0 has height 0, below the range, and file 3
    // has height 7, above it, so both stay although each also holds a height in range. Files 1 and
    // 2 lie wholly inside.
    m_blocks->FindFilesToPruneManual(files, {.role = "normal", .chain_height = 9, .min_height = 1, .max_height = 6});
    m_blocks->RecordPruning();
    EXPECT_EQ(files, (std::set{1, 2}));
    EXPECT_TRUE(m_blocks->IsBlockPruned(*chain[5]));
    // Going back from the tip, the run of blocks with data ends at height 6, as 5 was pruned.
    // Height 1 still has its data, but the gap makes the range that starts there unavailable.
    EXPECT_EQ(&m_blocks->GetFirstBlock(*chain[9], BLOCK_HAVE_DATA), chain[6]);
    EXPECT_TRUE(m_blocks->CheckBlockDataAvailability(*chain[9], *chain[6]));
    EXPECT_FALSE(m_blocks->CheckBlockDataAvailability(*chain[9], *chain[1]));
    // The new block has no undo data yet, so the check that asks for both kinds fails at its upper
    // end.
    EXPECT_FALSE(m_blocks->CheckBlockDataAvailability(Store(NextBlock()), *chain[9], BLOCK_HAVE_MASK));

    ASSERT_TRUE(SaveAndReopen());
    m_blocks->RemoveLeftoverPrunedFiles();
    for (int number{0}; number < 5; ++number) {
        EXPECT_EQ(fs::exists(m_dir / strprintf("blk%05u.dat", number)), !files.contains(number));
        EXPECT_EQ(fs::exists(m_dir / strprintf("rev%05u.dat", number)), !files.contains(number));
    }
}

TEST_F(BlockManagerTest, AutomaticPruningStopsUnderTheTargetAndSparesTheCurrentFile)
{
    LOCK(cs_main);
    // Six files of a little over 100 MiB each, in the statistics only.
    for (int number{0}; number < 6; ++number) {
        // The given offset alone makes the file count as that large; no bytes are written.
        m_blocks->UpdateBlockInfo(NextBlock(), number, {number, 100 << 20});
    }
    const node::PruneScope scope{.role = "normal", .chain_height = 1000, .min_height = 0, .max_height = 712};
    std::set<int> files;
    m_blocks->FindFilesToPrune(files, scope, {.blocks_to_download = 40});
    // Removal starts with the lowest number and stops as soon as the rest is under the target, so
    // four files stay.
    EXPECT_EQ(files, (std::set{0, 1}));
    // Enough was freed by the first call, so this one adds nothing, even with more blocks still to
    // come.
    m_blocks->FindFilesToPrune(files, scope, {.blocks_to_download = 1000});
    EXPECT_EQ(files.size(), 2);
    // Manual pruning goes by height and not by size. All six files are in scope, but file 5, which
    // the next block would join, is kept.
    m_blocks->FindFilesToPruneManual(files, scope);
    EXPECT_EQ(files, (std::set{0, 1, 2, 3, 4}));
}

TEST_F(BlockManagerTest, PruneLocksHoldBackAMarginAndFollowAReorganisation)
{
    LOCK(cs_main);
    const DebugLog log{QZLog::PRUNE};
    // The height that the locks allow, and whether the log names `lock` as what limits it, or names none.
    const auto allowed{[&](int chain_height, const std::string& lock) EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
        const size_t seen{log.Text().size()};
        const int height{m_blocks->HighestPrunableHeight(chain_height)};
        const std::string said{log.Text().substr(seen)};
        const bool named{lock.empty() ? said.find("limited pruning") == std::string::npos
                                      : said.find(strprintf("%s limited pruning to height %d\n", lock, height)) !=
                                            std::string::npos};
        return named ? height : -1;
    }};
    // A lock without a height is registered but holds nothing back.
    m_blocks->UpdatePruneLock("idle", {});
    EXPECT_EQ(allowed(5000, ""), 5000);
    m_blocks->UpdatePruneLock("index", {1000});
    // The lock at 1000 also keeps the ten blocks before it: 1000 - 10 - 1 = 989. At a chain height
    // of 900 the chain is the lower bound, so no lock is named.
    EXPECT_EQ(allowed(5000, "index"), 989);
    EXPECT_EQ(allowed(900, ""), 900);
    // Held at the lowest height that may be pruned, by a lock within the margin of the first block. A rewind moves
    // the idle lock too, which would then share the naming.
    EXPECT_TRUE(m_blocks->DeletePruneLock("idle"));
    m_blocks->RewindPruneLocks(5);
    EXPECT_EQ(allowed(5000, "index"), 1);
    EXPECT_TRUE(m_blocks->DeletePruneLock("index"));
    EXPECT_FALSE(m_blocks->DeletePruneLock("index"));
    // 11 - 10 - 1 is 0, which is raised to 1, the same floor that the rewound lock reached.
    m_blocks->UpdatePruneLock("other", {11});
    EXPECT_EQ(allowed(5000, "other"), 1);
}

TEST_F(BlockManagerTest, ALockThatLetsGoOfBlocksMakesAPruningPassDue)
{
    LOCK(cs_main);
    // An index that catches up after a restart frees the blocks that it held at once, and the files may stand far
    // over the target by then: the next write must prune them rather than wait for the next block.
    const auto due_after{[&](auto change) EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
        m_blocks->m_check_for_pruning = false;
        change();
        return m_blocks->m_check_for_pruning;
    }};
    // A new lock holds blocks back, and the same height again frees none, so neither calls for a
    // pass. Moving up from 13 to 1936 frees blocks and does. Moving down to 1500 and rewinding do
    // not.
    EXPECT_FALSE(due_after([&]() EXCLUSIVE_LOCKS_REQUIRED(cs_main) { m_blocks->UpdatePruneLock("index", {13}); }));
    EXPECT_FALSE(due_after([&]() EXCLUSIVE_LOCKS_REQUIRED(cs_main) { m_blocks->UpdatePruneLock("index", {13}); }));
    EXPECT_TRUE(due_after([&]() EXCLUSIVE_LOCKS_REQUIRED(cs_main) { m_blocks->UpdatePruneLock("index", {1936}); }));
    EXPECT_FALSE(due_after([&]() EXCLUSIVE_LOCKS_REQUIRED(cs_main) { m_blocks->UpdatePruneLock("index", {1500}); }));
    EXPECT_FALSE(due_after([&]() EXCLUSIVE_LOCKS_REQUIRED(cs_main) { m_blocks->RewindPruneLocks(1000); }));
    // Taking the height away frees everything below the tip that this lock held, like deleting it.
    EXPECT_TRUE(due_after([&]() EXCLUSIVE_LOCKS_REQUIRED(cs_main) { m_blocks->UpdatePruneLock("index", {}); }));
    EXPECT_FALSE(due_after([&]() EXCLUSIVE_LOCKS_REQUIRED(cs_main) { m_blocks->UpdatePruneLock("other", {1000}); }));
    EXPECT_TRUE(
        due_after([&]() EXCLUSIVE_LOCKS_REQUIRED(cs_main) { EXPECT_TRUE(m_blocks->DeletePruneLock("other")); }));
    // The lock was deleted just above, so nothing is freed and the flag stays clear.
    EXPECT_FALSE(
        due_after([&]() EXCLUSIVE_LOCKS_REQUIRED(cs_main) { EXPECT_FALSE(m_blocks->DeletePruneLock("other")); }));
}

} // namespace
