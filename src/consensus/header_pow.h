#pragma once

class CBlockHeader;

namespace Consensus {
struct Params;
} // namespace Consensus

/// Whether `header` carries the work that its own `nBits` ask for, in its own hash or in the parent block of its
/// merged-mining proof, and has the chain ID and flag to match. The genesis header needs no work. Logs why not.
[[nodiscard]] bool CheckProofOfWork(const CBlockHeader& header, const Consensus::Params& params);
