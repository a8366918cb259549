/*
 * Checks the record layer of the wallet's database: the bytes of its records, what a write or an
 * erasure leaves behind, and what listeners and memory see when a transaction commits, aborts or
 * fails. Expected keys and values are put together by hand with Join, Raw and Text and compared
 * with the map that AllRecords reads back. A WalletBatch writes inside a transaction, opened with
 * TxnBegin or by RunWithinTxn or WriteWithinTxn, and one begun while another batch's is open
 * becomes a part of it. Failing changes and commits are provoked through FaultyDatabase and
 * FileTakingFailedCommits.
 */
#include "common/chain_selection.h"
#include "crypto/hash.h"
#include "keys/ext_key.h"
#include "keys/key.h"
#include "keys/key_io.h"
#include "primitives/block.h"
#include "primitives/transaction.h"
#include "script/script.h"
#include "unit/support/temp_directory.h"
#include "unit/support/wallet_fixture.h"
#include "unit/wallet/db/records_fixture.h"
#include "unit/wallet/wallet_test_wallets.h"
#include "util/translation.h"
#include "wallet/db/sqlite.h"
#include "wallet/db/walletdb.h"
#include "wallet/transaction.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace wallet {
namespace {

using test::AllRecords;
using test::Bytes;
using test::Contents;
using test::Text;
using test::Transaction;
using Records = std::map<Bytes, Bytes>;

// Puts nothing between the parts, so a length byte has to come from Text or be a part of its own:
// Join({Text("tx"), Raw(hash)}) gives 1 + 2 + 32 = 35 bytes.
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes joined;
    for (const Bytes& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// Takes the bytes in the order the object stores them, with no length in front, as fixed-size
// hashes stand in the records. A public key does carry a length there, so the tests put {33}
// before Raw(pubkey).
template <typename T>
Bytes Raw(const T& blob)
{
    return {blob.begin(), blob.end()};
}

class WalletBatchTest : public testing::Test
{
protected:
    // Runs one write in a database of its own, so the returned map holds nothing from another
    // case. A write that answers false is reported here without stopping the test, and the records
    // are returned all the same.
    Records Written(const std::function<bool(WalletBatch&)>& write)
    {
        const auto database{MakeInMemoryDatabase()};
        EXPECT_TRUE(RunWithinTxn(*database, "the test's records", write));
        return AllRecords(*database);
    }

    /// A new database is stamped with the network, so the network comes first.
    const bool m_network_selected{(SelectParams(ChainType::REGTEST), true)};
    // Members are initialised in the order of their declaration, so moving this above
    // m_network_selected would create the database before SelectParams has run.
    const std::unique_ptr<InMemoryWalletDatabase> m_database{MakeInMemoryDatabase()};
};

TEST_F(WalletBatchTest, RecordsHaveTheirByteLayouts)
{
    // The bytes all differ, so a key that held them in another order than Raw gives would not
    // match.
    const Txid txid{Txid::FromUint256(uint256{"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20"})};
    const CTxDestination destination{PKHash{uint160{}}};
    const Bytes address{Text(EncodeDestination(destination))};
    CExtKey master;
    // A fixed seed gives the same extended key on each run.
    master.SetSeed(Bytes(32, 7));
    const CExtPubKey xpub{master.Neuter()};
    // In a record the extended public key is a length byte of 74 followed by its 74 encoded bytes,
    // hence the resize to 75 and the encoding from the second byte on.
    Bytes xpub_value{74};
    xpub_value.resize(75);
    xpub.Encode(xpub_value.data() + 1);
    const uint256 desc_id{uint256::ONE};

    // Each case pairs a write with the complete map it must produce, so a surplus record fails as
    // a wrong one does. Integers stand at fixed width with the lowest byte first: flag bit 34 is
    // bit 2 of byte 4, which gives 4 in the fifth of eight bytes.
    const struct {
        const char* name;
        std::function<bool(WalletBatch&)> write;
        Records expected;
    } cases[]{
        {"a locked output",
         [&](WalletBatch& b) {
             // The output index 5 takes four bytes in the key. The value is the single character
             // '1' without a length, unlike the used address below, whose Text("1") has one.
             return b.WriteLockedUTXO(COutPoint{txid, 5});
         },
         {{Join({Text("lockedutxo"), Raw(txid), {5, 0, 0, 0}}), {0x31}}}},
        {"a used address",
         [&](WalletBatch& b) { return b.WriteAddressPreviouslySpent(destination, true); },
         {{Join({Text("destdata"), address, Text("used")}), Text("1")}}},
        {"a receive request",
         [&](WalletBatch& b) { return b.WriteAddressReceiveRequest(destination, "7", "req"); },
         {{Join({Text("destdata"), address, Text("rr7")}), Text("req")}}},
        {"a request without an id",
         [&](WalletBatch& b) { return b.WriteAddressReceiveRequest(destination, "", "r"); },
         {{Join({Text("destdata"), address, Text("rr")}), Text("r")}}},
        {"a label",
         [&](WalletBatch& b) { return b.WriteName("addr", "label"); },
         {{Join({Text("name"), Text("addr")}), Text("label")}}},
        {"the flags",
         [](WalletBatch& b) { return b.WriteWalletFlags(uint64_t{1} << 34); },
         {{Text("flags"), {0, 0, 0, 0, 4, 0, 0, 0}}}},
        {"an active change manager",
         [&](WalletBatch& b) { return b.WriteActiveScriptPubKeyMan(2, desc_id, true); },
         {{Join({Text("activeinternalspk"), {2}}), Raw(desc_id)}}},
        {"a parent and a derived cache entry",
         [&](WalletBatch& b) {
             // Both keys start with the descriptor id and the key index 1, and the derived entry
             // adds its own index 9. The parent's key is thus a prefix of the derived one, and
             // only the four extra bytes tell them apart.
             return b.WriteDescriptorParentCache(xpub, desc_id, 1) &&
                    b.WriteDescriptorDerivedCache(xpub, desc_id, 1, 9);
         },
         {{Join({Text("walletdescriptorcache"), Raw(desc_id), {1, 0, 0, 0}}), xpub_value},
          {Join({Text("walletdescriptorcache"), Raw(desc_id), {1, 0, 0, 0}, {9, 0, 0, 0}}), xpub_value}}},
        {"the best block, with the old record empty",
         [](WalletBatch& b) { return b.WriteBestBlock(CBlockLocator{{uint256::ONE}}); },
         {{Text("bestblock"), {0x80, 0x11, 0x01, 0, 0}},
          {Text("bestblock_nomerkle"), Join({{0x80, 0x11, 0x01, 0, 1}, Raw(uint256::ONE)})}}},
        {"an invalid public key",
         [](WalletBatch& b) { return b.WriteKeyMetadata(KeyMetadata{5}, CPubKey{}, true); },
         {{Join({Text("keymeta"), {0}}),
           Join({{12, 0, 0, 0}, {5, 0, 0, 0, 0, 0, 0, 0}, {0}, Bytes(20), Bytes(4), {0}, {0}})}}},
    };
    for (const auto& [name, write, expected] : cases) {
        EXPECT_EQ(Written(write), expected) << name;
    }

    // A transaction with two witness forms: a record for each form, and one of 35 key bytes for the transaction.
    CWalletTx wtx{Transaction(1, false), TxStateInactive{}};
    // The transaction id does not cover witness data, so both forms share it and differ in their
    // witness hash, the key under which m_txs holds them.
    const CTransactionRef witness_form{Transaction(1, true)};
    wtx.m_txs.emplace(witness_form->GetWitnessHash(), witness_form);
    const Records tx_records{Written([&](WalletBatch& b) { return b.WriteTxWithVariants(wtx); })};
    std::vector<Bytes> keys;
    // The map iterates in byte order and a key starts with the length of its name, so "tx" (2)
    // comes before "wtxvariant" (10). That is why keys[0] is the transaction's own record.
    for (const auto& [key, value] : tx_records)
        keys.push_back(key);
    ASSERT_EQ(keys.size(), 3U);
    EXPECT_EQ(keys[0], Join({Text("tx"), Raw(wtx.GetHash())}));
    EXPECT_EQ(keys[0].size(), 35U);
    // A length byte, the ten letters of "wtxvariant", the transaction id and the witness hash: 1 +
    // 10 + 32 + 32 = 75.
    EXPECT_EQ(keys[1].size(), 75U);
    // The two variant keys agree in their first 43 bytes, so their order rests on the witness hash
    // in the last 32. The strict comparison also shows that the hashes differ.
    EXPECT_LT(Bytes(keys[1].end() - 32, keys[1].end()), Bytes(keys[2].end() - 32, keys[2].end()));
}

// The version written first decides which fields follow, so the same object is written at three
// versions and read back into a fresh one. Fields that a version does not carry must come back
// empty.
TEST_F(WalletBatchTest, KeyMetadataGrowsWithItsVersion)
{
    KeyMetadata meta{1234};
    meta.hdKeypath = "m/0'/0'/3'";
    meta.key_origin.path = {1, 2};
    const struct {
        int32_t version;
        // Version 1 has the 4-byte version and the 8-byte time. Version 10 adds a length byte, the
        // ten characters of the path and a 20-byte id. Version 12 adds a 4-byte fingerprint, a
        // count byte, two 4-byte path steps and a flag: 43 + 14 = 57.
        uint64_t size;
    } cases[]{{1, 12}, {10, 12 + 1 + 10 + 20}, {12, 12 + 1 + 10 + 20 + 4 + 1 + 8 + 1}};
    for (const auto& [version, size] : cases) {
        meta.nVersion = version;
        EXPECT_EQ(GetSerializeSize(meta), size) << version;
        DataStream stream;
        stream << meta;
        // Made anew for each version, so that nothing read at an earlier one can fill a field that
        // this one leaves out.
        KeyMetadata read;
        stream >> read;
        EXPECT_EQ(read.nVersion, version);
        EXPECT_EQ(read.hdKeypath, version >= 10 ? meta.hdKeypath : "");
        EXPECT_EQ(read.key_origin.path.size(), version >= 12 ? 2U : 0U);
    }
}

// Follows one public key through the descriptor records and then the older key records. The steps
// build on each other within one open transaction: the plain key has to be stored before the
// encrypted write can be seen to erase it.
TEST_F(WalletBatchTest, StoredKeysAreNotReplacedAndEncryptingErasesThePlainOne)
{
    CKey key;
    key.MakeNewKey(true);
    const CPubKey pubkey{key.GetPubKey()};
    const uint256 id{uint256::ONE};
    WalletBatch batch{*m_database};
    // The records are read back within the transaction that writes them.
    ASSERT_TRUE(batch.TxnBegin());
    ASSERT_TRUE(batch.WriteDescriptorKey(id, pubkey, key.GetPrivKey()));
    CKey other;
    other.MakeNewKey(true);
    // The record key is made of the id and the public key, so another secret under the same pair
    // meets the stored record. The comparison of the value below shows that the first secret
    // stayed.
    EXPECT_FALSE(batch.WriteDescriptorKey(id, pubkey, other.GetPrivKey()));

    // 33 is the length of a compressed public key, which MakeNewKey(true) asks for.
    const Bytes plain_key{Join({Text("walletdescriptorkey"), Raw(id), {33}, Raw(pubkey)})};
    const Records stored{AllRecords(*m_database)};
    ASSERT_EQ(stored.size(), 1U);
    const CPrivKey privkey{key.GetPrivKey()};
    // The checksum covers the public key followed by the private key, although the value itself
    // holds only the private key. A value moved under another public key would therefore not match
    // its checksum.
    CPrivKey checked{pubkey.begin(), pubkey.end()};
    checked.insert(checked.end(), privkey.begin(), privkey.end());
    // One byte can hold the length because sizes below 253 are written that way, and the
    // serialized private key of a compressed key has 214 bytes.
    Bytes expected_value{static_cast<uint8_t>(privkey.size())};
    expected_value.insert(expected_value.end(), privkey.begin(), privkey.end());
    const uint256 checksum{Hash(checked)};
    expected_value.insert(expected_value.end(), checksum.begin(), checksum.end());
    EXPECT_EQ(stored.at(plain_key), expected_value);

    ASSERT_TRUE(batch.WriteCryptedDescriptorKey(id, pubkey, {1, 2, 3}));
    EXPECT_FALSE(batch.WriteCryptedDescriptorKey(id, pubkey, {4}));
    const Records encrypted{AllRecords(*m_database)};
    // Comparing the complete map proves two things at once: the plain record is gone, and the
    // encrypted value is a length and the bytes {1, 2, 3} with no checksum after them. The refused
    // {4} left no trace.
    EXPECT_EQ(encrypted, (Records{{Join({Text("walletdescriptorckey"), Raw(id), {33}, Raw(pubkey)}), {3, 1, 2, 3}}}));

    // An old wallet's key that is encrypted again keeps its stored bytes and gets the new checksum.
    ASSERT_TRUE(batch.WriteCryptedKey(pubkey, {9, 9}, KeyMetadata{1}));
    const Bytes ckey{Join({Text("ckey"), {33}, Raw(pubkey)})};
    // Puts a plain record with an empty value in place by hand, so that the next encrypted write
    // has one to erase.
    ASSERT_TRUE(m_database->MakeBatch()->WriteKey(DataStream{Join({Text("key"), {33}, Raw(pubkey)})}, DataStream{}));
    ASSERT_TRUE(batch.WriteCryptedKey(pubkey, {8}, KeyMetadata{1}));
    // The checksum is taken over the encrypted bytes alone, without the length in front of them.
    const uint256 new_checksum{Hash(Bytes{8})};
    const Records after{AllRecords(*m_database)};
    EXPECT_EQ(after.at(ckey), Join({{2, 9, 9}, Raw(new_checksum)}));
    EXPECT_FALSE(after.contains(Join({Text("key"), {33}, Raw(pubkey)})));
}

TEST_F(WalletBatchTest, TheBestBlockIsReadFromTheRecordThatHoldsIt)
{
    WalletBatch batch{*m_database};
    // The records are read back within the transaction that writes them.
    ASSERT_TRUE(batch.TxnBegin());
    CBlockLocator locator;
    // With neither best-block record stored, the read reports failure instead of answering with an
    // empty locator.
    EXPECT_FALSE(batch.ReadBestBlock(locator));
    const CBlockLocator written{{uint256::ONE, uint256{2}}};
    ASSERT_TRUE(batch.WriteBestBlock(written));
    // The write leaves "bestblock" holding an empty locator and puts the hashes in
    // "bestblock_nomerkle". The read must go past the first record to the second, or vHave would
    // come back empty.
    ASSERT_TRUE(batch.ReadBestBlock(locator));
    EXPECT_EQ(locator.vHave, written.vHave);
}

TEST_F(WalletBatchTest, ErasingATransactionTakesAllItsVariantsAndNoOthers)
{
    const CTransactionRef first{Transaction(1, false)};
    const CTransactionRef first_witness{Transaction(1, true)};
    const CTransactionRef second{Transaction(2, true)};
    WalletBatch batch{*m_database};
    // The records are read back within the transaction that writes them.
    ASSERT_TRUE(batch.TxnBegin());
    // Variants are keyed by transaction id and witness hash, so the two forms of the first
    // transaction get a record each under one id.
    ASSERT_TRUE(batch.WriteTxVariant(first->GetHash(), *first));
    ASSERT_TRUE(batch.WriteTxVariant(first->GetHash(), *first_witness));
    ASSERT_TRUE(batch.WriteTxVariant(second->GetHash(), *second));
    // WriteTxVariant does not write the "tx" record, so it is added by hand to see that EraseTx
    // takes it as well. With three variants that makes the four records counted next.
    ASSERT_TRUE(m_database->MakeBatch()->WriteKey(DataStream{Join({Text("tx"), Raw(first->GetHash())})}, DataStream{}));
    ASSERT_EQ(AllRecords(*m_database).size(), 4U);
    ASSERT_TRUE(batch.EraseTx(first->GetHash()));
    const Records left{AllRecords(*m_database)};
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(left.begin()->first, Join({Text("wtxvariant"), Raw(second->GetHash()), Raw(second->GetWitnessHash())}));
}

TEST_F(WalletBatchTest, ListenersRunInOrderOnlyForTheOutcomeThatHappened)
{
    std::vector<std::string> events;
    // The name is captured by value because the parameter is gone by the time a listener runs. The
    // events are captured by reference, so they must outlive the batches that hold the listeners.
    const auto listener{[&](const std::string& name) {
        return TxnListener{.on_commit = [&events, name] { events.push_back(name + " committed"); },
                           .on_abort = [&events, name] { events.push_back(name + " aborted"); }};
    }};
    WalletBatch batch{*m_database};
    ASSERT_TRUE(batch.TxnBegin());
    batch.RegisterTxnListener(listener("first"));
    batch.RegisterTxnListener(listener("second"));
    ASSERT_TRUE(batch.TxnCommit());
    EXPECT_EQ(events, (std::vector<std::string>{"first committed", "second committed"}));
    // They were forgotten with the transaction that ran them.
    EXPECT_FALSE(batch.TxnCommit());
    EXPECT_EQ(events.size(), 2U);

    events.clear();
    // The write is made and the work then answers false, so the rollback has a record to remove.
    // Without the write, the empty database checked below would prove nothing.
    const bool done{RunWithinTxn(*m_database, "test", [&](WalletBatch& inner) {
        inner.RegisterTxnListener(listener("inner"));
        return inner.WriteName("a", "b") && false;
    })};
    EXPECT_FALSE(done);
    EXPECT_EQ(events, std::vector<std::string>{"inner aborted"});
    EXPECT_TRUE(AllRecords(*m_database).empty());

    // The aborted run leaves the database usable: the same write succeeds once the work answers
    // true.
    EXPECT_TRUE(RunWithinTxn(*m_database, "test", [](WalletBatch& inner) { return inner.WriteName("a", "b"); }));
    EXPECT_EQ(AllRecords(*m_database).size(), 1U);
}

// Batches on one database nest here up to three deep. A part that commits hands its listeners on
// to the transaction around it, and they run when the outermost one ends: in the order of
// registration at a commit, in reverse at an abort. A part that aborts tells its own listeners at
// once.
TEST_F(WalletBatchTest, ThePartsOfATransactionTellTheirListenersOnlyOfTheOutermostEnd)
{
    std::vector<std::string> events;
    const auto listener{[&](const std::string& name) {
        return TxnListener{.on_commit = [&events, name] { events.push_back(name + " committed"); },
                           .on_abort = [&events, name] { events.push_back(name + " aborted"); }};
    }};
    // The assertion inside returns from this lambda only, so a failed begin is reported but the
    // test goes on.
    const auto begin{[&](WalletBatch& batch, const std::string& name) {
        ASSERT_TRUE(batch.TxnBegin());
        batch.RegisterTxnListener(listener(name));
    }};
    // Each case: whether the outer transaction commits, and whether the second part aborts instead of committing.
    for (const auto& [outer_commits, second_aborts, expected] :
         std::vector<std::tuple<bool, bool, std::vector<std::string>>>{
             {true, false, {"outer committed", "part committed", "deep committed", "second committed"}},
             {false, false, {"second aborted", "deep aborted", "part aborted", "outer aborted"}},
             {true, true, {"second aborted", "outer committed", "part committed", "deep committed"}},
         }) {
        // In the second case every part commits and still hears "aborted", because the outer
        // transaction undoes them. In the third, "second aborted" comes first since that part ends
        // by itself before the outer commit.
        events.clear();
        WalletBatch outer{*m_database};
        begin(outer, "outer");
        {
            WalletBatch part{*m_database};
            begin(part, "part");
            ASSERT_TRUE(part.WriteName("part", "a"));
            {
                WalletBatch deep{*m_database};
                begin(deep, "deep");
                // The innermost commit passes its listener to "part", whose own commit then passes
                // both on to "outer".
                ASSERT_TRUE(deep.TxnCommit());
            }
            ASSERT_TRUE(part.TxnCommit());
        }
        // The committed parts reach nothing yet: their listeners wait for the transaction that they joined.
        EXPECT_TRUE(events.empty());
        {
            WalletBatch second{*m_database};
            begin(second, "second");
            ASSERT_TRUE(second_aborts ? second.TxnAbort() : second.TxnCommit());
        }
        ASSERT_TRUE(outer_commits ? outer.TxnCommit() : outer.TxnAbort());
        EXPECT_EQ(events, expected);
        // The record was written by "part", which committed in each case, so whether it remains
        // depends on the outer transaction alone.
        EXPECT_EQ(AllRecords(*m_database).size(), outer_commits ? 1U : 0U);
        if (outer_commits) {
            // Removes the record so that the next case starts from an empty database.
            ASSERT_TRUE(RunWithinTxn(*m_database, "test", [](WalletBatch& batch) { return batch.EraseName("part"); }));
        }
    }

    // A batch closed with its part open rolls the part back and tells its listeners, and only its own.
    events.clear();
    WalletBatch outer{*m_database};
    ASSERT_TRUE(outer.TxnBegin());
    outer.RegisterTxnListener(listener("outer"));
    {
        // Leaves the scope without a commit or an abort, so the batch's destructor has to end the
        // part. The outer transaction stays open and can still commit.
        WalletBatch part{*m_database};
        begin(part, "part");
    }
    EXPECT_EQ(events, std::vector<std::string>{"part aborted"});
    ASSERT_TRUE(outer.TxnCommit());
    EXPECT_EQ(events, (std::vector<std::string>{"part aborted", "outer committed"}));
}

// ChangeMemory takes the change, the way to put it back and a step for the commit. The put-back
// has to be registered before the change runs, or a change that throws halfway would leave its
// first name in memory.
TEST_F(WalletBatchTest, AChangeOfMemoryStaysOnlyWhenItsTransactionCommits)
{
    // Memory here is a list of names, which the change extends and the put-back restores; the file takes one record.
    // The changes of the transaction are its begin, the write and the commit: each fails in turn, and then none, which
    // keeps the name. A change that throws part-way, after its first name, is put back too.
    FaultyDatabase database{MakeInMemoryDatabase()};
    // A reference to the live counters, not a copy: the count of changes read through it moves on
    // as the database works.
    const auto& switches{*database.switches};
    std::vector<std::string> names;
    bool kept{false};
    const auto change_and_write{[&](WalletBatch& batch, bool throws) {
        // Copied before the change and captured by value in the put-back, which may run long after
        // this lambda has returned.
        const std::vector<std::string> before{names};
        batch.ChangeMemory(
            [&] {
                names.push_back("a");
                if (throws) throw std::runtime_error{"the change failed part-way"};
                names.push_back("b");
            },
            [&names, before] { names = before; }, [&kept] { kept = true; });
        // The change has run in full by now, its put-back registered before it.
        EXPECT_EQ(names.size(), before.size() + 2);
        return batch.WriteName("a", "b");
    }};
    struct Case {
        // Counted from 0 within the transaction: 0 is the begin, 1 the write and 2 the commit. A
        // value of -1 lets them all pass.
        int failing;
        bool throws;
        bool stays;
    };
    for (const auto& [failing, throws, stays] : std::vector<Case>{
             {0, false, false},
             {1, false, false},
             {2, false, false},
             {-1, true, false},
             {-1, false, true},
         }) {
        SCOPED_TRACE(testing::Message() << failing << (throws ? " throwing" : ""));
        names = {"first"};
        kept = false;
        // The counter runs on across the cases, so the place within the transaction is added to
        // the count so far. With 7 changes counted, a failing value of 2 sets 9, the commit of the
        // transaction that starts next.
        database.switches->fail_change = failing < 0 ? -1 : switches.changes + failing;
        {
            WalletBatch batch{database};
            try {
                WriteWithinTxn(batch, "a name", [&] {
                    // The work given to WriteWithinTxn has no result to return, so a refused write
                    // has to be thrown to make the transaction roll back.
                    if (!change_and_write(batch, throws)) throw std::runtime_error{"the name could not be written"};
                });
            } catch (const std::runtime_error&) {
                EXPECT_FALSE(stays);
            }
        }
        // Disarmed before the checks, so that the clean-up transaction below cannot meet a failure
        // left from this case.
        database.switches->fail_change = -1;
        EXPECT_EQ(names, stays ? (std::vector<std::string>{"first", "a", "b"}) : std::vector<std::string>{"first"});
        EXPECT_EQ(kept, stays);
        EXPECT_EQ(AllRecords(database).size(), stays ? 1U : 0U);
        if (stays) {
            ASSERT_TRUE(RunWithinTxn(database, "test", [](WalletBatch& batch) { return batch.EraseName("a"); }));
        }
    }

    // A part that committed is put back with the transaction that it joined, which aborts after it.
    names = {"first"};
    kept = false;
    {
        WalletBatch outer{database};
        ASSERT_TRUE(outer.TxnBegin());
        WalletBatch part{database};
        WriteWithinTxn(part, "a name", [&] { ASSERT_TRUE(change_and_write(part, /*throws=*/false)); });
        // The part has committed and its names are in memory, but its commit step has not run,
        // because the outer transaction can still undo both.
        EXPECT_EQ(names.size(), 3U);
        EXPECT_FALSE(kept);
        ASSERT_TRUE(outer.TxnAbort());
    }
    EXPECT_EQ(names, std::vector<std::string>{"first"});
    EXPECT_FALSE(kept);
    EXPECT_TRUE(AllRecords(database).empty());

    // A change that memory takes at the commit only runs then, and not at an abort.
    for (const bool commits : {false, true}) {
        names = {"first"};
        EXPECT_EQ(RunWithinTxn(database, "a removal",
                               [&](WalletBatch& batch) {
                                   batch.ChangeMemoryAtCommit([&] { names.clear(); });
                                   // Registering the change must not run it: the name is still
                                   // there inside the work.
                                   EXPECT_EQ(names.size(), 1U);
                                   return commits;
                               }),
                  commits);
        EXPECT_EQ(names.empty(), commits);
    }
}

TEST_F(WalletBatchTest, TheOnePathToldByItsFailedStepLeavesNothingAndPutsMemoryBack)
{
    // The changes of one transaction: its begin, a write and its commit. Each fails in turn; the last case fails none.
    FaultyDatabase database{MakeInMemoryDatabase()};
    const auto& switches{*database.switches};
    // Counts from the moment of the call, so it has to be called right before the transaction that
    // is meant to fail.
    const auto fail_change{[&](int change) { database.switches->fail_change = switches.changes + change; }};
    std::vector<std::string> events;
    const auto write{[&](WalletBatch& batch) {
        batch.RegisterTxnListener(TxnListener{.on_commit = [&] { events.push_back("committed"); },
                                              .on_abort = [&] { events.push_back("aborted"); }});
        return batch.WriteName("a", "b");
    }};
    struct Case {
        int failing;
        // Empty where no TxnStepFailed is expected: a failed write is told by the work's own
        // exception, and the last case does not throw.
        std::optional<TxnStepFailed::Step> step;
        std::vector<std::string> events;
    };
    for (const auto& [failing, step, expected] : std::vector<Case>{
             {0, TxnStepFailed::Step::BEGIN, {}},
             {1, std::nullopt, {"aborted"}},
             {2, TxnStepFailed::Step::COMMIT, {"aborted"}},
             {3, std::nullopt, {"committed"}},
         }) {
        SCOPED_TRACE(failing);
        const bool commits{failing == 3};
        events.clear();
        fail_change(failing);
        std::optional<TxnStepFailed::Step> thrown;
        bool written{false};
        {
            WalletBatch batch{database};
            // TxnStepFailed is caught first because the test above receives the same failures as
            // std::runtime_error, and that handler would hide which step failed.
            try {
                WriteWithinTxn(batch, "a name", [&] {
                    written = write(batch);
                    if (!written) throw std::runtime_error{"the name could not be written"};
                });
            } catch (const TxnStepFailed& e) {
                thrown = e.step();
            } catch (const std::runtime_error&) {
                EXPECT_FALSE(written);
            }
        }
        // The last case arms a fourth change that its own transaction does not reach. Without the
        // reset, the clean-up's begin would be the one to fail.
        database.switches->fail_change = -1;
        EXPECT_EQ(thrown, step);
        EXPECT_EQ(events, expected);
        EXPECT_EQ(AllRecords(database).size(), commits ? 1U : 0U);
        if (commits) {
            ASSERT_TRUE(RunWithinTxn(database, "test", [](WalletBatch& batch) { return batch.EraseName("a"); }));
        }

        // The same through the form that answers false, which tells each failure alike.
        events.clear();
        // Armed again because the run before and its clean-up moved the counter on.
        fail_change(failing);
        EXPECT_EQ(RunWithinTxn(database, "a name", write), commits);
        database.switches->fail_change = -1;
        EXPECT_EQ(events, expected);
        EXPECT_EQ(AllRecords(database).size(), commits ? 1U : 0U);
        if (commits) {
            ASSERT_TRUE(RunWithinTxn(database, "test", [](WalletBatch& batch) { return batch.EraseName("a"); }));
        }
    }

    // A step of a part that the work runs fails the work as its other throws do: the part's own failure, not the
    // outer transaction's.
    events.clear();
    EXPECT_THROW(std::ignore = RunWithinTxn(database, "outer",
                                            [&](WalletBatch& outer) {
                                                std::ignore = write(outer);
                                                WalletBatch part{database};
                                                // Counted from here, 0 is the part's begin and, as
                                                // its work is empty, 1 is its commit. The exception
                                                // leaves RunWithinTxn, which rolls back the outer
                                                // write and tells its listener.
                                                fail_change(1);
                                                WriteWithinTxn(part, "part", [] {});
                                                return true;
                                            }),
                 TxnStepFailed);
    EXPECT_EQ(events, std::vector<std::string>{"aborted"});
    EXPECT_TRUE(AllRecords(database).empty());
}

TEST_F(WalletBatchTest, ACommitThatFailedOnceTheFileTookItKeepsInMemoryWhatItDidAndSaysThatWritesStopped)
{
    // Declared before the database, so that the directory is removed after the database has been
    // closed.
    const TempDirectory directory;
    auto owned{std::make_unique<FileTakingFailedCommits>(directory.Path())};
    // Refers to what `owned` holds and is invalid once that is reset below.
    FileTakingFailedCommits& database{*owned};
    std::vector<std::string> told;
    database.OnWritesStoppedAtCommit([&](const std::string& what) { told.push_back(what); });
    std::vector<std::string> events;
    std::string message;
    {
        WalletBatch batch{database};
        try {
            WriteWithinTxn(batch, "the test's records", [&] {
                batch.RegisterTxnListener({.on_commit = [&] { events.push_back("committed"); },
                                           .on_abort = [&] { events.push_back("aborted"); }});
                if (!batch.WriteName("a", "b")) throw std::runtime_error{"write"};
            });
            ADD_FAILURE() << "the commit did not throw";
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        // The batch must count its transaction as ended even though the commit threw, since the
        // file has taken the records.
        EXPECT_FALSE(batch.HasActiveTxn());
    }
    // Memory keeps what the file holds, and the wallet hears of it once.
    EXPECT_EQ(events, std::vector<std::string>{"committed"});
    ASSERT_EQ(told.size(), 1U);
    EXPECT_EQ(database.WritesStoppedAtCommit(), told.front());
    EXPECT_NE(told.front().find("the wallet takes no more writes"), std::string::npos) << told.front();
    // The failure ends with the sentence that every command whose commit stopped the writes ends with.
    EXPECT_EQ(message,
              "could not commit the records of the test's records. The wallet stopped writing: " + told.front() + ".");
    EXPECT_FALSE(RunWithinTxn(database, "test", [](WalletBatch& batch) { return batch.WriteName("c", "d"); }));
    // The refused transaction does not report the stop a second time.
    EXPECT_EQ(told.size(), 1U);
    // Closes the first connection before the file is opened again, so the next check reads what is
    // on disk.
    owned.reset();

    DatabaseStatus status{};
    bilingual_str error;
    const auto reopened{MakeSQLiteDatabase(directory.Path(), {}, status, error)};
    ASSERT_TRUE(reopened) << error.untranslated;
    // The record written before the failed commit is there, and the one refused after it is not.
    EXPECT_EQ(AllRecords(*reopened).size(), 1U);
}

using WalletBatchDeathTest = WalletBatchTest;

// Every write of the wallet's records belongs to a transaction: a write, an erasure or a prefix erasure outside any
// ends the process naming its caller, so that the first test to reach a new caller outside the one way fails.
TEST_F(WalletBatchDeathTest, AWriteOutsideATransactionIsRefusedNamingItsCaller)
{
    // A regular expression for the message on standard error: the file and TestBody name the
    // caller in this test, and the escaped parentheses are matched as characters.
    const char* const refused{"walletdb_test.cpp:[0-9]+ .*TestBody.*: Assertion `a write of the wallet's records "
                              "within a transaction \\(WriteWithinTxn or RunWithinTxn\\)' failed"};
    const CTxDestination destination{PKHash{uint160{}}};
    const struct {
        const char* name;
        std::function<void(WalletBatch&)> write;
    } cases[]{
        {"a write", [](WalletBatch& batch) { std::ignore = batch.WriteName("address", "label"); }},
        {"an erasure",
         [](WalletBatch& batch) {
             // There is no such record to erase. The result is ignored, since the case asks only
             // whether the call is let through.
             std::ignore = batch.EraseLockedUTXO(COutPoint{Txid{}, 1});
         }},
        {"a prefix erasure", [&](WalletBatch& batch) { std::ignore = batch.EraseAddressData(destination); }},
        {"a copied record", [](WalletBatch& batch) { std::ignore = batch.WriteRecordBytes({}, {}); }},
    };
    for (const auto& [name, write] : cases) {
        // The statement runs in a child process, so whatever it does to the database cannot reach
        // the checks that follow.
        EXPECT_DEATH(
            {
                WalletBatch batch{*m_database};
                write(batch);
            },
            refused)
            << name;
        // Within a transaction of its own, or of another batch that this thread holds, the same write is made.
        EXPECT_TRUE(RunWithinTxn(*m_database, "test", [&](WalletBatch& batch) {
            write(batch);
            return true;
        })) << name;
        WalletBatch outer{*m_database};
        ASSERT_TRUE(outer.TxnBegin());
        // Begins no transaction of its own; the one held by `outer` on the same thread is what
        // lets the write through.
        WalletBatch joined{*m_database};
        write(joined);
        ASSERT_TRUE(outer.TxnCommit()) << name;
    }
    // The name and the copied record, each written twice under the same key. The two erasures add
    // nothing.
    EXPECT_EQ(AllRecords(*m_database).size(), 2U);
}

} // namespace
} // namespace wallet
