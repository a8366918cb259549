/*
 * Feeds headers to the chainstate manager, singly or as a batch, and checks which are accepted,
 * which enter the block index and which reason a refusal gives. Headers are derived from a block
 * built on the current tip, then redirected to the wanted parent and sealed again. That parent may
 * be a header the node has never seen, which is how orphans and children of bad headers are made.
 */
#include "unit/support/chain_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using enum BlockValidationResult;

/// A header on `prev` that passes every header check, unless `wrong_bits` gives it a target other than the one due.
CBlockHeader HeaderOn(ChainFixture& node, const CBlockHeader& prev, bool wrong_bits = false)
{
    CBlock block{node.BuildBlock(node.Tip())};
    block.hashPrevBlock = prev.GetHash();
    block.nTime = prev.nTime + 1;
    // Lowers the compact target by one step. Sealing comes last, so that the proof of work fits
    // the changed fields and only the target is wrong.
    if (wrong_bits) --block.nBits;
    node.Seal(block);
    return block;
}

const CBlockIndex* Lookup(const ChainFixture& node, const CBlockHeader& header)
{
    // Some callers already hold `cs_main`, so this relies on the mutex being recursive.
    return WITH_LOCK(cs_main, return node.Chainman().m_blockman.LookupBlockIndex(header.GetHash()));
}

TEST(HeaderAcceptance, ABatchKeepsTheHeadersBeforeTheFirstBadOne)
{
    ChainFixture node;
    const CBlockHeader first{node.BuildBlock(node.Tip())};
    const CBlockHeader second{HeaderOn(node, first, /*wrong_bits=*/true)};
    // Correct in itself, but built on the bad header; the batch stops before reaching it.
    const CBlockHeader third{HeaderOn(node, second)};

    BlockValidationState state;
    const CBlockIndex* last{nullptr};
    const std::vector<CBlockHeader> headers{first, second, third};
    EXPECT_FALSE(node.Chainman().ProcessNewBlockHeaders(headers, /*min_work_proven=*/true, state, &last));
    EXPECT_EQ(state.GetRejectReason(), "bad-diffbits");
    EXPECT_EQ(last, Lookup(node, first));
    // Without this, the comparison above would also pass if both pointers were null.
    EXPECT_NE(last, nullptr);
    EXPECT_EQ(Lookup(node, second), nullptr);
    EXPECT_EQ(Lookup(node, third), nullptr);
}

TEST(HeaderAcceptance, TheMinimumWorkGuardsNewHeadersOnly)
{
    ChainFixture node;
    const BlockRef known{node.Mine()};
    const CBlockHeader unknown{node.BuildBlock(node.Tip())};
    const CBlockHeader& genesis{node.GetParams().GenesisBlock()};

    LOCK(cs_main);
    ChainstateManager& chainman{node.Chainman()};
    CBlockIndex* entry{nullptr};
    BlockValidationState state;
    // The header is already in the index, so it is accepted and its entry returned even though the
    // work is not proven.
    EXPECT_TRUE(chainman.AcceptBlockHeader(*known, state, &entry, /*min_work_proven=*/false));
    EXPECT_EQ(entry, &node.Entry(known));

    // The genesis header is refused here like an unknown one, and is accepted below once the work
    // counts as proven.
    for (const CBlockHeader* header : {&unknown, &genesis}) {
        state = {};
        EXPECT_FALSE(chainman.AcceptBlockHeader(*header, state, &entry, /*min_work_proven=*/false));
        EXPECT_EQ(state.GetResult(), BLOCK_HEADER_LOW_WORK);
        EXPECT_EQ(state.GetRejectReason(), "too-little-chainwork");
    }
    EXPECT_EQ(Lookup(node, unknown), nullptr);

    state = {};
    EXPECT_TRUE(chainman.AcceptBlockHeader(genesis, state, &entry, /*min_work_proven=*/true));
    EXPECT_EQ(entry, Lookup(node, genesis));
}

TEST(HeaderAcceptance, AFailedHeaderAndItsChildrenAreRefusedWithTheirReasons)
{
    ChainFixture node;
    const BlockRef failed{node.Mine()};
    Chainstate& chainstate{node.Chainman().ActiveChainstate()};
    BlockValidationState state;
    // Invalidating the block moves the tip back to its parent, so the headers made below start
    // from a template on that parent.
    ASSERT_TRUE(chainstate.InvalidateBlock(state, &node.Entry(failed)));

    struct Case {
        CBlockHeader header;
        BlockValidationResult result;
        std::string reason;
    };
    // Never handed to the node, so a child of it has an unknown parent, whereas a child of
    // `failed` has a known but invalid one.
    const CBlockHeader never_sent{HeaderOn(node, *failed)};
    const std::vector<Case> cases{
        {*failed, BLOCK_CACHED_INVALID, "duplicate-invalid"},
        {HeaderOn(node, *failed), BLOCK_INVALID_PREV, "bad-prevblk"},
        {HeaderOn(node, never_sent), BLOCK_MISSING_PREV, "prev-blk-not-found"},
    };
    LOCK(cs_main);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Starts as null in each case, so a pointer left by the previous case cannot be mistaken
        // for a result.
        CBlockIndex* entry{nullptr};
        state = {};
        EXPECT_FALSE(node.Chainman().AcceptBlockHeader(c.header, state, &entry, /*min_work_proven=*/true));
        EXPECT_EQ(state.GetResult(), c.result);
        EXPECT_EQ(state.GetRejectReason(), c.reason);
        // Only a header that is known already is handed back.
        EXPECT_EQ(entry, c.result == BLOCK_CACHED_INVALID ? &node.Entry(failed) : nullptr);
    }
}

} // namespace
