#pragma once

#include "kernel/db_options.h"
#include "kernel/notifications.h"
#include "util/fs.h"

#include <cstdint>
#include <limits>

class CChainParams;

inline constexpr bool DEFAULT_XOR_BLOCKSDIR{true};
/// The smallest prune target: room for the newest blocks, their undo data and the files being filled.
inline constexpr uint64_t MIN_PRUNE_TARGET{uint64_t{550} << 20};
/// The prune target that deletes files only on request.
inline constexpr uint64_t PRUNE_TARGET_MANUAL{std::numeric_limits<uint64_t>::max()};

namespace kernel {

/// What a `node::BlockManager` is built from. The two references must outlive it.
struct BlockManagerOptions {
    const CChainParams& chainparams;
    /// Whether a fresh blocks directory gets a random obfuscation key.
    bool use_xor{DEFAULT_XOR_BLOCKSDIR};
    /// The bytes of block and undo files to keep; 0 keeps everything.
    uint64_t prune_target{0};
    /// For tests: tiny block files, so that there is soon something to prune.
    bool fast_prune{false};
    fs::path blocks_dir{};
    Notifications& notifications;
    /// Wiping this database is what requests a reindex.
    DBParams block_tree_db_params{};
};

} // namespace kernel
