#pragma once

#include "kernel/mempool_options.h"
#include "util/fs.h"
#include "util/result.h"

class ArgsManager;
class CChainParams;

inline constexpr bool DEFAULT_PERSIST_MEMPOOL{true};

namespace node {

/// Fills `options` from the user's. It stops at the first bad value and returns a message for the user.
[[nodiscard]] util::Result<void> ApplyArgsManOptions(const ArgsManager& args, const CChainParams& params,
                                                     kernel::MemPoolOptions& options);

/// Whether the pool's file is read at start-up and written at shutdown, and where it is.
bool ShouldPersistMempool(const ArgsManager& args);
fs::path MempoolPath(const ArgsManager& args);

} // namespace node
