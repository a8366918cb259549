/*
 * Writes wallets to a temporary directory, changes their stored records and checks what loading
 * them yields. The usual path is to create a wallet and close it, edit the records of the closed
 * file, then load it and run the repairs that follow a clean load. The steps pass their work on
 * through that file, so one holder lets go of it before the next opens it. Some tests count or
 * fail database changes through a wrapper, and the last loads an old-format file built from single
 * records.
 */
#include "common/chain_selection.h"
#include "crypto/hash.h"
#include "keys/key.h"
#include "keys/key_io.h"
#include "primitives/transaction.h"
#include "script/descriptor/checksum.h"
#include "script/script.h"
#include "unit/support/log_capture.h"
#include "unit/support/old_wallet_file.h"
#include "unit/support/temp_directory.h"
#include "unit/support/wallet_fixture.h"
#include "unit/wallet/db/records_fixture.h"
#include "util/client_version.h"
#include "util/fs_helpers.h"
#include "wallet/db/berkeley_ro.h"
#include "wallet/db/load.h"
#include "wallet/db/sqlite.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/legacy_data.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace wallet {
namespace {

using test::Bytes;
using test::Text;
using test::Transaction;

// Serializes the parts in the order given with nothing between them. It builds keys as well as
// values: `Record(DBKeys::POOL, int64_t{1})` is the serialized type name followed by eight bytes.
template <typename... Parts>
DataStream Record(const Parts&... parts)
{
    DataStream stream;
    (stream << ... << parts);
    return stream;
}

/// Where a cache entry's value, a byte string of one extended key, holds the key's chain code and public key.
constexpr size_t CHAIN_CODE_AT{1 + 9};
// The leading 1 skips the byte string's length byte. Depth, parent fingerprint and child number
// take 1 + 4 + 4 = 9 bytes and the chain code the next 32, so the public key begins at 9 + 32 =
// 41, and its 33 bytes complete the 74 of an extended key.
constexpr size_t PUBKEY_AT{1 + 41};

/// Gives the extended key of a cache entry the x coordinate of no point of the curve.
void OffTheCurve(DataStream& value)
{
    // Tries 0, 1, 2 and so on as the last byte of x until the key fails the curve check. About
    // half of all x values have no point, so a few tries are enough. The other bytes stay as they
    // were, which leaves the entry well formed apart from the point.
    for (unsigned last{0};; ++last) {
        value[PUBKEY_AT + CPubKey::COMPRESSED_SIZE - 1] = std::byte(last);
        const auto* first{reinterpret_cast<const unsigned char*>(value.data()) + PUBKEY_AT};
        if (!CPubKey{first, first + CPubKey::COMPRESSED_SIZE}.IsFullyValid()) return;
    }
}

// `Create`, `Edit` and, by default, `Load` open the same file through `Database`. The first two
// close it again before they return, while `Load` leaves it open in `m_loaded`.
class LoadWalletTest : public testing::Test
{
protected:
    LoadWalletTest() { SelectParams(ChainType::REGTEST); }

    // With no requirements in the options, this creates the file when there is none and reopens it
    // later. The check is an EXPECT because ASSERT needs a function that returns void; on failure
    // the caller gets null.
    std::unique_ptr<WalletDatabase> Database() const
    {
        DatabaseStatus status{};
        bilingual_str error;
        auto database{MakeSQLiteDatabase(m_dir.Path(), {}, status, error)};
        EXPECT_TRUE(database) << error.untranslated;
        return database;
    }

    /// A descriptor wallet with its eight descriptors, a few keys ahead each, and what `fill` adds.
    void Create(const std::function<void(CWallet&, WalletBatch&)>& fill = {})
    {
        CWallet wallet{nullptr, "w", Database()};
        wallet.m_keypool_size = 3;
        wallet.InitWalletFlags(WALLET_FLAG_DESCRIPTORS);
        LOCK(wallet.cs_wallet);
        wallet.SetupDescriptorScriptPubKeyMans();
        m_managers.clear();
        for (const ScriptPubKeyMan* manager : wallet.GetAllScriptPubKeyMans())
            m_managers.insert(manager->GetID());
        WalletBatch batch{wallet.GetDatabase()};
        // The added records share one transaction. The wallet and its database are destroyed on
        // return, which closes the file for `Edit` and `Load`.
        if (fill) WriteWithinTxn(batch, "the test's records", [&] { fill(wallet, batch); });
    }

    /// Loads the wallet anew, with the repairs of a clean load, keeping it for inspection.
    DBErrors Load(std::unique_ptr<WalletDatabase> database = nullptr)
    {
        // The wallet loaded before must release the file before `Database()` opens it below. A
        // database passed in is already open by now, so its caller has to reset `m_loaded` first.
        m_loaded.reset();
        m_loaded = std::make_unique<CWallet>(nullptr, "w", database ? std::move(database) : Database());
        const DBErrors result{WalletBatch{m_loaded->GetDatabase()}.LoadWallet(m_loaded.get())};
        if (result != DBErrors::LOADED) return result;
        std::string failure;
        const DBErrors repaired{
            WalletBatch{m_loaded->GetDatabase()}.RepairLoadedWallet(m_loaded.get(), result, failure)};
        EXPECT_EQ(repaired, DBErrors::LOADED) << failure;
        return repaired;
    }

    /// Changes the stored records of a wallet that is not loaded.
    void Edit(const std::function<void(DatabaseBatch&)>& edit) const
    {
        const auto database{Database()};
        edit(*database->MakeBatch());
    }

    // Declared first and so destroyed last: the wallet in `m_loaded` closes its file before the
    // directory object goes.
    const TempDirectory m_dir;
    std::set<uint256> m_managers;
    std::unique_ptr<CWallet> m_loaded;
};

TEST_F(LoadWalletTest, KeysLabelsLockedCoinsAndVariantsSurviveARestart)
{
    const CTxDestination destination{PKHash{uint160{}}};
    const std::string address{EncodeDestination(destination)};
    // Both forms share a txid and differ in witness hash, so `m_txs` holds two entries under one
    // wallet transaction; the size of 2 checked below depends on it.
    CWalletTx wtx{Transaction(1, false), TxStateInactive{}};
    const CTransactionRef witness_form{Transaction(1, true)};
    wtx.m_txs.emplace(witness_form->GetWitnessHash(), witness_form);
    wtx.m_order_pos = 0;
    const COutPoint locked{Transaction(9, false)->GetHash(), 2};
    Create([&](CWallet&, WalletBatch& batch) {
        ASSERT_TRUE(batch.WriteName(address, "savings"));
        ASSERT_TRUE(batch.WritePurpose(address, "receive"));
        ASSERT_TRUE(batch.WriteAddressReceiveRequest(destination, "1", "request"));
        ASSERT_TRUE(batch.WriteLockedUTXO(locked));
        ASSERT_TRUE(batch.WriteTxWithVariants(wtx));
        ASSERT_TRUE(batch.WriteOrderPosNext(1));
    });
    ASSERT_EQ(m_managers.size(), 8U);

    // Loading reads every type of record through a cursor over its own prefix.
    auto counting{std::make_unique<FaultyDatabase>(Database())};
    // Taken before the database moves into the wallet, since the counters are read after the load.
    const auto switches{counting->switches};
    ASSERT_EQ(Load(std::move(counting)), DBErrors::LOADED);
    EXPECT_EQ(switches->whole_cursors, 0);
    LOCK(m_loaded->cs_wallet);
    std::set<uint256> managers;
    for (const ScriptPubKeyMan* manager : m_loaded->GetAllScriptPubKeyMans())
        managers.insert(manager->GetID());
    EXPECT_EQ(managers, m_managers);
    EXPECT_EQ(m_loaded->GetActiveScriptPubKeyMans().size(), 8U);
    EXPECT_TRUE(m_loaded->GetScriptPubKeyMan(OutputType::BECH32, /*internal=*/true));

    const AddressBookEntry& entry{m_loaded->m_address_book.at(destination)};
    EXPECT_EQ(entry.label, "savings");
    EXPECT_EQ(entry.purpose, AddressPurpose::RECEIVE);
    EXPECT_EQ(entry.receive_requests, (std::map<std::string, std::string>{{"1", "request"}}));
    EXPECT_TRUE(m_loaded->m_locked_coins.contains(locked));
    ASSERT_TRUE(m_loaded->mapWallet.contains(wtx.GetHash()));
    EXPECT_EQ(m_loaded->mapWallet.at(wtx.GetHash()).m_txs.size(), 2U);
    EXPECT_EQ(m_loaded->m_order_pos_next, 1);

    int32_t version{0};
    EXPECT_TRUE(m_loaded->GetDatabase().MakeBatch()->Read(DBKeys::VERSION, version));
    EXPECT_EQ(version, CLIENT_VERSION);
}

TEST_F(LoadWalletTest, DamagedOrForeignRecordsGiveTheirOwnOutcome)
{
    const auto set_flags{[](uint64_t flags) {
        return [flags](DatabaseBatch& batch) { ASSERT_TRUE(batch.Write(DBKeys::FLAGS, flags)); };
    }};
    // Changes the value of the first record of a type.
    const auto rewrite_first{[](const std::string& type, std::function<void(DataStream&)> change) {
        // The inner function runs after `rewrite_first` has returned, so it holds copies of the
        // type and the change. The record is written back under the key the cursor gave, replacing
        // the old value.
        return [type, change](DatabaseBatch& batch) {
            const Bytes prefix{Text(type)};
            const auto cursor{batch.GetNewPrefixCursor(std::as_bytes(std::span{prefix}))};
            DataStream key;
            DataStream value;
            ASSERT_EQ(cursor->Next(key, value), DatabaseCursor::Status::MORE);
            change(value);
            ASSERT_TRUE(batch.WriteKey(std::move(key), std::move(value)));
        };
    }};
    // Sets the 32-bit field that ends `from_end` bytes before the end of a descriptor record to -256.
    const auto negative{[&](size_t from_end) {
        // `from_end` counts the bytes after the field. For the next index it is 8, as two 4-byte
        // fields follow, so the copy starts 8 + 4 = 12 bytes before the end; for the range end it
        // is 0 and the copy starts 4 bytes before the end.
        return rewrite_first(DBKeys::WALLETDESCRIPTOR, [from_end](DataStream& value) {
            DataStream field;
            field << int32_t{-256};
            std::copy(field.begin(), field.end(), value.end() - from_end - 4);
        });
    }};
    // The names do more than label failures: those that start with "a damaged descriptor" also
    // switch on a check of the log below. Among the cache entries, 73 bytes are one short of an
    // extended key, while a flipped chain code bit leaves a well-formed key that the load must
    // still refuse.
    const struct {
        const char* name;
        std::function<void(DatabaseBatch&)> edit;
        DBErrors expected;
    } cases[]{
        // The record ends with the next index, the range start and the range end.
        {"a descriptor whose next index is below zero", negative(8), DBErrors::CORRUPTED},
        {"a descriptor whose range starts below zero", negative(4), DBErrors::CORRUPTED},
        {"a descriptor whose range ends below zero", negative(0), DBErrors::CORRUPTED},
        {"a flag this version does not know", set_flags(WALLET_FLAG_DESCRIPTORS | uint64_t{1} << 36),
         DBErrors::VERSION_TOO_NEW},
        {"an old wallet's pool record",
         [](DatabaseBatch& batch) { ASSERT_TRUE(batch.WriteKey(Record(DBKeys::POOL, int64_t{1}), DataStream{})); },
         DBErrors::LEGACY_ENTRY_IN_DESCRIPTOR_WALLET},
        {"no flags at all", [](DatabaseBatch& batch) { ASSERT_TRUE(batch.Erase(DBKeys::FLAGS)); },
         DBErrors::LEGACY_WALLET_REFUSED},
        {"flags of an old wallet", set_flags(0), DBErrors::LEGACY_WALLET_REFUSED},
        {"a key whose checksum is wrong",
         rewrite_first(DBKeys::WALLETDESCRIPTORKEY, [](DataStream& value) { value[value.size() - 1] ^= std::byte{1}; }),
         DBErrors::CORRUPTED},
        {"a cache entry that is no extended key",
         rewrite_first(DBKeys::WALLETDESCRIPTORCACHE, [](DataStream& value) { value = Record(Bytes(73, 2)); }),
         DBErrors::CORRUPTED},
        {"a cache entry whose key is off the curve", rewrite_first(DBKeys::WALLETDESCRIPTORCACHE, OffTheCurve),
         DBErrors::CORRUPTED},
        {"a cache entry whose chain code has a bit flipped",
         rewrite_first(DBKeys::WALLETDESCRIPTORCACHE, [](DataStream& value) { value[CHAIN_CODE_AT] ^= std::byte{1}; }),
         DBErrors::CORRUPTED},
        {"a last hardened entry whose key is off the curve",
         rewrite_first(DBKeys::WALLETDESCRIPTORLHCACHE, OffTheCurve), DBErrors::CORRUPTED},
        {"a descriptor without its checksum",
         [](DatabaseBatch& batch) {
             ASSERT_TRUE(
                 batch.WriteKey(Record(DBKeys::WALLETDESCRIPTOR, uint256::ONE),
                                Record(std::string{"pkh(02aa)"}, int64_t{0}, int32_t{0}, int32_t{0}, int32_t{0})));
         },
         DBErrors::UNRECOGNIZED_DESCRIPTOR},
        {"a descriptor that a later version could write",
         [](DatabaseBatch& batch) {
             // The checksum matches here, so the text is intact and only its function is unknown.
             // The case below with a changed character no longer matches its checksum and counts
             // as corruption instead.
             ASSERT_TRUE(batch.WriteKey(
                 Record(DBKeys::WALLETDESCRIPTOR, uint256::ONE),
                 Record(AddDescriptorChecksum("later(02aa)"), int64_t{0}, int32_t{0}, int32_t{0}, int32_t{0})));
         },
         DBErrors::UNRECOGNIZED_DESCRIPTOR},
        // No version writes these, so no newer version would read them.
        {"a damaged descriptor whose text has a character changed",
         rewrite_first(DBKeys::WALLETDESCRIPTOR, [](DataStream& value) { value[10] ^= std::byte{1}; }),
         DBErrors::CORRUPTED},
        {"a damaged descriptor whose value ends early",
         rewrite_first(DBKeys::WALLETDESCRIPTOR,
                       [](DataStream& value) {
                           // Two bytes are cut off, so half of the 4-byte range end is missing.
                           // The rest is copied out first because `value` is then replaced.
                           const std::vector<std::byte> bytes(value.begin(), value.end() - 2);
                           value = DataStream{bytes};
                       }),
         DBErrors::CORRUPTED},
    };
    for (const auto& [name, edit, expected] : cases) {
        const LogCapture log;
        Create();
        Edit(edit);
        EXPECT_EQ(Load(), expected) << name;
        if (expected == DBErrors::LEGACY_ENTRY_IN_DESCRIPTOR_WALLET) {
            EXPECT_NE(log.Text().find("Unexpected legacy entry found in descriptor wallet w."), std::string::npos);
        }
        if (std::string{name}.starts_with("a damaged descriptor")) {
            EXPECT_NE(log.Text().find("in wallet w is damaged: "), std::string::npos) << name;
        }
        if (expected == DBErrors::UNRECOGNIZED_DESCRIPTOR) {
            EXPECT_NE(log.Text().find("Error: Unrecognized descriptor found in wallet w. The database might be "
                                      "corrupted"),
                      std::string::npos);
            EXPECT_TRUE(WITH_LOCK(m_loaded->cs_wallet, return m_loaded->m_address_book.empty()));
        }
        // The wallet lets go of its file before the file is removed, and the next `Create` then
        // starts from nothing.
        m_loaded.reset();
        fs::remove_all(m_dir / "wallet.dat");
    }
}

TEST_F(LoadWalletTest, AWalletWithoutPrivateKeysDropsItsMasterKeys)
{
    {
        CWallet wallet{nullptr, "w", Database()};
        wallet.InitWalletFlags(WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_DISABLE_PRIVATE_KEYS);
        ASSERT_TRUE(RunWithinTxn(wallet.GetDatabase(), "test",
                                 [](WalletBatch& batch) { return batch.WriteMasterKey(1, CMasterKey{}); }));
    }
    ASSERT_EQ(Load(), DBErrors::LOADED);
    LOCK(m_loaded->cs_wallet);
    // The key must be gone from memory and, through the repairs, from the stored records, which
    // the next line asks for.
    EXPECT_TRUE(m_loaded->m_master_keys.empty());
    EXPECT_FALSE(WalletBatch{m_loaded->GetDatabase()}.IsEncrypted());
}

TEST_F(LoadWalletTest, TheRepairsWaitForTheCallerAndAreMadeAllOrNone)
{
    {
        CWallet wallet{nullptr, "w", Database()};
        wallet.InitWalletFlags(WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_DISABLE_PRIVATE_KEYS |
                               WALLET_FLAG_LAST_HARDENED_XPUB_CACHED);
        ASSERT_TRUE(RunWithinTxn(wallet.GetDatabase(), "test",
                                 [](WalletBatch& batch) { return batch.WriteMasterKey(1, CMasterKey{}); }));
    }
    Edit([](DatabaseBatch& batch) { ASSERT_TRUE(batch.Write(DBKeys::VERSION, int32_t{10000})); });
    // Reads the version, and whether a master key is stored, through the wallet's own database.
    // SQLite shows a connection its own uncommitted changes, so a transaction left open after a
    // failure would be noticed.
    const auto stored{[this] {
        const auto batch{m_loaded->GetDatabase().MakeBatch()};
        int32_t version{0};
        EXPECT_TRUE(batch->Read(DBKeys::VERSION, version));
        return std::pair{version, WalletBatch{m_loaded->GetDatabase()}.IsEncrypted()};
    }};

    // The version and the stray master key call for four changes: the begin, the version's write, the key's erasure
    // and the commit. The load itself makes none, and whichever of them fails leaves the file as it was.
    for (int failing{0};; ++failing) {
        m_loaded.reset();
        auto faulty{std::make_unique<FaultyDatabase>(Database())};
        const auto switches{faulty->switches};
        m_loaded = std::make_unique<CWallet>(nullptr, "w", std::move(faulty));
        ASSERT_EQ(WalletBatch{m_loaded->GetDatabase()}.LoadWallet(m_loaded.get()), DBErrors::LOADED);
        ASSERT_EQ(switches->changes, 0);
        // The count stands at 0 after the load, so `failing` numbers the repair's own changes: 0
        // is the begin, 1 the version, 2 the key and 3 the commit.
        switches->fail_change = failing;
        std::string failure;
        const DBErrors repaired{
            WalletBatch{m_loaded->GetDatabase()}.RepairLoadedWallet(m_loaded.get(), DBErrors::LOADED, failure)};
        // With 4 there is no fifth change to fail, so the repair succeeds and the loop ends. The
        // assertion on 4 catches a repair that makes more or fewer changes.
        if (!switches->failed_change) {
            ASSERT_EQ(repaired, DBErrors::LOADED) << failure;
            ASSERT_EQ(failing, 4);
            break;
        }
        EXPECT_EQ(repaired, DBErrors::LOAD_FAILED) << failing;
        EXPECT_FALSE(failure.empty()) << failing;
        EXPECT_EQ(stored(), std::pair(10000, true)) << failing;
    }
    EXPECT_EQ(stored(), std::pair(CLIENT_VERSION, false));

    // Nothing is left to repair, so a further load asks for no write.
    m_loaded.reset();
    // Opened after the reset above, because the reset inside `Load` would come too late for a
    // database passed in.
    auto refusing{std::make_unique<FaultyDatabase>(Database())};
    refusing->switches->fail_writes = true;
    EXPECT_EQ(Load(std::move(refusing)), DBErrors::LOADED);
}

TEST_F(LoadWalletTest, AnOldWalletFileLoadsIntoTheLegacyKeyStore)
{
    CKey key;
    key.MakeNewKey(true);
    const CPubKey pubkey{key.GetPubKey()};
    const CPrivKey privkey{key.GetPrivKey()};
    CPrivKey checked{pubkey.begin(), pubkey.end()};
    // The hash stored after the private key covers the public key followed by the private key, in
    // that order.
    checked.insert(checked.end(), privkey.begin(), privkey.end());

    KeyMetadata change_key{1};
    change_key.hdKeypath = "m/0'/1'/7'";
    // This seed differs from the active one below, so the key belongs to an inactive chain, which
    // the load has to rebuild from the key's metadata.
    change_key.hd_seed_id = CKeyID{uint160{Bytes(20, 3)}};
    HDChain active;
    active.seed_id = CKeyID{uint160{Bytes(20, 4)}};

    const auto pair{[](const DataStream& key_stream, const DataStream& value_stream) {
        const auto* key_bytes{reinterpret_cast<const uint8_t*>(key_stream.data())};
        const auto* value_bytes{reinterpret_cast<const uint8_t*>(value_stream.data())};
        return std::pair{Bytes{key_bytes, key_bytes + key_stream.size()},
                         Bytes{value_bytes, value_bytes + value_stream.size()}};
    }};
    const old_wallet_file::Records records{
        pair(Record(DBKeys::FLAGS), Record(uint64_t{0})),
        pair(Record(DBKeys::KEY, pubkey), Record(privkey, Hash(checked))),
        pair(Record(DBKeys::KEYMETA, pubkey), Record(change_key)),
        pair(Record(DBKeys::HDCHAIN), Record(active)),
    };
    const auto write_file{[&](const old_wallet_file::Records& file_records) {
        const Bytes bytes{old_wallet_file::Write(file_records).bytes};
        ASSERT_TRUE(WriteBinaryFileContents(m_dir / "old" / "wallet.dat",
                                            {reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
    }};
    fs::create_directories(m_dir / "old");
    write_file(records);

    DatabaseStatus status{};
    bilingual_str error;
    // The old format has to be asked for by name; an open without it is refused as a legacy
    // wallet.
    auto database{MakeDatabase(m_dir / "old", {.require_format = DatabaseFormat::BERKELEY_RO}, status, error)};
    ASSERT_TRUE(database) << error.untranslated;
    const LogCapture log;
    ASSERT_EQ(Load(std::move(database)), DBErrors::LOADED);
    EXPECT_NE(log.Text().find("Legacy Wallet Keys: 1 plaintext, 0 encrypted, 1 w/ metadata, 1 total."),
              std::string::npos);
    EXPECT_TRUE(m_loaded->HasLegacyRecords());
    LegacyDataSPKM* legacy{m_loaded->GetLegacyDataSPKM()};
    ASSERT_TRUE(legacy);
    EXPECT_TRUE(legacy->HaveKey(pubkey.GetID()));
    EXPECT_EQ(legacy->GetActiveHDChain().seed_id, active.seed_id);
    const auto inactive{legacy->GetInactiveHDChains()};
    ASSERT_TRUE(inactive.contains(change_key.hd_seed_id));
    EXPECT_EQ(inactive.at(change_key.hd_seed_id).nVersion, HDChain::VERSION_HD_CHAIN_SPLIT);
    // The path m/0'/1'/7' is the key with index 7 on the internal chain 1', so the next index
    // there is 7 + 1 = 8. No external key of this seed was stored, hence the 0 below.
    EXPECT_EQ(inactive.at(change_key.hd_seed_id).nInternalChainCounter, 8U);
    EXPECT_EQ(inactive.at(change_key.hd_seed_id).nExternalChainCounter, 0U);
    // Closes the old file before it is written anew with one more record.
    m_loaded.reset();

    // Active managers belong to descriptor wallets only: in an old file they are damage, not a reason to stop.
    auto with_active{records};
    with_active.insert(pair(Record(DBKeys::ACTIVEEXTERNALSPK, uint8_t{2}), Record(uint256::ONE)));
    write_file(with_active);
    ASSERT_TRUE(database = MakeDatabase(m_dir / "old", {.require_format = DatabaseFormat::BERKELEY_RO}, status, error));
    EXPECT_EQ(Load(std::move(database)), DBErrors::CORRUPTED);
}

} // namespace
} // namespace wallet
