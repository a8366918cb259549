#pragma once

#include "util/uint256.h"

namespace interfaces {

/// Names a block to someone who has no access to the block index.
struct BlockRef {
    uint256 hash;
    int height{-1};
};

} // namespace interfaces
