/*
 * Checks the difficulty rules: the ASERT schedule measured from an anchor block, the retarget once
 * per 2016 blocks, and the final comparison of a hash with its target. Index branches with chosen
 * spacing and bits stand in for chains, and `NextBits` asks what the block after a tip needs.
 */
#include "consensus/pow.h"

#include "consensus/chain_params.h"
#include "unit/consensus/index_branch.h"

#include <gtest/gtest.h>

namespace {
constexpr uint32_t EASIEST{0x1d00ffff};
constexpr uint32_t HARDER{0x1c010000};

uint32_t NextBits(const CBlockIndex& tip, const Consensus::Params& params, uint32_t delay = 1)
{
    CBlockHeader header;
    header.nTime = tip.nTime + delay;
    return GetNextWorkRequired(&tip, header, params);
}

TEST(Asert, FollowsTheScheduleFromGenesis)
{
    const auto params{CChainParams::Main()->GetConsensus()};
    IndexBranch branch;
    const CBlockIndex& anchor{branch.Extend(1, 0, EASIEST)};
    EXPECT_EQ(NextBits(anchor, params), EASIEST);
    // Block 1 is on schedule at 240 seconds, as lateness is counted from 120 * (height + 1).
    // Earlier times lower the target. At 43,440 it is one half-life late, which would double the
    // target, but the limit holds it.
    for (const auto& [time, bits] : {std::pair{0, 0x1d00ff04U}, {120, 0x1d00ff81}, {240, EASIEST}, {43'440, EASIEST}}) {
        EXPECT_EQ(GetNextASERTWorkRequired(params, 1, time, anchor), bits);
    }
    // The tip at height 500 has the time 60,000, which is 120 seconds short of 501 * 120, just
    // like block 1 at time 120.
    EXPECT_EQ(NextBits(branch.Extend(500, 120), params), 0x1d00ff81U);
    // 360 blocks ahead of schedule are one half-life.
    EXPECT_TRUE(CheckASERTTarget(params, 359, 0, anchor, 0x1c7fff80));
}

TEST(Asert, StaysBetweenOneAndTheLimit)
{
    const arith_uint256 limit{(arith_uint256{1} << 224) - 1};
    // With a half-life of one second, each second late doubles the target and each second early
    // halves it.
    const auto target_after{
        [&](int64_t lateness) { return CalculateASERT(1 << 20, 120, 120 + lateness, 0, limit, 1); }};
    EXPECT_EQ(target_after(3), 1U << 23);
    EXPECT_EQ(target_after(-20), 1U);
    // 2^20 doubled 210 times is 2^230, above the limit; 240 times would not even fit 256 bits.
    // Neither may wrap around, and the lower end stops at 1, not 0.
    for (const int64_t far : {int64_t{210}, int64_t{240}, int64_t{1} << 32, int64_t{1} << 46}) {
        EXPECT_EQ(target_after(far), limit);
        EXPECT_EQ(target_after(-far), 1U);
    }
}

TEST(Retarget, ScalesByTheClampedLengthOfThePeriod)
{
    const auto params{CChainParams::SigNet({})->GetConsensus()};
    // A period spans 2015 gaps, so blocks on schedule leave 2015/2016 of the target.
    for (const auto& [spacing, bits] : {std::pair{600, 0x1c00ffdfU}, {1, 0x1b400000}, {5'000, 0x1c040000}}) {
        IndexBranch branch;
        // The next height is 2015, not yet a multiple of 2016, so even a long delay changes
        // nothing. One more block makes the retarget due.
        EXPECT_EQ(NextBits(branch.Extend(2015, spacing, HARDER), params, 100'000), HARDER);
        EXPECT_EQ(NextBits(branch.Extend(1, spacing, HARDER), params), bits);
        EXPECT_TRUE(PermittedDifficultyTransition(params, 2016, HARDER, bits));
        EXPECT_FALSE(PermittedDifficultyTransition(params, 2015, HARDER, bits));
    }
    // The two values lie just beyond the bounds of four times and a quarter of the old target.
    EXPECT_FALSE(PermittedDifficultyTransition(params, 2016, HARDER, 0x1c040001));
    EXPECT_FALSE(PermittedDifficultyTransition(params, 2016, HARDER, 0x1b3fffff));
}

TEST(Retarget, MinimumDifficultyBlocksDoNotResetTheTarget)
{
    const auto params{CChainParams::TestNet4()->GetConsensus()};
    IndexBranch branch;
    branch.Extend(10, 600, HARDER);
    const CBlockIndex& easy_tip{branch.Extend(5, 600, EASIEST)};
    // The easiest target is granted only after more than twice the spacing of 600. At exactly 1200
    // the rule looks back past the easy blocks to the last regular bits.
    EXPECT_EQ(NextBits(easy_tip, params, 1201), EASIEST);
    EXPECT_EQ(NextBits(easy_tip, params, 1200), HARDER);

    // The tip is now at height 2015. The new target is computed from the first block of the
    // period, since its last one has the easiest bits; regtest does not retarget and keeps those.
    const CBlockIndex& period_end{branch.Extend(2001, 600, EASIEST)};
    EXPECT_EQ(NextBits(period_end, params), 0x1c00ffdfU);
    EXPECT_EQ(NextBits(period_end, CChainParams::RegTest({})->GetConsensus()), EASIEST);
}

TEST(ProofOfWork, NeedsAValidTargetThatTheHashDoesNotExceed)
{
    const auto params{CChainParams::Main()->GetConsensus()};
    const arith_uint256 target{arith_uint256{0xffff} << 208};
    EXPECT_TRUE(CheckProofOfWork(ArithToUint256(target), EASIEST, params));
    EXPECT_FALSE(CheckProofOfWork(ArithToUint256(target + 1), EASIEST, params));
    // A zero target, one above the limit, a negative one and an overflowing one are refused even
    // for the lowest possible hash.
    for (const uint32_t bits : {0U, 0x1d010000U, 0x1c810000U, 0x22010001U}) {
        EXPECT_FALSE(CheckProofOfWork({}, bits, params));
    }
}
} // namespace
