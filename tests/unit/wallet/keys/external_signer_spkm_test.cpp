/*
 * Tests the manager whose private keys stay on an external signing device, with a scripted device
 * in its place. Each test makes managers from public descriptors in an in-memory wallet, sets what
 * the device answers to a command, and checks the result, the error text or the commands that were
 * run. Answers are replaced between steps, so the order of the `Answer` calls decides what each
 * following check sees.
 */
#include "common/args.h"
#include "common/chain_selection.h"
#include "common/external_signer.h"
#include "keys/key_io.h"
#include "psbt/psbt.h"
#include "unit/support/log_capture.h"
#include "unit/wallet/keys/answering_device.h"
#include "unit/wallet/keys/key_fixture.h"
#include "wallet/keys/external_signer_spkm.h"

#include <gtest/gtest.h>

namespace wallet {
namespace {

using keytest::TestStorage;

class ExternalSignerTest : public ::testing::Test
{
protected:
    ExternalSignerTest()
    {
        SelectParams(ChainType::REGTEST);
        // The blank flag is set so that a test can see it being cleared.
        storage.flags = WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_EXTERNAL_SIGNER | WALLET_FLAG_DISABLE_PRIVATE_KEYS |
                        WALLET_FLAG_BLANK;
    }

    void Answer(const std::string& command, const std::string& text) { device.Answer(command, text); }
    std::string Calls() const { return device.Calls(); }

    // Parses a descriptor whose placeholders such as `$X` are filled in by `WithKeys`, then stores
    // a manager with a pool of 10. The text must be valid, because the first parse result is taken
    // without a check.
    std::unique_ptr<ExternalSignerScriptPubKeyMan> Create(const std::string& text)
    {
        FlatSigningProvider keys;
        std::string error;
        auto parsed{Parse(WithKeys(text), keys, error)};
        WalletBatch batch{storage.database};
        std::unique_ptr<ExternalSignerScriptPubKeyMan> made;
        WriteWithinTxn(batch, "the test's manager", [&] {
            made = ExternalSignerScriptPubKeyMan::CreateNew(storage, batch, 10, std::move(parsed.front()));
        });
        return made;
    }

    keytest::AnsweringDevice device;
    TestStorage storage;
};

TEST_F(ExternalSignerTest, ManagersDeriveFromTheDevicesPublicKeys)
{
    const auto ranged{Create("wpkh([00000001/84h/1h/0h]$X/0/*)")};
    // The `*` makes the descriptor ranged, so the pool of 10 gives ten scripts; `wpkh($A)` below
    // has one script whatever the pool size.
    EXPECT_EQ(ranged->GetScriptPubKeys().size(), 10u);
    EXPECT_FALSE(ranged->HavePrivateKeys());
    EXPECT_TRUE(ranged->GetNewDestination(OutputType::BECH32));
    // The storage clears this flag in `UnsetBlankWalletFlag`, so the manager must have called it
    // by now.
    EXPECT_FALSE(storage.IsWalletFlagSet(WALLET_FLAG_BLANK));

    const auto single{Create("wpkh($A)")};
    EXPECT_EQ(single->GetScriptPubKeys().size(), 1u);
    EXPECT_EQ(storage.database.Count(DBKeys::WALLETDESCRIPTOR), 2u);
}

TEST_F(ExternalSignerTest, ExactlyOneDeviceMustAnswer)
{
    // The device lists one signer until a test replaces its answer.
    ASSERT_TRUE(ExternalSignerScriptPubKeyMan::GetExternalSigner());
    Answer("enumerate", "[]");
    EXPECT_EQ(ExternalSignerScriptPubKeyMan::GetExternalSigner().error().untranslated, "No external signers found");
    Answer("enumerate", R"([{"fingerprint": "00000001"}, {"fingerprint": "00000002"}])");
    EXPECT_EQ(ExternalSignerScriptPubKeyMan::GetExternalSigner().error().untranslated,
              "More than one external signer found. Please connect only one at a time.");
    // The device's answer still lists two signers, yet the error is about the setting: the command
    // is checked before the devices are counted.
    gArgs.ForceSetArg("-signer", "");
    EXPECT_EQ(ExternalSignerScriptPubKeyMan::GetExternalSigner().error().untranslated,
              "restart quorvaned with -signer=<cmd>");
}

TEST_F(ExternalSignerTest, TheDeviceMustShowTheSameAddress)
{
    const auto spkm{Create("wpkh([00000001/84h/1h/0h]$X/0/*)")};
    const CTxDestination dest{*spkm->GetNewDestination(OutputType::BECH32)};
    const ExternalSigner signer{*ExternalSignerScriptPubKeyMan::GetExternalSigner()};
    std::string address{EncodeDestination(dest)};
    const std::string descriptor{spkm->DescriptorToDisplay(dest)};
    // Asks the device again on each call, so every check below sees the latest answer.
    const auto show{[&] { return ExternalSignerScriptPubKeyMan::DisplayAddress(signer, descriptor, dest); }};

    Answer("displayaddress", R"({"address": ")" + address + R"("})");
    EXPECT_TRUE(show());
    // The origin `84h/1h/0h` is extended by the fixed step 0 and the first index 0, giving
    // `84h/1h/0h/0/0`.
    EXPECT_NE(Calls().find("displayaddress --desc wpkh([00000001/84h/1h/0h/0/0]"), std::string::npos) << Calls();

    // An upper-case Bech32 address stands for the same destination, but the echo is compared as
    // text and must match exactly.
    for (char& c : address)
        c = static_cast<char>(std::toupper(c));
    Answer("displayaddress", R"({"address": ")" + address + R"("})");
    EXPECT_EQ(show().error().untranslated, "Signer echoed unexpected address " + address);
    Answer("displayaddress", R"({"error": "not now"})");
    EXPECT_EQ(show().error().untranslated, "Signer returned error: not now");
    Answer("displayaddress", "{}");
    EXPECT_EQ(show().error().untranslated, "Signer did not echo address");
}

TEST_F(ExternalSignerTest, SigningGoesToTheDeviceOnlyWhenSomethingIsLeftToSign)
{
    const auto spkm{Create("wpkh([00000001/84h/1h/0h]$X/0/*)")};
    const CScript script{GetScriptForDestination(*spkm->GetNewDestination(OutputType::BECH32))};
    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 0});
    tx.vout.emplace_back(1000, script);
    PartiallySignedTransaction psbt{tx, 2};
    psbt.inputs[0].witness_utxo = CTxOut{2000, script};
    const auto txdata{PrecomputePSBTData(psbt)};

    PSBTFillOptions no_signing;
    no_signing.sign = false;
    // Starts at a value no count can have, so the 1 below must have been written by the call.
    int counted{-1};
    // `FillPSBT` returns an error if there is one, so false means success. Without signing it
    // still adds the key path and counts the input.
    EXPECT_FALSE(spkm->FillPSBT(psbt, *txdata, no_signing, &counted));
    EXPECT_EQ(counted, 1);
    EXPECT_EQ(psbt.inputs[0].hd_keypaths.size(), 1u);

    // With no signer command, a call that needs the device must fail, which shows whether
    // `FillPSBT` tries to reach it.
    gArgs.ForceSetArg("-signer", "");
    const LogCapture log;
    EXPECT_EQ(spkm->FillPSBT(psbt, *txdata, {}, &counted), common::PSBTError::EXTERNAL_SIGNER_NOT_FOUND);
    EXPECT_NE(log.Text().find("restart quorvaned with -signer=<cmd>"), std::string::npos);

    // Any non-empty final witness marks the input as finished; this one is not a real signature.
    psbt.inputs[0].final_script_witness.stack = {{1}};
    EXPECT_FALSE(spkm->FillPSBT(psbt, *txdata, {}, &counted)) << "nothing is left to sign, so no device is needed";
    EXPECT_EQ(Calls(), "");
}

} // namespace
} // namespace wallet
