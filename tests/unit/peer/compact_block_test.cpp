#include "peer/compact_block.h"

#include "unit/mempool/pool_fixture.h"
#include "unit/support/serialization.h"

#include <gtest/gtest.h>

#include <unordered_map>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const std::string ZERO_HASH(64, '0');
const std::string ZERO_HEADER(160, '0');

CBlockHeaderAndShortTxIDs OverTheWire(const CBlockHeaderAndShortTxIDs& sent)
{
    DataStream stream;
    stream << sent;
    CBlockHeaderAndShortTxIDs received;
    stream >> received;
    EXPECT_TRUE(stream.empty());
    return received;
}

TEST(CompactEncoding, RequestedPositionsTravelAsGaps)
{
    EXPECT_EQ(SerializedHex(BlockTransactionsRequest{{}, {1, 2, 5}}), ZERO_HASH + "03010002");

    BlockTransactionsRequest request;
    ReadFromHex(ZERO_HASH + "020503", request);
    EXPECT_THAT(request.m_indexes, ElementsAre(5, 9));
    ReadFromHex(ZERO_HASH + "01fdffff", request);
    EXPECT_THAT(request.m_indexes, ElementsAre(65535));

    const auto overflows{FailsWith("differential value overflow")};
    EXPECT_THAT([&] { ReadFromHex(ZERO_HASH + "02fdffff00", request); }, overflows);
    request.m_indexes = {3, 3};
    EXPECT_THAT([&] { SerializedHex(request); }, overflows);
}

TEST(CompactEncoding, ShortIdsAreSixBytesOfAKeyedHash)
{
    const std::string hex{ZERO_HEADER + "0700000000000000" + "02" + "010203040506" + "ffffffffffff" + "00"};
    CBlockHeaderAndShortTxIDs compact;
    ReadFromHex(hex, compact);
    EXPECT_THAT(compact.m_short_ids, ElementsAre(0x060504030201, 0xffffffffffff));
    EXPECT_EQ(SerializedHex(compact), hex);
    // Computed with a separate implementation of SipHash-2-4.
    EXPECT_EQ(compact.GetShortID(Wtxid{}), 0xd9e2acc46986U);

    ++compact.m_short_ids.back();
    EXPECT_THAT([&] { SerializedHex(compact); }, FailsWith("CustomUintFormatter value out of range"));
}

TEST(CompactEncoding, PositionsMustFitSixteenBits)
{
    CBlockHeaderAndShortTxIDs compact;
    EXPECT_THAT([&] { ReadFromHex(ZERO_HEADER + "0000000000000000" + "00" + "01fe00000100", compact); },
                FailsWith("CompactSize exceeds limit of type"));

    compact.m_prefilled = {{0, MakeTransactionRef(SpendAnyone({COutPoint{}}, {1}))}};
    compact.m_short_ids.resize(65534);
    EXPECT_EQ(OverTheWire(compact).TransactionCount(), 65535U);
    compact.m_short_ids.push_back(0);
    EXPECT_THAT([&] { OverTheWire(compact); }, FailsWith("indexes overflowed 16 bits"));
}

/// A block of a coinbase and three spends, none of which is in the pool yet.
class CompactReconstruction : public testing::Test
{
protected:
    CompactReconstruction()
    {
        for (uint32_t n{0}; n < 3; ++n)
            txs.push_back(SpendAnyone(node.funding, 1000, n));
        block = node.BuildBlock(node.Tip(), txs);
        compact = OverTheWire({block, 1});
    }

    ReadStatus Init(const std::vector<ExtraTransaction>& extra = {})
    {
        partial = PartiallyDownloadedBlock{&node.Mempool()};
        return partial.InitData(compact, extra);
    }

    ReadStatus Fill(const std::vector<CTransactionRef>& missing) { return partial.FillBlock(rebuilt, missing, true); }

    PoolFixture node;
    std::vector<CTransactionRef> txs;
    CBlock block;
    CBlockHeaderAndShortTxIDs compact;
    PartiallyDownloadedBlock partial{&node.Mempool()};
    CBlock rebuilt;
};

TEST_F(CompactReconstruction, AsksOnlyForWhatNeitherPoolHolds)
{
    node.Add(txs[0]);
    ASSERT_EQ(Init({{txs[0]->GetWitnessHash(), txs[0]}, {txs[2]->GetWitnessHash(), txs[2]}}), READ_OK);
    EXPECT_THAT(partial.MissingPositions(), ElementsAre(2));
    ASSERT_EQ(Fill({txs[1]}), READ_OK);
    EXPECT_EQ(SerializedHex(WITH_WITNESS(rebuilt)), SerializedHex(WITH_WITNESS(block)));

    EXPECT_EQ(Fill({txs[1]}), READ_INVALID);
    EXPECT_EQ(partial.InitData(compact, {}), READ_INVALID);
}

TEST_F(CompactReconstruction, TheWrongNumberOfTransactionsIsInvalidAndTheWrongOnesFail)
{
    ASSERT_EQ(Init(), READ_OK);
    EXPECT_EQ(Fill({txs[0], txs[1]}), READ_INVALID);
    EXPECT_TRUE(partial.HasHeader());

    ASSERT_EQ(Init(), READ_OK);
    EXPECT_EQ(Fill({txs[0], txs[1], txs[2], txs[2]}), READ_INVALID);
    EXPECT_FALSE(partial.HasHeader());

    ASSERT_EQ(Init(), READ_OK);
    EXPECT_EQ(Fill({txs[1], txs[0], txs[2]}), READ_FAILED);
}

TEST_F(CompactReconstruction, PrefilledTransactionsMayLieAnywhereInsideTheBlock)
{
    compact.m_short_ids = {compact.m_short_ids[0], compact.m_short_ids[2]};
    compact.m_prefilled.push_back({1, txs[1]});
    node.Add(txs[0]);
    node.Add(txs[2]);
    ASSERT_EQ(Init(), READ_OK);
    EXPECT_THAT(partial.MissingPositions(), IsEmpty());
    EXPECT_EQ(Fill({}), READ_OK);

    compact.m_prefilled.back().m_index_delta = 2;
    EXPECT_EQ(Init(), READ_OK);
    compact.m_prefilled.back().m_index_delta = 3;
    EXPECT_EQ(Init(), READ_INVALID);
    compact.m_prefilled.back() = {1, MakeTransactionRef(CMutableTransaction{})};
    EXPECT_EQ(Init(), READ_INVALID);
}

TEST_F(CompactReconstruction, CollidingShortIdsAreNobodysFault)
{
    // Listing another transaction under the hash of the first stands in for a collision.
    node.Add(txs[0]);
    const Wtxid contested{txs[0]->GetWitnessHash()};
    ASSERT_EQ(Init({{contested, node.funding}, {contested, txs[0]}}), READ_OK);
    EXPECT_THAT(partial.MissingPositions(), ElementsAre(1, 2, 3));

    compact.m_short_ids[1] = compact.m_short_ids[0];
    EXPECT_EQ(Init(), READ_FAILED);
}

TEST(CompactReconstructionLimits, ShortIdsCrowdedIntoOneBucketFail)
{
    // The short ids are hashed by their value, so a sender can choose ids that all land in one bucket of the table.
    PoolFixture node;
    std::vector<CTransactionRef> txs;
    for (uint32_t n{0}; n < 40; ++n)
        txs.push_back(SpendAnyone(node.funding, 1000, n));
    CBlockHeaderAndShortTxIDs compact{node.BuildBlock(node.Tip(), txs), 1};
    const uint64_t buckets{std::unordered_map<uint64_t, size_t>(txs.size()).bucket_count()};

    for (const size_t crowd : {12, 13}) {
        for (uint64_t i{0}; i < txs.size(); ++i)
            compact.m_short_ids[i] = i < crowd ? (i + 1) * buckets : i;
        PartiallyDownloadedBlock partial{&node.Mempool()};
        EXPECT_EQ(partial.InitData(compact, {}), crowd > 12 ? READ_FAILED : READ_OK) << crowd;
    }
}

TEST_F(CompactReconstruction, TheKeyCoversTheMergedMiningProof)
{
    CPureBlockHeader& parent{CAuxPow::initAuxPow(block)};
    const CBlockHeaderAndShortTxIDs first{OverTheWire({block, 1})};
    ++parent.nNonce;
    const CBlockHeaderAndShortTxIDs second{OverTheWire({block, 1})};

    EXPECT_EQ(first.m_header.GetHash(), second.m_header.GetHash());
    EXPECT_NE(first.m_short_ids, second.m_short_ids);
    EXPECT_EQ(second.GetShortID(txs[0]->GetWitnessHash()), second.m_short_ids[0]);
}

} // namespace
