/*
 * Stores block filters one after the other in numbered flat files and reads them back by position.
 * The caller keeps the end position, which Append moves on and the next call needs. A file is
 * committed when the next record does not fit, and otherwise when the caller asks for it.
 */
#include "index/filter_files.h"

#include "crypto/hash.h"
#include "logging/log.h"
#include "serialize/file_streams.h"
#include "util/check.h"
#include "util/error_text.h"

#include <cerrno>
#include <exception>
#include <utility>
#include <vector>

namespace {

AutoFile OpenForWriting(const FlatFileSeq& files, const FlatFilePos& position)
{
    AutoFile file{files.Open(position)};
    if (file.IsNull()) LogError("Failed to open filter file %d", position.nFile);
    return file;
}

} // namespace

FilterFiles::FilterFiles(const fs::path& directory, BlockFilterType type)
    : m_files{directory, "fltr", CHUNK_SIZE}, m_type{type}
{
    fs::create_directories(directory);
}

std::optional<FlatFilePos> FilterFiles::Append(FlatFilePos& end, const BlockFilter& filter) const
{
    Assert(filter.GetFilterType() == m_type);
    const size_t size{GetSerializeSize(filter.GetBlockHash()) + GetSerializeSize(filter.GetEncodedFilter())};
    // A record is never split. With the end at 16,777,000 and a size of 300, it would pass the
    // limit of 16,777,216 and goes to the start of the next file; one that ends exactly at the
    // limit still fits.
    if (end.nPos + size > MAX_FILE_SIZE) {
        if (!Commit(end, /*finalize=*/true)) return std::nullopt;
        end = {end.nFile + 1, 0};
    }

    bool out_of_space{false};
    m_files.Allocate(end, size, out_of_space);
    if (out_of_space) {
        LogError("out of disk space");
        return std::nullopt;
    }

    AutoFile file{OpenForWriting(m_files, end)};
    if (file.IsNull()) return std::nullopt;
    file << filter.GetBlockHash() << filter.GetEncodedFilter();
    // Closing flushes what is still buffered, so a failed write may show only here. `end` has not
    // yet moved past the record, and a retry overwrites it.
    if (file.close() != 0) {
        LogError("Failed to close filter file %d: %s", end.nFile, SystemErrorString(errno));
        return std::nullopt;
    }
    return std::exchange(end, {end.nFile, end.nPos + size});
}

bool FilterFiles::Commit(const FlatFilePos& end, bool finalize) const
{
    AutoFile file{OpenForWriting(m_files, end)};
    if (file.IsNull()) return false;
    // Cuts off the space allocated beyond the last record, before the commit so that the new
    // length is made durable too.
    if (finalize && !file.Truncate(end.nPos)) {
        LogError("Failed to truncate filter file %d", end.nFile);
        return false;
    }
    if (!file.Commit()) {
        LogError("Failed to commit filter file %d", end.nFile);
        return false;
    }
    if (file.close() != 0) {
        LogError("Failed to close filter file %d after commit: %s", end.nFile, SystemErrorString(errno));
        return false;
    }
    return true;
}

bool FilterFiles::Read(const FlatFilePos& position, const uint256& filter_hash, BlockFilter& filter) const
{
    AutoFile file{m_files.Open(position, /*read_only=*/true)};
    if (file.IsNull()) return false;
    try {
        uint256 block_hash;
        std::vector<unsigned char> encoded;
        file >> block_hash >> encoded;
        if (Hash(encoded) != filter_hash) {
            LogError("Checksum mismatch in filter decode.");
            return false;
        }
        // The bytes have just matched the expected hash, so the decode check is skipped. `filter`
        // is left unchanged on the failures above.
        filter = BlockFilter{m_type, block_hash, std::move(encoded), /*skip_decode_check=*/true};
        return true;
    } catch (const std::exception& error) {
        LogError("Failed to deserialize block filter from disk: %s", error.what());
        return false;
    }
}
