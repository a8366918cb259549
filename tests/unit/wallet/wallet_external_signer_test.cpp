/*
 * Drives wallets whose keys live on an external signing device, with the device's replies scripted
 * by the tests. A reply has to be in place before the call that needs it: creating the wallet asks
 * for the descriptors and builds its managers from them, and showing an address or signing asks
 * the device again later. The last two tests hold the device in the middle of such a call on a
 * second thread, and check from the test's own thread that cs_wallet can be taken meanwhile. The
 * device must be released before the second thread's result is awaited, or both would wait
 * forever.
 */
#include "unit/wallet/wallet_test_wallets.h"

#include "interfaces/wallet.h"
#include "keys/key_io.h"
#include "primitives/transaction.h"
#include "unit/support/descriptors.h"
#include "unit/support/patience.h"
#include "unit/wallet/keys/answering_device.h"
#include "util/sync.h"
#include "wallet/keys/external_signer_spkm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace wallet {
namespace {

// The blank flag does not keep the set-up from running: a wallet created with these flags asks the
// device for its descriptors at once and has managers when Create returns.
constexpr uint64_t SIGNER_WALLET{WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_EXTERNAL_SIGNER |
                                 WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_BLANK};

class WalletExternalSigner : public testing::Test
{
protected:
    // A later reply to the same command takes the place of the earlier one, which lets a test have
    // one address first shown and then refused.
    void Answer(const std::string& command, const std::string& text) { device.Answer(command, text); }
    /// A signer wallet of one bech32 descriptor each way, whose keys the device's fingerprint marks, so that it is
    /// asked to sign for them.
    std::shared_ptr<CWallet> CreateWithDeviceKeys()
    {
        // The raw strings need the delimiter j, since each descriptor ends in a parenthesis
        // followed by a quote, which would close a plain raw string.
        Answer("getdescriptors",
               WithKeys(R"j({"receive": ["wpkh([00000001]$X/0/*)"], "internal": ["wpkh([00000001]$X/1/*)"]})j"));
        return test.Create(SIGNER_WALLET);
    }

    // Declared before the wallet context so that it is built first and destroyed last, and is
    // there for as long as the context is.
    keytest::AnsweringDevice device;
    WalletTestContext test;
};

TEST_F(WalletExternalSigner, TheDevicesDescriptorsBecomeTheActiveManagers)
{
    // The bare script has no output type, so it is passed over.
    Answer("getdescriptors", WithKeys(R"j({"receive": ["wpkh($X/0/*)", "raw(51)", "tr($X/2/*)"], )j"
                                      R"j("internal": ["wpkh($X/1/*)"]})j"));
    const auto wallet{test.Create(SIGNER_WALLET)};
    ASSERT_TRUE(wallet);
    {
        LOCK(wallet->cs_wallet);
        // Four descriptors went in and three managers came out, as raw(51) gives none.
        EXPECT_EQ(wallet->GetAllScriptPubKeyMans().size(), 3u);
        EXPECT_NE(wallet->GetScriptPubKeyMan(OutputType::BECH32, false), nullptr);
        EXPECT_NE(wallet->GetScriptPubKeyMan(OutputType::BECH32M, false), nullptr);
        EXPECT_NE(wallet->GetScriptPubKeyMan(OutputType::BECH32, true), nullptr);
        // The device named no internal taproot descriptor, so that slot stays empty instead of
        // borrowing the receiving one.
        EXPECT_EQ(wallet->GetScriptPubKeyMan(OutputType::BECH32M, true), nullptr);
    }

    const auto dest{wallet->GetNewDestination(OutputType::BECH32, "")};
    ASSERT_TRUE(dest);
    Answer("displayaddress", R"({"address": ")" + EncodeDestination(*dest) + R"("})");
    EXPECT_TRUE(wallet->DisplayAddress(*dest));
    Answer("displayaddress", R"({"error": "refused"})");
    EXPECT_EQ(ResultErrorText(wallet->DisplayAddress(*dest)).untranslated, "Signer returned error: refused");
}

TEST_F(WalletExternalSigner, AReplyThatIsNotTwoListsOfDescriptorsFailsTheSetUpSayingWhatWasExpected)
{
    const std::string unexpected{
        "SetupDescriptorScriptPubKeyMans: Unexpected result: the signer's getdescriptors reply "};
    // In order: a reply of the wrong kind, a missing list, an object where a list belongs, which
    // is reported like a missing one, and a descriptor without its closing parenthesis. The last
    // message stops at "wpkh(", because the key text that WithKeys fills in follows there.
    const std::pair<std::string, std::string> cases[]{
        {"[]", unexpected + "is not an object with a \"receive\" and an \"internal\" list of descriptors"},
        {R"j({"receive": ["wpkh($X/0/*)"]})j", unexpected + "has no \"internal\" list of descriptors"},
        {R"j({"receive": {}, "internal": []})j", unexpected + "has no \"receive\" list of descriptors"},
        {R"j({"receive": ["wpkh($X/0/*"], "internal": []})j",
         "SetupDescriptorScriptPubKeyMans: Invalid descriptor \"wpkh("},
    };
    for (const auto& [reply, message] : cases) {
        SCOPED_TRACE(reply);
        Answer("getdescriptors", WithKeys(reply));
        try {
            test.Create(SIGNER_WALLET);
            ADD_FAILURE() << "the set-up went through";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), testing::StartsWith(message));
        }
    }
}

/// Whether `done` comes true within a time far longer than a device call beside a waiting one needs.
bool WaitedFor(const std::function<bool()>& done)
{
    using namespace std::chrono_literals;
    // The deadline is worked out once, on a clock that mocked time does not move. The sleep comes
    // after each failed try, so a condition that already holds returns at once.
    for (const auto deadline{std::chrono::steady_clock::now() + TEST_PATIENCE};
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
        if (done()) return true;
    }
    return false;
}

// Tries the lock without waiting and lets it go on return, so the answer holds for that moment.
// Ask from a thread that does not hold the lock itself, or the answer says nothing about other
// threads.
bool WalletLockFree(CWallet& wallet)
{
    TRY_LOCK(wallet.cs_wallet, locked);
    return static_cast<bool>(locked);
}

TEST_F(WalletExternalSigner, WhileTheDeviceWaitsForItsUserOnAFeeBumpTheWalletIsFree)
{
    const auto wallet{CreateWithDeviceKeys()};
    ASSERT_TRUE(wallet);
    const auto dest{wallet->GetNewDestination(OutputType::BECH32, "")};
    ASSERT_TRUE(dest);
    CMutableTransaction paying;
    // The spent coin is made up. The wallet takes the payment in because its output pays one of
    // the wallet's own addresses.
    paying.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 0});
    paying.vout.emplace_back(50'000, GetScriptForDestination(*dest));
    const CTransactionRef paid{MakeTransactionRef(paying)};
    ASSERT_TRUE(WITH_LOCK(wallet->cs_wallet, return wallet->AddToWallet(paid, TxStateInactive{})));
    CMutableTransaction replacement;
    replacement.vin.emplace_back(COutPoint{paid->GetHash(), 0});
    replacement.vout.emplace_back(40'000, GetScriptForDestination(*dest));
    Answer("signtx", R"({"error": "the user declined"})");

    // The graphical program signs a fee bump through this call.
    const std::unique_ptr<interfaces::Wallet> gui{MakeWallet(test.context, wallet)};
    // Held before the signing starts, as the device could otherwise answer before the test has
    // looked at the lock.
    device.Hold();
    // The async policy forces a second thread. A deferred call would not start until get(), and
    // the device would never be asked while it is held.
    auto signing{std::async(std::launch::async, [&] { return gui->signBumpTransaction(replacement); })};
    // The findings are kept in variables and checked after Release. An assertion that returned
    // here would destroy the future, whose destructor waits for a call that the held device never
    // ends.
    const bool asked{WaitedFor([&] { return device.Asked(); })};
    const bool free{asked && WaitedFor([&] { return WalletLockFree(*wallet); })};
    const COutPoint coin{paid->GetHash(), 0};
    // Looked up only once the lock was seen free, since waiting for a lock that the signing thread
    // keeps would block the test before it reaches Release.
    const bool reserved{free && WITH_LOCK(wallet->cs_wallet, return wallet->IsReservedCoin(coin))};
    device.Release();
    EXPECT_TRUE(asked) << "the device was never asked: " << device.Calls();
    EXPECT_TRUE(free) << "the wallet lock was held while the device waited";
    EXPECT_TRUE(reserved) << "another payment could take the coin while the device waited";
    // Waits for the signing thread to end, so the reservation is looked at after the refusal has
    // been dealt with.
    EXPECT_FALSE(signing.get());
    // The refusal gives the coin back.
    EXPECT_FALSE(WITH_LOCK(wallet->cs_wallet, return wallet->IsReservedCoin(coin)));
}

TEST_F(WalletExternalSigner, WhileTheDeviceShowsAnAddressToTheGuiTheWalletIsFree)
{
    const auto wallet{CreateWithDeviceKeys()};
    ASSERT_TRUE(wallet);
    const auto dest{wallet->GetNewDestination(OutputType::BECH32, "")};
    ASSERT_TRUE(dest);
    Answer("displayaddress", R"({"address": ")" + EncodeDestination(*dest) + R"("})");

    // The graphical program's button that has the device show a receiving address calls this.
    const std::unique_ptr<interfaces::Wallet> gui{MakeWallet(test.context, wallet)};
    device.Hold();
    // Runs on its own thread for the same reason as the fee bump, but here the scripted reply is a
    // success, so the call has to return true once the device is released.
    auto shown{std::async(std::launch::async, [&] { return gui->displayAddress(*dest); })};
    const bool asked{WaitedFor([&] { return device.Asked(); })};
    const bool free{asked && WaitedFor([&] { return WalletLockFree(*wallet); })};
    device.Release();
    EXPECT_TRUE(asked) << "the device was never asked: " << device.Calls();
    EXPECT_TRUE(free) << "the wallet lock was held while the device waited";
    EXPECT_TRUE(shown.get());
}

} // namespace
} // namespace wallet
