#pragma once

#include "coins/block_filter.h"
#include "storage/flat_file.h"
#include "util/fs.h"

#include <cstddef>
#include <cstdint>
#include <optional>

/// The "fltr" files, in which block filters lie one after the other. Failures are logged.
/// Any number of readers may run beside one writer.
class FilterFiles
{
public:
    static constexpr uint64_t MAX_FILE_SIZE{16 << 20};
    static constexpr size_t CHUNK_SIZE{1 << 20};

    FilterFiles(const fs::path& directory, BlockFilterType type);

    /// Writes `filter` at `end`, or at the start of the next file if it does not fit there, and returns where.
    /// `end` moves past it. Throws `std::ios_base::failure` if the write itself fails.
    std::optional<FlatFilePos> Append(FlatFilePos& end, const BlockFilter& filter) const;

    /// Makes the file of `end` durable. With `finalize` it is first cut off there.
    [[nodiscard]] bool Commit(const FlatFilePos& end, bool finalize = false) const;

    /// Fails unless the bytes at `position` have the hash `filter_hash`.
    [[nodiscard]] bool Read(const FlatFilePos& position, const uint256& filter_hash, BlockFilter& filter) const;

private:
    const FlatFileSeq m_files;
    const BlockFilterType m_type;
};
