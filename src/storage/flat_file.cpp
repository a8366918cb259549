/*
 * Opens, grows and flushes numbered data files, opening a file afresh for each operation and
 * keeping nothing between calls but the directory, prefix and chunk size. Allocate and Flush both
 * go through Open, so either may create a missing file, and both close the handle themselves.
 * Creating, extending, truncating and syncing a file each run inside util::CountedNodeChange,
 * which is given the file's path.
 */
#include "storage/flat_file.h"

#include "logging/log.h"
#include "util/format.h"
#include "util/fs_helpers.h"
#include "util/overflow.h"
#include "util/write_stops.h"

#include <stdexcept>
#include <utility>

namespace {

// Without `finalize` the first flag starts out true, which skips the truncation and its check. The
// cut comes before the commit so that the sync covers the new length too. Both failures leave
// `file` open for the caller to close.
bool TruncateAndCommit(std::FILE* file, const std::string& path, const FlatFilePos& pos, bool finalize)
{
    const auto size{static_cast<int64_t>(pos.nPos)};
    bool truncated{!finalize};
    if (finalize) util::CountedNodeChange("truncate", path, size, 0, [&] { truncated = TruncateOpenFile(file, size); });
    if (!truncated) {
        LogError("%s: failed to truncate file %d\n", "Flush", pos.nFile);
        return false;
    }
    bool committed{false};
    util::CountedNodeChange("sync", path, 0, 0, [&] { committed = FileCommit(file); });
    if (!committed) {
        LogError("%s: failed to commit file %d\n", "Flush", pos.nFile);
        return false;
    }
    return true;
}

} // namespace

std::string FlatFilePos::ToString() const
{
    return strprintf("FlatFilePos(nFile=%i, nPos=%i)", nFile, nPos);
}

FlatFileSeq::FlatFileSeq(fs::path directory, const char* prefix, size_t chunk_size)
    : m_directory{std::move(directory)}, m_prefix{prefix}, m_chunk_size{chunk_size}
{
    // Allocate divides by the chunk size.
    if (chunk_size == 0) throw std::invalid_argument{"chunk_size must be positive"};
}

// Only `nFile` counts here, padded to five digits: prefix "blk" and file 7 give blk00007.dat.
fs::path FlatFileSeq::FileName(const FlatFilePos& pos) const
{
    return m_directory / strprintf("%s%05u.dat", m_prefix, pos.nFile);
}

std::FILE* FlatFileSeq::Open(const FlatFilePos& pos, bool read_only) const
{
    if (pos.IsNull()) return nullptr;
    const fs::path path{FileName(pos)};
    CreateDirectoriesIfMissing(m_directory);

    // Only a regular file is one of ours: a FIFO or a device at the name is neither waited for nor read.
    std::string other;
    // Neither mode creates or empties a file, so existing data survives this first attempt.
    std::FILE* file{OpenRegularFile(path, read_only ? "rb" : "rb+", platform::Links::FOLLOW, &other)};
    // Exclusive creation: a file that exists but failed to open must not be emptied by the second attempt.
    if (!file && !read_only && other.empty()) {
        util::CountedNodeChange("create", PathToUtf8String(path), 0, 0,
                                [&] { file = OpenRegularFile(path, "wb+x", platform::Links::FOLLOW, &other); });
    }
    if (!file) {
        LogError("Unable to open file %s%s", PathToUtf8String(path),
                 other.empty() ? "" : strprintf(", which is %s", other));
        return nullptr;
    }
    if (pos.nPos != 0 && std::fseek(file, static_cast<long>(pos.nPos), SEEK_SET) != 0) {
        LogError("Unable to seek to position %u of %s", pos.nPos, PathToUtf8String(path));
        if (std::fclose(file) != 0) LogError("Unable to close file %s", PathToUtf8String(path));
        return nullptr;
    }
    return file;
}

size_t FlatFileSeq::Allocate(const FlatFilePos& pos, size_t add_size, bool& out_of_space) const
{
    out_of_space = false;
    // Counts whole chunks from the start of the file. With chunks of 100, 50 bytes at 250 still
    // fit in 3 chunks and nothing grows, while 100 bytes at 250 need 4: the new size is 400 and
    // the increment 150, measured from `pos`.
    const uint64_t chunks_needed{CeilDiv(pos.nPos + add_size, m_chunk_size)};
    if (chunks_needed <= CeilDiv(pos.nPos, m_chunk_size)) return 0;

    const uint64_t new_size{chunks_needed * m_chunk_size};
    const uint64_t increment{new_size - pos.nPos};
    // Checked before Open, so a lack of space creates no file.
    out_of_space = !HasEnoughDiskSpace(m_directory, increment);
    if (out_of_space) return 0;

    std::FILE* const file{Open(pos)};
    if (!file) return 0;
    LogDebug(QZLog::VALIDATION, "Pre-allocating up to position 0x%x in %s%05u.dat\n", new_size, m_prefix, pos.nFile);
    util::CountedNodeChange("write", PathToUtf8String(FileName(pos)), pos.nPos, static_cast<int64_t>(increment), [&] {
        PreallocateFileRange(file, static_cast<int64_t>(pos.nPos), static_cast<uint32_t>(increment));
    });
    if (std::fclose(file) != 0) {
        LogError("Cannot close file %s%05u.dat after extending it with %u bytes", m_prefix, pos.nFile, increment);
        return 0;
    }
    return increment;
}

bool FlatFileSeq::Flush(const FlatFilePos& pos, bool finalize) const
{
    // Position 0 avoids a needless seek, as truncation takes its size from `pos`.
    std::FILE* const file{Open({pos.nFile, 0})};
    if (!file) {
        LogError("%s: failed to open file %d\n", "Flush", pos.nFile);
        return false;
    }
    if (!TruncateAndCommit(file, PathToUtf8String(FileName(pos)), pos, finalize)) {
        if (std::fclose(file) != 0) LogError("Failed to close file %d", pos.nFile);
        return false;
    }
    // Syncing a file need not make its directory entry durable, which matters when the file is
    // new.
    FlushDirectory(m_directory);
    if (std::fclose(file) != 0) {
        LogError("Failed to close file %d after flush", pos.nFile);
        return false;
    }
    return true;
}
