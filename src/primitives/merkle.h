#pragma once

#include "util/uint256.h"

#include <cstdint>
#include <vector>

class CBlock;

/// The root of the tree over `hashes`; zero if there are none.
///
/// The last node of an odd level is paired with itself, so a list that ends in a repeated run has the same root as the
/// list without the repeat. `mutated` reports any pair of equal siblings: such a block is invalid, but says nothing
/// about other blocks with its hash.
uint256 ComputeMerkleRoot(std::vector<uint256> hashes, bool* mutated = nullptr);

/// The root over the block's txids.
uint256 BlockMerkleRoot(const CBlock& block, bool* mutated = nullptr);

/// The root over the block's witness hashes, with zero in place of the coinbase's.
uint256 BlockWitnessMerkleRoot(const CBlock& block);

/// The siblings on the way from the txid at `position` up to the root; empty if there is no such transaction.
std::vector<uint256> TransactionMerklePath(const CBlock& block, uint32_t position);
