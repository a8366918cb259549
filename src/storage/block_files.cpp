// Where in the block and undo files the next record goes, and when a file is finished.

#include "kernel/fatal_error.h"
#include "logging/log.h"
#include "platform/file.h"
#include "primitives/block.h"
#include "storage/block_manager.h"
#include "util/check.h"
#include "util/format.h"
#include "util/fs_helpers.h"
#include "util/parse.h"
#include "util/text.h"
#include "util/translation.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <system_error>
#include <tuple>

namespace node {
namespace {

constexpr uint64_t FAST_PRUNE_BLOCKFILE_SIZE{64 << 10};
constexpr TranslatableLiteral DISK_FULL{Translate("Disk space is too low!")};
/// How much of a file past what the index knows is read for a byte other than zero before the file is taken to hold
/// data anyway: more than the room that the node sets aside at the end of a block or undo file and may leave unwritten,
/// and little enough that no start waits for it, however large the file says it is.
constexpr uint64_t DATA_READ_LIMIT{2 * BLOCKFILE_CHUNK_SIZE};

} // namespace

AutoFile BlockManager::OpenBlockFile(const FlatFilePos& pos, bool read_only) const
{
    // A failed write was reported as fatal when it failed; a read of what it lacks fails its own checks.
    (void)AwaitBlockWrites();
    return AutoFile{m_block_file_seq.Open(pos, read_only), m_obfuscation};
}

fs::path BlockManager::BlockFilePath(const FlatFilePos& pos) const
{
    // The path is the same after a failed write, and whoever reads there checks what it reads.
    (void)AwaitBlockWrites();
    return m_block_file_seq.FileName(pos);
}

AutoFile BlockManager::OpenUndoFile(const FlatFilePos& pos, bool read_only) const
{
    return AutoFile{m_undo_file_seq.Open(pos, read_only), m_obfuscation};
}

BlockfileType BlockManager::FileTypeForHeight(int height) const
{
    return m_snapshot_height && height >= *m_snapshot_height ? BlockfileType::ASSUMED : BlockfileType::NORMAL;
}

std::optional<BlockfileCursor>& BlockManager::CursorOf(BlockfileType type)
{
    return m_blockfile_cursors[static_cast<size_t>(type)];
}

bool HoldsData(const fs::path& path, uint64_t from)
{
    std::string other;
    const std::unique_ptr<FILE, decltype(&std::fclose)> file{
        OpenRegularFile(path, "rb", platform::Links::FOLLOW, &other), &std::fclose};
    if (!file) return !other.empty();
    std::vector<std::byte> chunk(1 << 20);
    uint64_t read{0};
    for (auto next{static_cast<int64_t>(from)};;) {
        const std::optional<int64_t> data{platform::NextDataOffset(file.get(), next)};
        if (!data) return false;
        if (read >= DATA_READ_LIMIT) return true;
        if (std::fseek(file.get(), static_cast<long>(*data), SEEK_SET) != 0) return false;
        const size_t count{std::fread(chunk.data(), 1, chunk.size(), file.get())};
        if (count == 0) return false;
        if (std::any_of(chunk.begin(), chunk.begin() + count, [](std::byte b) { return b != std::byte{0}; })) {
            return true;
        }
        read += count;
        next = *data + static_cast<int64_t>(count);
    }
}

std::optional<int> BlockFileNumber(std::string_view name, std::string_view prefix)
{
    constexpr size_t DIGITS{5};
    constexpr std::string_view SUFFIX{".dat"};
    if (name.size() != prefix.size() + DIGITS + SUFFIX.size()) return std::nullopt;
    if (!name.starts_with(prefix) || !name.ends_with(SUFFIX)) return std::nullopt;
    const std::string_view digits{name.substr(prefix.size(), DIGITS)};
    if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return ToIntegral<int>(digits);
}

std::string FileNames(std::string_view prefix, const std::vector<int>& numbers)
{
    std::string names;
    for (size_t first{0}; first < numbers.size();) {
        size_t last{first};
        while (last + 1 < numbers.size() && numbers[last + 1] == numbers[last] + 1)
            ++last;
        if (!names.empty()) names += ", ";
        names += strprintf("%s%05u.dat", prefix, numbers[first]);
        if (last == first + 1) names += strprintf(", %s%05u.dat", prefix, numbers[last]);
        if (last > first + 1) names += strprintf(" to %s%05u.dat", prefix, numbers[last]);
        first = last + 1;
    }
    return names;
}

std::vector<BlockManager::NumberedEntry> BlockManager::NumberedEntries(std::string_view prefix) const
{
    std::vector<NumberedEntry> entries;
    std::error_code error;
    for (fs::directory_iterator entry{m_opts.blocks_dir, error}, end; !error && entry != end; entry.increment(error)) {
        const auto number{BlockFileNumber(PathToUtf8String(entry->path().filename()), prefix)};
        if (!number) continue;
        entries.push_back({*number, entry->path(), OtherThanRegularFile(entry->path(), platform::Links::FOLLOW)});
    }
    std::ranges::sort(entries, {}, &NumberedEntry::number);
    return entries;
}

std::vector<int> BlockManager::FileNumbersOnDisk(std::string_view prefix) const
{
    std::vector<int> numbers;
    for (const NumberedEntry& entry : NumberedEntries(prefix)) {
        if (!entry.other) numbers.push_back(entry.number);
    }
    return numbers;
}

void BlockManager::TellOfWhatIsNoFile() const
{
    for (const std::string_view prefix : {"blk", "rev"}) {
        for (const NumberedEntry& entry : NumberedEntries(prefix)) {
            if (!entry.other) continue;
            LogWarning("%s in %s is %s, not a block file: it is left as it is, and no block is read from it or "
                       "written to it.",
                       PathToUtf8String(entry.path.filename()), PathToUtf8String(m_opts.blocks_dir), *entry.other);
        }
    }
}

std::vector<int> BlockManager::BlockFileNumbersOnDisk() const
{
    return FileNumbersOnDisk("blk");
}

bool BlockManager::HasBlocksIn(int file_number) const
{
    return file_number < std::ssize(m_blockfile_info) && m_blockfile_info[file_number].nBlocks > 0;
}

void BlockManager::LeaveFilesWithUnreadData()
{
    // What a failed write left in a file at most sends new blocks to a new one.
    (void)AwaitBlockWrites();
    for (std::optional<BlockfileCursor>& cursor : m_blockfile_cursors) {
        if (!cursor) continue;
        const uint64_t taken{EnsureFileInfo(cursor->file_num).nSize};
        if (HoldsData(m_block_file_seq.FileName({cursor->file_num, 0}), taken)) {
            LogInfo("Leaving block file %05i, which holds data past the blocks that the reindex took from it",
                    cursor->file_num);
            if (!TurnToNewFile(*cursor)) return;
        }
    }
}

std::optional<int> BlockManager::NextNewFileNum() const
{
    int next{MaxCursorFileNum() + 1};
    for (const std::string_view prefix : {"blk", "rev"}) {
        // Whatever stands at a name, a file or not, keeps it from the node.
        const std::vector<NumberedEntry> entries{NumberedEntries(prefix)};
        if (!entries.empty()) next = std::max(next, entries.back().number + 1);
    }
    return next <= MAX_BLOCK_FILE_NUMBER ? std::optional{next} : std::nullopt;
}

bool BlockManager::TurnToNewFile(BlockfileCursor& cursor)
{
    // It reads only the names on disk, which a failed write does not change.
    (void)AwaitBlockWrites();
    if (const std::optional<int> next{NextNewFileNum()}) {
        cursor = BlockfileCursor{.file_num = *next};
        EnsureFileInfo(*next);
        return true;
    }
    m_opts.notifications.fatalError(strprintf(
        Translate("No new block file can be made in %s: the files there reach %s, the last name that a block file can "
                  "have, so no block can be stored past them."),
        PathToUtf8String(m_opts.blocks_dir), strprintf("blk%05u.dat", MAX_BLOCK_FILE_NUMBER)));
    return false;
}

std::string BlockAndUndoFiles::Names() const
{
    std::vector<std::string> names;
    if (!block_files.empty()) names.push_back(FileNames("blk", block_files));
    if (!undo_files.empty()) names.push_back(FileNames("rev", undo_files));
    return Join(names, ", ");
}

void BlockManager::SettleFilesPastTheIndex()
{
    // At start-up, before any block is written; and its removals refuse to follow a failed write.
    (void)AwaitBlockWrites();
    FinishRecordedRemovals(*m_block_tree_db);
    std::vector<int> block_files{UnrecordedFileNumbers("blk")};
    std::vector<int> undo_files{UnrecordedFileNumbers("rev")};
    if (IsPruneMode()) RemoveUnrecordedCopiesOfKnownBlocks(block_files, undo_files);

    // Those that hold data, and what of them a pruned -reindex would remove rather than read.
    BlockAndUndoFiles holding, removed_by_reindex;
    const BlockAndUndoFiles unusable{IsPruneMode() ? UnusableFilesForPrunedReindex() : BlockAndUndoFiles{}};
    for (const auto& [sequence, numbers, held, unusable_numbers, removed] :
         {std::tuple{&m_block_file_seq, &block_files, &holding.block_files, &unusable.block_files,
                     &removed_by_reindex.block_files},
          std::tuple{&m_undo_file_seq, &undo_files, &holding.undo_files, &unusable.undo_files,
                     &removed_by_reindex.undo_files}}) {
        for (const int number : *numbers) {
            if (!HoldsData(sequence->FileName({number, 0}))) continue;
            held->push_back(number);
            if (std::ranges::find(*unusable_numbers, number) != unusable_numbers->end()) removed->push_back(number);
        }
    }
    if (holding.empty()) return;
    LogWarning("The block index has no record of the data in %s in %s: new blocks are written after them, and they "
               "are left as they are.%s",
               holding.Names(), PathToUtf8String(m_opts.blocks_dir),
               removed_by_reindex.empty()
                   ? " A restart with -reindex reads them."
                   : strprintf(" A restart with -reindex would remove %s%s.", removed_by_reindex.Names(),
                               removed_by_reindex.size() < holding.size() ? ", and read the rest" : ""));
}

int BlockManager::MaxCursorFileNum() const
{
    int highest{0};
    for (const auto& cursor : m_blockfile_cursors) {
        if (cursor) highest = std::max(highest, cursor->file_num);
    }
    return highest;
}

const CBlockFileInfo& BlockManager::FileInfo(int file_number) const
{
    return m_blockfile_info.at(file_number);
}

CBlockFileInfo& BlockManager::EnsureFileInfo(int file_number)
{
    if (file_number >= std::ssize(m_blockfile_info)) m_blockfile_info.resize(static_cast<size_t>(file_number) + 1);
    return m_blockfile_info[file_number];
}

uint64_t BlockManager::CalculateCurrentUsage() const
{
    uint64_t usage{0};
    for (const CBlockFileInfo& info : m_blockfile_info) {
        usage += info.nSize + info.nUndoSize;
    }
    return usage;
}

std::optional<int> BlockManager::ChooseBlockFile(uint32_t record_size, uint32_t height)
{
    const BlockfileType chain_type{FileTypeForHeight(static_cast<int>(height))};
    std::optional<BlockfileCursor>& cursor{CursorOf(chain_type)};
    if (!cursor) {
        Assert(chain_type == BlockfileType::ASSUMED);
        if (!TurnToNewFile(cursor.emplace())) {
            cursor.reset();
            return std::nullopt;
        }
        LogDebug(QZLog::BLOCKSTORAGE, "[%s] initializing blockfile cursor to %s\n", chain_type, cursor->ToString());
    }

    // The index knows of no block in the file, so whatever it holds came from elsewhere.
    const auto holds_unknown_data{[this](int number) EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
        return EnsureFileInfo(number).nSize == 0 &&
               (HoldsData(m_block_file_seq.FileName({number, 0})) || HoldsData(m_undo_file_seq.FileName({number, 0})));
    }};
    if (holds_unknown_data(cursor->file_num) && !TurnToNewFile(*cursor)) return std::nullopt;
    // A reindex moves the cursor to the file that it reads, whose blocks past the ones taken so far it has yet to read.
    // Until it has read them all, a block from anywhere else goes to the files made after it began. Neither file is
    // finished here: the one that the reindex reads is not cut short.
    const bool reindex_reads_file{!m_blockfiles_indexed &&
                                  (!m_reindex_arrivals_from || cursor->file_num < *m_reindex_arrivals_from)};
    if (reindex_reads_file) {
        if (!TurnToNewFile(*cursor)) return std::nullopt;
        if (!m_reindex_arrivals_from) {
            m_reindex_arrivals_from = cursor->file_num;
            LogInfo("Blocks that arrive while the reindex reads the block files are written to blk%05u.dat and after, "
                    "past every block file that it reads",
                    cursor->file_num);
        }
    }

    const uint64_t size_limit{m_opts.fast_prune ? std::max(FAST_PRUNE_BLOCKFILE_SIZE, uint64_t{record_size} + 1)
                                                : MAX_BLOCKFILE_SIZE};
    Assert(record_size < size_limit);

    const int old_file{cursor->file_num};
    bool finalize_undo{false};
    while (EnsureFileInfo(cursor->file_num).nSize + record_size >= size_limit) {
        finalize_undo = static_cast<int>(FileInfo(cursor->file_num).nHeightLast) == cursor->undo_height;
        if (!TurnToNewFile(*cursor)) return std::nullopt;
    }

    const int new_file{cursor->file_num};
    if (new_file == old_file) return new_file;
    LogDebug(QZLog::BLOCKSTORAGE, "Leaving block file %i: %s (onto %i) (height %i)\n", old_file,
             FileInfo(old_file).ToString(), new_file, height);
    // The host has been told of a failure; the new block is no worse off for it.
    if (!FlushBlockFile(old_file, /*finalize=*/true, finalize_undo)) {
        LogWarning(
            "Failed to flush previous block file %05i (finalize=1, finalize_undo=%i) before opening new block file %05i\n",
            old_file, int{finalize_undo}, new_file);
    }
    return new_file;
}

bool BlockManager::GrowFile(const FlatFileSeq& sequence, const FlatFilePos& pos, uint32_t record_size)
{
    bool out_of_space{false};
    if (sequence.Allocate(pos, record_size, out_of_space) > 0 && IsPruneMode()) m_check_for_pruning = true;
    return !out_of_space;
}

FlatFilePos BlockManager::FindNextBlockPos(uint32_t record_size, uint32_t height, uint64_t time)
{
    const std::optional<int> chosen{ChooseBlockFile(record_size, height)};
    if (!chosen) return {};
    const int file_number{*chosen};
    CBlockFileInfo& info{m_blockfile_info[file_number]};
    const FlatFilePos pos{file_number, info.nSize};
    info.AddBlock(height, time);
    info.nSize += record_size;

    if (!GrowFile(m_block_file_seq, pos, record_size)) {
        m_opts.notifications.fatalError(DISK_FULL);
        return {};
    }
    m_dirty_fileinfo.insert(file_number);
    return pos;
}

bool BlockManager::FindUndoPos(BlockValidationState& state, int file_number, FlatFilePos& pos, uint32_t record_size)
{
    CBlockFileInfo& info{m_blockfile_info.at(file_number)};
    pos = {file_number, info.nUndoSize};
    info.nUndoSize += record_size;
    m_dirty_fileinfo.insert(file_number);
    return GrowFile(m_undo_file_seq, pos, record_size) || ReportFatalError(m_opts.notifications, state, DISK_FULL);
}

void BlockManager::UpdateBlockInfo(const CBlock& block, uint32_t height, const FlatFilePos& pos)
{
    std::optional<BlockfileCursor>& cursor{CursorOf(FileTypeForHeight(static_cast<int>(height)))};
    if (!cursor || cursor->file_num < pos.nFile) cursor = BlockfileCursor{.file_num = pos.nFile};

    CBlockFileInfo& info{EnsureFileInfo(pos.nFile)};
    info.AddBlock(height, block.nTime);
    info.nSize = std::max(info.nSize, pos.nPos + GetSerializeSize(WITH_WITNESS(block)));
    m_dirty_fileinfo.insert(pos.nFile);
}

void BlockManager::TrackUndoProgress(BlockfileCursor& cursor, const CBlockIndex& entry)
{
    if (entry.nFile == cursor.file_num) {
        cursor.undo_height = std::max(cursor.undo_height, entry.nHeight);
        return;
    }
    const bool completes_earlier_file{entry.nFile < cursor.file_num &&
                                      entry.nHeight == static_cast<int>(FileInfo(entry.nFile).nHeightLast)};
    if (completes_earlier_file && !FlushUndoFile(entry.nFile, /*finalize=*/true)) {
        LogWarning("Failed to flush undo file %05i\n", entry.nFile);
    }
}

bool BlockManager::FlushUndoFile(int file_number, bool finalize)
{
    if (m_undo_file_seq.Flush({file_number, FileInfo(file_number).nUndoSize}, finalize)) return true;
    m_opts.notifications.flushError(
        Translate("Flushing undo file to disk failed. This is likely the result of an I/O error."));
    return false;
}

bool BlockManager::FlushBlockFile(int blockfile_num, bool finalize, bool finalize_undo)
{
    // A chain state may flush while it is being set up, before the statistics are loaded.
    if (m_blockfile_info.empty()) return true;
    // Flushing what reached the file harms nothing after a failed write: the index that would name the rest is not
    // written.
    (void)AwaitBlockWrites();
    Assert(static_cast<int>(m_blockfile_info.size()) > blockfile_num);

    const bool blocks_flushed{m_block_file_seq.Flush({blockfile_num, m_blockfile_info[blockfile_num].nSize}, finalize)};
    if (!blocks_flushed) {
        m_opts.notifications.flushError(
            Translate("Flushing block file to disk failed. This is likely the result of an I/O error."));
    }
    const bool undo_lags{finalize && !finalize_undo};
    const bool undo_flushed{undo_lags || FlushUndoFile(blockfile_num, finalize_undo)};
    return blocks_flushed && undo_flushed;
}

bool BlockManager::FlushChainstateBlockFile(int tip_height)
{
    const std::optional<BlockfileCursor>& cursor{CursorOf(FileTypeForHeight(tip_height))};
    return !cursor || FlushBlockFile(cursor->file_num, /*finalize=*/false, /*finalize_undo=*/false);
}

} // namespace node
