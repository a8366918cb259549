#include "consensus/chain_params.h"
#include "logging/log.h"
#include "storage/block_manager.h"
#include "util/check.h"
#include "util/format.h"
#include "util/signal_interrupt.h"
#include "util/translation.h"

#include <algorithm>

namespace node {
namespace {

/// A block is no better validated than its predecessor. One that claims to be was connected on top of a snapshot that
/// has since been dropped.
void ForgetAssumedValidity(CBlockIndex& entry) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    const auto level_of{[](const CBlockIndex& block)
                            EXCLUSIVE_LOCKS_REQUIRED(cs_main) { return block.nStatus & BLOCK_VALID_MASK; }};
    if (entry.nHeight < 2 || !entry.pprev) return;
    if (level_of(entry) < BLOCK_VALID_CHAIN || level_of(*entry.pprev) >= BLOCK_VALID_CHAIN) return;
    entry.nStatus = (entry.nStatus & ~BLOCK_VALID_MASK) | BLOCK_VALID_TRANSACTIONS;
}

} // namespace

bool BlockManager::LoadBlockIndexDB(const std::optional<uint256>& snapshot_base)
{
    // At start-up, before this manager has written any block.
    (void)AwaitBlockWrites();
    if (!LoadBlockIndex(snapshot_base)) return false;
    LoadFileInfo();
    if (!AllBlockFilesPresent()) return false;

    for (int number{0}; number < std::ssize(m_blockfile_info); ++number) {
        const auto last_height{static_cast<int>(m_blockfile_info[number].nHeightLast)};
        CursorOf(FileTypeForHeight(last_height)) = BlockfileCursor{.file_num = number};
    }

    m_block_tree_db->ReadFlag(PRUNED_FLAG, m_have_pruned);
    if (m_have_pruned) LogInfo("Loading block index db: Block files have previously been pruned");
    m_prune_hold = m_block_tree_db->ReadPruneHold();

    bool reindexing{false};
    m_block_tree_db->ReadReindexing(reindexing);
    if (reindexing) m_blockfiles_indexed = false;
    // A reindex names the files that it could not read itself.
    if (m_blockfiles_indexed) SettleFilesPastTheIndex();
    return true;
}

bool BlockManager::LoadBlockIndex(const std::optional<uint256>& snapshot_base)
{
    const auto insert{[this](const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(cs_main) { return InsertBlockIndex(hash); }};
    if (!m_block_tree_db->LoadBlockIndexGuts(insert, m_interrupt)) return false;

    m_snapshot_height.reset();
    const CBlockIndex* const base_entry{snapshot_base ? LoadSnapshotBase(*snapshot_base) : nullptr};
    if (snapshot_base && !base_entry) return false;

    // In order of height, each entry finds its predecessor complete.
    std::vector<CBlockIndex*> entries{GetAllBlockIndices()};
    std::ranges::sort(entries, {}, &CBlockIndex::nHeight);
    const CBlockIndex* previous{nullptr};
    for (CBlockIndex* entry : entries) {
        if (m_interrupt.IsSet()) return false;
        if (previous && entry->nHeight > previous->nHeight + 1) {
            LogError("%s: block index is non-contiguous, index of height %d missing\n", __func__,
                     previous->nHeight + 1);
            return false;
        }
        previous = entry;

        DeriveFromPredecessor(*entry);
        if (entry->nTx > 0 && entry != base_entry) CountChainTransactions(*entry);
        if (entry->pprev != base_entry) ForgetAssumedValidity(*entry);
        InheritFailure(*entry);
    }
    return true;
}

const CBlockIndex* BlockManager::LoadSnapshotBase(const uint256& hash)
{
    const auto snapshot{m_opts.chainparams.AssumeutxoForBlockhash(hash)};
    if (!snapshot) {
        m_opts.notifications.fatalError(
            strprintf(Translate("Assumeutxo data not found for the given blockhash '%s'."), hash.ToString()));
        return nullptr;
    }
    CBlockIndex* const base{LookupBlockIndex(hash)};
    if (!base) {
        LogError("[snapshot] base block %s is missing from the block index", hash.ToString());
        return nullptr;
    }

    // The ancestors' transactions may not have arrived yet, so the count cannot be summed.
    Assert(snapshot->chain_tx_count > 0);
    m_snapshot_height = snapshot->height;
    base->m_chain_tx_count = snapshot->chain_tx_count;
    LogInfo("[snapshot] set m_chain_tx_count=%d for %s", snapshot->chain_tx_count, hash.ToString());
    return base;
}

void BlockManager::CountChainTransactions(CBlockIndex& entry)
{
    if (!entry.pprev) {
        entry.m_chain_tx_count = entry.nTx;
    } else if (entry.pprev->HaveNumChainTxs()) {
        entry.m_chain_tx_count = entry.pprev->m_chain_tx_count + entry.nTx;
    } else {
        entry.m_chain_tx_count = 0;
        if (entry.nStatus & BLOCK_HAVE_DATA) AddUnlinkedBlock(entry);
    }
}

void BlockManager::InheritFailure(CBlockIndex& entry)
{
    const bool failed{(entry.nStatus & BLOCK_FAILED_CHILD) ||
                      (entry.pprev && entry.pprev->nStatus & BLOCK_FAILED_VALID)};
    const uint32_t status{failed ? (entry.nStatus & ~BLOCK_FAILED_CHILD) | BLOCK_FAILED_VALID : entry.nStatus};
    if (status == entry.nStatus) return;
    entry.nStatus = status;
    m_dirty_blockindex.insert(&entry);
}

void BlockManager::LoadFileInfo()
{
    int last_file{0};
    m_block_tree_db->ReadLastBlockFile(last_file);
    last_file = std::max(last_file, 0);
    LogInfo("Loading block index db: last block file = %i", last_file);

    m_blockfile_info.resize(static_cast<size_t>(last_file) + 1);
    for (int number{0}; number <= last_file; ++number) {
        m_block_tree_db->ReadBlockFileInfo(number, m_blockfile_info[number]);
    }
    LogInfo("Loading block index db: last block file info: %s", m_blockfile_info.back().ToString());

    CBlockFileInfo later;
    for (int number{last_file + 1}; m_block_tree_db->ReadBlockFileInfo(number, later); ++number) {
        m_blockfile_info.push_back(later);
    }
}

std::optional<fs::path> BlockManager::FileWithUnrecordedBlocks(const kernel::BlockTreeDB& db) const
{
    bool reindexing{false};
    db.ReadReindexing(reindexing);
    if (reindexing) return std::nullopt;
    // An index that holds blocks is what the node last recorded. Blocks written after that are lost as any since the
    // last flush are, even where they went into the file that the index names as its last and records as empty, as
    // after a reindex that turned to a new file; new blocks go past them. Reading the files again would cost a pruned
    // node the undo data of the coins that it opens with.
    if (db.HoldsBlockEntries()) return std::nullopt;
    // The files of a pruned node may no longer begin with the first.
    for (const int number : FileNumbersOnDisk("blk")) {
        const fs::path path{m_block_file_seq.FileName({number, 0})};
        std::error_code error;
        const uintmax_t size{fs::file_size(path, error)};
        if (!error && size > 0) return path;
    }
    return std::nullopt;
}

bool BlockManager::AllBlockFilesPresent() const
{
    LogInfo("Checking all blk files are present...");
    std::set<int> needed;
    for (const auto& [hash, entry] : m_block_index) {
        if (entry.nStatus & BLOCK_HAVE_DATA) needed.insert(entry.nFile);
    }
    return std::ranges::none_of(needed, [this](int number) {
        return OpenBlockFile({number, 0}, /*read_only=*/true).IsNull();
    });
}

} // namespace node
