#include "peer/compact_block.h"

#include "consensus/limits.h"
#include "consensus/weight.h"
#include "unit/mempool/pool_fixture.h"
#include "unit/support/serialization.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const std::string ZERO_HASH(64, '0');
const std::string ZERO_HEADER(160, '0');

std::vector<std::byte> Bytes(const auto& value)
{
    DataStream stream;
    stream << value;
    return {stream.begin(), stream.end()};
}

/// Read as a peer's payload is read, which must agree with the plain read.
CBlockHeaderAndShortTxIDs OverTheWire(const CBlockHeaderAndShortTxIDs& sent)
{
    const std::vector<std::byte> bytes{Bytes(sent)};
    CBlockHeaderAndShortTxIDs received;
    EXPECT_EQ(received.ReadWithinLimits(bytes), READ_OK);
    DataStream stream{bytes};
    CBlockHeaderAndShortTxIDs plain;
    stream >> plain;
    EXPECT_TRUE(stream.empty());
    EXPECT_EQ(Bytes(received), bytes);
    EXPECT_EQ(plain.GetShortID(Wtxid{}), received.GetShortID(Wtxid{}));
    return received;
}

/// `tx` with an output script of `size` bytes.
CTransactionRef WithScript(const CTransactionRef& tx, size_t size)
{
    CMutableTransaction changed{*tx};
    const std::vector<uint8_t> script(size, OP_1);
    changed.vout[0].scriptPubKey = CScript(script.begin(), script.end());
    return MakeTransactionRef(changed);
}

std::vector<std::byte> Cut(std::vector<std::byte> bytes, size_t size)
{
    bytes.resize(size);
    return bytes;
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

TEST_F(CompactReconstruction, PrefilledTransactionsBeyondTheLimitsAreRefusedUnread)
{
    // The coinbase and the first spend are prefilled. Outside the witnesses a byte weighs four.
    compact.m_short_ids.erase(compact.m_short_ids.begin());
    compact.m_prefilled.push_back({0, WithScript(txs[0], 500'000)});
    CBlock prefilled{compact.m_header};
    for (const PrefilledTx& entry : compact.m_prefilled)
        prefilled.vtx.push_back(entry.m_tx);
    // The count of the block's transactions takes a byte, as does that of the prefilled ones alone.
    const size_t missing{(MAX_BLOCK_WEIGHT - GetBlockWeight(prefilled)) / WITNESS_SCALE_FACTOR};
    struct Case {
        size_t script;
        ReadStatus status;
        /// Where the payload ends: a read to its end would fail.
        std::optional<size_t> cut{};
    };
    for (const Case& c : {Case{500'000 + missing, READ_OK}, Case{500'001 + missing, READ_INVALID},
                          Case{30'000'000, READ_INVALID, 4'100'000}}) {
        SCOPED_TRACE(c.script);
        compact.m_prefilled[1].m_tx = WithScript(txs[0], c.script);
        const std::vector<std::byte> whole{Bytes(compact)};
        const std::vector<std::byte> payload{c.cut ? Cut(whole, *c.cut) : whole};
        CBlockHeaderAndShortTxIDs received;
        EXPECT_EQ(received.ReadWithinLimits(payload), c.status);
        // Refused, it still names the block, whose request goes.
        EXPECT_EQ(received.m_header.GetHash(), block.GetHash());
        EXPECT_EQ(Bytes(received) == payload, c.status == READ_OK);
    }

    // Nor does a proof that reaches past the most that a block may take.
    CAuxPow::initAuxPow(compact.m_header);
    CMutableTransaction parent_coinbase{*compact.m_header.auxpow->m_parent_coinbase};
    parent_coinbase.vin[0].scriptWitness.stack = {std::vector<uint8_t>(5'000'000)};
    compact.m_header.auxpow->m_parent_coinbase = MakeTransactionRef(parent_coinbase);
    CBlockHeaderAndShortTxIDs received;
    EXPECT_EQ(received.ReadWithinLimits(Cut(Bytes(compact), 4'100'000)), READ_INVALID);
}

TEST(CompactEncoding, CountsBeyondWhatPositionsHoldFailBeforeTheirElementsAreRead)
{
    const std::string front{ZERO_HEADER + "0000000000000000"};
    const auto read{[](const std::string& hex) {
        CBlockHeaderAndShortTxIDs compact;
        const std::vector<uint8_t> bytes{ParseHex(hex)};
        (void)compact.ReadWithinLimits(std::as_bytes(std::span{bytes}));
    }};
    const auto overflows{FailsWith("indexes overflowed 16 bits")};
    EXPECT_THAT([&] { read(front + "fe00000100"); }, overflows);
    EXPECT_THAT([&] { read(front + "00" + "fe00000100"); }, overflows);
    EXPECT_THAT([&] { read(front + "01" + "010203040506" + "fdffff"); }, overflows);
    // Within the count, a payload that ends early fails as the plain read does.
    EXPECT_THAT([&] { read(front + "01" + "0102030405"); }, FailsWith("SpanReader::read(): end of data"));
    EXPECT_THAT([&] { read(front + "00" + "fdfeff"); }, FailsWith("SpanReader::read(): end of data"));
}

TEST_F(CompactReconstruction, MissingTransactionsAreReadNoFurtherThanTheBlockCanHold)
{
    ASSERT_EQ(Init(), READ_OK);
    const MissingRoom room{partial.Room()};
    EXPECT_EQ(room.count, 3U);
    // The last transaction sent is the large one. With each count it is sized to leave the block a byte under its
    // weight limit, at it, or a byte over; outside the witnesses a byte weighs four.
    const auto sized{[&](size_t count, int64_t off_the_limit) {
        std::vector<CTransactionRef> sent{txs.begin(), txs.begin() + static_cast<std::ptrdiff_t>(count - 1)};
        CBlock grown{block};
        grown.vtx.resize(1 + count - 1);
        grown.vtx.push_back(WithScript(txs[2], 500'000));
        const int64_t slack{(MAX_BLOCK_WEIGHT - GetBlockWeight(grown)) / WITNESS_SCALE_FACTOR};
        sent.push_back(WithScript(txs[2], static_cast<size_t>(500'000 + slack + off_the_limit)));
        return sent;
    }};
    // With the count that the block lacks, the large transaction last: where in the payload the room that the block
    // leaves for it ends.
    const std::vector<CTransactionRef> beyond{txs[0], txs[1], WithScript(txs[2], 30'000'000)};
    BlockExtent before_it{room.held};
    before_it.Add(*txs[0]);
    before_it.Add(*txs[1]);
    const size_t room_ends{32 + 1 + txs[0]->ComputeTotalSize() + txs[1]->ComputeTotalSize() + before_it.Room()};
    struct Case {
        std::string name;
        std::vector<CTransactionRef> sent;
        ReadStatus status;
        std::optional<size_t> cut{};
    };
    const std::vector<Case> cases{
        {"what is missing", txs, READ_OK},
        {"fewer, for the fill to judge", {txs[0]}, READ_OK},
        {"one more than is missing, unread", {txs[0], txs[1], txs[2], txs[2]}, READ_INVALID, 32 + 1},
        // With the count that the block lacks, transactions past its limits would fail to fill it: the block is
        // fetched whole, as for any fill that fails. With fewer the fill would refuse them whatever they are.
        {"one fewer, a byte under the limit", sized(2, -1), READ_OK},
        {"one fewer, at the limit", sized(2, 0), READ_OK},
        {"one fewer, a byte over", sized(2, 1), READ_INVALID},
        {"what is missing, a byte under the limit", sized(3, -1), READ_OK},
        {"what is missing, at the limit", sized(3, 0), READ_OK},
        {"what is missing, a byte over", sized(3, 1), READ_FAILED},
        {"one more, a byte under the limit", sized(4, -1), READ_INVALID},
        {"one more, at the limit", sized(4, 0), READ_INVALID},
        {"one more, a byte over", sized(4, 1), READ_INVALID},
        // The rest of the payload, whole or not, is not read.
        {"what is missing, one beyond any block", beyond, READ_FAILED, 4'100'000},
        {"what is missing, one beyond any block, cut a byte past its room", beyond, READ_FAILED, room_ends + 1},
        {"one fewer, one beyond any block", {txs[0], WithScript(txs[1], 30'000'000)}, READ_INVALID, 4'100'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::byte> whole{Bytes(BlockTransactions{block.GetHash(), c.sent})};
        const std::vector<std::byte> payload{c.cut ? Cut(whole, *c.cut) : whole};
        std::vector<CTransactionRef> received;
        EXPECT_EQ(ReadMissingTransactions(std::span{payload}.subspan(32), room, received), c.status);
        EXPECT_EQ(received.size(), c.status == READ_OK ? c.sent.size() : 0);
        for (size_t i{0}; i < received.size(); ++i)
            EXPECT_EQ(received[i]->GetWitnessHash(), c.sent[i]->GetWitnessHash());
    }

    // Within the limits, a payload that ends early fails as the plain read does, whatever its count, also where it
    // ends just as the room of the block does.
    for (const auto& [sent, size] : {std::pair{std::vector{txs[0]}, size_t{32 + 10}}, std::pair{txs, size_t{32 + 10}},
                                     std::pair{beyond, room_ends}}) {
        const std::vector<std::byte> cut{Cut(Bytes(BlockTransactions{block.GetHash(), sent}), size)};
        std::vector<CTransactionRef> received;
        EXPECT_THAT([&] { (void)ReadMissingTransactions(std::span{cut}.subspan(32), room, received); },
                    FailsWith("SpanReader::read(): end of data"));
    }
}

TEST_F(CompactReconstruction, AWrongTransactionFoundByItsShortIdLeavesTheRealOnesRoom)
{
    // A short id that our pool matched to another transaction may hold a slot of the block with one far larger than
    // the block's own. The sender answered honestly; the fill finds the mismatch, and the block is fetched whole.
    const CTransactionRef wrong{WithScript(txs[0], MAX_BLOCK_WEIGHT / WITNESS_SCALE_FACTOR - 100)};
    ASSERT_EQ(Init({{txs[0]->GetWitnessHash(), wrong}}), READ_OK);
    ASSERT_THAT(partial.MissingPositions(), ElementsAre(2, 3));
    const std::vector<std::byte> payload{Bytes(BlockTransactions{block.GetHash(), {txs[1], txs[2]}})};
    std::vector<CTransactionRef> received;
    ASSERT_EQ(ReadMissingTransactions(std::span{payload}.subspan(32), partial.Room(), received), READ_OK);
    EXPECT_EQ(Fill(received), READ_FAILED);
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
