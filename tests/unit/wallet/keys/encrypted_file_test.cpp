/*
 * Writes descriptor managers to a real SQLite file and searches its raw bytes for two private
 * keys, once before and once after encryption. The managers first store their keys in plain form,
 * and the first scan must find both. They are then encrypted in one transaction, the file is
 * rewritten, the managers are topped up under the master key and the database is closed. The
 * second scan must find neither key.
 */
#include "common/chain_selection.h"
#include "unit/support/descriptors.h"
#include "unit/support/temp_directory.h"
#include "util/sync.h"
#include "wallet/db/sqlite.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/keys/flags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace wallet {
namespace {

/// A wallet on a real database file, as far as its key managers can tell.
class FileStorage final : public WalletStorage
{
public:
    explicit FileStorage(WalletDatabase& database) : m_database{database} {}

    std::string GetDisplayName() const override { return "file"; }
    WalletDatabase& GetDatabase() const override { return m_database; }
    // Only the descriptor flag is set, so the managers see a wallet that may hold private keys.
    bool IsWalletFlagSet(uint64_t flag) const override { return (WALLET_FLAG_DESCRIPTORS & flag) != 0; }
    void UnsetBlankWalletFlag(WalletBatch&) override {}
    bool WithEncryptionKey(const std::function<bool(const CKeyingMaterial&)>& callback) const override
    {
        // Hands over an empty key until the test fills `master_key`, which it does after the
        // managers are encrypted.
        return callback(master_key);
    }
    bool HasEncryptionKeys() const override { return !master_key.empty(); }
    bool IsLocked() const override { return false; }
    void TopUpCallback(const std::set<CScript>&, ScriptPubKeyMan*) override {}

    CKeyingMaterial master_key;
    /// The wallet's lock, which the wallet holds while it calls its managers, and so while they write.
    RecursiveMutex cs_wallet{LockRank::WALLET};

private:
    WalletDatabase& m_database;
};

/// Whether any of the files holds the bytes.
bool FilesHold(const std::vector<fs::path>& files, std::span<const unsigned char> secret)
{
    // A match must lie in one piece within one file. Nothing is decoded, so a key written as hex
    // or Base58 text would not count.
    for (const fs::path& file : files) {
        std::ifstream stream{file, std::ios::binary};
        const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>{stream}, {}};
        if (std::search(bytes.begin(), bytes.end(), secret.begin(), secret.end()) != bytes.end()) return true;
    }
    return false;
}

TEST(EncryptedWalletFile, HoldsNoPlainPrivateKey)
{
    SelectParams(ChainType::REGTEST);
    TempDirectory directory;
    DatabaseOptions options;
    options.require_create = true;
    DatabaseStatus status;
    bilingual_str error;
    auto database{MakeSQLiteDatabase(directory / "wallet", options, status, error)};
    ASSERT_TRUE(database) << error.untranslated;
    FileStorage storage{*database};
    // Locals are destroyed in reverse order, so the managers go first, while this lock, the
    // storage and the database still exist.
    LOCK(storage.cs_wallet);

    const CExtKey master{MasterKey(3)};
    const CKey loose{SmallKey(5)};
    std::vector<std::unique_ptr<DescriptorScriptPubKeyMan>> managers;
    {
        WalletBatch batch{*database};
        WriteWithinTxn(batch, "the test's managers", [&] {
            for (const OutputType type : ALL_OUTPUT_TYPES) {
                for (const bool internal : {false, true}) {
                    managers.push_back(
                        DescriptorScriptPubKeyMan::GenerateNewSingleSig(storage, batch, 100, master, type, internal));
                }
            }
            FlatSigningProvider keys;
            // The descriptor text below carries only the public key; the private key reaches the
            // manager through this map, under its key id.
            keys.m_keys[loose.GetPubKey().GetID()] = loose;
            std::string parse_error;
            auto parsed{Parse("wpkh(" + HexStr(loose.GetPubKey()) + ")", keys, parse_error)};
            managers.push_back(DescriptorScriptPubKeyMan::CreateImportedWithDB(
                storage, batch, WalletDescriptor{std::move(parsed.front()), 0, 0, 1, 0}, 100, keys));
        });
    }
    // The spans point into `master` and `loose`, so both must outlive the last scan.
    const std::vector<std::span<const unsigned char>> secrets{{master.key.begin(), master.key.end()},
                                                              {loose.begin(), loose.end()}};
    for (const auto& secret : secrets)
        ASSERT_TRUE(FilesHold(database->Files(), secret)) << "the scan finds keys";

    // What the wallet does when it is encrypted: every manager inside one transaction, then a rewrite, without which
    // the pages that held the plain keys would keep them after they were freed.
    const CKeyingMaterial master_key(32, 0x42);
    {
        WalletBatch batch{*database};
        ASSERT_TRUE(batch.TxnBegin());
        for (const auto& spkm : managers)
            ASSERT_TRUE(spkm->Encrypt(master_key, &batch));
        ASSERT_TRUE(batch.TxnCommit());
    }
    // Set only now, since `HasEncryptionKeys` has to answer no while the plain keys are written.
    // `TopUp` below gets the key through `WithEncryptionKey`.
    storage.master_key = master_key;
    ASSERT_TRUE(database->Rewrite());
    // The managers were made with a pool of 100, so asking for 200 puts writes made after the
    // rewrite under the second scan too.
    for (const auto& spkm : managers)
        EXPECT_TRUE(spkm->TopUp(200));
    database->Close();

    for (const auto& secret : secrets)
        EXPECT_FALSE(FilesHold(database->Files(), secret));
}

} // namespace
} // namespace wallet
