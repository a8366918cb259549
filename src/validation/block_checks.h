#pragma once

// The checks of a whole block that need no coins. They note in the block what it has passed, so two threads must not
// check one block at once: hold `cs_main`, or keep the block to yourself.

#include "consensus/validation_state.h"
#include "primitives/block.h"
#include "util/uint256.h"

#include <cstdint>
#include <span>

class CBlockIndex;

namespace Consensus {
struct Params;
} // namespace Consensus

/// The size of the one witness element of a coinbase that commits to witnesses.
inline constexpr size_t WITNESS_RESERVED_VALUE_SIZE{32};

/// Who answers for a block whose weight, or size outside the witnesses times the scale, exceeds the limit, when its
/// merged-mining proof weighs `proof_weight`. The block hash does not cover the proof, so anyone can pad that: a block
/// that is too heavy only with its proof is a bad copy (`BLOCK_MUTATED`), and must not condemn the honest one.
BlockValidationResult BlameForExcess(uint64_t weight, uint64_t proof_weight);

/// The rules that hold wherever the block lies in the chain. `check_pow` covers a signet's solution too.
[[nodiscard]] bool CheckBlock(const CBlock& block, BlockValidationState& state, const Consensus::Params& params,
                              bool check_pow = true, bool check_merkle_root = true);

/// Whether the transactions are the ones that the header commits to.
[[nodiscard]] bool CheckBlockMerkleRoot(const CBlock& block, BlockValidationState& state);

/// The part of `CheckBlock` that looks at the transactions alone: the size limits, one coinbase first, each
/// transaction's own rules and the legacy signature operations. It logs nothing, so it may run ahead on any thread as
/// long as nobody else touches the block meanwhile.
[[nodiscard]] bool CheckBlockTransactions(const CBlock& block, BlockValidationState& state);

/// Whether the witnesses are the ones that the coinbase commits to; without a commitment there must be none.
/// A first transaction, if there is one, must have an input.
[[nodiscard]] bool CheckWitnessMalleation(const CBlock& block, bool expect_commitment, BlockValidationState& state);

/// Whether `block` may have been altered without changing its hash, so that its faults say nothing about the header.
bool IsBlockMutated(const CBlock& block, bool check_witness_root);

/// The rules that depend on the block's place after `prev`, which is null for the genesis block.
/// The block must have passed `CheckBlock`.
[[nodiscard]] bool ContextualCheckBlock(const CBlock& block, BlockValidationState& state,
                                        const Consensus::Params& params, const CBlockIndex* prev);

/// The hash by which a coinbase with this reserved value commits to the witnesses of `block`.
uint256 ComputeWitnessCommitment(const CBlock& block, std::span<const uint8_t> reserved_value);
