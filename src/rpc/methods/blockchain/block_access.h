#pragma once

// Finding and reading blocks on behalf of a client. Every failure is thrown as a JSON-RPC error object.
// The entries returned live as long as the node, but may leave the active chain or be pruned at any time.

#include "coins/undo.h"
#include "kernel/cs_main.h"
#include "primitives/block.h"
#include "json/json_value.h"

#include <cstddef>
#include <vector>

class CBlockIndex;
class ChainstateManager;

namespace node {
class BlockManager;
} // namespace node

/// The entry of any known header.
CBlockIndex& LookupBlockOrThrow(ChainstateManager& chainman, const uint256& hash);

/// The entry of a block of the active chain.
const CBlockIndex& LookupActiveBlockOrThrow(ChainstateManager& chainman, const uint256& hash);

/// A number is a height of the active chain, and a string the hash of any known header. Never null.
const CBlockIndex* ParseHashOrHeight(const JsonValue& param, ChainstateManager& chainman);

/// Fails, saying whether it was pruned, unless the block's data, or else its undo data, is stored.
void EnsureBlockDataAvailable(const node::BlockManager& blockman, const CBlockIndex& entry, bool check_for_undo)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main);

// These take `cs_main` only to learn where the data lies.

/// The header with its merged-mining proof. Only a header that has one needs the block to be stored.
CBlockHeader ReadHeaderOrThrow(const node::BlockManager& blockman, const CBlockIndex& entry);
/// The block as it is serialized with its witnesses.
std::vector<std::byte> ReadRawBlockOrThrow(const node::BlockManager& blockman, const CBlockIndex& entry);
CBlock ReadBlockOrThrow(const node::BlockManager& blockman, const CBlockIndex& entry);
/// Empty for the genesis block.
CBlockUndo ReadUndoOrThrow(const node::BlockManager& blockman, const CBlockIndex& entry);
