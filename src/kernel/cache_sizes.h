#pragma once

#include <algorithm>
#include <cstddef>

namespace kernel {

/// The memory, in bytes, that storage and validation may use for caching.
struct CacheSizes {
    static constexpr size_t MAX_BLOCK_TREE_DB_CACHE{2 << 20};
    static constexpr size_t MAX_COINS_DB_CACHE{8 << 20};

    /// Divides `total`. The databases get little, because a coin is cheapest to reach in the in-memory cache.
    constexpr explicit CacheSizes(size_t total)
        : block_tree_db{std::min(total / 8, MAX_BLOCK_TREE_DB_CACHE)},
          coins_db{std::min((total - block_tree_db) / 2, MAX_COINS_DB_CACHE)},
          coins{total - block_tree_db - coins_db}
    {}

    size_t block_tree_db;
    size_t coins_db;
    size_t coins;
};

} // namespace kernel
