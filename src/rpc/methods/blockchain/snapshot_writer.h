#pragma once

// Writing the unspent outputs as a snapshot file. Failures are thrown as JSON-RPC error objects, and those of the file
// as `std::ios_base::failure`.

#include "coins/coins_view.h"
#include "kernel/cs_main.h"
#include "serialize/file_streams.h"
#include "util/fs.h"
#include "util/fs_helpers.h"
#include "validation/coin_stats.h"
#include "json/json_value.h"

#include <functional>
#include <memory>

class CBlockIndex;
class Chainstate;

/// A set of coins that is ready to be written.
struct SnapshotSource {
    std::unique_ptr<CCoinsViewCursor> cursor;
    /// Of the coins under the cursor, with their serialized hash.
    kernel::CCoinsStats stats;
    /// The block after which they are the unspent ones.
    const CBlockIndex* base;
};

/// Where a snapshot goes.
struct SnapshotDestination {
    /// The file at `temp_path`, removed unless the caller moves it over `path`. A pipe is written at `path` itself,
    /// and stays.
    TemporaryFile incomplete;
    /// Open for writing at `temp_path`; declared after `incomplete`, so that it is closed before a failed dump's file
    /// is removed.
    AutoFile file;
    /// Where the caller will move the complete file.
    fs::path path;
    fs::path temp_path;
};

/// The coins at the tip. It reads them all once. `interruption_point` may throw to end the work.
SnapshotSource PrepareUTXOSnapshot(Chainstate& chainstate, const std::function<void()>& interruption_point)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main);

/// Writes the file, closes it and returns the result of `dumptxoutset`. It takes `cs_main` only for that result.
JsonValue WriteUTXOSnapshot(const Chainstate& chainstate, SnapshotSource source, SnapshotDestination& destination,
                            const std::function<void()>& interruption_point);
