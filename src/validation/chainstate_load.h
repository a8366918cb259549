#pragma once

#include "kernel/cache_sizes.h"
#include "util/translation.h"
#include "validation/verify_db.h"

#include <cstdint>
#include <functional>

class CTxMemPool;
class ChainstateManager;

namespace node {

struct ChainstateLoadOptions {
    /// May be null.
    CTxMemPool* mempool{nullptr};
    bool coins_db_in_memory{false};
    bool wipe_chainstate_db{false};
    bool prune{false};
    /// Whether it is a failure when verification must skip a level for lack of cache.
    bool require_full_verification{true};
    /// 0 verifies every block.
    int64_t check_blocks{DEFAULT_CHECKBLOCKS};
    int64_t check_level{DEFAULT_CHECKLEVEL};
    /// Runs when a coin cannot be read, before the process ends. May be empty.
    std::function<void()> coins_error_cb{};
};

enum class ChainstateLoadStatus {
    SUCCESS,
    FAILURE,                      ///< Rebuilding the databases may cure it.
    FAILURE_FATAL,                ///< It would not.
    FAILURE_INCOMPATIBLE_DB,      ///< The databases are another network's, or in a format that we cannot read.
    FAILURE_INSUFFICIENT_DBCACHE, ///< The verification that was asked for needs more cache.
    INTERRUPTED,
};

struct [[nodiscard]] ChainstateLoadResult {
    ChainstateLoadStatus status{ChainstateLoadStatus::SUCCESS};
    /// For the user; empty on success, and perhaps when interrupted.
    bilingual_str message{};
};

/// Gives a new manager its block index and its chain states from what is on disk. A snapshot that has been confirmed
/// since the last start becomes the only chain state. Throws `dbwrapper_error` if the block index cannot be read.
ChainstateLoadResult LoadChainstate(ChainstateManager& chainman, const kernel::CacheSizes& cache_sizes,
                                    const ChainstateLoadOptions& options);

/// Checks the newest blocks of each chain state that has been loaded.
ChainstateLoadResult VerifyLoadedChainstate(ChainstateManager& chainman, const ChainstateLoadOptions& options);

} // namespace node
