#pragma once

#include "util/expected.h"
#include "util/uint256.h"

class Chainstate;

enum class SnapshotHashError {
    INTERRUPTED,
    UNREADABLE_COIN,
};

/// The hash by which a snapshot of the coins in the database of `chainstate` would be known. It can take minutes, and
/// gives up when the node is interrupted.
util::Expected<uint256, SnapshotHashError> ComputeSnapshotHash(Chainstate& chainstate);
