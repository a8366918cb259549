#include "unit/wallet/wallet_test_wallets.h"

#include "util/time.h"

#include <gtest/gtest.h>

namespace wallet {
namespace {

const SecureString PASSPHRASE{"first pass phrase"};
const SecureString OTHER_PASSPHRASE{"second pass phrase"};

/// Encryption under a stopped clock, so that every derivation takes the floor of rounds and the tests stay quick.
class WalletEncryption : public testing::Test
{
protected:
    WalletEncryption() { SetMockTime(1700000000); }
    ~WalletEncryption() override { SetMockTime(0); }

    /// Counts the emissions of `NotifyStatusChanged`.
    void Watch(CWallet& wallet)
    {
        m_connection = wallet.NotifyStatusChanged.connect([this](CWallet*) { ++status_changes; });
    }

    WalletTestContext test;
    int status_changes{0};

private:
    qznsignals::connection m_connection;
};

TEST_F(WalletEncryption, EncryptingLocksAndTheStatesFollowThePassPhrase)
{
    const auto wallet{test.Create()};
    Watch(*wallet);
    EXPECT_FALSE(wallet->HasEncryptionKeys());
    EXPECT_FALSE(wallet->IsLocked());
    EXPECT_FALSE(wallet->Lock());
    EXPECT_EQ(status_changes, 0);

    const auto old_managers{WITH_LOCK(wallet->cs_wallet, return wallet->GetActiveScriptPubKeyMans())};
    ASSERT_TRUE(wallet->EncryptWallet(PASSPHRASE));
    EXPECT_TRUE(wallet->HasEncryptionKeys());
    EXPECT_TRUE(wallet->IsLocked());
    EXPECT_GT(status_changes, 0);
    {
        LOCK(wallet->cs_wallet);
        ASSERT_EQ(wallet->m_master_keys.size(), 1u);
        const CMasterKey& record{wallet->m_master_keys.begin()->second};
        EXPECT_EQ(record.vchEncryptedKey.size(), 48u);
        EXPECT_EQ(record.vchSalt.size(), 8u);
        EXPECT_EQ(record.nDerivationMethod, 0u);
        EXPECT_EQ(record.nDeriveIterations, 25000u);
        // The keys that were in the clear are replaced by a fresh set made under the master key.
        EXPECT_EQ(wallet->GetAllScriptPubKeyMans().size(), 16u);
        const auto new_managers{wallet->GetActiveScriptPubKeyMans()};
        EXPECT_EQ(new_managers.size(), 8u);
        for (ScriptPubKeyMan* manager : new_managers)
            EXPECT_FALSE(old_managers.contains(manager));
    }
    EXPECT_FALSE(wallet->EncryptWallet(OTHER_PASSPHRASE));

    EXPECT_TRUE(wallet->WithEncryptionKey([](const CKeyingMaterial& key) { return key.empty(); }));
    EXPECT_FALSE(wallet->Unlock(OTHER_PASSPHRASE));
    EXPECT_TRUE(wallet->IsLocked());
    ASSERT_TRUE(wallet->Unlock(PASSPHRASE));
    EXPECT_FALSE(wallet->IsLocked());
    EXPECT_TRUE(wallet->WithEncryptionKey([](const CKeyingMaterial& key) { return key.size() == 32; }));

    EXPECT_TRUE(wallet->Lock());
    EXPECT_TRUE(wallet->IsLocked());
    const int before{status_changes};
    EXPECT_TRUE(wallet->Lock());
    EXPECT_EQ(status_changes, before + 1);
}

TEST_F(WalletEncryption, APassPhraseChangeKeepsTheLockState)
{
    const auto wallet{test.Create()};
    ASSERT_TRUE(wallet->EncryptWallet(PASSPHRASE));

    EXPECT_FALSE(wallet->ChangeWalletPassphrase(OTHER_PASSPHRASE, PASSPHRASE));
    ASSERT_TRUE(wallet->ChangeWalletPassphrase(PASSPHRASE, OTHER_PASSPHRASE));
    EXPECT_TRUE(wallet->IsLocked());
    EXPECT_FALSE(wallet->Unlock(PASSPHRASE));
    ASSERT_TRUE(wallet->Unlock(OTHER_PASSPHRASE));

    ASSERT_TRUE(wallet->ChangeWalletPassphrase(OTHER_PASSPHRASE, PASSPHRASE));
    EXPECT_FALSE(wallet->IsLocked());
}

TEST_F(WalletEncryption, AFailedPassPhraseWriteKeepsTheOldOneAndLocks)
{
    const auto wallet{test.Create()};
    ASSERT_TRUE(wallet->EncryptWallet(PASSPHRASE));
    ASSERT_TRUE(wallet->Unlock(PASSPHRASE));

    test.faults->failing_records = {"mkey"};
    EXPECT_FALSE(wallet->ChangeWalletPassphrase(PASSPHRASE, OTHER_PASSPHRASE));
    EXPECT_TRUE(wallet->IsLocked());
    test.faults->failing_records.clear();
    EXPECT_FALSE(wallet->Unlock(OTHER_PASSPHRASE));
    EXPECT_TRUE(wallet->Unlock(PASSPHRASE));
}

TEST_F(WalletEncryption, ATransactionThatCannotBeginLeavesTheWalletPlain)
{
    const auto wallet{test.Create()};
    test.faults->fail_txn_begin = true;
    EXPECT_FALSE(wallet->EncryptWallet(PASSPHRASE));
    EXPECT_FALSE(wallet->HasEncryptionKeys());
    EXPECT_FALSE(wallet->IsLocked());

    test.faults->fail_txn_begin = false;
    ASSERT_TRUE(wallet->EncryptWallet(PASSPHRASE));
    EXPECT_EQ(WITH_LOCK(wallet->cs_wallet, return wallet->m_master_keys.size()), 1u);
}

TEST_F(WalletEncryption, AFailedRewriteIsReported)
{
    const auto wallet{test.Create()};
    test.faults->fail_rewrite = true;
    EXPECT_FALSE(wallet->EncryptWallet(PASSPHRASE));
    // The keys are encrypted all the same; only the file may still hold traces of the plain ones.
    EXPECT_TRUE(wallet->HasEncryptionKeys());
    EXPECT_TRUE(wallet->IsLocked());
    EXPECT_TRUE(wallet->Unlock(PASSPHRASE));
}

} // namespace
} // namespace wallet
