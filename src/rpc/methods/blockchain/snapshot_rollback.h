#pragma once

#include "rpc/methods/blockchain/snapshot_writer.h"

/// Writes the snapshot of an earlier block of the chain, as `WriteUTXOSnapshot` does. It disconnects the later blocks
/// from a copy of the coins, which lies beside the file unless it is `in_memory`, and leaves `chainstate` as it is.
///
/// Pruning spares those blocks meanwhile. Only one call may run at a time.
JsonValue CreateRolledBackUTXOSnapshot(Chainstate& chainstate, const CBlockIndex& target,
                                       SnapshotDestination& destination, bool in_memory,
                                       const std::function<void()>& interruption_point) LOCKS_EXCLUDED(cs_main);
