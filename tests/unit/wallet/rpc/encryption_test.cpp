// What encryptwallet answers when a step after its writes fails, and what the other commands answer after it.

#include "common/hex_forms.h"
#include "primitives/transaction.h"
#include "rpc/method.h"
#include "rpc/request.h"
#include "unit/wallet/registry_fixture.h"
#include "unit/wallet/wallet_test_wallets.h"
#include "util/check.h"
#include "util/time.h"
#include "wallet/lifecycle.h"
#include "wallet/rpc/methods.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <latch>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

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

TEST_F(EncryptWalletCall, ACallThatAnotherEncryptionOvertookIsToldThatTheWalletIsEncrypted)
{
    // The call passes its first look while the wallet is plain and then waits for the locks that another encryption
    // holds, which completes: the call must say that the wallet is encrypted, as a later call would, and never that
    // an encryption failed or could not be completed.
    DatabaseStatus status;
    bilingual_str error;
    const std::shared_ptr<CWallet> wallet{Create("w", status, error)};
    ASSERT_TRUE(wallet) << error.untranslated;
    std::optional<std::pair<int, std::string>> refused;
    bool other_encrypted{false};
    std::latch started{1};
    std::thread call;
    {
        LOCK2(wallet->m_relock_mutex, wallet->cs_wallet);
        call = std::thread{[&] {
            JSONRPCRequest request;
            request.uri = "/wallet/w";
            request.context = &context;
            request.params = JsonValue{JsonValue::Array};
            request.params.Append("a pass phrase");
            started.count_down();
            try {
                (void)EncryptWalletMethod().HandleRequest(request);
            } catch (const JsonValue& e) {
                refused = std::pair{e["code"].GetInt<int>(), e["message"].GetString()};
            }
        }};
        started.wait();
        // The master key's derivation comes before the wallet counts as encrypted, which leaves the call the time
        // to pass its first look; the call then waits for the locks held here.
        other_encrypted = wallet->EncryptWallet(SecureString{"another pass phrase"});
    }
    call.join();
    ASSERT_TRUE(other_encrypted);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->first, -15);
    EXPECT_EQ(refused->second, "Error: running with an encrypted wallet, but encryptwallet was called.");
    EXPECT_TRUE(wallet->Unlock(SecureString{"another pass phrase"}));
}

/// The private descriptors that `listdescriptors true` gives, or its refusal's code.
std::variant<std::set<std::string>, int>
PrivateDescriptors(const std::function<JsonValue(const RPCMethod&, JsonValue)>& call)
{
    JsonValue params{JsonValue::Array};
    params.Append(true);
    try {
        const JsonValue listed{call(ListDescriptorsMethod(), std::move(params))};
        std::set<std::string> descriptors;
        for (const JsonValue& entry : listed["descriptors"].GetValues())
            descriptors.insert(entry["desc"].GetString());
        return descriptors;
    } catch (const JsonValue& refusal) {
        return refusal["code"].GetInt<int>();
    }
}

TEST_F(EncryptWalletCall, TheCommandsAfterACommitThatTheFileTookAnswerFromTheEncryptedLockedWalletThatItHolds)
{
    // The encryption's commit is told to have failed once the file has taken it. Every command then answers as the
    // wallet in the file would: encrypted and locked, no key in the clear, nothing written; the pass phrase opens the
    // new keys, which a load of the file shows too.
    WalletFile file;
    fs::create_directories(file.path);
    const auto fail{std::make_shared<std::atomic<bool>>(false)};
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    std::shared_ptr<CWallet> wallet{
        CWallet::Create(context, "w", std::make_unique<FileTakingFailedCommits>(file.path, fail),
                        WALLET_FLAG_DESCRIPTORS, /*deferred_setup=*/false, error, warnings)};
    ASSERT_TRUE(wallet) << error.untranslated;
    ASSERT_TRUE(AddWallet(context, wallet));
    const auto call{[&](const RPCMethod& method, JsonValue params) {
        JSONRPCRequest request;
        request.uri = "/wallet/w";
        request.context = &context;
        request.params = std::move(params);
        return method.HandleRequest(request);
    }};
    const auto refusal{[&](const RPCMethod& method, JsonValue params) -> std::optional<std::pair<int, std::string>> {
        try {
            call(method, std::move(params));
        } catch (const JsonValue& error) {
            return std::pair{error["code"].GetInt<int>(), error["message"].GetString()};
        }
        return std::nullopt;
    }};
    const auto args{[](std::initializer_list<JsonValue> values) {
        JsonValue params{JsonValue::Array};
        for (const JsonValue& value : values)
            params.Append(value);
        return params;
    }};
    constexpr int LOCKED{-13};
    const auto plain{std::get<std::set<std::string>>(PrivateDescriptors(call))};

    *fail = true;
    const auto encrypted{refusal(EncryptWalletMethod(), args({"a pass phrase"}))};
    *fail = false;
    ASSERT_TRUE(encrypted);
    EXPECT_TRUE(encrypted->second.starts_with("Error: The encryption of the wallet could not be completed. Error: "))
        << encrypted->second;
    EXPECT_NE(encrypted->second.find("kept encrypted and locked"), std::string::npos) << encrypted->second;
    EXPECT_EQ(encrypted->second.find("as it was"), std::string::npos) << encrypted->second;

    EXPECT_EQ(call(GetWalletInfoMethod(), args({}))["unlocked_until"].GetInt<int64_t>(), 0);
    EXPECT_EQ(std::get<int>(PrivateDescriptors(call)), LOCKED);
    CMutableTransaction spend;
    spend.vin.emplace_back(COutPoint{Txid::FromUint256(uint256{1}), 0});
    spend.vout.emplace_back(1000, CScript{} << OP_1);
    EXPECT_EQ(refusal(SignRawTransactionWithWalletMethod(), args({EncodeHexTx(CTransaction{spend})}))->first, LOCKED);
    const auto handed_out{refusal(GetNewAddressMethod(), args({}))};
    ASSERT_TRUE(handed_out);
    EXPECT_NE(handed_out->second.find("stopped writing"), std::string::npos) << handed_out->second;
    EXPECT_EQ(refusal(EncryptWalletMethod(), args({"a pass phrase"}))->second,
              "Error: running with an encrypted wallet, but encryptwallet was called.");
    EXPECT_TRUE(refusal(WalletPassphraseMethod(), args({"another pass phrase", 60})));
    ASSERT_FALSE(refusal(WalletPassphraseMethod(), args({"a pass phrase", 60})));
    EXPECT_GT(call(GetWalletInfoMethod(), args({}))["unlocked_until"].GetInt<int64_t>(), 0);
    const auto opened{PrivateDescriptors(call)};
    ASSERT_TRUE(std::holds_alternative<std::set<std::string>>(opened));
    // The encryption gave the wallet new active keys beside those that stood in the clear.
    const std::set<std::string>& held{std::get<std::set<std::string>>(opened)};
    EXPECT_EQ(held.size(), 2 * plain.size());
    EXPECT_TRUE(std::ranges::includes(held, plain));
    EXPECT_FALSE(refusal(WalletLockMethod(), args({})));
    EXPECT_EQ(std::get<int>(PrivateDescriptors(call)), LOCKED);

    // A load of the file gives the same wallet, which the same pass phrase opens.
    ASSERT_TRUE(RemoveWallet(context, wallet, std::nullopt));
    wallet->DisconnectChainNotifications();
    wallet.reset();
    wallet = CWallet::LoadExisting(context, "w", file.Open(false), error, warnings);
    ASSERT_TRUE(wallet) << error.untranslated;
    ASSERT_TRUE(AddWallet(context, wallet));
    EXPECT_EQ(call(GetWalletInfoMethod(), args({}))["unlocked_until"].GetInt<int64_t>(), 0);
    ASSERT_FALSE(refusal(WalletPassphraseMethod(), args({"a pass phrase", 60})));
    EXPECT_EQ(PrivateDescriptors(call), opened);
}

} // namespace
} // namespace wallet
