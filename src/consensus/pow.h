#pragma once

#include "consensus/params.h"
#include "util/arith_uint256.h"
#include "util/uint256.h"

#include <cstdint>
#include <optional>

class CBlockIndex;
class CPureBlockHeader;

/// The target that `bits` encodes, unless that is negative, zero, too large for 256 bits or easier than `pow_limit`.
std::optional<arith_uint256> DeriveTarget(uint32_t bits, const uint256& pow_limit);

/// Whether `bits` is a valid target and `hash`, as a number, does not exceed it.
[[nodiscard]] bool CheckProofOfWork(const uint256& hash, uint32_t bits, const Consensus::Params& params);

/// The compact target that the block after `pindexLast` must carry. Of `header`, only the time can matter.
uint32_t GetNextWorkRequired(const CBlockIndex* pindexLast, const CPureBlockHeader& header,
                             const Consensus::Params& params);

/// The periodic rule: the target after a period that began at `first_block_time` and ends with `pindexLast`.
uint32_t CalculateRetargetBits(const CBlockIndex* pindexLast, int64_t first_block_time,
                               const Consensus::Params& params);

/// The ASERT rule: the target after a block of this height and time. It needs no other block but `anchor`.
uint32_t GetNextASERTWorkRequired(const Consensus::Params& params, int64_t prev_height, int64_t prev_time,
                                  const CBlockIndex& anchor);

[[nodiscard]] bool CheckASERTTarget(const Consensus::Params& params, int64_t prev_height, int64_t prev_time,
                                    const CBlockIndex& anchor, uint32_t bits);

/// `refTarget` times 2^((nTimeDiff - nPowTargetSpacing * (nHeightDiff + 1)) / half_life), kept between 1 and
/// `powLimit`. It works in fixed point, so that every node gets the same bits.
arith_uint256 CalculateASERT(const arith_uint256& refTarget, int64_t nPowTargetSpacing, int64_t nTimeDiff,
                             int64_t nHeightDiff, const arith_uint256& powLimit, int64_t half_life);

/// Whether the periodic rule could lead from `old_bits` to `new_bits` at `height`, for headers whose ancestors are not
/// at hand. Always true on a network with minimum-difficulty blocks or ASERT.
[[nodiscard]] bool PermittedDifficultyTransition(const Consensus::Params& params, int64_t height, uint32_t old_bits,
                                                 uint32_t new_bits);
