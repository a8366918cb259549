#include "unit/wallet/wallet_test_wallets.h"

#include "keys/key_io.h"
#include "unit/support/descriptors.h"
#include "unit/wallet/keys/answering_device.h"
#include "wallet/keys/external_signer_spkm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wallet {
namespace {

constexpr uint64_t SIGNER_WALLET{WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_EXTERNAL_SIGNER |
                                 WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_BLANK};

class WalletExternalSigner : public testing::Test
{
protected:
    void Answer(const std::string& command, const std::string& text) { device.Answer(command, text); }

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
    LOCK(wallet->cs_wallet);
    EXPECT_EQ(wallet->GetAllScriptPubKeyMans().size(), 3u);
    EXPECT_NE(wallet->GetScriptPubKeyMan(OutputType::BECH32, false), nullptr);
    EXPECT_NE(wallet->GetScriptPubKeyMan(OutputType::BECH32M, false), nullptr);
    EXPECT_NE(wallet->GetScriptPubKeyMan(OutputType::BECH32, true), nullptr);
    EXPECT_EQ(wallet->GetScriptPubKeyMan(OutputType::BECH32M, true), nullptr);

    const auto dest{wallet->GetNewDestination(OutputType::BECH32, "")};
    ASSERT_TRUE(dest);
    Answer("displayaddress", R"({"address": ")" + EncodeDestination(*dest) + R"("})");
    EXPECT_TRUE(wallet->DisplayAddress(*dest));
    Answer("displayaddress", R"({"error": "refused"})");
    EXPECT_EQ(ResultErrorText(wallet->DisplayAddress(*dest)).untranslated, "Signer returned error: refused");
}

TEST_F(WalletExternalSigner, AReplyWithoutChangeDescriptorsFailsTheSetUp)
{
    Answer("getdescriptors", WithKeys(R"j({"receive": ["wpkh($X/0/*)"]})j"));
    try {
        test.Create(SIGNER_WALLET);
        ADD_FAILURE() << "the set-up went through";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "SetupDescriptorScriptPubKeyMans: Unexpected result");
    }

    Answer("getdescriptors", WithKeys(R"j({"receive": ["wpkh($X/0/*"], "internal": []})j"));
    try {
        test.Create(SIGNER_WALLET);
        ADD_FAILURE() << "the set-up went through";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(),
                    testing::StartsWith(std::string{"SetupDescriptorScriptPubKeyMans: Invalid descriptor \"wpkh("}));
    }
}

} // namespace
} // namespace wallet
