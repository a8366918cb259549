// What encryptwallet answers when only the compaction after the encryption fails.

#include "rpc/method.h"
#include "rpc/request.h"
#include "unit/wallet/registry_fixture.h"
#include "util/check.h"
#include "util/time.h"
#include "wallet/rpc/methods.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <string>

namespace wallet {
namespace {

class EncryptWalletCall : public FaultyRegistryFixture
{
protected:
    EncryptWalletCall() { SetMockTime(1700000000); }
    ~EncryptWalletCall() override { SetMockTime(0); }
};

TEST_F(EncryptWalletCall, AFailedCompactionIsAWarningBesideTheAskForABackup)
{
    DatabaseStatus status;
    bilingual_str error;
    const std::shared_ptr<CWallet> wallet{Create("w", status, error)};
    ASSERT_TRUE(wallet) << error.untranslated;
    m_switches->fail_rewrite = true;

    JSONRPCRequest request;
    request.uri = "/wallet/w";
    request.context = &context;
    request.params = JsonValue{JsonValue::Array};
    request.params.Append("a pass phrase");
    const JsonValue result{EncryptWalletMethod().HandleRequest(request)};
    const std::string text{result.GetString()};
    EXPECT_TRUE(text.starts_with("wallet encrypted; The keypool has been flushed and a new HD seed was generated. You "
                                 "need to make a new backup with the backupwallet RPC."))
        << text;
    EXPECT_NE(text.find(" Warning: The wallet is encrypted, but its file could not be compacted"), std::string::npos)
        << text;
    EXPECT_TRUE(wallet->HasEncryptionKeys());
    EXPECT_TRUE(wallet->IsLocked());
}

TEST_F(EncryptWalletCall, AWalletUnlockedWithNoTimeIsUnlockedUntilTheReply)
{
    DatabaseStatus status;
    bilingual_str error;
    const std::shared_ptr<CWallet> wallet{Create("w", status, error)};
    ASSERT_TRUE(wallet) << error.untranslated;
    JSONRPCRequest request;
    request.uri = "/wallet/w";
    request.context = &context;
    request.params = JsonValue{JsonValue::Array};
    request.params.Append("a pass phrase");
    (void)EncryptWalletMethod().HandleRequest(request);
    ASSERT_TRUE(wallet->IsLocked());
    request.params = JsonValue{JsonValue::Array};
    const auto unlocked_until = [&] {
        return GetWalletInfoMethod().HandleRequest(request)["unlocked_until"].GetInt<int64_t>();
    };
    EXPECT_EQ(unlocked_until(), 0);

    // As the GUI unlocks it for a send: no relock is set, and the wallet is unlocked as each reply is made.
    ASSERT_TRUE(wallet->Unlock(SecureString{"a pass phrase"}));
    EXPECT_EQ(unlocked_until(), 1700000000);
    SetMockTime(1700000100);
    EXPECT_EQ(unlocked_until(), 1700000100);
    EXPECT_TRUE(wallet->Lock());
    EXPECT_EQ(unlocked_until(), 0);
}

} // namespace
} // namespace wallet
