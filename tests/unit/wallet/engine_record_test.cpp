/*
 * Checks the stored form of a wallet transaction and the rules for choosing and comparing its
 * variants. Records are built in memory, serialized into a stream and read back through the
 * constructor that takes a stream, so no wallet or database takes part. Where the byte layout
 * itself matters, the stream is assembled by hand, which keeps a mistake shared by writer and
 * reader from cancelling out. The last tests work on the set of witness forms that one record
 * holds, and on records that differ in an input script or an input.
 */
#include "script/opcodes.h"
#include "serialize/streams.h"
#include "util/encodings.h"
#include "wallet/transaction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace wallet;

namespace {

/// A transaction spending `prev`, with a witness of `witness_bytes` bytes when that is not 0.
CTransactionRef MakeTx(uint8_t prev, size_t witness_bytes = 0, std::vector<unsigned char> script_sig = {})
{
    CMutableTransaction tx;
    tx.version = 2;
    tx.vin.emplace_back(Txid::FromUint256(uint256{prev}), 0);
    tx.vin[0].scriptSig = CScript(script_sig.begin(), script_sig.end());
    // The txid does not cover the witness, so the same `prev` and script with another
    // `witness_bytes` give an equal GetHash but a different GetWitnessHash.
    if (witness_bytes) tx.vin[0].scriptWitness.stack.emplace_back(witness_bytes, 0x01);
    tx.vout.emplace_back(5000, CScript{} << OP_1);
    return MakeTransactionRef(std::move(tx));
}

/// The stored value of a record, written field by field here rather than by the record, so that the reader is
/// checked against the layout and not against the writer.
DataStream RawRecord(const CTransactionRef& tx, const uint256& hash, int32_t index,
                     const std::map<std::string, std::string>& strings,
                     const std::vector<std::pair<std::string, std::string>>& order_form = {})
{
    // The stream carries no field names, so the order and the integer widths are the layout:
    // moving or widening one field shifts all that follow. The receive time is fixed at 77, which
    // the tests below compare against.
    DataStream stream;
    stream << WITH_WITNESS(*tx);
    SerializeMany(stream, hash, std::vector<uint256>{}, index);
    WriteCompactSize(stream, 0);
    SerializeMany(stream, strings, order_form, uint32_t{0}, uint32_t{77}, uint8_t{0}, uint8_t{0});
    return stream;
}

CWalletTx ReadRecord(DataStream stream)
{
    // The empty map means that no other witness forms come with the record, so the transaction in
    // the stream is its only one.
    return CWalletTx{stream, {}};
}

CWalletTx RoundTrip(const CWalletTx& wtx)
{
    DataStream stream;
    wtx.Serialize(stream);
    return ReadRecord(std::move(stream));
}

} // namespace

TEST(WalletRecordTest, StatesAreStoredAsTheirPairAndReadBackByItsMeaning)
{
    const uint256 block{uint256{7}};
    // `read_back` is the index of the alternative that the state holds after the read, which need
    // not be the one written. A mempool state is stored as a zero hash and 0, just like a plain
    // inactive one, so it comes back as 3, inactive.
    struct Case {
        TxState state;
        uint256 hash;
        int index;
        size_t read_back;
    };
    const std::vector<Case> cases{
        {TxStateConfirmed{block, 12, 3}, block, 3, 0},
        {TxStateInMempool{}, uint256::ZERO, 0, 3},
        {TxStateBlockConflicted{block, 12}, block, -1, 2},
        {TxStateInactive{}, uint256::ZERO, 0, 3},
        {TxStateInactive{.abandoned = true}, uint256::ONE, -1, 3},
        {TxStateUnrecognized{uint256::ZERO, 5}, uint256::ZERO, 5, 4},
        {TxStateUnrecognized{uint256::ONE, 0}, uint256::ONE, 0, 4},
        {TxStateUnrecognized{block, -2}, block, -2, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TxStateSerializedBlockHash(c.state), c.hash) << TxStateString(c.state);
        EXPECT_EQ(TxStateSerializedIndex(c.state), c.index) << TxStateString(c.state);
        const CWalletTx read{RoundTrip(CWalletTx{MakeTx(1), c.state})};
        EXPECT_EQ(read.m_state.index(), c.read_back) << TxStateString(c.state);
        // The pair must survive even where the alternative changes, so that storing the record
        // again keeps the same meaning.
        EXPECT_EQ(TxStateSerializedBlockHash(read.m_state), c.hash);
        EXPECT_EQ(TxStateSerializedIndex(read.m_state), c.index);
    }
    // The heights are not stored: they come back unknown.
    EXPECT_EQ(RoundTrip(CWalletTx{MakeTx(1), TxStateConfirmed{block, 12, 3}})
                  .state<TxStateConfirmed>()
                  ->confirmed_block_height,
              -1);
    // Index 3 covers both inactive forms, so the table alone does not show that the abandoned flag
    // survived.
    EXPECT_TRUE(RoundTrip(CWalletTx{MakeTx(1), TxStateInactive{.abandoned = true}}).isAbandoned());
    EXPECT_EQ(TxStateString(TxStateInactive{.abandoned = true}), "Inactive (abandoned=1)");
}

TEST(WalletRecordTest, NotesAndPositionsSurviveTheStoredForm)
{
    CWalletTx wtx{MakeTx(1), TxStateInactive{}};
    wtx.m_comment = "rent";
    wtx.m_comment_to = "";
    wtx.m_replaces_txid = Txid::FromUint256(uint256{9});
    wtx.m_order_pos = 41;
    // Above the signed 32-bit maximum of 2147483647 but within the unsigned range, so a signed
    // conversion on the way would show.
    wtx.m_time_smart = 4000000000;
    wtx.m_time_received = 1234;
    wtx.m_messages = {"a", "b"};
    wtx.m_payment_requests = {"request"};

    const CWalletTx read{RoundTrip(wtx)};
    EXPECT_EQ(read.GetHash(), wtx.GetHash());
    EXPECT_EQ(read.m_comment, "rent");
    // A field set to an empty string stays distinct from one that was never set.
    EXPECT_EQ(read.m_comment_to, "");
    EXPECT_FALSE(read.m_from.has_value());
    EXPECT_EQ(read.m_replaces_txid, wtx.m_replaces_txid);
    EXPECT_FALSE(read.m_replaced_by_txid.has_value());
    EXPECT_EQ(read.m_order_pos, 41);
    EXPECT_EQ(read.m_time_smart, 4000000000u);
    EXPECT_EQ(read.m_time_received, 1234u);
    EXPECT_EQ(read.m_messages, wtx.m_messages);
    EXPECT_EQ(read.m_payment_requests, wtx.m_payment_requests);

    // An unplaced record writes no position and reads back unplaced.
    EXPECT_EQ(RoundTrip(CWalletTx{MakeTx(1), TxStateInactive{}}).m_order_pos, -1);
}

TEST(WalletRecordTest, TheStringMapIsWrittenSortedWithAnEmptyAccount)
{
    CWalletTx wtx{MakeTx(1), TxStateInactive{}};
    wtx.m_comment = "c";
    // Unlike -1, which stands for unplaced and is not written, -7 is stored as text under "n".
    wtx.m_order_pos = -7;
    wtx.m_time_received = 77;
    DataStream written;
    wtx.Serialize(written);
    // "fromaccount" appears although no sender was set, while the unset smart time leaves no entry
    // at all.
    const DataStream expected{
        RawRecord(MakeTx(1), uint256::ZERO, 0, {{"comment", "c"}, {"fromaccount", ""}, {"n", "-7"}})};
    EXPECT_EQ(HexStr(written), HexStr(expected));
}

TEST(WalletRecordTest, TheReaderAcceptsWhatOldRecordsHoldAndRefusesStrangers)
{
    const auto tx{MakeTx(1)};
    struct Case {
        std::map<std::string, std::string> strings;
        int64_t order_pos;
        uint32_t time_smart;
        bool has_replaces;
    };
    const std::string hex64(64, 'a');
    // Numbers are parsed leniently: text without digits gives 0, " +12abc" gives 12, and a
    // position too large for 64 bits stops at the maximum. A txid is taken only whole, so 63
    // digits, or 63 and a "g", leave the field unset.
    const std::vector<Case> cases{
        {{{"timesmart", "letters"}}, -1, 0, false},
        {{{"timesmart", " +12abc"}}, -1, 12, false},
        {{{"n", "99999999999999999999"}}, std::numeric_limits<int64_t>::max(), 0, false},
        {{{"replaces_txid", hex64.substr(1)}}, -1, 0, false},
        {{{"replaces_txid", hex64.substr(1) + "g"}}, -1, 0, false},
        {{{"replaces_txid", hex64}}, -1, 0, true},
        {{{"fromaccount", "old"}, {"spent", "0101"}}, -1, 0, false},
    };
    for (const auto& c : cases) {
        const CWalletTx read{ReadRecord(RawRecord(tx, uint256::ZERO, 0, c.strings))};
        EXPECT_EQ(read.m_order_pos, c.order_pos);
        EXPECT_EQ(read.m_time_smart, c.time_smart);
        EXPECT_EQ(read.m_replaces_txid.has_value(), c.has_replaces);
        EXPECT_EQ(read.m_time_received, 77u);
    }

    // An unknown key fails the whole read instead of being dropped, unlike "spent" above, which is
    // accepted.
    EXPECT_THAT(
        [&] {
            ReadRecord(RawRecord(tx, uint256::ZERO, 0, {{"label", "x"}}));
        },
        testing::ThrowsMessage<std::runtime_error>("Unexpected value in CWalletTx strings value map"));
    EXPECT_THAT(
        [&] {
            ReadRecord(RawRecord(tx, uint256::ZERO, 0, {}, {{"Other", "x"}}));
        },
        testing::ThrowsMessage<std::runtime_error>("Unknown type in CWalletTx messages and requests vector"));

    DataStream stream{RawRecord(tx, uint256::ZERO, 0, {})};
    // It spends another outpoint than `tx`, so its txid differs and it cannot be a witness form of
    // the same transaction.
    const auto foreign{MakeTx(2, 10)};
    const std::map<Wtxid, CTransactionRef> variants{{foreign->GetWitnessHash(), foreign}};
    EXPECT_THAT([&] { CWalletTx(stream, variants); },
                testing::ThrowsMessage<std::runtime_error>("variant txid does not match wallet txid"));

    DataStream truncated{RawRecord(tx, uint256::ZERO, 0, {})};
    // Cuts off the two closing bytes and the last byte of the 4-byte receive time, so the stream
    // ends inside a field.
    truncated.resize(truncated.size() - 3);
    EXPECT_THROW(ReadRecord(std::move(truncated)), std::ios_base::failure);
}

TEST(WalletRecordTest, TheCanonicalFormPrefersAWitnessThenTheLightestThenTheLowestWtxid)
{
    const auto bare{MakeTx(1)};
    const auto heavy_witness{MakeTx(1, 200)};
    const auto light_witness{MakeTx(1, 20)};
    const auto other_light_witness{[] {
        CMutableTransaction tx{*MakeTx(1, 20)};
        // Another value at the same length keeps the weight equal, which leaves the wtxid as the
        // only tie-breaker.
        tx.vin[0].scriptWitness.stack[0].assign(20, 0x02);
        return MakeTransactionRef(std::move(tx));
    }()};
    ASSERT_EQ(heavy_witness->GetHash(), bare->GetHash());

    CWalletTx wtx{bare, TxStateInMempool{}};
    // The form is put straight into the map, so the canonical one stays as it was until
    // RecomputeCanonical runs. The bare form is lighter, yet must give way to one with a witness.
    wtx.m_txs.emplace(heavy_witness->GetWitnessHash(), heavy_witness);
    wtx.RecomputeCanonical();
    EXPECT_EQ(wtx.GetWitnessHash(), heavy_witness->GetWitnessHash());

    wtx.m_txs.emplace(light_witness->GetWitnessHash(), light_witness);
    wtx.RecomputeCanonical();
    EXPECT_EQ(wtx.GetWitnessHash(), light_witness->GetWitnessHash());

    wtx.m_txs.emplace(other_light_witness->GetWitnessHash(), other_light_witness);
    wtx.RecomputeCanonical();
    EXPECT_EQ(wtx.GetWitnessHash(), std::min(light_witness->GetWitnessHash(), other_light_witness->GetWitnessHash()));
}

TEST(WalletRecordTest, AMalleatedVariantDiffersOnlyInItsInputScripts)
{
    const CWalletTx original{MakeTx(1, 0, {0x51}), TxStateInactive{}};
    // A changed scriptSig changes the txid, so these are two records and not two witness forms of
    // one.
    const CWalletTx malleated{MakeTx(1, 0, {0x51, 0x51}), TxStateInactive{}};
    const CWalletTx other_input{MakeTx(2, 0, {0x51}), TxStateInactive{}};
    EXPECT_NE(original.GetHash(), malleated.GetHash());
    EXPECT_TRUE(original.IsMalleatedVariantOf(malleated));
    EXPECT_FALSE(original.IsMalleatedVariantOf(other_input));
}
