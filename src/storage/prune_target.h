#pragma once

#include "storage/block_manager.h"

#include <algorithm>
#include <cstdint>

namespace node {

/// Room for both current files to grow once more before the next pass.
inline constexpr uint64_t PRUNE_HEADROOM{BLOCKFILE_CHUNK_SIZE + UNDOFILE_CHUNK_SIZE};

/// The bytes that automatic pruning aims to stay under while there are this many chain states.
inline uint64_t SharedPruneTarget(const BlockManager& blockman, int chainstate_count)
{
    return std::max(MIN_PRUNE_TARGET, blockman.GetPruneTarget() / chainstate_count);
}

/// Whether an automatic pass would look for files to delete.
inline bool IsNearPruneTarget(const BlockManager& blockman, int chainstate_count) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    return blockman.CalculateCurrentUsage() + PRUNE_HEADROOM >= SharedPruneTarget(blockman, chainstate_count);
}

} // namespace node
