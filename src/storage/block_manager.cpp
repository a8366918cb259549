#include "storage/block_manager.h"

#include "logging/log.h"
#include "primitives/block.h"
#include "util/format.h"

#include <algorithm>
#include <functional>

namespace node {
namespace {

constexpr size_t FAST_PRUNE_CHUNK_SIZE{16 << 10};

} // namespace

bool CBlockIndexWorkComparator::operator()(const CBlockIndex* a, const CBlockIndex* b) const
{
    if (a->nChainWork != b->nChainWork) return a->nChainWork < b->nChainWork;
    if (a->nSequenceId != b->nSequenceId) return a->nSequenceId > b->nSequenceId;
    // Entries loaded from disk share one sequence ID.
    return std::greater{}(a, b);
}

FlatFilePos BlockPosition(const CBlockIndex& entry)
{
    return entry.nStatus & BLOCK_HAVE_DATA ? FlatFilePos{entry.nFile, entry.nBlockDataPos} : FlatFilePos{};
}

FlatFilePos UndoPosition(const CBlockIndex& entry)
{
    return entry.nStatus & BLOCK_HAVE_UNDO ? FlatFilePos{entry.nFile, entry.nUndoDataPos} : FlatFilePos{};
}

BlockManager::BlockManager(const util::SignalInterrupt& interrupt, Options options)
    : m_interrupt{interrupt},
      m_opts{std::move(options)},
      m_obfuscation{InitBlocksdirXorKey(m_opts)},
      m_block_file_seq{m_opts.blocks_dir, "blk", m_opts.fast_prune ? FAST_PRUNE_CHUNK_SIZE : BLOCKFILE_CHUNK_SIZE},
      m_undo_file_seq{m_opts.blocks_dir, "rev", UNDOFILE_CHUNK_SIZE}
{
    // Opened only now: the database may lie in the blocks directory, which must still look fresh when the key is made.
    if (m_opts.block_tree_db_params.wipe_existing) FinishRecordedRemovalsBeforeTheWipe();
    m_block_tree_db = std::make_unique<kernel::BlockTreeDB>(m_opts.block_tree_db_params);
    TellOfWhatIsNoFile();
    if (m_opts.block_tree_db_params.wipe_existing) {
        m_block_tree_db->BeginReindex(/*remove_unusable_files=*/IsPruneMode());
        m_blockfiles_indexed = false;
    } else if (const auto file{FileWithUnrecordedBlocks(*m_block_tree_db)}) {
        // A kill before the index was first written leaves this, and so does one between the wipe that begins a
        // reindex and its record. The files are read again as by a reindex, which the load then takes up, so that
        // the blocks in them are not lost.
        // Nobody asked for the removals of a pruned reindex, so none is made: the scan reads every file, as that of an
        // unpruned node does, and names those of which it could take no block.
        const BlockAndUndoFiles unusable{IsPruneMode() ? UnusableFilesForPrunedReindex() : BlockAndUndoFiles{}};
        LogWarning("The block index has no record of the data in %s: reindexing the block files, which removes none of "
                   "them.%s",
                   PathToUtf8String(*file),
                   unusable.empty()
                       ? ""
                       : strprintf(" A -reindex with -prune would remove %s, which this one reads.", unusable.Names()));
        m_block_tree_db->BeginReindex(/*remove_unusable_files=*/false);
    }
    // Also where a stop cut the removal short: the reindex that the next start takes up would not read the files
    // left, and nothing would ever prune them.
    if (m_block_tree_db->UnusableFilesPending()) {
        CleanupBlockRevFiles();
        m_block_tree_db->EndRemovalOfUnusableFiles();
    }
}

CBlockIndex* BlockManager::LookupBlockIndex(const uint256& hash)
{
    const auto found{m_block_index.find(hash)};
    return found == m_block_index.end() ? nullptr : &found->second;
}

const CBlockIndex* BlockManager::LookupBlockIndex(const uint256& hash) const
{
    const auto found{m_block_index.find(hash)};
    return found == m_block_index.end() ? nullptr : &found->second;
}

CBlockIndex* BlockManager::InsertBlockIndex(const uint256& hash)
{
    if (hash.IsNull()) return nullptr;
    const auto [position, inserted]{m_block_index.try_emplace(hash)};
    if (inserted) position->second.phashBlock = &position->first;
    return &position->second;
}

void BlockManager::DeriveFromPredecessor(CBlockIndex& entry)
{
    entry.nChainWork = GetBlockProof(entry);
    entry.nChainTimeMax = entry.nTime;
    if (!entry.pprev) return;
    entry.nChainWork += entry.pprev->nChainWork;
    entry.nChainTimeMax = std::max(entry.nTime, entry.pprev->nChainTimeMax);
    entry.BuildSkip();
}

CBlockIndex* BlockManager::AddToBlockIndex(const CBlockHeader& header, CBlockIndex*& best_header)
{
    const auto [position, inserted]{m_block_index.try_emplace(header.GetHash(), header)};
    CBlockIndex& entry{position->second};
    if (!inserted) return &entry;

    entry.phashBlock = &position->first;
    entry.pprev = LookupBlockIndex(header.hashPrevBlock);
    entry.nHeight = entry.pprev ? entry.pprev->nHeight + 1 : 0;
    DeriveFromPredecessor(entry);
    entry.RaiseValidity(BLOCK_VALID_TREE);
    if (!best_header || best_header->nChainWork < entry.nChainWork) best_header = &entry;
    m_dirty_blockindex.insert(&entry);
    return &entry;
}

std::vector<CBlockIndex*> BlockManager::GetAllBlockIndices()
{
    std::vector<CBlockIndex*> entries;
    entries.reserve(m_block_index.size());
    for (auto& [hash, entry] : m_block_index) {
        entries.push_back(&entry);
    }
    return entries;
}

void BlockManager::AddUnlinkedBlock(CBlockIndex& entry)
{
    const auto [first, last]{m_blocks_unlinked.equal_range(entry.pprev)};
    const bool listed{std::any_of(first, last, [&](const auto& link) { return link.second == &entry; })};
    if (!listed) m_blocks_unlinked.emplace_hint(last, entry.pprev, &entry);
}

bool BlockManager::WriteBlockIndexDBIfBlocksStored()
{
    if (!AwaitBlockWrites()) {
        LogInfo("The block index is not written: a block could not be stored");
        return false;
    }
    std::vector<kernel::BlockTreeDB::NumberedFileInfo> files;
    for (const int number : m_dirty_fileinfo) {
        files.emplace_back(number, &m_blockfile_info[number]);
    }
    const std::vector<const CBlockIndex*> entries(m_dirty_blockindex.begin(), m_dirty_blockindex.end());
    m_dirty_fileinfo.clear();
    m_dirty_blockindex.clear();
    m_block_tree_db->WriteBatchSync(files, MaxCursorFileNum(), entries, m_prune_hold);
    return true;
}

} // namespace node
