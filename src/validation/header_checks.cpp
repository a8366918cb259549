/*
 * Judges block headers in two steps: proof of work from the header alone, then the rules that need
 * the parent, which are the legacy cutoff, difficulty, time and version. The contextual step does
 * not repeat the proof of work check. The first rule broken fills `state` and ends the check.
 */
#include "validation/header_checks.h"

#include "consensus/block_index.h"
#include "consensus/header_pow.h"
#include "consensus/limits.h"
#include "consensus/params.h"
#include "consensus/pow.h"
#include "util/format.h"
#include "util/time.h"

#include <algorithm>

using enum BlockValidationResult;

namespace {

bool CheckHeaderTime(const CBlockHeader& header, BlockValidationState& state, const Consensus::Params& params,
                     const CBlockIndex& prev)
{
    const int64_t time{header.GetBlockTime()};
    // A time equal to the median is refused too.
    if (time <= prev.GetMedianTimePast()) {
        return state.Invalid(BLOCK_INVALID_HEADER, "time-too-old", "block's timestamp is too early");
    }
    // Applies only to the first block of a retarget period: with an interval of 2016, a parent at
    // height 2015 triggers it.
    if (params.fEnforceZQP94 && (prev.nHeight + 1) % params.RetargetInterval() == 0 &&
        time < prev.GetBlockTime() - MAX_TIMEWARP) {
        return state.Invalid(BLOCK_INVALID_HEADER, "time-timewarp-attack",
                             "block's timestamp is too early on diff adjustment block");
    }
    // This depends on the local clock, so the same header may pass later, and the result differs
    // from that of a header that breaks a fixed rule.
    if (time > GetTimeSeconds() + MAX_FUTURE_BLOCK_TIME) {
        return state.Invalid(BLOCK_TIME_FUTURE, "time-too-new", "block timestamp too far in the future");
    }
    return true;
}

/// Each of three soft forks retired the version that blocks had before it.
bool IsObsoleteVersion(int32_t base_version, int height, const Consensus::Params& params)
{
    // A base version of 2 passes the first test at any height but fails from nZQP66Height on; 4 is
    // never obsolete.
    return (base_version <= 1 && height >= params.nZQP34Height) ||
           (base_version <= 2 && height >= params.nZQP66Height) || (base_version <= 3 && height >= params.nZQP65Height);
}

} // namespace

bool CheckBlockHeader(const CBlockHeader& header, BlockValidationState& state, const Consensus::Params& params,
                      bool check_pow)
{
    if (!check_pow || CheckProofOfWork(header, params)) return true;
    return state.Invalid(BLOCK_INVALID_HEADER, "high-hash", "proof of work failed");
}

bool CheckHeadersProofOfWork(std::span<const CBlockHeader> headers, const Consensus::Params& params)
{
    // An empty span gives true.
    return std::ranges::all_of(headers, [&](const CBlockHeader& header) { return CheckProofOfWork(header, params); });
}

bool ContextualCheckBlockHeader(const CBlockHeader& header, BlockValidationState& state,
                                const Consensus::Params& params, const CBlockIndex& prev)
{
    const int height{prev.nHeight + 1};
    // A negative start height turns this rule off.
    if (header.IsLegacyVersion() && params.nMergedMiningStartHeight >= 0 && height >= params.nMergedMiningStartHeight) {
        return state.Invalid(BLOCK_INVALID_HEADER, "late-legacy-block", "legacy block after auxpow start");
    }
    if (header.nBits != GetNextWorkRequired(&prev, header, params)) {
        return state.Invalid(BLOCK_INVALID_HEADER, "bad-diffbits", "incorrect proof of work");
    }
    if (!CheckHeaderTime(header, state, params, prev)) return false;
    if (IsObsoleteVersion(header.GetBaseVersion(), height, params)) {
        // The whole version is reported, though only its base part was judged; the cast makes a
        // negative one print as plain hex.
        const auto version{static_cast<uint32_t>(header.nVersion)};
        return state.Invalid(BLOCK_INVALID_HEADER, strprintf("bad-version(0x%08x)", version),
                             strprintf("rejected nVersion=0x%08x block", version));
    }
    return true;
}

// Takes each nBits at its word without looking at the hash, so the sum proves nothing until the
// proof of work is checked.
arith_uint256 SumHeadersWork(std::span<const CBlockHeader> headers)
{
    arith_uint256 work;
    for (const CBlockHeader& header : headers)
        work += GetBitsProof(header.nBits);
    return work;
}
