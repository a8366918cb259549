/*
 * Works out the compact target that a block must carry and tests hashes against the target a block
 * claims. `GetNextWorkRequired` selects the rule. ASERT measures from the block at height 0;
 * otherwise the target is rescaled once per retarget interval and carried along in between, with
 * an optional exception for late blocks. The arithmetic runs on 256-bit numbers, but results
 * travel as compact bits, which keep just the leading digits, so the points where rounding happens
 * are part of the rules. No state is kept here: the same chain, header and parameters give the
 * same bits.
 */
#include "consensus/pow.h"

#include "consensus/block_index.h"
#include "primitives/pure_header.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>

namespace {
/// One period changes the target by at most this factor, either way.
constexpr int64_t MAX_RETARGET_FACTOR{4};

/// ASERT works with this many binary places.
constexpr int FRACTION_BITS{16};
constexpr int64_t FIXED_ONE{int64_t{1} << FRACTION_BITS};

arith_uint256 FromCompact(uint32_t bits)
{
    return arith_uint256{}.SetCompact(bits);
}

/// The compact target that follows `bits` after a period that took `timespan` seconds.
uint32_t ScaleTarget(uint32_t bits, int64_t timespan, const Consensus::Params& params)
{
    arith_uint256 target{FromCompact(bits)};
    // Multiplies first, because dividing first would throw away the remainder. Callers pass a
    // quarter to four times the target timespan; half of it halves the target and so doubles the
    // work.
    target.MultiplyWord(static_cast<uint32_t>(timespan));
    target /= static_cast<uint64_t>(params.nPowTargetTimespan);
    // The cap comes before the conversion, so rounding cannot lift the result above the limit.
    return std::min(target, UintToArith256(params.powLimit)).GetCompact();
}

int64_t ShortestTimespan(const Consensus::Params& params)
{
    return params.nPowTargetTimespan / MAX_RETARGET_FACTOR;
}

int64_t LongestTimespan(const Consensus::Params& params)
{
    return params.nPowTargetTimespan * MAX_RETARGET_FACTOR;
}

const CBlockIndex& FirstOfPeriod(const CBlockIndex& last, const Consensus::Params& params)
{
    // Both ends belong to the period, hence the inner -1: with an interval of 2016 and `last` at
    // height 4031, the first block is 2016.
    const auto nHeightFirst{static_cast<int>(last.nHeight - (params.RetargetInterval() - 1))};
    assert(nHeightFirst >= 0);
    const CBlockIndex* const pindexFirst{last.GetAncestor(nHeightFirst)};
    assert(pindexFirst);
    return *pindexFirst;
}

/// A late block may have the easiest target; any other returns to the last one that was not such an exception.
uint32_t MinDifficultyBits(const CBlockIndex& last, const CPureBlockHeader& header, const Consensus::Params& params)
{
    const uint32_t limit_bits{UintToArith256(params.powLimit).GetCompact()};
    // The comparison is strict. With a spacing of 600 seconds, a block 1200 seconds later gets no
    // exception, but one 1201 seconds later does.
    if (header.GetBlockTime() > last.GetBlockTime() + 2 * params.nPowTargetSpacing) return limit_bits;

    const CBlockIndex* entry{&last};
    // Skips blocks that used the exception. The walk stops at the first block of a period, whose
    // bits came from a retarget, or at genesis, even if these carry the limit.
    while (entry->pprev && entry->nHeight % params.RetargetInterval() != 0 && entry->nBits == limit_bits) {
        entry = entry->pprev;
    }
    return entry->nBits;
}

/// 2^`fraction` by a cubic, both in fixed point. The coefficients are part of consensus.
uint32_t FractionalPowerOfTwo(uint64_t fraction)
{
    // With `fraction` at most 65535, the sum and the rounding term below stay just under 2^64, so
    // larger coefficients could overflow.
    const uint64_t cubic{195766423245049 * fraction + 971821376 * fraction * fraction +
                         5127 * fraction * fraction * fraction};
    // Adding 2^47 before the shift by 48 rounds to nearest. An input of 0 gives 65536, which is
    // 1.0; 32768 gives 92674, about 1.414.
    return static_cast<uint32_t>(FIXED_ONE + ((cubic + (uint64_t{1} << 47)) >> 48));
}

/// `value` times 2^`exponent`; nothing if that does not fit.
std::optional<arith_uint256> ScaleByPowerOfTwo(const arith_uint256& value, int64_t exponent)
{
    constexpr int64_t WIDTH{256};
    // Capping the shift at 256 keeps the cast from wrapping for a hugely negative exponent; the
    // result is then zero.
    if (exponent <= 0) return value >> static_cast<unsigned>(std::min(-exponent, WIDTH));
    // Tested before shifting, since losing the top bits would turn a very easy target into a hard
    // one.
    if (value.bits() + exponent > WIDTH) return std::nullopt;
    return value << static_cast<unsigned>(exponent);
}
} // namespace

std::optional<arith_uint256> DeriveTarget(uint32_t bits, const uint256& pow_limit)
{
    bool negative;
    bool overflow;
    arith_uint256 target;
    target.SetCompact(bits, &negative, &overflow);
    // The two flags report encodings that the number in `target` does not reveal by itself.
    if (negative || overflow || target == 0 || target > UintToArith256(pow_limit)) return std::nullopt;
    return target;
}

bool CheckProofOfWork(const uint256& hash, uint32_t bits, const Consensus::Params& params)
{
    const auto target{DeriveTarget(bits, params.powLimit)};
    return target && UintToArith256(hash) <= *target;
}

uint32_t GetNextWorkRequired(const CBlockIndex* pindexLast, const CPureBlockHeader& header,
                             const Consensus::Params& params)
{
    assert(pindexLast != nullptr);
    if (params.fASERT) {
        const CBlockIndex* const anchor{pindexLast->GetAncestor(0)};
        assert(anchor != nullptr);
        return GetNextASERTWorkRequired(params, pindexLast->nHeight, pindexLast->GetBlockTime(), *anchor);
    }
    // True when the new block opens a period: with an interval of 2016, a last block at height
    // 2015 triggers the first retarget.
    if ((pindexLast->nHeight + 1) % params.RetargetInterval() == 0) {
        return CalculateRetargetBits(pindexLast, FirstOfPeriod(*pindexLast, params).GetBlockTime(), params);
    }
    return params.fMinDifficultyBlocks ? MinDifficultyBits(*pindexLast, header, params) : pindexLast->nBits;
}

uint32_t CalculateRetargetBits(const CBlockIndex* pindexLast, int64_t first_block_time, const Consensus::Params& params)
{
    if (params.fNoRetargeting) return pindexLast->nBits;

    // Block times may run backwards, so the difference can be negative; the lower bound also
    // covers that. A target timespan of 1209600 seconds gives bounds of 302400 and 4838400.
    const int64_t timespan{
        std::clamp(pindexLast->GetBlockTime() - first_block_time, ShortestTimespan(params), LongestTimespan(params))};
    // The first block of a period never has the minimum-difficulty exception, so it holds the real target.
    const CBlockIndex& reference{params.fEnforceZQP94 ? FirstOfPeriod(*pindexLast, params) : *pindexLast};
    return ScaleTarget(reference.nBits, timespan, params);
}

uint32_t GetNextASERTWorkRequired(const Consensus::Params& params, int64_t prev_height, int64_t prev_time,
                                  const CBlockIndex& anchor)
{
    assert(params.fASERT);
    assert(prev_height >= anchor.nHeight);
    const uint32_t anchor_bits{params.nASERTAnchorBits != 0 ? params.nASERTAnchorBits : anchor.nBits};
    if (prev_height == anchor.nHeight) return anchor_bits;

    return CalculateASERT(FromCompact(anchor_bits), params.nPowTargetSpacing, prev_time - anchor.GetBlockTime(),
                          prev_height - anchor.nHeight, UintToArith256(params.powLimit), params.nASERTHalfLifeSeconds)
        .GetCompact();
}

bool CheckASERTTarget(const Consensus::Params& params, int64_t prev_height, int64_t prev_time,
                      const CBlockIndex& anchor, uint32_t bits)
{
    return bits == GetNextASERTWorkRequired(params, prev_height, prev_time, anchor);
}

arith_uint256 CalculateASERT(const arith_uint256& refTarget, int64_t nPowTargetSpacing, int64_t nTimeDiff,
                             int64_t nHeightDiff, const arith_uint256& powLimit, int64_t half_life)
{
    assert(refTarget > 0 && refTarget <= powLimit);
    // Leaves room for the 17-bit factor.
    assert((powLimit >> 239) == 0);
    assert(nHeightDiff >= 0);
    // Bounds the distance from schedule, which is about to be multiplied by `FIXED_ONE` in 64-bit
    // arithmetic.
    assert(llabs(nTimeDiff - nPowTargetSpacing * nHeightDiff) < (1ll << (63 - 16)));

    // The division rounds towards zero, but the split rounds down, so that the fraction is never negative.
    const int64_t exponent{(nTimeDiff - nPowTargetSpacing * (nHeightDiff + 1)) * FIXED_ONE / half_life};
    // Being 1.5 half-lives behind gives 98304, so one shift and a fraction of 32768. Being half a
    // life ahead gives -32768, so -1 shift and again 32768.
    const int64_t shifts{exponent >> FRACTION_BITS};
    const auto frac{static_cast<uint16_t>(exponent)};
    assert(exponent == (shifts * 65536) + frac);

    arith_uint256 scaled{refTarget};
    scaled.MultiplyWord(FractionalPowerOfTwo(frac));
    // The factor carries 16 binary places, which the reduced shift removes again. A result too
    // wide for 256 bits is certainly above the limit, so it becomes the limit.
    const arith_uint256 target{ScaleByPowerOfTwo(scaled, shifts - FRACTION_BITS).value_or(powLimit)};
    // The floor of 1 matters because `DeriveTarget` rejects a zero target.
    return std::clamp(target, arith_uint256{1}, powLimit);
}

bool PermittedDifficultyTransition(const Consensus::Params& params, int64_t height, uint32_t old_bits,
                                   uint32_t new_bits)
{
    if (params.fMinDifficultyBlocks || params.fASERT) return true;
    // `height` is that of the block carrying `new_bits`, so no 1 is added here, unlike in
    // `GetNextWorkRequired`.
    if (height % params.RetargetInterval() != 0) return old_bits == new_bits;

    // Both bounds pass through compact form in `ScaleTarget`, so they are rounded just as a real
    // retarget at the extreme would be.
    const arith_uint256 observed{FromCompact(new_bits)};
    return observed <= FromCompact(ScaleTarget(old_bits, LongestTimespan(params), params)) &&
           observed >= FromCompact(ScaleTarget(old_bits, ShortestTimespan(params), params));
}
