/*
 * Checks navigation in the block index: ancestors, forks, locators, searches by time, chain work
 * and the rebuilding of headers. The entries come from `IndexBranch`, which hashes each one to its
 * height, so entries of two branches at the same height share a hash and only their addresses tell
 * them apart.
 */
#include "consensus/chain.h"

#include "consensus/params.h"
#include "unit/consensus/index_branch.h"

#include <gtest/gtest.h>

namespace {
TEST(BlockIndex, FindsEveryAncestorAndFork)
{
    IndexBranch trunk;
    CBlockIndex& tip{trunk.Extend(300)};
    EXPECT_EQ(tip.GetAncestor(-1), nullptr);
    EXPECT_EQ(tip.GetAncestor(300), nullptr);
    // An even height skips to itself without its lowest set bit, so 100 leads to 96. An odd one
    // clears two bits of the height below and adds one: 101 goes from 100 through 96 and 64 to 65.
    EXPECT_EQ(tip.GetAncestor(100)->pskip->nHeight, 96);
    EXPECT_EQ(tip.GetAncestor(101)->pskip->nHeight, 65);

    CChain chain;
    EXPECT_EQ(chain.FindFork(&tip), nullptr);
    for (CBlockIndex* fork{&tip}; fork; fork = fork->pprev) {
        ASSERT_EQ(tip.GetAncestor(fork->nHeight), fork);
        IndexBranch side{fork};
        CBlockIndex& side_tip{side.Extend(70)};
        ASSERT_EQ(LastCommonAncestor(&tip, &side_tip), fork);
        ASSERT_EQ(LastCommonAncestor(fork, &tip), fork);

        // Both directions are tried, and the chain ends up on the trunk again before the entries
        // of `side` are destroyed.
        chain.SetTip(side_tip);
        ASSERT_EQ(chain.FindFork(&tip), fork);
        chain.SetTip(tip);
        ASSERT_EQ(chain.FindFork(&side_tip), fork);
    }
}

TEST(BlockIndex, LocatorsThinOutAfterTwelveBlocks)
{
    IndexBranch trunk;
    std::vector<uint64_t> heights;
    for (const uint256& hash : LocatorEntries(&trunk.Extend(21)))
        heights.push_back(hash.GetUint64(0));
    // After the twelve entries from 20 to 9 the step doubles: 2 leads to 7, 4 to 3, and 8 would
    // pass the genesis block, so the list ends at 0.
    EXPECT_EQ(heights, (std::vector<uint64_t>{20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 7, 3, 0}));
}

TEST(BlockIndex, AnswersQuestionsOfTime)
{
    IndexBranch trunk;
    // With only the times 0 and 10, the upper of the two is the median.
    EXPECT_EQ(trunk.Extend(2, 10).GetMedianTimePast(), 10);
    CBlockIndex& tip{trunk.Extend(19, 10)};
    EXPECT_EQ(tip.GetMedianTimePast(), 150);

    CChain chain;
    chain.SetTip(tip);
    EXPECT_EQ(chain.FindEarliestAtLeast(41, 0), chain[5]);
    EXPECT_EQ(chain.FindEarliestAtLeast(41, 9), chain[9]);
    EXPECT_EQ(chain.FindEarliestAtLeast(201, 0), nullptr);

    // The median is taken over sorted times: the last eleven are now 0 and 100 to 190, whose
    // middle is 140.
    tip.nTime = 0;
    EXPECT_EQ(tip.GetMedianTimePast(), 140);
}

TEST(BlockIndex, MeasuresWork)
{
    EXPECT_EQ(GetBitsProof(0x207fffff), 2U);
    EXPECT_EQ(GetBitsProof(0x1d00ffff), 0x100010001U);
    // These stand for a zero, a negative and an overflowing target.
    for (const uint32_t invalid : {0U, 0x04a11111U, 0x23000001U})
        EXPECT_EQ(GetBitsProof(invalid), 0U);

    Consensus::Params params;
    params.nPowTargetSpacing = 120;
    CBlockIndex low;
    CBlockIndex high;
    high.nBits = 0x207fffff;
    high.nChainWork = 10;
    // Ten units of work at 2 per block are five blocks of 120 seconds.
    EXPECT_EQ(GetBlockProofEquivalentTime(high, low, high, params), 600);
    // The time no longer fits 64 bits and is clamped, with a negative sign because `low` has less
    // work.
    high.nChainWork <<= 100;
    EXPECT_EQ(GetBlockProofEquivalentTime(low, high, high, params), -INT64_MAX);
}

// A block reader that always fails, which shows when a header is built from the index alone.
struct PrunedBlocks {
    bool ReadHeader(CBlockHeader&, const CBlockIndex&) const { return false; }
};

TEST(BlockIndex, AMergedMinedHeaderThatCannotBeReadIsAbsent)
{
    IndexBranch trunk;
    CBlockIndex& tip{trunk.Extend(3)};
    EXPECT_EQ(tip.GetBlockHeader(PrunedBlocks{}).value().hashPrevBlock, tip.pprev->GetBlockHash());
    tip.nVersion |= CBlockHeader::VERSION_AUXPOW;
    EXPECT_FALSE(tip.GetBlockHeader(PrunedBlocks{}));
}
} // namespace
