#pragma once

#include "util/fs.h"

#include <cstddef>
#include <cstdint>

inline constexpr size_t DEFAULT_DB_TABLE_FILE_SIZE{32 << 20};
inline constexpr uint64_t DEFAULT_DB_BATCH_BYTES{32 << 20};

/// What the user may tune in every key-value database.
struct DBUserOptions {
    bool compact_on_open{false};
};

/// How to open a key-value database.
struct DBParams {
    fs::path path{};
    /// In bytes: half for the read cache, and a quarter for each of up to two write buffers.
    size_t cache_size{0};
    bool memory_only{false};
    bool wipe_existing{false};
    /// Gives a new, empty database an obfuscation key. A key that is already stored is used regardless.
    bool obfuscate_values{false};
    /// Speeds up lookups of single keys; of no use to a database that is only scanned.
    bool use_bloom_filter{true};
    DBUserOptions user_options{};
    size_t max_table_file_size{DEFAULT_DB_TABLE_FILE_SIZE};
};

/// How the coins database is written.
struct CoinsViewOptions {
    /// A flush is cut into batches of about this size.
    uint64_t batch_write_bytes{DEFAULT_DB_BATCH_BYTES};
    /// For tests: unless 0, the process dies after one partial batch in this many.
    int32_t simulate_crash_ratio{0};
    /// Whether the node prunes its block files, and so refuses -reindex-chainstate: the advice on a database that
    /// needs rebuilding then names -reindex alone. The chain state sets it from its block manager.
    bool prune{false};
};
