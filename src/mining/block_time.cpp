/*
 * Bounds the time of the next block from below, and moves a header's time forward to that bound or
 * to the clock, never back.
 */
#include "mining/block_time.h"

#include "consensus/block_index.h"
#include "consensus/limits.h"
#include "consensus/params.h"
#include "consensus/pow.h"
#include "primitives/pure_header.h"
#include "util/check.h"
#include "util/time.h"

#include <algorithm>

namespace node {

int64_t GetMinimumTime(const CBlockIndex& prev, int64_t retarget_interval)
{
    int64_t minimum{prev.GetMedianTimePast() + 1};
    const int64_t place_in_period{(int64_t{prev.nHeight} + 1) % retarget_interval};
    if (place_in_period == 0) minimum = std::max(minimum, prev.GetBlockTime() - MAX_TIMEWARP);
    if (place_in_period == retarget_interval - 1) {
        // With an interval of 2016 and `prev` at height 4030, place 2015 makes the new block 4031
        // the last of its period, whose first is 4030 + 2 - 2016 = 2016.
        const auto first_height{static_cast<int>(prev.nHeight + 2 - retarget_interval)};
        minimum = std::max(minimum, Assert(prev.GetAncestor(first_height))->GetBlockTime());
    }
    return minimum;
}

int64_t UpdateTime(CPureBlockHeader& header, const Consensus::Params& consensus, const CBlockIndex& prev)
{
    const int64_t old_time{header.nTime};
    const int64_t new_time{std::max(GetMinimumTime(prev, consensus.RetargetInterval()), GetTimeSeconds())};
    if (old_time < new_time) header.nTime = static_cast<uint32_t>(new_time);
    // This must follow the time change, because the header is an input to the target.
    if (consensus.fMinDifficultyBlocks) header.nBits = GetNextWorkRequired(&prev, header, consensus);
    return new_time - old_time;
}

} // namespace node
