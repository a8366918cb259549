/*
 * Checks that a wallet signs spends of coins it holds, directly and through a PSBT. Each test
 * mines a payment to an attached wallet and builds a spend of its output 0. The direct signature
 * is then run through the script interpreter, while the PSBT is judged by its completeness and its
 * count of signed inputs.
 */
#include "unit/wallet/wallet_on_chain.h"

#include "psbt/psbt.h"
#include "script/interpreter.h"
#include "script/script_error.h"
#include "script/sign.h"
#include "script/signature_checker.h"
#include "script/verify_flags.h"

#include <gtest/gtest.h>

namespace wallet {
namespace {

using WalletSigning = WalletOnChain;

/// A transaction that spends output 0 of `funding` back to the wallet, less a fee.
CMutableTransaction Spend(CWallet& wallet, const CTransaction& funding)
{
    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint{funding.GetHash(), 0});
    // The lock covers this call alone; the tests call Spend before taking cs_wallet themselves.
    const auto dest{WITH_LOCK(wallet.cs_wallet, return wallet.GetNewDestination(OutputType::BECH32, ""))};
    tx.vout.emplace_back(funding.vout[0].nValue - 10000, GetScriptForDestination(*dest));
    return tx;
}

TEST_F(WalletSigning, TheWalletSignsWhatSpendsItsOwnCoins)
{
    const auto wallet{Attached()};
    const CTransactionRef funding{PayTo(*wallet)};
    node.Mine({funding});
    // The wallet learns of the block through notifications, so without this wait the mapWallet
    // lookup below could run too early.
    chain->waitForNotifications();

    CMutableTransaction tx{Spend(*wallet, *funding)};
    {
        LOCK(wallet->cs_wallet);
        ASSERT_TRUE(wallet->mapWallet.contains(funding->GetHash()));
        ASSERT_TRUE(wallet->SignTransaction(tx));
    }
    const CTxOut& spent{funding->vout[0]};
    // A segwit signature commits to the amount spent, so the checker needs the funding output's
    // value.
    const MutableTransactionSignatureChecker checker{&tx, 0, spent.nValue, MissingDataBehavior::FAIL};
    ScriptError_t error;
    EXPECT_TRUE(VerifyScript(tx.vin[0].scriptSig, spent.scriptPubKey, &tx.vin[0].scriptWitness,
                             STANDARD_VERIFY_FLAG_SET, checker, &error))
        << ScriptErrorString(error);

    // An input one past the last output of the funding transaction leaves the whole transaction unsigned.
    CMutableTransaction wrong{Spend(*wallet, *funding)};
    // With two outputs the valid indexes are 0 and 1, and this would ask for 2.
    wrong.vin.emplace_back(COutPoint{funding->GetHash(), static_cast<uint32_t>(funding->vout.size())});
    LOCK(wallet->cs_wallet);
    EXPECT_FALSE(wallet->SignTransaction(wrong));
    // Input 0 alone could be signed, so its empty witness shows that nothing was signed in part.
    EXPECT_TRUE(wrong.vin[0].scriptWitness.IsNull());
}

TEST_F(WalletSigning, APSBTGetsItsPreviousTransactionAndSignatures)
{
    const auto wallet{Attached()};
    const CTransactionRef funding{PayTo(*wallet)};
    node.Mine({funding});
    chain->waitForNotifications();

    PartiallySignedTransaction psbt{Spend(*wallet, *funding), 2};
    bool complete{false};
    int added{0};
    ASSERT_EQ(wallet->FillPSBT(psbt, PSBTFillOptions{}, complete, &added), std::nullopt);
    EXPECT_TRUE(complete);
    EXPECT_EQ(added, 1);
    EXPECT_TRUE(PSBTInputSigned(psbt.inputs[0]));

    // A signed PSBT is left as it is, and is still complete.
    ASSERT_EQ(wallet->FillPSBT(psbt, PSBTFillOptions{}, complete, &added), std::nullopt);
    EXPECT_TRUE(complete);
    // The first call left 1 here, so 0 must come from the second.
    EXPECT_EQ(added, 0);
}

} // namespace
} // namespace wallet
