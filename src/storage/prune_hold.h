#pragma once

#include "serialize/serialize.h"
#include "util/uint256.h"

#include <cstdint>

namespace node {

/// Pruning spares the blocks that switching to a better chain known by its headers would undo, but not for good: the
/// hold is for the chain whose best header is `chain`, and ends once the active chain has grown by
/// `MIN_BLOCKS_TO_KEEP` above `since_height` with no block of that chain coming. A block of it that comes, its
/// ancestors all stored, starts the count again. A better chain that takes the place of the held one by its headers
/// takes the count over where it stands, and so does one that comes after the active chain has caught up with the
/// held one or passed it: the record stays, and headers alone, which cost a peer little to send and nothing to
/// withhold the blocks of, never keep pruning off for longer.
struct PruneHold {
    uint256 chain;
    /// The height of the active chain when the hold began, or when the chain's last block came.
    int32_t since_height{0};

    SERIALIZE_FIELDS(chain, since_height)
};

} // namespace node
