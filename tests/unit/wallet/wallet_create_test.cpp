/*
 * Checks how a wallet takes its options, is created, and comes back from its file. The option
 * cases run from one table through `CWallet::LoadWalletArgs`, each on its own context and
 * in-memory wallet. The creation and load tests go through `CWallet::Create` and
 * `CWallet::LoadExisting`. Each load test keeps one `WalletFile` for two wallets in turn: the
 * first goes out of scope before the second opens the same file. A refusal shows as a false or
 * null result with its text in `error`, while warnings come in a separate list and may accompany
 * success.
 */
#include "unit/wallet/wallet_test_wallets.h"

#include "unit/support/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace wallet {
namespace {

using testing::HasSubstr;

// One row of the table. The last two members have defaults, so a refused case can stop after its
// error text: it then expects no warnings and has no check.
struct OptionCase {
    std::vector<std::pair<std::string, std::string>> options;
    /// The error, or empty when the options are accepted.
    std::string error;
    size_t warnings{0};
    std::function<void(const CWallet&)> check{};
};

TEST(WalletOptions, EachOptionIsAppliedOrRefused)
{
    // The fee rows sit on both sides of a limit. `-mintxfee` 0.01 gives 1000000 units without a
    // warning, while 0.01000001 gives 1000001 with one and is still applied, so a warning must not
    // be taken for a refusal.
    const std::vector<OptionCase> cases{
        {{{"-keypool", "0"}}, "", 0, [](const CWallet& w) { EXPECT_EQ(w.m_keypool_size, 1); }},
        {{{"-keypool", "-5"}}, "", 0, [](const CWallet& w) { EXPECT_EQ(w.m_keypool_size, 1); }},
        {{{"-maxapsfee", "-1"}}, "", 0, [](const CWallet& w) { EXPECT_EQ(w.m_max_aps_fee, -1); }},
        {{{"-maxapsfee", "-2"}}, "Invalid amount for -maxapsfee=<amount>: '-2'"},
        {{{"-maxapsfee", "0.0001"}}, "", 0, [](const CWallet& w) { EXPECT_EQ(w.m_max_aps_fee, 10000); }},
        {{{"-maxapsfee", "0.00010001"}}, "", 1},
        {{{"-mintxfee", "0.01"}}, "", 0, [](const CWallet& w) { EXPECT_EQ(w.m_min_tx_fee, CFeeRate{1000000}); }},
        {{{"-mintxfee", "0.01000001"}}, "", 1, [](const CWallet& w) { EXPECT_EQ(w.m_min_tx_fee, CFeeRate{1000001}); }},
        {{{"-maxtxfee", "1"}}, "", 0, [](const CWallet& w) { EXPECT_EQ(w.m_max_tx_fee, COIN); }},
        {{{"-maxtxfee", "1.1"}}, "", 1},
        {{{"-maxtxfee", "x"}}, "Invalid amount for -maxtxfee=<amount>: 'x'"},
        {{{"-fallbackfee", "0"}}, "", 0, [](const CWallet& w) { EXPECT_FALSE(w.m_allow_fallback_fee); }},
        {{}, "", 0, [](const CWallet& w) { EXPECT_FALSE(w.m_allow_fallback_fee); }},
        {{{"-fallbackfee", "0.0002"}}, "", 0, [](const CWallet& w) { EXPECT_TRUE(w.m_allow_fallback_fee); }},
        {{{"-fallbackfee", ""}}, "Invalid amount for -fallbackfee=<amount>: ''"},
        {{{"-discardfee", "1"}}, "", 1, [](const CWallet& w) { EXPECT_EQ(w.m_discard_fee, CFeeRate{COIN}); }},
        {{{"-walletrbf", "1"}}, "", 1, [](const CWallet& w) { EXPECT_TRUE(w.m_wallet_rbf); }},
        {{{"-walletrbf", "0"}}, "", 1, [](const CWallet& w) { EXPECT_FALSE(w.m_wallet_rbf); }},
        {{{"-addresstype", ""}}, "", 0, [](const CWallet& w) { EXPECT_EQ(w.m_address_type, OutputType::BECH32); }},
        {{{"-addresstype", "bech32m"}},
         "",
         0,
         [](const CWallet& w) { EXPECT_EQ(w.m_address_type, OutputType::BECH32M); }},
        {{{"-addresstype", "p2pk"}}, "Unknown address type 'p2pk'"},
        {{{"-changetype", "legacy"}}, "", 0, [](const CWallet& w) { EXPECT_EQ(w.m_change_type, OutputType::LEGACY); }},
        {{{"-changetype", "none"}}, "Unknown change type 'none'"},
        {{{"-txconfirmtarget", "12"}, {"-walletbroadcast", "0"}, {"-spendzeroconfchange", "0"}},
         "",
         0,
         [](const CWallet& w) {
             EXPECT_EQ(w.m_tx_confirm_target, 12u);
             EXPECT_FALSE(w.m_broadcast_transactions);
             EXPECT_FALSE(w.m_spend_zero_conf_change);
         }},
    };
    for (const OptionCase& option_case : cases) {
        // Made anew for each case, since `ForceSetArg` would otherwise leave one case's options
        // set for the next.
        WalletTestContext test;
        std::string text;
        for (const auto& [name, value] : option_case.options) {
            test.args.ForceSetArg(name, value);
            text += name + "=" + value + " ";
        }
        // Must precede the expectations, so that a failure names the options of its case. The case
        // without options leaves this text empty.
        SCOPED_TRACE(text);
        const auto wallet{std::make_shared<CWallet>(nullptr, "", MakeInMemoryDatabase())};
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        const bool accepted{CWallet::LoadWalletArgs(wallet, test.context, error, warnings)};
        // The expected error also decides the expected result: "-2" for `-maxapsfee` has an error
        // text, so `accepted` must be false, while "-1" has none and must be accepted.
        EXPECT_EQ(accepted, option_case.error.empty());
        EXPECT_EQ(error.untranslated, option_case.error);
        EXPECT_EQ(warnings.size(), option_case.warnings);
        // An empty `std::function` throws when called, so rows without a check are skipped here.
        if (accepted && option_case.check) option_case.check(*wallet);
    }
}

TEST(WalletCreate, ANewWalletIsNamedAndHasItsDefaultManagers)
{
    WalletTestContext test;
    // Has to exist before the wallet is created, because the message looked for below is logged
    // during `Create`.
    const LogCapture log;
    const auto wallet{test.Create()};
    ASSERT_TRUE(wallet);
    EXPECT_EQ(wallet->GetDisplayName(), "default wallet");
    EXPECT_THAT(log.Text(), HasSubstr("[default wallet] Wallet completed creation in"));
    {
        // The inner scope gives this lock back before the second wallet is created.
        LOCK(wallet->cs_wallet);
        EXPECT_EQ(wallet->GetActiveScriptPubKeyMans().size(), 8u);
        EXPECT_EQ(wallet->GetAllScriptPubKeyMans().size(), 8u);
        EXPECT_TRUE(wallet->IsWalletFlagSet(WALLET_FLAG_LAST_HARDENED_XPUB_CACHED));
        EXPECT_TRUE(wallet->IsHDEnabled());
        // Only the receiving side counts: four of the eight managers with ten keys each, so 40 and
        // not 80.
        EXPECT_EQ(wallet->CountExternalKeyPool(), 4 * 10u);
        EXPECT_LT(wallet->GetBirthTime(), std::numeric_limits<int64_t>::max());
        // Below any real height, so no block has been processed yet.
        EXPECT_EQ(wallet->m_last_block_processed_height, -1);
    }

    const auto blank{test.Create(WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK)};
    ASSERT_TRUE(blank);
    LOCK(blank->cs_wallet);
    EXPECT_TRUE(blank->GetAllScriptPubKeyMans().empty());
    EXPECT_FALSE(blank->CanGetAddresses());
    EXPECT_EQ(blank->GetKeyPoolSize(), 0u);
    EXPECT_FALSE(blank->IsHDEnabled());
    // With no managers there is nothing to fill, and that counts as success.
    EXPECT_TRUE(blank->TopUpKeyPool());
}

TEST(WalletCreate, AVersionThatCannotBeWrittenFailsTheCreation)
{
    WalletTestContext test;
    // Set before `Create`, which writes the version record through the `FaultyDatabase` that is
    // given these same faults.
    test.faults->FailRecords({"version"});
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    EXPECT_FALSE(CWallet::Create(test.context, "w",
                                 std::make_unique<::FaultyDatabase>(MakeInMemoryDatabase(), test.faults),
                                 WALLET_FLAG_DESCRIPTORS, false, error, warnings));
    EXPECT_THAT(error.untranslated, HasSubstr("Could not write version metadata."));
}

TEST(WalletLoad, AReloadedWalletHasItsKeysLabelsLocksAndEncryption)
{
    WalletFile file;
    WalletTestContext test;
    CTxDestination dest;
    // The two outpoints share a transaction and differ only in their index, 3 and 4, so a lock
    // kept per transaction instead of per output would show after the reload.
    const COutPoint locked{Txid::FromUint256(uint256::ONE), 3};
    const COutPoint unlocked{Txid::FromUint256(uint256::ONE), 4};
    {
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        const auto wallet{
            CWallet::Create(test.context, "w", file.Open(true), WALLET_FLAG_DESCRIPTORS, false, error, warnings)};
        ASSERT_TRUE(wallet) << error.untranslated;
        dest = *wallet->GetNewDestination(OutputType::BECH32, "kept");
        {
            LOCK(wallet->cs_wallet);
            ASSERT_TRUE(wallet->LockCoin(locked, /*persist=*/true));
            // Locked first in memory only: unlocking must erase the record that the persistent lock wrote.
            ASSERT_TRUE(wallet->LockCoin(unlocked, /*persist=*/false));
            ASSERT_TRUE(wallet->LockCoin(unlocked, /*persist=*/true));
            ASSERT_TRUE(wallet->UnlockCoin(unlocked));
        }
        // Comes after `dest` was handed out, so that address belongs to a manager which the
        // encryption replaces as an active one.
        ASSERT_TRUE(wallet->EncryptWallet(SecureString{"secret"}));
    }

    bilingual_str error;
    std::vector<bilingual_str> warnings;
    const auto wallet{CWallet::LoadExisting(test.context, "w", file.Open(false), error, warnings)};
    ASSERT_TRUE(wallet) << error.untranslated;
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(wallet->IsLocked());
    EXPECT_TRUE(wallet->Unlock(SecureString{"secret"}));
    LOCK(wallet->cs_wallet);
    EXPECT_EQ(wallet->GetActiveScriptPubKeyMans().size(), 8u);
    // Only the new managers are active, so this holds only if the replaced ones were kept in the
    // file and loaded too.
    EXPECT_TRUE(wallet->IsMine(dest));
    // Asserted because the next line dereferences the entry.
    ASSERT_NE(wallet->FindAddressBookEntry(dest), nullptr);
    EXPECT_EQ(wallet->FindAddressBookEntry(dest)->GetLabel(), "kept");
    EXPECT_TRUE(wallet->IsLockedCoin(locked));
    EXPECT_FALSE(wallet->IsLockedCoin(unlocked));
}

TEST(WalletLoad, PrivateKeysInAWalletWithoutThemAreRefusedAsCorrupted)
{
    WalletFile file;
    WalletTestContext test;
    {
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        const auto wallet{
            CWallet::Create(test.context, "w", file.Open(true), WALLET_FLAG_DESCRIPTORS, false, error, warnings)};
        ASSERT_TRUE(wallet) << error.untranslated;
        // The wallet already holds private keys, so its file now contradicts itself, which the
        // load has to notice.
        wallet->SetWalletFlag(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
    }
    // No writer sets the flag over keys, so the file is damaged.
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    EXPECT_FALSE(CWallet::LoadExisting(test.context, "w", file.Open(false), error, warnings));
    EXPECT_THAT(error.untranslated, HasSubstr("Wallet corrupted"));
    EXPECT_TRUE(warnings.empty());
}

} // namespace
} // namespace wallet
