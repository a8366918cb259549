#include "consensus/chain_params.h"
#include "crypto/hash_writer.h"
#include "logging/log.h"
#include "platform/file.h"
#include "primitives/block.h"
#include "serialize/streams.h"
#include "storage/block_manager.h"
#include "storage/prune_target.h"
#include "storage/stored_records.h"
#include "util/check.h"
#include "util/file_digest.h"
#include "util/format.h"
#include "util/fs_helpers.h"
#include "util/parse.h"
#include "util/signal_interrupt.h"
#include "util/text.h"
#include "util/write_stops.h"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <tuple>

namespace node {
namespace {

/// Removes the file at `path` as a counted change; true when this call removed it. A file that is not there is passed
/// over; why one that is could not be removed is left in `error`.
bool RemovedCounted(const fs::path& path, std::error_code& error)
{
    if (!fs::exists(path, error)) return false;
    // A change that the counting fails is a removal that failed.
    error = std::make_error_code(std::errc::io_error);
    bool removed{false};
    util::CountedNodeChange("remove", PathToUtf8String(path), 0, 0, [&] { removed = fs::remove(path, error); });
    return removed;
}

/// The file at `path` as it is now, or nothing when it cannot be read whole.
std::optional<kernel::RecordedFile> RecordOf(const fs::path& path)
{
    const auto identity{platform::IdentifyFile(path.c_str())};
    const std::optional<uint256> content{Sha256OfFile(path, platform::Links::FOLLOW)};
    if (!identity || !content) return std::nullopt;
    return kernel::RecordedFile{.device = identity->device, .inode = identity->inode, .content = *content};
}

constexpr int64_t MIB{1 << 20};
/// Each pass forces a flush of the coins cache, so in initial download it frees room for the blocks to come.
constexpr uint64_t EXPECTED_BLOCK_SIZE{1'000'000};
/// The blocks kept below a lock, for its holder to survive a reorganisation.
constexpr int PRUNE_LOCK_MARGIN{10};

bool HasAll(const CBlockIndex& entry, uint32_t status_mask)
{
    return (entry.nStatus & status_mask) == status_mask;
}

/// Whether a pass over `scope` may delete the file pair: it holds blocks, and only blocks of the range.
bool IsInScope(const CBlockFileInfo& info, const PruneScope& scope)
{
    return info.nSize > 0 && info.nHeightFirst >= static_cast<uint32_t>(scope.min_height) &&
           info.nHeightLast <= static_cast<uint32_t>(scope.max_height);
}

/// `(a - b) / MIB` with its sign, for any two sizes.
int64_t DifferenceInMib(uint64_t a, uint64_t b)
{
    return a >= b ? static_cast<int64_t>((a - b) / MIB) : -static_cast<int64_t>((b - a) / MIB);
}

} // namespace

std::vector<int> BlockManager::UnrecordedFileNumbers(std::string_view prefix) const
{
    const int last{MaxCursorFileNum()};
    // The files that new blocks go to are the node's own, even before the index records them, unless the index records
    // no block in one: then a new block goes past what it holds, which is as unknown as a file past the last.
    std::set<int> pointed_into, unknown_to_write_past;
    for (const auto& cursor : m_blockfile_cursors) {
        if (!cursor) continue;
        pointed_into.insert(cursor->file_num);
        if (!HasBlocksIn(cursor->file_num)) unknown_to_write_past.insert(cursor->file_num);
    }
    if (IsPruneMode()) {
        for (const auto& [hash, entry] : m_block_index) {
            if (entry.nStatus & BLOCK_HAVE_MASK) pointed_into.insert(entry.nFile);
        }
    }
    std::vector<int> numbers;
    CBlockFileInfo stored;
    for (const int number : FileNumbersOnDisk(prefix)) {
        // An unpruned node names only the files past its last, as a -reindex would read all of them anyway.
        const bool unrecorded{
            unknown_to_write_past.contains(number) ||
            (IsPruneMode() ? !pointed_into.contains(number) && !m_block_tree_db->ReadBlockFileInfo(number, stored)
                           : number > last)};
        if (unrecorded) numbers.push_back(number);
    }
    return numbers;
}

std::optional<std::vector<const CBlockIndex*>> BlockManager::KnownBlocksIn(int file_number) const
{
    std::vector<const CBlockIndex*> known;
    const bool whole{ReadsAsRecords(
        m_block_file_seq.FileName({file_number, 0}), OpenBlockFile({file_number, 0}, /*read_only=*/true),
        m_opts.chainparams.MessageStart(), 0, m_interrupt,
        [&](uint64_t, std::span<const std::byte> body, std::span<const std::byte>) EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
            SpanReader reader{body};
            CBlock block;
            reader >> WITH_WITNESS(block);
            if (!reader.empty()) return false;
            const auto found{m_block_index.find(block.GetHash())};
            if (found == m_block_index.end()) return false;
            const CBlockIndex& entry{found->second};
            if (!IsBlockPruned(entry)) {
                // The index's word that it holds the block is not enough: that copy may be
                // damaged, or gone.
                if (!(entry.nStatus & BLOCK_HAVE_DATA) || entry.nFile == file_number) return false;
                const auto stored{ReadRawBlock(BlockPosition(entry))};
                if (!stored || !std::ranges::equal(*stored, body)) return false;
            }
            known.push_back(&entry);
            return true;
        })};
    return whole ? std::optional{std::move(known)} : std::nullopt;
}

bool BlockManager::HoldsUndoStoredAt(const FlatFilePos& pos, std::span<const std::byte> body,
                                     std::span<const std::byte> checksum) const
try {
    if (pos.IsNull() || pos.nPos < STORAGE_HEADER_SIZE) return false;
    AutoFile file{OpenUndoFile({pos.nFile, pos.nPos - STORAGE_HEADER_SIZE}, /*read_only=*/true)};
    if (file.IsNull()) return false;
    MessageStartChars start;
    uint32_t size;
    file >> start >> size;
    if (start != m_opts.chainparams.MessageStart() || size != body.size()) return false;
    std::vector<std::byte> stored(body.size() + checksum.size());
    file.read(stored);
    return std::ranges::equal(std::span{stored}.first(body.size()), body) &&
           std::ranges::equal(std::span{stored}.subspan(body.size()), checksum);
} catch (const std::exception&) {
    return false;
}

bool BlockManager::HoldsOnlyUndoOf(int file_number, const std::vector<const CBlockIndex*>& entries) const
{
    const fs::path path{m_undo_file_seq.FileName({file_number, 0})};
    std::error_code error;
    if (!fs::exists(path, error)) return !error;
    // The undo data of a file's blocks is written in the order in which they are connected, which is mostly the order
    // in which they were stored; each record's checksum covers its block's parent, which tells whose it is.
    size_t next{0};
    uint256 stored;
    return ReadsAsRecords(
        path, OpenUndoFile({file_number, 0}, /*read_only=*/true), m_opts.chainparams.MessageStart(), uint256::size(),
        m_interrupt,
        [&](uint64_t, std::span<const std::byte> body, std::span<const std::byte> trailer)
            EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
                SpanReader{trailer} >> stored;
                for (size_t tried{0}; tried < entries.size(); ++tried, next = (next + 1) % entries.size()) {
                    const CBlockIndex& entry{*entries[next]};
                    const uint256 parent{entry.pprev ? entry.pprev->GetBlockHash() : uint256{}};
                    if ((HashWriter{} << parent << body).GetHash() != stored) continue;
                    // The same record must be read intact where the index has the block's undo data, unless the block
                    // was pruned; a block that the index holds without its undo data would lose it with this file.
                    if (IsBlockPruned(entry) || HoldsUndoStoredAt(UndoPosition(entry), body, trailer)) {
                        next = (next + 1) % entries.size();
                        return true;
                    }
                }
                return false;
            });
}

void BlockManager::RemoveUnrecordedCopiesOfKnownBlocks(std::vector<int>& block_files, std::vector<int>& undo_files)
{
    // A kill between writing blocks into a new file and recording them in the index leaves the file unrecorded, and
    // the blocks come again, to be written elsewhere. What such a file holds is known from its content alone: each of
    // its records is a block of this network, read with this directory's key, that the index holds in another file
    // or has pruned, and each record of its undo file is the undo data of one of those blocks, so that nothing is
    // lost with the pair. Nothing else is taken: another network's data, or data under another key, is what a user
    // put there, and so may be blocks that the index does not know, which a -reindex would read, as a later copy of
    // this very directory holds. Only these files are read, and only on a pruned node.
    std::set<int> removed;
    std::vector<std::pair<int, kernel::RecordedFile>> recorded;
    for (const int number : block_files) {
        const auto known{KnownBlocksIn(number)};
        if (!known || !HoldsOnlyUndoOf(number, *known)) continue;
        const fs::path undo{m_undo_file_seq.FileName({number, 0})};
        std::error_code error;
        if (fs::symlink_status(undo, error).type() != fs::file_type::not_found) {
            // The undo file goes after the block file, and a start after a stop between the two must know it again.
            const auto found{RecordOf(undo)};
            if (!found) continue;
            recorded.emplace_back(number, *found);
        }
        removed.insert(number);
    }
    if (removed.empty()) return;
    if (!recorded.empty()) m_block_tree_db->WriteRemovals(recorded);
    UnlinkPrunedFiles(removed, "they held only blocks that the block index has in other files or has pruned");
    if (!recorded.empty()) m_block_tree_db->EraseRemovals();
    const auto kept{
        [&](std::vector<int>& numbers) { std::erase_if(numbers, [&](int n) { return removed.contains(n); }); }};
    kept(block_files);
    kept(undo_files);
}

void BlockManager::FinishRecordedRemovals(kernel::BlockTreeDB& db) const
{
    const auto removals{db.ReadRemovals()};
    if (removals.empty()) return;
    BlockAndUndoFiles finished;
    std::vector<int> kept;
    for (const auto& [number, file] : removals) {
        // With the block file still there, the start reads the pair again before it removes anything.
        std::error_code error;
        if (fs::symlink_status(m_block_file_seq.FileName({number, 0}), error).type() != fs::file_type::not_found) {
            continue;
        }
        const fs::path undo{m_undo_file_seq.FileName({number, 0})};
        const fs::file_type type{fs::symlink_status(undo, error).type()};
        if (type == fs::file_type::not_found) continue;
        (type != fs::file_type::regular || RecordOf(undo) != file ? kept : finished.undo_files).push_back(number);
    }
    RemoveBlockAndUndoFiles(finished, "they are the undo files of pairs whose block files an earlier start removed");
    db.EraseRemovals();
    if (kept.empty()) return;
    LogWarning("%s in %s is not the undo file that an earlier start was removing with its block file: it is left as it "
               "is",
               FileNames("rev", kept), PathToUtf8String(m_opts.blocks_dir));
}

void BlockManager::FinishRecordedRemovalsBeforeTheWipe() const
{
    DBParams params{m_opts.block_tree_db_params};
    std::error_code error;
    // Nothing is recorded where there is no database, and none is made to find that out.
    if (params.memory_only || !fs::is_directory(params.path, error)) return;
    params.wipe_existing = false;
    try {
        kernel::BlockTreeDB db{params};
        FinishRecordedRemovals(db);
    } catch (const dbwrapper_error& failure) {
        LogWarning("The block index database in %s could not be read before the reindex wipes it (%s): an undo file "
                   "that an earlier start was removing with its block file, if any, is left as it is",
                   PathToUtf8String(params.path), failure.what());
    }
}

bool BlockManager::IsBlockPruned(const CBlockIndex& entry) const
{
    return m_have_pruned && !(entry.nStatus & BLOCK_HAVE_DATA) && entry.nTx > 0;
}

const CBlockIndex& BlockManager::GetFirstBlock(const CBlockIndex& upper, uint32_t status_mask,
                                               const CBlockIndex* lower) const
{
    Assert(HasAll(upper, status_mask));
    const CBlockIndex* first{&upper};
    for (; first != lower && first->pprev && HasAll(*first->pprev, status_mask); first = first->pprev) {
        Assert(!lower || first->nHeight >= lower->nHeight);
    }
    return *first;
}

bool BlockManager::CheckBlockDataAvailability(const CBlockIndex& upper, const CBlockIndex& lower,
                                              uint32_t status_mask) const
{
    const bool lower_excused{lower.nHeight == 0 && (lower.nStatus & status_mask & ~BLOCK_HAVE_UNDO)};
    if (!HasAll(upper, status_mask)) return &upper == &lower && lower_excused;

    const CBlockIndex& first{GetFirstBlock(upper, status_mask, &lower)};
    return &first == &lower || (first.pprev == &lower && lower_excused);
}

void BlockManager::UpdatePruneLock(const std::string& name, const PruneLockInfo& lock)
{
    const auto [entry, added]{m_prune_locks.try_emplace(name, lock)};
    if (added) return;
    // Blocks that the lock let go of may be all that keeps the files over the target, as after an index's catch-up:
    // the next write prunes them rather than waiting for a block to grow the files.
    if (lock.height_first > entry->second.height_first) m_check_for_pruning = true;
    entry->second = lock;
}

bool BlockManager::DeletePruneLock(const std::string& name)
{
    if (m_prune_locks.erase(name) == 0) return false;
    m_check_for_pruning = true;
    return true;
}

void BlockManager::RewindPruneLocks(int tip_height)
{
    for (auto& [name, lock] : m_prune_locks) {
        if (lock.height_first <= tip_height) continue;
        lock.height_first = tip_height;
        LogDebug(QZLog::PRUNE, "%s prune lock moved back to %d\n", name, tip_height);
    }
}

int BlockManager::HighestPrunableHeight(int chain_height) const
{
    int highest{chain_height};
    const std::string* limiting_lock{nullptr};
    for (const auto& [name, lock] : m_prune_locks) {
        if (lock.height_first == PruneLockInfo::NO_LIMIT) continue;
        const int allowed{lock.height_first - PRUNE_LOCK_MARGIN - 1};
        highest = std::max(1, std::min(highest, allowed));
        // A lock below the margin holds the height at 1, which it still decides.
        if (highest == std::max(1, allowed)) limiting_lock = &name;
    }
    if (limiting_lock) LogDebug(QZLog::PRUNE, "%s limited pruning to height %d\n", *limiting_lock, highest);
    return highest;
}

uint64_t BlockManager::PruneIfInScope(int file_number, const PruneScope& scope, std::set<int>& files)
{
    const CBlockFileInfo info{FileInfo(file_number)};
    if (!IsInScope(info, scope)) return 0;
    PruneOneBlockFile(file_number);
    files.insert(file_number);
    return info.nSize + info.nUndoSize;
}

void BlockManager::FindFilesToPrune(std::set<int>& files, const PruneScope& scope, const PrunePressure& pressure)
{
    if (scope.chain_height < 0 || static_cast<uint64_t>(scope.chain_height) <= m_opts.chainparams.PruneAfterHeight()) {
        return;
    }

    const uint64_t target{SharedPruneTarget(*this, pressure.chainstate_count)};
    uint64_t usage{CalculateCurrentUsage()};
    int pruned{0};
    if (IsNearPruneTarget(*this, pressure.chainstate_count)) {
        const uint64_t headroom{PRUNE_HEADROOM + EXPECTED_BLOCK_SIZE * std::max(0, pressure.blocks_to_download)};
        for (int number{0}; number < MaxCursorFileNum() && usage + headroom >= target; ++number) {
            const uint64_t freed{PruneIfInScope(number, scope, files)};
            usage -= freed;
            pruned += freed > 0;
        }
    }
    LogDebug(QZLog::PRUNE,
             "[%s] target=%dMiB actual=%dMiB diff=%dMiB min_height=%d max_prune_height=%d removed %d blk/rev pairs\n",
             scope.role, target / MIB, usage / MIB, DifferenceInMib(target, usage), scope.min_height, scope.max_height,
             pruned);
}

bool BlockManager::HasFileInScope(const PruneScope& scope) const
{
    for (int number{0}; number < MaxCursorFileNum(); ++number) {
        if (IsInScope(FileInfo(number), scope)) return true;
    }
    return false;
}

void BlockManager::FindFilesToPruneManual(std::set<int>& files, const PruneScope& scope)
{
    Assert(IsPruneMode());
    if (scope.chain_height < 0) return;

    int pruned{0};
    for (int number{0}; number < MaxCursorFileNum(); ++number) {
        pruned += PruneIfInScope(number, scope, files) > 0;
    }
    LogInfo("[%s] Prune (Manual): prune_height=%d removed %d blk/rev pairs", scope.role, scope.max_height, pruned);
}

void BlockManager::PruneOneBlockFile(int file_number)
{
    // Only memory changes here; after a failed write neither the index nor a removal follows it to disk.
    (void)AwaitBlockWrites();
    for (auto& [hash, entry] : m_block_index) {
        if (entry.nFile != file_number) continue;
        entry.nStatus &= ~BLOCK_HAVE_MASK;
        entry.nFile = 0;
        entry.nBlockDataPos = 0;
        entry.nUndoDataPos = 0;
        m_dirty_blockindex.insert(&entry);

        // It must be downloaded again before it can be linked, and will then be listed anew.
        auto [link, last]{m_blocks_unlinked.equal_range(entry.pprev)};
        while (link != last) {
            link = link->second == &entry ? m_blocks_unlinked.erase(link) : std::next(link);
        }
    }
    m_blockfile_info.at(file_number) = {};
    m_dirty_fileinfo.insert(file_number);
}

void BlockManager::RecordPruning()
{
    if (m_have_pruned) return;
    m_block_tree_db->WriteFlag(PRUNED_FLAG, true);
    m_have_pruned = true;
}

BlockAndUndoFiles BlockManager::RemoveBlockAndUndoFiles(const BlockAndUndoFiles& files, std::string_view reason,
                                                        bool throw_on_failure) const
{
    if (files.empty()) return {};
    const std::string directory{PathToUtf8String(m_opts.blocks_dir)};
    if (!AwaitBlockWrites()) {
        LogWarning("Nothing removed from %s: a block could not be stored, so the block index on disk, as at its last "
                   "write, may still need %s",
                   directory, files.Names());
        return {};
    }
    BlockAndUndoFiles removed;
    std::optional<fs::filesystem_error> failure;
    // In ascending order, and a block file before the undo file of its number.
    std::set<int> numbers(files.block_files.begin(), files.block_files.end());
    numbers.insert(files.undo_files.begin(), files.undo_files.end());
    for (const int number : numbers) {
        for (const auto& [listed, sequence, taken] :
             {std::tuple{&files.block_files, &m_block_file_seq, &removed.block_files},
              std::tuple{&files.undo_files, &m_undo_file_seq, &removed.undo_files}}) {
            if (failure || std::ranges::find(*listed, number) == listed->end()) continue;
            const fs::path path{sequence->FileName({number, 0})};
            std::error_code error;
            if (RemovedCounted(path, error)) {
                taken->push_back(number);
            } else if (error && throw_on_failure) {
                failure.emplace("cannot remove", path, error);
            }
        }
    }
    if (!removed.empty()) LogInfo("Removed %s from %s: %s", removed.Names(), directory, reason);
    if (failure) throw *failure;
    return removed;
}

BlockAndUndoFiles BlockManager::UnlinkPrunedFiles(const std::set<int>& files, std::string_view reason) const
{
    const std::vector<int> numbers(files.begin(), files.end());
    const BlockAndUndoFiles removed{RemoveBlockAndUndoFiles({.block_files = numbers, .undo_files = numbers}, reason)};
    for (const int number : numbers) {
        if (std::ranges::find(removed.block_files, number) != removed.block_files.end() ||
            std::ranges::find(removed.undo_files, number) != removed.undo_files.end()) {
            LogDebug(QZLog::BLOCKSTORAGE, "Prune: %s deleted blk/rev (%05u)\n", __func__, number);
        }
    }
    return removed;
}

void BlockManager::RemoveLeftoverPrunedFiles()
{
    if (!m_have_pruned) return;
    std::set<int> forgotten;
    CBlockFileInfo stored;
    for (int number{0}; number < MaxCursorFileNum(); ++number) {
        // A number without a record was passed over for files whose data the index does not know, which stay.
        if (FileInfo(number).nSize == 0 && m_block_tree_db->ReadBlockFileInfo(number, stored)) forgotten.insert(number);
    }
    // Whatever now stands at a pruned number goes, unread: the index may record a new block there no more.
    UnlinkPrunedFiles(forgotten, "the block index records their blocks as pruned");
}

BlockAndUndoFiles BlockManager::UnusableFilesForPrunedReindex() const
{
    BlockAndUndoFiles unusable{.undo_files = FileNumbersOnDisk("rev")};
    // The blocks of the files after the first gap follow blocks that no file holds, so the reindex can take none of
    // them, the index would record none, and nothing would ever prune them.
    int next_in_run{0};
    for (const int number : FileNumbersOnDisk("blk")) {
        if (number == next_in_run) {
            ++next_in_run;
        } else {
            unusable.block_files.push_back(number);
        }
    }
    return unusable;
}

void BlockManager::CleanupBlockRevFiles() const
{
    LogInfo("Removing unusable blk?????.dat and rev?????.dat files for -reindex with -prune");
    RemoveBlockAndUndoFiles(UnusableFilesForPrunedReindex(),
                            "they are unusable for -reindex with -prune, which writes the undo data again and takes no "
                            "block of the block files after the first missing one",
                            /*throw_on_failure=*/true);
}

} // namespace node
