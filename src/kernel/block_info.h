#pragma once

#include "util/uint256.h"

#include <cstdint>

class CBlock;
class CBlockIndex;
struct CBlockUndo;

namespace interfaces {

/// A block as wallets and indexes are shown it. It owns nothing that it refers to.
struct BlockInfo {
    const uint256& hash;
    /// Null for the genesis block.
    const uint256* prev_hash{nullptr};
    int height{-1};
    int file_number{-1};
    uint64_t data_pos{0};
    const CBlock* data{nullptr};
    const CBlockUndo* undo_data{nullptr};
    /// The latest time of this block and all its ancestors.
    uint32_t chain_time_max{0};
};

} // namespace interfaces

namespace kernel {

/// Describes `entry`, or no block at all if that is null. Takes `cs_main`.
interfaces::BlockInfo MakeBlockInfo(const CBlockIndex* entry, const CBlock* data = nullptr);

} // namespace kernel
