#pragma once

// The file that carries the mempool across a restart. After a 64-bit version, and in version 2 the key that
// obfuscates the rest, it holds the transactions in mining order with their entry times and fee deltas, then the deltas
// of transactions outside the pool, then the unbroadcast set.

#include "util/fs.h"
#include "util/result.h"

class Chainstate;
class CTxMemPool;

namespace node {

struct ImportMempoolOptions {
    fsbridge::FopenFn open_file{OpenFile};
    /// Whether the transactions count as having just arrived.
    bool use_current_time{false};
    bool apply_fee_delta_priority{true};
    bool apply_unbroadcast_set{true};
};

/// Replaces the file at `path`, or leaves it as it was and returns false. `skip_commit` does not wait for the disk.
bool DumpMempool(const CTxMemPool& pool, const fs::path& path, const fsbridge::FopenFn& open_file = OpenFile,
                 bool skip_commit = false);

/// Offers the transactions of the file to the pool, taking `cs_main` for each. Fails, saying why and naming the file,
/// if `path` is empty, if the file cannot be opened or read to its end and when interrupted; what was accepted until
/// then stays.
[[nodiscard]] util::Result<void> LoadMempool(CTxMemPool& pool, const fs::path& path, Chainstate& active_chainstate,
                                             const ImportMempoolOptions& options = {});

} // namespace node
