#pragma once

#include "consensus/block_index.h"
#include "kernel/block_manager_options.h"
#include "kernel/cs_main.h"
#include "primitives/hashers.h"
#include "serialize/file_streams.h"
#include "serialize/obfuscation.h"
#include "storage/block_file_info.h"
#include "storage/block_tree_db.h"
#include "storage/flat_file.h"
#include "util/expected.h"
#include "util/fs.h"
#include "util/sync.h"
#include "util/thread_pool.h"
#include "util/translation.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class BlockValidationState;
class CBlock;
class CBlockHeader;
struct CBlockUndo;

/// The newest blocks of a chain, which are never pruned.
inline constexpr int MIN_BLOCKS_TO_KEEP{288};

namespace node {

/// Every record of a block or undo file begins with the network's message start and the size of its body.
/// Positions point at the body.
inline constexpr uint32_t STORAGE_HEADER_SIZE{8};
inline constexpr uint64_t MAX_BLOCKFILE_SIZE{128 << 20};
/// The steps in which the files grow.
inline constexpr size_t BLOCKFILE_CHUNK_SIZE{16 << 20};
inline constexpr size_t UNDOFILE_CHUNK_SIZE{1 << 20};
/// Block and undo files are named by five digits, so this is the last number that one can have. No file is made past
/// it: the listing of the directory would not see it.
inline constexpr int MAX_BLOCK_FILE_NUMBER{99'999};

/// Entries never move, so pointers to them stay valid for the life of the map.
using BlockMap = std::unordered_map<uint256, CBlockIndex, BlockHasher>;

/// Orders candidate tips from weakest to strongest: by work, then the later arrival first.
struct CBlockIndexWorkComparator {
    bool operator()(const CBlockIndex* a, const CBlockIndex* b) const;
};

/// Where an entry's block and undo data lie; the null position if it has none.
FlatFilePos BlockPosition(const CBlockIndex& entry) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
FlatFilePos UndoPosition(const CBlockIndex& entry) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

struct PruneLockInfo {
    static constexpr int NO_LIMIT{std::numeric_limits<int>::max()};
    /// The lowest block that the holder still needs.
    int height_first{NO_LIMIT};
};

/// What pruning needs to know of the chain state that it works for.
struct PruneScope {
    /// Names the chain state in log lines.
    std::string role;
    /// -1 for an empty chain.
    int chain_height;
    /// Only files whose blocks all lie in this range of heights may go.
    int min_height;
    int max_height;
};

/// What else decides how much an automatic pass deletes.
struct PrunePressure {
    /// The chain states that share the target: 2 while a snapshot is being validated in the background.
    int chainstate_count{1};
    /// In initial download, how far the best header is ahead of the chain; otherwise 0.
    int blocks_to_download{0};
};

enum class ReadRawError {
    IO_FAILURE,
    BAD_PART_RANGE, ///< The range is empty or reaches past the block.
};

/// Why the blocks directory cannot be used as it is: the user's condition, told in the user's words.
class BlocksDirRefused : public std::runtime_error
{
public:
    explicit BlocksDirRefused(bilingual_str message);
    const bilingual_str& Message() const { return m_message; }

private:
    bilingual_str m_message;
};

/// Whether the file holds a byte other than zero from `from` on: room that was set aside for blocks and never written
/// holds none, and neither do the holes of a sparse file, which are passed over unread. Anything other than a regular
/// file at `path`, such as a FIFO or a device, counts as holding data, and is never opened; so does a file whose zeros
/// go on past what a read for data is allowed, which is bounded. Nothing at `path`, or a file that cannot be read,
/// holds none.
bool HoldsData(const fs::path& path, uint64_t from = 0);

/// The number in a block or undo file's name such as "blk00012.dat", for `prefix` "blk"; empty for any other name.
std::optional<int> BlockFileNumber(std::string_view name, std::string_view prefix);

/// "blk00001.dat, blk00004.dat to blk00007.dat": the names of the files of these ascending numbers, a run of three
/// or more as its ends.
std::string FileNames(std::string_view prefix, const std::vector<int>& numbers);

/// The numbers of some block files and of some undo files: those that a removal took, or that a check found.
struct BlockAndUndoFiles {
    std::vector<int> block_files;
    std::vector<int> undo_files;

    bool empty() const { return block_files.empty() && undo_files.empty(); }
    size_t size() const { return block_files.size() + undo_files.size(); }
    /// "blk00003.dat, rev00001.dat to rev00004.dat".
    std::string Names() const;
};

/// Reads the obfuscation key of the blocks directory, first storing one if there is none. Only a directory without
/// blocks gets a key other than zero. Throws `BlocksDirRefused`, storing nothing, when the key is missing but block or
/// undo files hold data that cannot be read without one; and `std::runtime_error` for a key file that cannot be read or
/// written, and when `use_xor` is off and the key is not zero.
Obfuscation InitBlocksdirXorKey(const kernel::BlockManagerOptions& options);

/// Owns what the node has stored of the chain: the block index, in memory and on disk, and the block and undo files.
///
/// Writers hold `cs_main` and report failures through the notifications. Readers use file handles of their own, log
/// their failures, and may run beside each other and beside a writer. Database failures throw `dbwrapper_error`.
///
/// A block received from a peer may have its bytes handed to its file by the manager's writer thread after its entry
/// records it. Until then nothing meets that record: whatever reads a block file or a path of one, flushes, finishes
/// or moves to a new file, prunes, removes or scans files, or writes the block index first waits for every pending
/// write, through `AwaitBlockWrites`. `m_write_mutex` is a leaf: nothing is locked while it is held.
class BlockManager
{
public:
    using Options = kernel::BlockManagerOptions;
    using ReadRawBlockResult = util::Expected<std::vector<std::byte>, ReadRawError>;
    /// An offset and a size.
    using ByteRange = std::pair<uint64_t, uint64_t>;

    /// Opens the block tree database; wiping it starts a reindex. `interrupt` must outlive the manager.
    BlockManager(const util::SignalInterrupt& interrupt, Options options);

    CBlockIndex* LookupBlockIndex(const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    const CBlockIndex* LookupBlockIndex(const uint256& hash) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// The entry of `hash`, created blank if there is none; null for the null hash.
    CBlockIndex* InsertBlockIndex(const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// The entry of a checked header. A new one is linked into the tree, and replaces `best_header` if it has more
    /// work.
    CBlockIndex* AddToBlockIndex(const CBlockHeader& header, CBlockIndex*& best_header)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// In no particular order.
    std::vector<CBlockIndex*> GetAllBlockIndices() EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Lists `entry` in `m_blocks_unlinked`, unless it is there.
    void AddUnlinkedBlock(CBlockIndex& entry) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Loads the index, the file statistics and the flags at start-up. False when interrupted, and when the index is
    /// damaged or names a block file that is missing.
    [[nodiscard]] bool LoadBlockIndexDB(const std::optional<uint256>& snapshot_base)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main, !m_write_mutex);

    /// Makes the changed entries and file statistics durable once every pending block write has reached its file.
    /// Flush the files that they point into first. After a failed block write it writes nothing and returns false, so
    /// that the index on disk stays as at its last good write, as after a kill at the failure.
    [[nodiscard]] bool WriteBlockIndexDBIfBlocksStored() EXCLUSIVE_LOCKS_REQUIRED(cs_main, !m_write_mutex);

    BlockManager(const BlockManager&) = delete;
    BlockManager& operator=(const BlockManager&) = delete;
    /// Waits for the pending block writes.
    ~BlockManager();

    /// Stores a block and returns its position, or the null position after reporting a fatal error.
    [[nodiscard]] FlatFilePos WriteBlock(const CBlock& block, int height)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main, !m_write_mutex);
    /// The same for a block that nobody waits for: its room is reserved and its position returned at once, as
    /// `WriteBlock` does, and its bytes are handed to the file on the writer thread, which holds `block` until then.
    /// A failure of that write is reported as the same fatal error, and from then on the block index is not written.
    [[nodiscard]] FlatFilePos WriteBlockBehind(std::shared_ptr<const CBlock> block, int height)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main, !m_write_mutex);
    /// Returns once no block write is pending: false if one of them has failed.
    [[nodiscard]] bool AwaitBlockWrites() const EXCLUSIVE_LOCKS_REQUIRED(!m_write_mutex);
    /// Called by the writer before each write with `at_gate` false, and with it true by whatever is about to wait for
    /// the pending writes, so that a test can keep writes back until something waits for them. Set it before writing.
    using BlockWriteHoldForTests = std::function<void(bool at_gate)>;
    void SetBlockWriteHoldForTests(BlockWriteHoldForTests hold) { m_write_hold = std::move(hold); }

    /// Takes the place of `WriteBlock` during a reindex, for a block that already lies at `pos`.
    void UpdateBlockInfo(const CBlock& block, uint32_t height, const FlatFilePos& pos)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Serializes undo data for `entry` ahead of `WriteBlockUndo`, for a caller that has time to spare while it waits
    /// for the block's scripts. The next `WriteBlockUndo` for `entry` only writes it, and does not read the data that
    /// it is given, so that the caller may free its records; a preparation for another entry takes its place.
    void PrepareBlockUndo(const CBlockUndo& undo, const CBlockIndex& entry) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Stores undo data for `entry`, which must have a predecessor, unless it has some, and records where.
    /// A failure is fatal and is left in `state`.
    [[nodiscard]] bool WriteBlockUndo(const CBlockUndo& undo, BlockValidationState& state, CBlockIndex& entry)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Makes durable the files that a chain state with this tip is filling.
    [[nodiscard]] bool FlushChainstateBlockFile(int tip_height) EXCLUSIVE_LOCKS_REQUIRED(cs_main, !m_write_mutex);

    /// The bytes in use in all block and undo files.
    uint64_t CalculateCurrentUsage() const EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Throws `std::out_of_range` for a file that was never used.
    const CBlockFileInfo& FileInfo(int file_number) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// The highest file number that new blocks go to.
    int MaxCursorFileNum() const EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// The numbers of the block files in the blocks directory, ascending, gaps and all; empty if it cannot be listed.
    /// Only regular files are block files.
    std::vector<int> BlockFileNumbersOnDisk() const;
    /// Warns of each thing in the blocks directory that bears a block or undo file's name and is no regular file.
    void TellOfWhatIsNoFile() const;
    /// Whether the index records a block in the file.
    bool HasBlocksIn(int file_number) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// After a reindex: new blocks go to a new file where the file that they would go to holds data past the blocks
    /// that the reindex took from it, which may be blocks that it could not take.
    void LeaveFilesWithUnreadData() EXCLUSIVE_LOCKS_REQUIRED(cs_main, !m_write_mutex);

    /// The result is null when the file cannot be opened. A block file is opened once no write to it is pending.
    AutoFile OpenBlockFile(const FlatFilePos& pos, bool read_only) const EXCLUSIVE_LOCKS_REQUIRED(!m_write_mutex);
    AutoFile OpenUndoFile(const FlatFilePos& pos, bool read_only) const;
    /// The path of the file, once no write to it is pending.
    fs::path BlockFilePath(const FlatFilePos& pos) const EXCLUSIVE_LOCKS_REQUIRED(!m_write_mutex);
    const fs::path& BlocksDir() const { return m_opts.blocks_dir; }

    /// Whether an import or a reindex is running or still to come.
    bool IsLoadingBlocks() const { return m_importing || !m_blockfiles_indexed; }

    /// The stored bytes of the block at `pos`, or a range of them, without any check of their content.
    ReadRawBlockResult ReadRawBlock(const FlatFilePos& pos, std::optional<ByteRange> range = std::nullopt) const;

    /// Reads a block and checks its proof of work, its signet solution and, if one is expected, its hash.
    /// After a failure `block` holds nothing of use.
    [[nodiscard]] bool ReadBlock(CBlock& block, const FlatFilePos& pos,
                                 const std::optional<uint256>& expected_hash = std::nullopt) const;

    /// These three fail if the data is damaged, pruned or was never stored. They take `cs_main` only to learn where
    /// it lies.
    [[nodiscard]] bool ReadBlock(CBlock& block, const CBlockIndex& entry) const;
    /// Reads no more than the header and its merged-mining proof. A block that is not on disk fails without a log line.
    [[nodiscard]] bool ReadHeader(CBlockHeader& header, const CBlockIndex& entry) const;
    /// A block whose undo data is not on disk, such as one never connected, fails without a log line.
    [[nodiscard]] bool ReadBlockUndo(CBlockUndo& undo, const CBlockIndex& entry) const;

    bool IsPruneMode() const { return m_opts.prune_target > 0; }
    uint64_t GetPruneTarget() const { return m_opts.prune_target; }

    /// Whether the block was stored once and has been deleted.
    bool IsBlockPruned(const CBlockIndex& entry) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// The lowest block of the unbroken run from `upper` down whose status has all of `status_mask`, going no lower
    /// than `lower`. `upper` must have the mask, and `lower` must be null or its ancestor.
    const CBlockIndex& GetFirstBlock(const CBlockIndex& upper, uint32_t status_mask,
                                     const CBlockIndex* lower = nullptr) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Whether every block from `upper` down to its ancestor `lower` has the data of `status_mask`. The genesis block
    /// is excused from having undo data.
    bool CheckBlockDataAvailability(const CBlockIndex& upper, const CBlockIndex& lower,
                                    uint32_t status_mask = BLOCK_HAVE_DATA) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Adds or replaces the lock of that name.
    void UpdatePruneLock(const std::string& name, const PruneLockInfo& lock) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Returns whether there was such a lock.
    bool DeletePruneLock(const std::string& name) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// After a disconnection: moves every lock above the new tip back to it.
    void RewindPruneLocks(int tip_height) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// The highest block that the locks allow to be pruned from a chain of this height.
    int HighestPrunableHeight(int chain_height) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Forgets the oldest file pairs in scope until the rest fit the target, and adds their numbers to `files`.
    /// The caller must then call `RecordPruning` and `WriteBlockIndexDBIfBlocksStored`, and only once that has written,
    /// `UnlinkPrunedFiles`.
    void FindFilesToPrune(std::set<int>& files, const PruneScope& scope, const PrunePressure& pressure)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main, !m_write_mutex);
    /// The same for every file pair in scope, whatever the target. Needs prune mode.
    void FindFilesToPruneManual(std::set<int>& files, const PruneScope& scope)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main, !m_write_mutex);
    /// Whether a file pair that a pass over `scope` could delete is still there.
    bool HasFileInScope(const PruneScope& scope) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Whether every block file that the index holds blocks in can be opened.
    bool AllBlockFilesPresent() const EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Forgets, in memory, the blocks and undo data of one file pair.
    void PruneOneBlockFile(int file_number) EXCLUSIVE_LOCKS_REQUIRED(cs_main, !m_write_mutex);
    /// Sets `m_have_pruned`, for this run and the later ones.
    void RecordPruning() EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Deletes the file pairs, ignoring errors, and returns what it deleted, named in the log with `reason`, as by
    /// `RemoveBlockAndUndoFiles`. Each number of which it deleted a file is also traced in the "blockstorage" category.
    BlockAndUndoFiles UnlinkPrunedFiles(const std::set<int>& files, std::string_view reason) const
        EXCLUSIVE_LOCKS_REQUIRED(!m_write_mutex);
    /// Deletes the files that an earlier run forgot but did not live to delete, and whatever stands at their numbers,
    /// naming what it deletes in the log.
    void RemoveLeftoverPrunedFiles() EXCLUSIVE_LOCKS_REQUIRED(cs_main, !m_write_mutex);

    BlockMap m_block_index GUARDED_BY(cs_main);
    /// The entries that have changed since they were last written. Whoever changes a stored field adds its entry.
    std::set<CBlockIndex*> m_dirty_blockindex GUARDED_BY(cs_main);
    /// From predecessor to entry: the blocks that we have while the transactions of some ancestor are missing.
    std::multimap<CBlockIndex*, CBlockIndex*> m_blocks_unlinked GUARDED_BY(cs_main);
    /// The height of the snapshot's base block, while a chain state built from a snapshot exists.
    std::optional<int> m_snapshot_height GUARDED_BY(cs_main);
    std::unique_ptr<kernel::BlockTreeDB> m_block_tree_db GUARDED_BY(cs_main);

    /// Set when a file has grown in prune mode; cleared by whoever runs the next automatic pass.
    bool m_check_for_pruning GUARDED_BY(cs_main){false};
    /// Whether any block file has ever been pruned.
    bool m_have_pruned GUARDED_BY(cs_main){false};
    /// Set by validation; written with the block index, and read back with it at start-up.
    std::optional<PruneHold> m_prune_hold GUARDED_BY(cs_main);

    std::atomic<bool> m_importing{false};
    /// False from the request of a reindex until all block files have been read.
    std::atomic<bool> m_blockfiles_indexed{true};

    const util::SignalInterrupt& m_interrupt;

private:
    /// The flag of the block tree database that keeps `m_have_pruned`.
    static constexpr const char* PRUNED_FLAG{"prunedblockfiles"};

    /// Sets what follows from the ancestors: the chain work, the latest time and the skip pointer.
    static void DeriveFromPredecessor(CBlockIndex& entry);

    bool LoadBlockIndex(const std::optional<uint256>& snapshot_base) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Returns the base block, or null after reporting why not.
    const CBlockIndex* LoadSnapshotBase(const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void CountChainTransactions(CBlockIndex& entry) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void InheritFailure(CBlockIndex& entry) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void LoadFileInfo() EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    BlockfileType FileTypeForHeight(int height) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    std::optional<BlockfileCursor>& CursorOf(BlockfileType type) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// The statistics of a file, which may be a new one.
    CBlockFileInfo& EnsureFileInfo(int file_number) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// The file that has room for the next block of this height, leaving the current one if it is full. Empty, the
    /// host told, when no file number is left.
    std::optional<int> ChooseBlockFile(uint32_t record_size, uint32_t height)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main, !m_write_mutex);
    /// Reserve room for a record, and give the position of its start.
    FlatFilePos FindNextBlockPos(uint32_t record_size, uint32_t height, uint64_t time)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main, !m_write_mutex);
    bool FindUndoPos(BlockValidationState& state, int file_number, FlatFilePos& pos, uint32_t record_size)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// False when the disk is full.
    bool GrowFile(const FlatFileSeq& sequence, const FlatFilePos& pos, uint32_t record_size)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void TrackUndoProgress(BlockfileCursor& cursor, const CBlockIndex& entry) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Finalizing cuts off the unused end of a file. A block file's undo file is left alone when only the former is
    /// finalized.
    bool FlushBlockFile(int blockfile_num, bool finalize, bool finalize_undo)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main, !m_write_mutex);
    bool FlushUndoFile(int file_number, bool finalize) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Prunes the file pair if it is in scope, and returns the bytes that frees.
    uint64_t PruneIfInScope(int file_number, const PruneScope& scope, std::set<int>& files)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main, !m_write_mutex);
    /// Every removal of a block or undo file goes through here. Removes the files of these numbers, in ascending order
    /// and a block file before the undo file of its number, passing over those that are not there, and names those
    /// that it removed in one line of the log, at its default level, with `reason`. A file that cannot be removed is
    /// passed over too, or with `throw_on_failure` ends the removals with the file system's error, once the line is
    /// written. After a failed block write it removes nothing and says so: the block index on disk, as at its last
    /// good write, may still need the files.
    BlockAndUndoFiles RemoveBlockAndUndoFiles(const BlockAndUndoFiles& files, std::string_view reason,
                                              bool throw_on_failure = false) const
        EXCLUSIVE_LOCKS_REQUIRED(!m_write_mutex);
    /// What a reindex in prune mode deletes first: every undo file, and the block files after the first gap.
    BlockAndUndoFiles UnusableFilesForPrunedReindex() const;
    /// Before a reindex in prune mode: deletes the files of `UnusableFilesForPrunedReindex`, naming them in the log.
    /// Throws the file system's error for one that cannot be deleted.
    void CleanupBlockRevFiles() const EXCLUSIVE_LOCKS_REQUIRED(!m_write_mutex);
    /// What stands in the blocks directory at a name of a file of `prefix`, five digits and ".dat".
    struct NumberedEntry {
        int number;
        fs::path path;
        /// What it is, as a message names it, when it is no regular file (a link counts as what it leads to).
        std::optional<std::string> other;
    };
    /// Ascending by number; empty if the directory cannot be listed.
    std::vector<NumberedEntry> NumberedEntries(std::string_view prefix) const;
    /// The numbers, ascending, of the regular files of the blocks directory named `prefix`, five digits and ".dat".
    std::vector<int> FileNumbersOnDisk(std::string_view prefix) const;
    /// The number that a new file takes: past both cursors and past everything on disk at a block or undo file's
    /// name, so that no file is written into whose data the index does not know; empty past `MAX_BLOCK_FILE_NUMBER`.
    std::optional<int> NextNewFileNum() const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Moves the cursor to the new file of `NextNewFileNum`. False, the host told of a fatal error and the cursor left
    /// where it was, when there is none.
    bool TurnToNewFile(BlockfileCursor& cursor) EXCLUSIVE_LOCKS_REQUIRED(cs_main, !m_write_mutex);
    /// At start-up: on a pruned node removes the unrecorded files that hold only blocks that the index has elsewhere
    /// or has pruned; then names those left that hold data, which no new block is written over.
    void SettleFilesPastTheIndex() EXCLUSIVE_LOCKS_REQUIRED(cs_main, !m_write_mutex);
    /// The numbers of the files named `prefix` of which the index has no record: on a pruned node each one without
    /// stored statistics that no entry points into, past gaps and below the last file alike; on another node those
    /// past the last file; on both, a file that new blocks go to in which the index records no block.
    std::vector<int> UnrecordedFileNumbers(std::string_view prefix) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// The entries of the blocks in the block file, when it holds nothing but blocks of this network that the index
    /// has pruned or holds in another file, where each was read back with the same bytes.
    std::optional<std::vector<const CBlockIndex*>> KnownBlocksIn(int file_number) const
        EXCLUSIVE_LOCKS_REQUIRED(cs_main, !m_write_mutex);
    /// Whether the undo record at `pos` reads back with this body and checksum.
    bool HoldsUndoStoredAt(const FlatFilePos& pos, std::span<const std::byte> body,
                           std::span<const std::byte> checksum) const;
    /// Whether the undo file is missing or holds nothing but undo records of these blocks, each of them pruned or read
    /// back with the same bytes where the index has the block's undo data.
    bool HoldsOnlyUndoOf(int file_number, const std::vector<const CBlockIndex*>& entries) const
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Removes the pairs of these block files that hold nothing the node lacks, and takes their numbers out of both
    /// lists. Each undo file is recorded first, as it is, so that a stop before its removal leaves it known.
    void RemoveUnrecordedCopiesOfKnownBlocks(std::vector<int>& block_files, std::vector<int>& undo_files)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main, !m_write_mutex);
    /// Removes the undo files that an earlier start recorded in `db` and did not live to remove, where each is still
    /// the file that it recorded and its block file is gone, and names any other file that stands there now, which
    /// stays; then forgets the records.
    void FinishRecordedRemovals(kernel::BlockTreeDB& db) const;
    /// Before a reindex wipes the block index database: finishes the removals that it records, which would otherwise
    /// be forgotten and their undo files taken for data that the node has no record of. A database that cannot be
    /// read leaves every file as it is.
    void FinishRecordedRemovalsBeforeTheWipe() const;
    /// Where the body of an undo record lies in its file, and its size.
    struct UndoRecordPlace {
        uint64_t body_pos;
        size_t size;
    };
    /// What this run has found of an undo file past the undo data that the index records there.
    struct UndoFileFound {
        /// Nothing there, or only room that was set aside and never written.
        bool clean{true};
        /// Where the data that the index has no record of begins.
        uint64_t unrecorded_from{0};
        /// Of a file that holds data there: its records from there on, by checksum. Kept for the few files used last.
        std::optional<std::multimap<uint256, UndoRecordPlace>> records;
        uint64_t last_use{0};
    };
    /// Looks at the undo file once a run, before the first undo data goes there. One that holds data that the index
    /// has no record of is recorded as used up to its end, so that nothing of it is written over or cut off.
    UndoFileFound& CheckUndoFile(int file_number) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Where the undo file already holds exactly this record, beyond the undo data that the index records there.
    std::optional<uint64_t> StoredUndoPosition(int file_number, std::span<const unsigned char> body,
                                               const uint256& checksum) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void ForgetOldUndoRecords() EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Records undo data stored at `pos` as that of `entry`.
    void SetUndoPosition(CBlockIndex& entry, uint64_t pos) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Reserves the room of a block's record and returns the position of its body, or the null position after
    /// reporting a fatal error.
    FlatFilePos ReserveBlockRecord(const CBlock& block, int height, uint32_t& size)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main, !m_write_mutex);
    /// Hands a block's record to the room reserved for it, and reports a failure as fatal. Needs no lock.
    bool WriteBlockRecord(const CBlock& block, const FlatFilePos& body_pos, uint32_t size) const;

    /// The first block file that holds data, when the index stored in `db` holds no block and no reindex is under
    /// way. Asked by the constructor, of the database that it has just opened and that no other thread can reach yet.
    std::optional<fs::path> FileWithUnrecordedBlocks(const kernel::BlockTreeDB& db) const;

    const Options m_opts;
    const Obfuscation m_obfuscation;
    const FlatFileSeq m_block_file_seq;
    const FlatFileSeq m_undo_file_seq;

    /// By `BlockfileType`. The second is absent until a block above a snapshot has been stored.
    std::array<std::optional<BlockfileCursor>, 2> m_blockfile_cursors GUARDED_BY(cs_main){BlockfileCursor{}};
    /// By file number.
    std::vector<CBlockFileInfo> m_blockfile_info GUARDED_BY(cs_main);
    std::set<int> m_dirty_fileinfo GUARDED_BY(cs_main);
    /// The first file that a block written during the reindex went to: every file that the reindex reads lies below it.
    std::optional<int> m_reindex_arrivals_from GUARDED_BY(cs_main);
    std::unordered_map<std::string, PruneLockInfo> m_prune_locks GUARDED_BY(cs_main);
    /// Kept from one block's undo data to the next, so that its memory need not be mapped afresh for every block.
    std::vector<unsigned char> m_undo_buffer GUARDED_BY(cs_main);
    /// The entry whose serialized undo data `m_undo_buffer` holds, with its checksum; null when it holds none.
    const CBlockIndex* m_undo_prepared_for GUARDED_BY(cs_main){nullptr};
    uint256 m_undo_checksum GUARDED_BY(cs_main);
    /// By file number.
    std::map<int, UndoFileFound> m_undo_files_found GUARDED_BY(cs_main);
    uint64_t m_undo_file_uses GUARDED_BY(cs_main){0};

    mutable Mutex m_write_mutex;
    mutable std::condition_variable m_write_done;
    int m_pending_writes GUARDED_BY(m_write_mutex){0};
    bool m_write_failed GUARDED_BY(m_write_mutex){false};
    BlockWriteHoldForTests m_write_hold;
    /// Started at the first write behind. Last, so that its tasks end before anything that they use goes away.
    ThreadPool m_writer GUARDED_BY(cs_main){"blockwrite"};
};

} // namespace node
