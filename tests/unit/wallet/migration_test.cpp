// Migrating wallet files of the old format, made page by page, into descriptor wallets.

#include "crypto/hash.h"
#include "interfaces/chain.h"
#include "interfaces/wallet.h"
#include "keys/key.h"
#include "keys/key_io.h"
#include "script/solver.h"
#include "unit/support/old_wallet_file.h"
#include "unit/support/wallet_fixture.h"
#include "unit/wallet/registry_fixture.h"
#include "util/encodings.h"
#include "util/fs_helpers.h"
#include "wallet/context.h"
#include "wallet/db/database.h"
#include "wallet/db/records.h"
#include "wallet/db/sqlite_write_stops.h"
#include "wallet/lifecycle.h"
#include "wallet/migration.h"
#include "wallet/receive.h"
#include "wallet/transaction.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace wallet {
namespace {

using old_wallet_file::Bytes;
using old_wallet_file::Serialized;

constexpr CAmount SPENDABLE{3 * COIN};
constexpr CAmount WATCHED{2 * COIN};
constexpr CAmount SOLVABLE{1 * COIN};

class WalletMigration : public RegistryFixture
{
protected:
    WalletMigration()
    {
        m_key.MakeNewKey(true);
        m_watched.MakeNewKey(true);
        m_solvable.MakeNewKey(true);
    }

    CTxDestination Spendable() const { return WitnessV0KeyHash{m_key.GetPubKey()}; }
    CTxDestination Watched() const { return WitnessV0KeyHash{m_watched.GetPubKey()}; }
    /// A script that the old wallet can solve, knowing its redeem script, but neither owns nor watches.
    CScript RedeemScript() const { return GetScriptForMultisig(1, {m_solvable.GetPubKey()}); }
    CTxDestination Solvable() const { return ScriptHash{RedeemScript()}; }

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

    /// Confirms a payment to the solvable script, and returns it.
    CTransactionRef PaySolvable()
    {
        const CTransactionRef coinbase{m_node.MatureCoinbases(1).front()};
        CMutableTransaction payment{SpendAnyone({{coinbase->GetHash(), 0}}, {SOLVABLE})};
        payment.vout.front().scriptPubKey = GetScriptForDestination(Solvable());
        const CTransactionRef tx{MakeTransactionRef(std::move(payment))};
        m_node.Mine({tx});
        return tx;
    }

    /// An old-format wallet that holds one key, watches one script of another, labels both and knows `txs`, all
    /// confirmed in the tip; with `with_solvable` it also knows the redeem script of the solvable one.
    void WriteOldWallet(const std::string& name, const std::vector<CTransactionRef>& txs, bool with_key = true,
                        bool with_solvable = false, bool bare_file = false)
    {
        const CPubKey pubkey{m_key.GetPubKey()};
        const CPrivKey privkey{m_key.GetPrivKey()};
        CPrivKey checked{pubkey.begin(), pubkey.end()};
        checked.insert(checked.end(), privkey.begin(), privkey.end());

        old_wallet_file::Records records{
            {Serialized(DBKeys::FLAGS), Serialized(uint64_t{0})},
            {Serialized(DBKeys::KEY, pubkey), Serialized(privkey, Hash(checked))},
            {Serialized(DBKeys::WATCHS, GetScriptForDestination(Watched())), Serialized(uint8_t{'1'})},
            {Serialized(DBKeys::NAME, EncodeDestination(Spendable())), Serialized(std::string{"mine"})},
            {Serialized(DBKeys::PURPOSE, EncodeDestination(Spendable())), Serialized(std::string{"receive"})},
            {Serialized(DBKeys::NAME, EncodeDestination(Watched())), Serialized(std::string{"watched"})},
            {Serialized(DBKeys::PURPOSE, EncodeDestination(Watched())), Serialized(std::string{"receive"})},
        };
        if (!with_key) {
            std::erase_if(records, [&](const auto& record) {
                return record.first == Serialized(DBKeys::KEY, pubkey) ||
                       record.first == Serialized(DBKeys::NAME, EncodeDestination(Spendable())) ||
                       record.first == Serialized(DBKeys::PURPOSE, EncodeDestination(Spendable()));
            });
        }
        if (with_solvable) {
            records.emplace(Serialized(DBKeys::CSCRIPT, CScriptID{RedeemScript()}), Serialized(RedeemScript()));
        }
        for (size_t i{0}; i < txs.size(); ++i) {
            const CWalletTx wtx{
                txs[i], TxStateConfirmed{m_node.Tip().GetBlockHash(), m_node.Tip().nHeight, static_cast<int>(i + 1)}};
            DataStream stored;
            wtx.Serialize(stored);
            const auto* bytes{reinterpret_cast<const uint8_t*>(stored.data())};
            records.emplace(Serialized(DBKeys::TX, txs[i]->GetHash()), Bytes{bytes, bytes + stored.size()});
        }
        const Bytes file{old_wallet_file::Write(records).bytes};
        const fs::path path{bare_file ? m_wallet_dir / name : m_wallet_dir / name / "wallet.dat"};
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(WriteBinaryFileContents(path, {reinterpret_cast<const char*>(file.data()), file.size()}));
    }

    bool IsOldFile(const std::string& name) const { return IsBDBFile(m_wallet_dir / name / "wallet.dat"); }

    CKey m_key;
    CKey m_watched;
    CKey m_solvable;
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
    // The wallet made beside it joins the start-up list once the migration is done; the old wallet's entry, which it
    // had none of, is left alone.
    EXPECT_EQ(m_chain->getRwSetting("wallet").Write(), R"(["old_watchonly"])");
    EXPECT_FALSE(fs::exists(m_wallet_dir / "old" / "wallet.dat.migrating"));

    const std::shared_ptr<CWallet> main{GetWallet(context, "old")};
    const std::shared_ptr<CWallet> watchonly{GetWallet(context, "old_watchonly")};
    ASSERT_TRUE(main && watchonly);
    EXPECT_TRUE(main->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    EXPECT_TRUE(watchonly->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
    EXPECT_EQ(GetBalance(*main).trusted, SPENDABLE);
    EXPECT_EQ(GetBalance(*watchonly).trusted, WATCHED);

    // The labelled entry of the watched address moved; the wallet's own stayed.
    {
        LOCK(main->cs_wallet);
        EXPECT_TRUE(main->m_address_book.contains(Spendable()));
        EXPECT_FALSE(main->m_address_book.contains(Watched()));
        EXPECT_EQ(main->mapWallet.size(), 1U);
    }
    LOCK(watchonly->cs_wallet);
    ASSERT_TRUE(watchonly->m_address_book.contains(Watched()));
    EXPECT_EQ(watchonly->m_address_book.at(Watched()).GetLabel(), "watched");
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
    std::optional<WalletClaim> watchonly_claim{std::in_place, "old_watchonly", WalletWork::MIGRATING};
    const auto failed{MigrateLegacyToDescriptor("old", {}, context, /*load_wallet=*/true)};
    watchonly_claim.reset();

    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().untranslated, "Wallet already loading.");
    EXPECT_TRUE(GetWallets(context).empty());
    EXPECT_TRUE(IsOldFile("old"));
    EXPECT_FALSE(fs::exists(m_wallet_dir / "old_watchonly"));
    // The wallets made beside the old one join the start-up list only once the migration is done: none ever did.
    EXPECT_EQ(m_chain->getRwSetting("wallet").Write(), "null");
}

TEST_F(WalletMigration, TheDefaultWalletsCopiesAreNamedAfterDefaultWallet)
{
    WriteOldWallet("", {});
    const auto result{MigrateLegacyToDescriptor("", {}, context, /*load_wallet=*/false)};
    ASSERT_TRUE(result) << result.error().untranslated;
    EXPECT_TRUE(result->backup_path.filename().string().starts_with("default_wallet_"));
    EXPECT_EQ(result->watchonly_wallet_name, "default_wallet_watchonly");
}

/// What a process killed at that moment leaves: nothing below catches it, so no rollback runs.
struct Killed {
};

/// Every database opened while a test of this fixture runs is a faulty one: the old file's with switches of its own,
/// and all the new ones sharing `m_switches`, so that a test can make any one change fail, or any one opening.
class WalletMigrationFaults : public WalletMigration
{
protected:
    WalletMigrationFaults()
    {
        // Few keys to derive, so that each of the many migrations is quick.
        gArgs.ForceSetArg("-keypool", "1");
        SetDatabaseWrapperForTests([this](std::unique_ptr<WalletDatabase> database) -> std::unique_ptr<WalletDatabase> {
            if (database->Format() != "sqlite") {
                return std::make_unique<FaultyDatabase>(std::move(database), m_old_switches);
            }
            if (m_kill && m_kill(database->Filename())) throw Killed{};
            if (m_openings++ == m_fail_opening) {
                m_failed_opening = true;
                return nullptr;
            }
            return std::make_unique<FaultyDatabase>(std::move(database), m_switches);
        });
        // The copies, renames and removals of the backup, the journal and the wallets' files are changes too, and so
        // is the removal of a database's journal as it closes.
        m_switches->count_closes = true;
        SetFileChangeHookForTests([this](const char* kind, const std::string& path) {
            return m_switches->FailsFileChange(strprintf("%s %s", kind, fs::path{path}.filename().string()));
        });
    }

    ~WalletMigrationFaults() override
    {
        m_kill = nullptr;
        m_switches->fail_change = -1;
        m_fail_opening = -1;
        UnloadWallets(context);
        SetFileChangeHookForTests({});
        SetDatabaseWrapperForTests({});
    }

    /// The old wallet, paid on all three of its scripts, and what the directory looks like before any migration.
    void WriteAndRemember(const std::string& name, bool with_key = true)
    {
        // The old wallet never kept the payment to the script it only could solve; the rescan of the loading finds it.
        std::vector<CTransactionRef> txs{PayBoth()};
        PaySolvable();
        if (!with_key) txs.erase(txs.begin());
        WriteOldWallet(name, txs, with_key, /*with_solvable=*/true);
        m_name = name;
        m_old_file = ReadFile(m_wallet_dir / name / "wallet.dat");
        m_listing = Listing();
    }

    static std::string ReadFile(const fs::path& path)
    {
        const auto [read, contents]{ReadBinaryFileContents(path)};
        return read ? contents : "<unreadable>";
    }

    /// The entries of the wallets directory, and those inside the wallet's own, leaving out copies of the old file.
    std::set<std::string> Listing() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator{m_wallet_dir}) {
            const std::string name{entry.path().filename()};
            if (!name.ends_with(".legacy.bak") && name != "settings.json") names.insert(name);
        }
        if (fs::is_directory(m_wallet_dir / m_name)) {
            for (const auto& entry : fs::directory_iterator{m_wallet_dir / m_name}) {
                names.insert(m_name + "/" + entry.path().filename().string());
            }
        }
        return names;
    }

    /// The list of wallets to load at start-up as it stands.
    std::string Listed() const { return m_chain->getRwSetting("wallet").Write(); }

    /// The copies of the old file that the migration made, each checked to be the old file and then removed, so that
    /// the next run may make its own under the same name.
    int TakeBackups()
    {
        int count{0};
        for (const auto& entry : fs::directory_iterator{m_wallet_dir}) {
            if (!entry.path().filename().string().ends_with(".legacy.bak")) continue;
            EXPECT_TRUE(ReadFile(entry.path()) == m_old_file);
            fs::remove(entry.path());
            ++count;
        }
        return count;
    }

    /// After a failed migration: it says why, the old file is back as it was, nothing that the migration made is
    /// left, loaded or listed for start-up, and the rollback itself went through.
    void ExpectRolledBack(const util::Result<MigrationResult>& result, const std::string& fault)
    {
        const std::string error{result.error().untranslated};
        EXPECT_FALSE(error.empty()) << fault << " gave no reason";
        EXPECT_EQ(error.find("Unable to cleanup failed migration"), std::string::npos) << fault << ": " << error;
        EXPECT_EQ(error.find("Unable to restore backup of wallet"), std::string::npos) << fault << ": " << error;
        EXPECT_TRUE(ReadFile(m_wallet_dir / m_name / "wallet.dat") == m_old_file) << fault << ": " << error;
        EXPECT_EQ(Listing(), m_listing) << fault << ": " << error;
        EXPECT_TRUE(GetWallets(context).empty()) << fault;
        EXPECT_EQ(Listed(), m_listed) << fault << ": " << error;
        TakeBackups();
    }

    /// After a migration that went through: the three wallets keep the old one's coins and its key. They are then
    /// taken away and the old file put back.
    void ExpectMigratedThenPutBack(util::Result<MigrationResult> result, bool loaded, const std::string& run)
    {
        ASSERT_TRUE(result) << run << ": " << result.error().untranslated;
        EXPECT_EQ(TakeBackups(), 1) << run;
        // Nothing of the backup's copy or of the journal is left, unless a warning names it.
        for (const auto& entry : fs::recursive_directory_iterator{m_wallet_dir}) {
            const std::string name{entry.path().filename().string()};
            if (!name.ends_with(".partial") && !name.ends_with(".migrating")) continue;
            EXPECT_TRUE(std::ranges::any_of(
                result->warnings,
                [&](const bilingual_str& warning) { return warning.untranslated.find(name) != std::string::npos; }))
                << run << " left " << name;
        }
        if (!loaded) {
            for (const std::string name : {"old", "old_watchonly", "old_solvables"}) {
                DatabaseOptions options;
                options.require_existing = true;
                DatabaseStatus status;
                bilingual_str error;
                std::vector<bilingual_str> warnings;
                EXPECT_TRUE(LoadWallet(context, name, std::nullopt, options, status, error, warnings))
                    << run << ": " << error.untranslated;
            }
        }
        for (const auto& [name, balance] :
             {std::pair{"old", SPENDABLE}, std::pair{"old_watchonly", WATCHED}, std::pair{"old_solvables", SOLVABLE}}) {
            const std::shared_ptr<CWallet> wallet{GetWallet(context, name)};
            EXPECT_TRUE(wallet) << run << ": " << name;
            if (wallet) {
                EXPECT_EQ(GetBalance(*wallet).trusted, balance) << run << ": " << name;
            }
        }
        if (const std::shared_ptr<CWallet> main{GetWallet(context, "old")}) {
            EXPECT_FALSE(main->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) << run;
            EXPECT_TRUE(WITH_LOCK(main->cs_wallet, return main->IsMine(GetScriptForDestination(Spendable())))) << run;
        }

        // The wallets made beside the old one join the list once the migration is done, and only where it loads them.
        EXPECT_EQ(Listed(), loaded ? R"(["old_solvables","old_watchonly"])" : m_listed) << run;

        result->wallet.reset();
        result->watchonly_wallet.reset();
        result->solvables_wallet.reset();
        UnloadWallets(context);
        for (const std::string name : {"old", "old_watchonly", "old_solvables"}) {
            RemoveWalletSetting(*m_chain, name);
            fs::remove_all(m_wallet_dir / name);
        }
        if (loaded) m_listed = "[]";
        EXPECT_EQ(Listed(), m_listed) << run;
        fs::create_directories(m_wallet_dir / "old");
        ASSERT_TRUE(WriteBinaryFileContents(m_wallet_dir / "old" / "wallet.dat", m_old_file));
    }

    const std::shared_ptr<FaultyDatabase::Switches> m_switches{std::make_shared<FaultyDatabase::Switches>()};
    const std::shared_ptr<FaultyDatabase::Switches> m_old_switches{std::make_shared<FaultyDatabase::Switches>()};
    std::atomic<int> m_openings{0};
    /// Whether the opening of a new database of that file kills the migration.
    std::function<bool(const std::string& file)> m_kill;
    std::atomic<int> m_fail_opening{-1};
    std::atomic<bool> m_failed_opening{false};
    std::string m_name;
    /// The list of wallets to load at start-up as the runs so far must have left it: never written until a migration
    /// that loads its wallets goes through, and empty once the clean-up of that run has taken them off it again. A
    /// migration that fails leaves it as it was.
    std::string m_listed{"null"};
    std::string m_old_file;
    std::set<std::string> m_listing;
};

/// A part of the sweep below: the changes, or else the openings, of migrations that load their wallets or not. The
/// changes are dealt out among the parts of one kind in turn, so that the parts run side by side.
struct SweepPart {
    bool load;
    bool openings;
    size_t part;
    size_t parts;
};

class WalletMigrationFaultSweep : public WalletMigrationFaults, public testing::WithParamInterface<SweepPart>
{
protected:
    /// A run that failed somewhere has put the old file back, or else gone through whole and told of the failure.
    void ExpectPutBack(util::Result<MigrationResult> result, bool load, const std::string& run)
    {
        if (result) {
            // A failed change of a database that the wallet answers for itself, as a best block that the next load
            // scans again from, leaves nothing to tell; one of the files beside them, the backup's copy or the
            // journal, must be told.
            if (WITH_LOCK(m_switches->mutex, return m_switches->failed_file)) {
                EXPECT_FALSE(result->warnings.empty()) << "a failing " << run << " was answered as a success";
            }
            ExpectMigratedThenPutBack(std::move(result), load, "despite a failing " + run);
        } else {
            ExpectRolledBack(result, "a failing " + run);
        }
    }
};

TEST_P(WalletMigrationFaultSweep, AMigrationThatFailsAtAnyWriteCommitOrOpeningPutsTheOldFileBack)
{
    WriteAndRemember("old");
    // Each change that reaches a file and each opening of a database, in the new storage of the wallet, in the making
    // and filling of the two extra wallets and in their reloading, is made to fail in turn. Without loading, the
    // openings are those that come before the reloading.
    const auto [load, openings, part, parts]{GetParam()};
    const std::string kind{std::string{openings ? "opening " : "change "} + (load ? "" : "without loading ")};
    if (!openings) {
        // A run that fails nowhere counts the changes. The begin and commit of a transaction that writes nothing,
        // such as the scan of each block that pays none of the wallets, reach no file, and are passed over.
        m_switches->changes = 0;
        m_switches->NotePoints();
        auto whole{MigrateLegacyToDescriptor("old", {}, context, load)};
        const std::vector<int> points{m_switches->Points()};
        ExpectMigratedThenPutBack(std::move(whole), load, kind + "at none");
        EXPECT_GE(points.size(), 40U);
        for (size_t at{part}; at < points.size(); at += parts) {
            m_switches->changes = 0;
            m_switches->failed_change = false;
            m_switches->fail_change = points[at];
            auto result{MigrateLegacyToDescriptor("old", {}, context, load)};
            m_switches->fail_change = -1;
            const std::string run{kind + std::to_string(points[at]) + " (" +
                                  WITH_LOCK(m_switches->mutex, return m_switches->failed_what) + ")"};
            // The runs make the same changes in the same order up to the failing one.
            EXPECT_TRUE(m_switches->failed_change) << run << " was never made";
            ExpectPutBack(std::move(result), load, run);
            // One fault left unmended would only repeat in every later run.
            if (HasFailure()) return;
        }
        return;
    }
    for (int at{0};; ++at) {
        m_openings = 0;
        m_failed_opening = false;
        m_fail_opening = at;
        auto result{MigrateLegacyToDescriptor("old", {}, context, load)};
        m_fail_opening = -1;
        const std::string run{kind + std::to_string(at)};
        if (!m_failed_opening) {
            EXPECT_GE(at, load ? 6 : 3) << run;
            ExpectMigratedThenPutBack(std::move(result), load, run);
            break;
        }
        ExpectPutBack(std::move(result), load, run);
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, WalletMigrationFaultSweep,
                         testing::Values(SweepPart{true, false, 0, 4}, SweepPart{true, false, 1, 4},
                                         SweepPart{true, false, 2, 4}, SweepPart{true, false, 3, 4},
                                         SweepPart{true, true, 0, 1}, SweepPart{false, true, 0, 1}),
                         [](const testing::TestParamInfo<SweepPart>& info) {
                             const SweepPart& sweep{info.param};
                             return std::string{sweep.openings ? "Openings" : "Changes"} +
                                    (sweep.load ? "" : "WithoutLoading") +
                                    (sweep.parts > 1 ? strprintf("Part%dOf%d", sweep.part + 1, sweep.parts) : "");
                         });

TEST_F(WalletMigrationFaults, ANewStorageThatFailsToOpenAndStaysInTheOldFilesPlaceIsNoOldFileLeftAsItWas)
{
    // The old file goes before the new storage is made in its place. When the opening of the new one fails and its
    // removal fails too, what stands at the old file's path is no longer the old wallet, which must be put back.
    WriteAndRemember("old");
    const fs::path file{(m_wallet_dir / "old" / "wallet.dat").lexically_normal()};
    bool removal_failed{false};
    SetFileChangeHookForTests([&](const char* kind, const std::string& path) {
        if (!m_failed_opening || removal_failed) return false;
        removal_failed = std::string_view{kind} == "remove" && fs::path{path}.lexically_normal() == file;
        return removal_failed;
    });
    m_fail_opening = 0;
    const auto result{MigrateLegacyToDescriptor("old", {}, context, /*load_wallet=*/true)};
    m_fail_opening = -1;
    SetFileChangeHookForTests({});
    ASSERT_TRUE(removal_failed);
    ASSERT_FALSE(result);
    ExpectRolledBack(result, "a failed opening whose removal failed");
}

TEST_F(WalletMigrationFaults, ACopyOfTheOldFileThatFailsStopsTheMigrationBeforeAnythingChanges)
{
    WriteAndRemember("old");
    m_old_switches->fail_backup = true;
    const auto no_copy{MigrateLegacyToDescriptor("old", {}, context, /*load_wallet=*/true)};
    m_old_switches->fail_backup = false;
    ASSERT_FALSE(no_copy);
    EXPECT_EQ(no_copy.error().untranslated, "Error: Unable to make a backup of your wallet");
    EXPECT_TRUE(ReadFile(m_wallet_dir / "old" / "wallet.dat") == m_old_file);
    EXPECT_EQ(Listing(), m_listing);
    EXPECT_EQ(TakeBackups(), 0);
}

TEST_F(WalletMigrationFaults, AnEmptiedWalletWhoseFileCannotBeRemovedFailsTheMigrationAndNamesTheCopy)
{
    // A watch-only old wallet leaves its own wallet empty, whose files are then removed; one that cannot be removed
    // fails the migration, which takes away the extra wallets and names the copy of the old file.
    WriteAndRemember("watching", /*with_key=*/false);
    const fs::path stuck{m_wallet_dir / "watching" / "stuck"};
    fs::create_directories(stuck / "inside");
    WITH_LOCK(m_switches->mutex,
              m_switches->extra_files[PathToUtf8String(m_wallet_dir / "watching" / "wallet.dat")] = stuck);
    const auto stuck_file{MigrateLegacyToDescriptor("watching", {}, context, /*load_wallet=*/true)};
    ASSERT_FALSE(stuck_file);
    const std::string error{stuck_file.error().untranslated};
    EXPECT_NE(error.find("Unable to cleanup failed migration"), std::string::npos) << error;
    EXPECT_NE(error.find(".legacy.bak"), std::string::npos) << error;
    EXPECT_TRUE(GetWallets(context).empty());
    EXPECT_FALSE(fs::exists(m_wallet_dir / "watching_watchonly"));
    EXPECT_FALSE(fs::exists(m_wallet_dir / "watching_solvables"));
    EXPECT_EQ(Listed(), "null");

    // With the obstacle gone, the next migration first puts the copy back, then goes through.
    WITH_LOCK(m_switches->mutex, m_switches->extra_files.clear());
    fs::remove_all(stuck);
    const auto again{MigrateLegacyToDescriptor("watching", {}, context, /*load_wallet=*/true)};
    ASSERT_TRUE(again) << again.error().untranslated;
    EXPECT_EQ(GetBalance(*Assert(GetWallet(context, "watching_watchonly"))).trusted, WATCHED);
    EXPECT_EQ(GetBalance(*Assert(GetWallet(context, "watching_solvables"))).trusted, SOLVABLE);
}

TEST_F(WalletMigrationFaults, AnEmptiedWalletWhoseJournalMayStandIsRolledBackBeforeItsFileGoes)
{
    // A watch-only old wallet's own wallet is emptied and its file removed once the journal is gone; a journal that
    // may still stand beside no wallet file would roll the finished migration back at the next one, undoing what was
    // done in its wallets meanwhile. A removal that fails, or its sync, must fail the migration and put the old
    // wallet back at once.
    WriteAndRemember("watching", /*with_key=*/false);
    for (const std::string failing : {"remove", "sync"}) {
        bool removed{false};
        bool failed{false};
        SetFileChangeHookForTests([&](const char* kind, const std::string& path) {
            if (failed) return false;
            const std::string_view change{kind};
            if (change == "remove" && path.ends_with(".migrating")) {
                removed = true;
                failed = failing == "remove";
                return failed;
            }
            failed = removed && change == "sync" && failing == "sync";
            return failed;
        });
        const auto result{MigrateLegacyToDescriptor("watching", {}, context, /*load_wallet=*/true)};
        SetFileChangeHookForTests({});
        ASSERT_TRUE(failed) << failing;
        ASSERT_FALSE(result) << failing;
        EXPECT_NE(result.error().untranslated.find("wallet.dat.migrating"), std::string::npos)
            << result.error().untranslated;
        ExpectRolledBack(result, "a failing " + failing + " of the journal");
    }

    const auto again{MigrateLegacyToDescriptor("watching", {}, context, /*load_wallet=*/true)};
    ASSERT_TRUE(again) << again.error().untranslated;
    EXPECT_TRUE(again->warnings.empty());
    EXPECT_FALSE(fs::exists(m_wallet_dir / "watching" / "wallet.dat.migrating"));
    EXPECT_EQ(GetBalance(*Assert(GetWallet(context, "watching_watchonly"))).trusted, WATCHED);
}

TEST_F(WalletMigrationFaults, AnEmptiedWalletsJournalThatIsGoneIsNotToldOfAsLeftBehind)
{
    // The emptied wallet's journal is taken away, and the sync of its directory waited for, before the emptied file
    // goes. A later failing sync of that directory leaves no journal, which no warning may then ask the user to remove.
    WriteAndRemember("watching", /*with_key=*/false);
    // The old file goes first, as its storage is converted; the emptied wallet's file is the second to go.
    int removals{0};
    bool emptied{false};
    SetFileChangeHookForTests([&](const char* kind, const std::string& path) {
        const std::string_view change{kind};
        const fs::path file{fs::path{path}.lexically_normal()};
        if (change == "remove" && file.filename() == "wallet.dat" && ++removals == 2) emptied = true;
        return emptied && change == "sync" && (file.filename() == "watching" || file.filename().empty());
    });
    const auto result{MigrateLegacyToDescriptor("watching", {}, context, /*load_wallet=*/true)};
    SetFileChangeHookForTests({});
    ASSERT_TRUE(emptied);
    ASSERT_TRUE(result) << result.error().untranslated;
    EXPECT_FALSE(fs::exists(m_wallet_dir / "watching" / "wallet.dat.migrating"));
    for (const bilingual_str& warning : result->warnings) {
        EXPECT_EQ(warning.untranslated.find("wallet.dat.migrating"), std::string::npos) << warning.untranslated;
    }
    EXPECT_EQ(GetBalance(*Assert(GetWallet(context, "watching_watchonly"))).trusted, WATCHED);
}

TEST_F(WalletMigrationFaults, AMigrationKilledAfterTheStorageOfAnOldFileInTheWalletsDirectoryIsRolledBackByTheNextOne)
{
    // Such a file becomes a directory of its name when its storage is converted.
    WriteOldWallet("bare.dat", PayBoth(), /*with_key=*/true, /*with_solvable=*/false, /*bare_file=*/true);
    m_kill = [](const std::string& file) { return file.find("bare.dat_watchonly") != std::string::npos; };
    EXPECT_THROW(MigrateLegacyToDescriptor("bare.dat", {}, context, /*load_wallet=*/true), Killed);
    m_kill = nullptr;
    ASSERT_TRUE(fs::is_directory(m_wallet_dir / "bare.dat"));

    const auto again{MigrateLegacyToDescriptor("bare.dat", {}, context, /*load_wallet=*/true)};
    ASSERT_TRUE(again) << again.error().untranslated;
    EXPECT_EQ(GetBalance(*Assert(GetWallet(context, "bare.dat"))).trusted, SPENDABLE);
    EXPECT_EQ(GetBalance(*Assert(GetWallet(context, "bare.dat_watchonly"))).trusted, WATCHED);
    for (const auto& entry : fs::recursive_directory_iterator{m_wallet_dir}) {
        EXPECT_FALSE(entry.path().string().ends_with(".migrating")) << entry.path();
    }
}

TEST_F(WalletMigrationFaults, AMigrationKilledAfterItEmptiedTheOldWalletKeepsItsWallets)
{
    // A watch-only old wallet is whole in its extra wallets once its own emptied one is removed; a kill while they
    // are loaded leaves them, and asking for the migration again must not replace them.
    WriteAndRemember("watching", /*with_key=*/false);
    std::atomic<int> openings{0};
    m_kill = [&](const std::string& file) {
        return file.find("watching_watchonly") != std::string::npos && openings++ == 1;
    };
    EXPECT_THROW(MigrateLegacyToDescriptor("watching", {}, context, /*load_wallet=*/true), Killed);
    m_kill = nullptr;
    // A process that was killed keeps no note of the load it was in.
    WITH_LOCK(g_loading_wallets_mutex, g_loading_wallets.clear());

    DatabaseOptions options;
    options.require_existing = true;
    DatabaseStatus status;
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    std::shared_ptr<CWallet> watchonly{
        LoadWallet(context, "watching_watchonly", std::nullopt, options, status, error, warnings)};
    ASSERT_TRUE(watchonly) << error.untranslated;
    ASSERT_TRUE(watchonly->SetAddressBook(Spendable(), "given after the migration", AddressPurpose::SEND));
    RemoveWallet(context, watchonly, std::nullopt);
    WaitForWalletRelease(std::move(watchonly));

    const auto again{MigrateLegacyToDescriptor("watching", {}, context, /*load_wallet=*/true)};
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().untranslated, "Error: This wallet is already a descriptor wallet");
    watchonly = LoadWallet(context, "watching_watchonly", std::nullopt, options, status, error, warnings);
    ASSERT_TRUE(watchonly) << error.untranslated;
    EXPECT_EQ(GetBalance(*watchonly).trusted, WATCHED);
    LOCK(watchonly->cs_wallet);
    ASSERT_TRUE(watchonly->m_address_book.contains(Spendable()));
    EXPECT_EQ(watchonly->m_address_book.at(Spendable()).GetLabel(), "given after the migration");
}

TEST_F(WalletMigration, AJournalIsTrustedOnlyWithTheWalletsAndTheCopyThatItsMigrationMakes)
{
    // A journal beside an old wallet that names another wallet, or a copy outside the wallets directory, touches
    // neither.
    const fs::path outside{m_wallet_dir.parent_path() / "outside.legacy.bak"};
    std::ofstream{outside} << "not a wallet";
    struct Case {
        std::string backup;
        std::string named;
        bool migrates;
    };
    for (const auto& [backup, named, migrates] : {
             Case{"old_1.legacy.bak", "other", true},
             Case{PathToUtf8String(outside), "old_watchonly", false},
         }) {
        WriteOldWallet("old", {});
        const std::string old_file{ReadBinaryFileContents(m_wallet_dir / "old" / "wallet.dat").second};
        ASSERT_TRUE(fs::copy_file(m_wallet_dir / "old" / "wallet.dat", m_wallet_dir / "old_1.legacy.bak"));
        DatabaseStatus status;
        bilingual_str error;
        std::shared_ptr<CWallet> other{Create("other", status, error)};
        ASSERT_TRUE(other) << error.untranslated;
        RemoveWallet(context, other, std::nullopt);
        WaitForWalletRelease(std::move(other));
        const fs::path backup_path{AbsolutePathJoin(m_wallet_dir, PathFromUtf8(backup))};
        std::ofstream{m_wallet_dir / "old" / "wallet.dat.migrating"} << HexStr(PathToUtf8String(backup_path)) << "\n"
                                                                     << HexStr(named) << "\n";

        const auto result{MigrateLegacyToDescriptor("old", {}, context, /*load_wallet=*/false)};
        EXPECT_EQ(bool{result}, migrates) << backup << " " << (result ? "" : result.error().untranslated);
        EXPECT_TRUE(IsSQLiteFile(m_wallet_dir / "other" / "wallet.dat")) << backup;
        if (!migrates) {
            EXPECT_EQ(ReadBinaryFileContents(m_wallet_dir / "old" / "wallet.dat").second, old_file) << backup;
        }
        UnloadWallets(context);
        for (const auto& entry : fs::directory_iterator{m_wallet_dir}) {
            if (entry.path().filename().string().ends_with(".legacy.bak")) fs::remove(entry.path());
        }
        for (const std::string name : {"old", "old_watchonly", "other"}) {
            RemoveWalletSetting(*m_chain, name);
            fs::remove_all(m_wallet_dir / name);
        }
    }
}

TEST_F(WalletMigrationFaults, AJournalLeftBesideAFinishedWalletThatAnotherHolderHasOpenReplacesNothing)
{
    // Killed while it loads the wallets it made, the migration is done: its journal went before they loaded again.
    WriteAndRemember("killed");
    std::atomic<int> main_openings{0};
    m_kill = [&](const std::string& file) { return file.ends_with("/killed/wallet.dat") && main_openings++ == 1; };
    EXPECT_THROW(MigrateLegacyToDescriptor("killed", {}, context, /*load_wallet=*/true), Killed);
    m_kill = nullptr;
    WITH_LOCK(g_loading_wallets_mutex, g_loading_wallets.clear());
    EXPECT_TRUE(IsSQLiteFile(m_wallet_dir / "killed" / "wallet.dat"));
    EXPECT_FALSE(fs::exists(m_wallet_dir / "killed" / "wallet.dat.migrating"));
    // One whose journal could not be removed once it was done leaves it beside the finished wallet, and says so.
    WriteAndRemember("old");
    SetFileChangeHookForTests([](const char* kind, const std::string& path) {
        return std::string_view{kind} == "remove" && path.ends_with(".migrating");
    });
    {
        const auto left{MigrateLegacyToDescriptor("old", {}, context, /*load_wallet=*/true)};
        SetFileChangeHookForTests({});
        ASSERT_TRUE(left) << left.error().untranslated;
        ASSERT_EQ(left->warnings.size(), 1U);
        EXPECT_NE(left->warnings[0].untranslated.find("wallet.dat.migrating"), std::string::npos)
            << left->warnings[0].untranslated;
    }
    UnloadWallets(context);
    ASSERT_TRUE(fs::exists(m_wallet_dir / "old" / "wallet.dat.migrating"));
    const std::string migrated{ReadFile(m_wallet_dir / "old" / "wallet.dat")};

    {
        DatabaseOptions options;
        options.require_existing = true;
        DatabaseStatus status;
        bilingual_str error;
        const std::unique_ptr<WalletDatabase> held{MakeDatabase(m_wallet_dir / "old", options, status, error)};
        ASSERT_TRUE(held) << error.untranslated;
        const auto while_held{MigrateLegacyToDescriptor("old", {}, context, /*load_wallet=*/true)};
        ASSERT_FALSE(while_held);
        EXPECT_NE(while_held.error().untranslated.find("Unable to tell whether"), std::string::npos)
            << while_held.error().untranslated;
        EXPECT_TRUE(ReadFile(m_wallet_dir / "old" / "wallet.dat") == migrated);
        EXPECT_TRUE(IsSQLiteFile(m_wallet_dir / "old_watchonly" / "wallet.dat"));
    }
    // Once it is free, the wallet is seen to be finished and kept.
    EXPECT_EQ(MigrateLegacyToDescriptor("old", {}, context, true).error().untranslated,
              "Error: This wallet is already a descriptor wallet");
    EXPECT_FALSE(fs::exists(m_wallet_dir / "old" / "wallet.dat.migrating"));
    EXPECT_TRUE(IsSQLiteFile(m_wallet_dir / "old_watchonly" / "wallet.dat"));
}

} // namespace
} // namespace wallet
