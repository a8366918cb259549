#pragma once

#include "serialize/serialize.h"

#include <cstdint>
#include <iosfwd>
#include <string>

/// What one block file and its undo file hold. All zero for a pair that is empty or pruned.
struct CBlockFileInfo {
    uint32_t nBlocks{0};
    /// The bytes in use, which may be fewer than the files have been given.
    uint64_t nSize{0};
    uint64_t nUndoSize{0};
    uint32_t nHeightFirst{0};
    uint32_t nHeightLast{0};
    uint64_t nTimeFirst{0};
    uint64_t nTimeLast{0};

    /// Counts a block and widens the ranges to cover it. The caller adds its bytes.
    void AddBlock(uint32_t height, uint64_t time);

    std::string ToString() const;

    SERIALIZE_FIELDS(AsVarInt(nBlocks), AsVarInt(nSize), AsVarInt(nUndoSize), AsVarInt(nHeightFirst),
                     AsVarInt(nHeightLast), AsVarInt(nTimeFirst), AsVarInt(nTimeLast))
};

namespace node {

/// While a snapshot is in use, the blocks from its base on go into files of their own, so that the two chain states
/// can prune apart.
enum class BlockfileType {
    NORMAL,
    ASSUMED,
};

std::ostream& operator<<(std::ostream& out, BlockfileType type);

/// The file that new blocks of one type go to.
struct BlockfileCursor {
    int32_t file_num{0};
    /// The highest block whose undo data is in that file's undo file. Blocks arrive in any order but connect in
    /// order, so the undo file is complete once this reaches the highest block of the file.
    int32_t undo_height{0};

    std::string ToString() const;
};

} // namespace node
