#pragma once

#include "kernel/cache_sizes.h"

#include <cstddef>
#include <functional>

class ArgsManager;
struct bilingual_str;

inline constexpr size_t MIN_DB_CACHE{4 << 20};

/// The caches of the index databases, in bytes.
struct IndexCacheSizes {
    size_t tx_index{0};
    /// For each block filter index.
    size_t filter_index{0};
    size_t txospender_index{0};
};

/// The whole cache budget in bytes: -dbcache, or the default for this machine.
size_t GetDbCache(const ArgsManager& args);

namespace node {

struct CacheSizes {
    IndexCacheSizes index;
    kernel::CacheSizes kernel;
};

/// In bytes; larger on a machine with plenty of memory.
size_t DefaultDbCacheSize();

/// Divides `GetDbCache` among the enabled indexes and the chain state.
CacheSizes CalculateCacheSizes(const ArgsManager& args, size_t filter_index_count = 0);

/// Calls `warn` if the cache budget leaves the rest of the system too little memory.
void LogOversizedDbCache(const ArgsManager& args, const std::function<void(const bilingual_str&)>& warn) noexcept;

} // namespace node
