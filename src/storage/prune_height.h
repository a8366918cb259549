#pragma once

#include "kernel/cs_main.h"

#include <optional>

class CChain;

namespace node {
class BlockManager;
} // namespace node

/// The height of the highest block of `chain` that lacks its block or undo data; nothing if all have both.
/// The genesis block, which never has undo data, does not count.
std::optional<int> GetPruneHeight(const node::BlockManager& blockman, const CChain& chain)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main);
