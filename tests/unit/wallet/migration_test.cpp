// Migrating wallet files of the old format, made page by page, into descriptor wallets.

#include "crypto/hash.h"
#include "interfaces/chain.h"
#include "interfaces/wallet.h"
#include "keys/key.h"
#include "keys/key_io.h"
#include "unit/support/old_wallet_file.h"
#include "unit/wallet/registry_fixture.h"
#include "util/fs_helpers.h"
#include "wallet/context.h"
#include "wallet/db/database.h"
#include "wallet/db/records.h"
#include "wallet/lifecycle.h"
#include "wallet/migration.h"
#include "wallet/receive.h"
#include "wallet/transaction.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <fstream>

#include <string>
#include <vector>

namespace wallet {
namespace {

using old_wallet_file::Bytes;

constexpr CAmount SPENDABLE{3 * COIN};
constexpr CAmount WATCHED{2 * COIN};

template <typename... Parts>
Bytes Record(const Parts&... parts)
{
    DataStream stream;
    (stream << ... << parts);
    const auto* bytes{reinterpret_cast<const uint8_t*>(stream.data())};
    return {bytes, bytes + stream.size()};
}

class WalletMigration : public RegistryFixture
{
protected:
    WalletMigration()
    {
        m_key.MakeNewKey(true);
        m_watched.MakeNewKey(true);
    }

    CTxDestination Spendable() const { return WitnessV0KeyHash{m_key.GetPubKey()}; }
    CTxDestination Watched() const { return WitnessV0KeyHash{m_watched.GetPubKey()}; }

    /// Confirms a payment to each of the two destinations, and returns them.
    std::vector<CTransactionRef> PayBoth()
    {
        std::vector<CTransactionRef> payments;
        for (const auto& [dest, amount] : {std::pair{Spendable(), SPENDABLE}, std::pair{Watched(), WATCHED}}) {
            const CTransactionRef coinbase{m_node.MatureCoinbases(1).front()};
            CMutableTransaction payment{SpendAnyone({{coinbase->GetHash(), 0}}, {amount})};
            payment.vout.front().scriptPubKey = GetScriptForDestination(dest);
            payments.push_back(MakeTransactionRef(std::move(payment)));
        }
        m_node.Mine(payments);
        return payments;
    }

    /// An old-format wallet that holds one key, watches one script of another, labels both and knows `txs`, all
    /// confirmed in the tip.
    void WriteOldWallet(const std::string& name, const std::vector<CTransactionRef>& txs, bool with_key = true)
    {
        const CPubKey pubkey{m_key.GetPubKey()};
        const CPrivKey privkey{m_key.GetPrivKey()};
        CPrivKey checked{pubkey.begin(), pubkey.end()};
        checked.insert(checked.end(), privkey.begin(), privkey.end());

        old_wallet_file::Records records{
            {Record(DBKeys::FLAGS), Record(uint64_t{0})},
            {Record(DBKeys::KEY, pubkey), Record(privkey, Hash(checked))},
            {Record(DBKeys::WATCHS, GetScriptForDestination(Watched())), Record(uint8_t{'1'})},
            {Record(DBKeys::NAME, EncodeDestination(Spendable())), Record(std::string{"mine"})},
            {Record(DBKeys::PURPOSE, EncodeDestination(Spendable())), Record(std::string{"receive"})},
            {Record(DBKeys::NAME, EncodeDestination(Watched())), Record(std::string{"watched"})},
            {Record(DBKeys::PURPOSE, EncodeDestination(Watched())), Record(std::string{"receive"})},
        };
        if (!with_key) {
            std::erase_if(records, [&](const auto& record) {
                return record.first == Record(DBKeys::KEY, pubkey) ||
                       record.first == Record(DBKeys::NAME, EncodeDestination(Spendable())) ||
                       record.first == Record(DBKeys::PURPOSE, EncodeDestination(Spendable()));
            });
        }
        for (size_t i{0}; i < txs.size(); ++i) {
            const CWalletTx wtx{
                txs[i], TxStateConfirmed{m_node.Tip().GetBlockHash(), m_node.Tip().nHeight, static_cast<int>(i + 1)}};
            DataStream stored;
            wtx.Serialize(stored);
            const auto* bytes{reinterpret_cast<const uint8_t*>(stored.data())};
            records.emplace(Record(DBKeys::TX, txs[i]->GetHash()), Bytes{bytes, bytes + stored.size()});
        }
        const Bytes file{old_wallet_file::Write(records).bytes};
        const fs::path path{m_wallet_dir / name / "wallet.dat"};
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(WriteBinaryFileContents(path, {reinterpret_cast<const char*>(file.data()), file.size()}));
    }

    bool IsOldFile(const std::string& name) const { return IsBDBFile(m_wallet_dir / name / "wallet.dat"); }

    CKey m_key;
    CKey m_watched;
};

TEST_F(WalletMigration, AnOldWalletBecomesADescriptorWalletAndAWatchOnlyOneWithTheSameCoins)
{
    WriteOldWallet("old", PayBoth());

    const auto result{MigrateLegacyToDescriptor("old", /*passphrase=*/{}, context, /*load_wallet=*/true)};
    ASSERT_TRUE(result) << result.error().untranslated;
    EXPECT_EQ(result->wallet_name, "old");
    EXPECT_EQ(result->watchonly_wallet_name, "old_watchonly");
    EXPECT_EQ(result->solvables_wallet_name, std::nullopt);
    EXPECT_TRUE(fs::exists(result->backup_path));
    EXPECT_EQ(result->backup_path.parent_path(), m_wallet_dir);
    EXPECT_TRUE(result->backup_path.filename().string().starts_with("old_"));
    EXPECT_TRUE(result->backup_path.filename().string().ends_with(".legacy.bak"));
    EXPECT_TRUE(IsBDBFile(result->backup_path));
    EXPECT_FALSE(IsOldFile("old"));

    const std::shared_ptr<CWallet> main{GetWallet(context, "old")};
    const std::shared_ptr<CWallet> watchonly{GetWallet(context, "old_watchonly")};
    ASSERT_TRUE(main && watchonly);
    EXPECT_TRUE(main->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    EXPECT_TRUE(watchonly->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
    EXPECT_EQ(GetBalance(*main).trusted, SPENDABLE);
    EXPECT_EQ(GetBalance(*watchonly).trusted, WATCHED);

    // The labelled entry of the watched address moved; the wallet's own stayed.
    LOCK2(main->cs_wallet, watchonly->cs_wallet);
    EXPECT_TRUE(main->m_address_book.contains(Spendable()));
    EXPECT_FALSE(main->m_address_book.contains(Watched()));
    ASSERT_TRUE(watchonly->m_address_book.contains(Watched()));
    EXPECT_EQ(watchonly->m_address_book.at(Watched()).GetLabel(), "watched");
    EXPECT_EQ(main->mapWallet.size(), 1U);
    EXPECT_EQ(watchonly->mapWallet.size(), 1U);
}

TEST_F(WalletMigration, AWatchOnlyOldWalletLeavesOnlyItsWatchOnlyCopy)
{
    const std::vector<CTransactionRef> payments{PayBoth()};
    WriteOldWallet("watching", {payments.back()}, /*with_key=*/false);

    const auto result{MigrateLegacyToDescriptor("watching", {}, context, /*load_wallet=*/true)};
    ASSERT_TRUE(result) << result.error().untranslated;
    EXPECT_EQ(result->wallet_name, "watching_watchonly");
    EXPECT_EQ(result->watchonly_wallet_name, "watching_watchonly");
    ASSERT_TRUE(result->wallet);
    EXPECT_EQ(GetBalance(*result->wallet).trusted, WATCHED);
    EXPECT_EQ(GetWallet(context, "watching"), nullptr);
    EXPECT_FALSE(fs::exists(m_wallet_dir / "watching" / "wallet.dat"));
}

TEST_F(WalletMigration, WithoutLoadingTheWalletsAreOnlyWrittenAndLeaveTheStartUpList)
{
    WriteOldWallet("old", {});
    ASSERT_TRUE(AddWalletSetting(*m_chain, "old"));
    const auto result{MigrateLegacyToDescriptor("old", /*passphrase=*/{}, context, /*load_wallet=*/false)};
    ASSERT_TRUE(result) << result.error().untranslated;
    EXPECT_EQ(result->wallet, nullptr);
    EXPECT_TRUE(GetWallets(context).empty());
    EXPECT_EQ(m_chain->getRwSetting("wallet").Write(), "[]");
    EXPECT_TRUE(IsSQLiteFile(m_wallet_dir / "old" / "wallet.dat"));
    EXPECT_TRUE(IsSQLiteFile(m_wallet_dir / "old_watchonly" / "wallet.dat"));
}

TEST_F(WalletMigration, WhatIsNoOldWalletIsRefusedBeforeAnythingIsRead)
{
    EXPECT_EQ(MigrateLegacyToDescriptor("absent", {}, context, true).error().untranslated,
              "Error: Wallet does not exist");

    DatabaseStatus status;
    bilingual_str error;
    std::shared_ptr<CWallet> loaded{Create("new", status, error)};
    ASSERT_TRUE(loaded) << error.untranslated;
    EXPECT_EQ(MigrateLegacyToDescriptor("new", {}, context, true).error().untranslated,
              "Error: This wallet is already a descriptor wallet");
    RemoveWallet(context, loaded, std::nullopt);
    WaitForWalletRelease(std::move(loaded));
    EXPECT_EQ(MigrateLegacyToDescriptor("new", {}, context, true).error().untranslated,
              "Error: This wallet is already a descriptor wallet");
}

TEST_F(WalletMigration, AFailedMigrationPutsTheOldFileBackAndCanBeRunAgain)
{
    WriteOldWallet("old", PayBoth());
    // A wallet in the way of the watch-only one makes the split fail after the storage was converted.
    fs::create_directories(m_wallet_dir / "old_watchonly");
    std::ofstream{m_wallet_dir / "old_watchonly" / "wallet.dat"} << "in the way";

    const auto failed{MigrateLegacyToDescriptor("old", {}, context, /*load_wallet=*/true)};
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().untranslated.starts_with("Wallet file creation failed: "))
        << failed.error().untranslated;
    EXPECT_TRUE(IsOldFile("old"));
    EXPECT_TRUE(GetWallets(context).empty());

    fs::remove_all(m_wallet_dir / "old_watchonly");
    const auto again{MigrateLegacyToDescriptor("old", {}, context, /*load_wallet=*/true)};
    ASSERT_TRUE(again) << again.error().untranslated;
    EXPECT_EQ(GetBalance(*Assert(GetWallet(context, "old"))).trusted, SPENDABLE);
}

TEST_F(WalletMigration, AReloadThatFailsUnloadsWhatLoadedAndPutsTheOldFileBack)
{
    WriteOldWallet("old", PayBoth());
    // The watch-only wallet cannot be loaded while a load of its name seems to run.
    WITH_LOCK(g_loading_wallets_mutex, g_loading_wallets.insert("old_watchonly"));
    const auto failed{MigrateLegacyToDescriptor("old", {}, context, /*load_wallet=*/true)};
    WITH_LOCK(g_loading_wallets_mutex, g_loading_wallets.erase("old_watchonly"));

    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().untranslated, "Wallet already loading.");
    EXPECT_TRUE(GetWallets(context).empty());
    EXPECT_TRUE(IsOldFile("old"));
    EXPECT_FALSE(fs::exists(m_wallet_dir / "old_watchonly"));
    EXPECT_EQ(m_chain->getRwSetting("wallet").Write(), "[]");
}

TEST_F(WalletMigration, TheDefaultWalletsCopiesAreNamedAfterDefaultWallet)
{
    WriteOldWallet("", {});
    const auto result{MigrateLegacyToDescriptor("", {}, context, /*load_wallet=*/false)};
    ASSERT_TRUE(result) << result.error().untranslated;
    EXPECT_TRUE(result->backup_path.filename().string().starts_with("default_wallet_"));
    EXPECT_EQ(result->watchonly_wallet_name, "default_wallet_watchonly");
}

} // namespace
} // namespace wallet
