#pragma once

#include <cstdint>

class CBlockIndex;
class CPureBlockHeader;

namespace Consensus {
struct Params;
} // namespace Consensus

namespace node {

/// The earliest time that we give a block after `prev`. It honours the rules against time warps at both ends of a
/// difficulty period, even on networks that do not enforce them.
int64_t GetMinimumTime(const CBlockIndex& prev, int64_t retarget_interval);

/// Moves the time of a header that follows `prev` forward to now, or to the minimum if that is later, and adjusts a
/// target that depends on the time. Returns the distance to that time: negative if the header is already beyond it.
int64_t UpdateTime(CPureBlockHeader& header, const Consensus::Params& consensus, const CBlockIndex& prev);

} // namespace node
