#pragma once

#include "consensus/validation_state.h"
#include "primitives/block.h"

#include <span>

class CBlockIndex;
class arith_uint256;

namespace Consensus {
struct Params;
} // namespace Consensus

/// What can be said of a header alone: that it carries its proof of work, direct or merged.
[[nodiscard]] bool CheckBlockHeader(const CBlockHeader& header, BlockValidationState& state,
                                    const Consensus::Params& params, bool check_pow = true);

/// Whether every one of `headers` does.
[[nodiscard]] bool CheckHeadersProofOfWork(std::span<const CBlockHeader> headers, const Consensus::Params& params);

/// Whether the difficulty, time and version of `header` fit its place after `prev`, and its time fits our clock.
[[nodiscard]] bool ContextualCheckBlockHeader(const CBlockHeader& header, BlockValidationState& state,
                                              const Consensus::Params& params, const CBlockIndex& prev);

/// The work that the targets of `headers` claim.
arith_uint256 SumHeadersWork(std::span<const CBlockHeader> headers);
