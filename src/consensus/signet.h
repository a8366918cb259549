#pragma once

#include "primitives/transaction.h"

#include <array>
#include <cstdint>
#include <optional>

class CBlock;

namespace Consensus {
struct Params;
} // namespace Consensus

/// Begins the push, in the witness commitment output, that holds a block's solution.
inline constexpr std::array<uint8_t, 4> SIGNET_HEADER{0xec, 0xc7, 0xda, 0xa2};

/// A block's solution recast as the spend of an output that pays to the challenge, so that the script engine can
/// verify it. The pair commits to everything in the block but the solution and the proof of work.
struct SignetSolutionTxs {
    CTransaction to_spend;
    CTransaction to_sign;

    /// Nothing if the block has no witness commitment or its solution is malformed. A block without a solution gives
    /// an empty one.
    static std::optional<SignetSolutionTxs> Create(const CBlock& block, const CScript& challenge);
};

/// Whether `block` is the genesis block or solves the network's challenge.
[[nodiscard]] bool CheckSignetBlockSolution(const CBlock& block, const Consensus::Params& params);
