// A fee bump and the wallet's other payments, each of which chose its coins under one hold of the wallet's lock and
// commits under another, with the chain's events held back where a busy wallet would receive them late.

#include "keys/key.h"
#include "mempool/mempool.h"
#include "util/check.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/spend/feebumper.h"
#include "wallet/spend/spend.h"
#include "wallet/wallet.h"

#include "unit/support/wallet_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace wallet {
namespace {

/// A wallet whose one coin is the change of its own unconfirmed payment, the original, which signals replaceability.
class BumpBesidePaymentsTest : public testing::Test
{
protected:
    BumpBesidePaymentsTest()
    {
        // The wallet hands its transactions to the mempool itself, and marks them as there at once.
        m_wallet->m_broadcast_transactions = true;
        m_wallet->m_fallback_fee = CFeeRate{2000};
        m_wallet->m_allow_fallback_fee = true;
        CCoinControl coin_control;
        coin_control.m_fee_rate = CFeeRate{1000};
        coin_control.m_signal_rbf = true;
        const auto created{CreateTransaction(*m_wallet, {{Stranger(), COIN, false}}, std::nullopt, coin_control)};
        m_original = Assert(created)->tx;
        m_change = {m_original->GetHash(), static_cast<uint32_t>(*Assert(created->change_pos))};
        m_wallet->CommitTransaction(m_original, {}, {}, {}, {}, {});
        m_node.Sync();
        Assert(m_node.Mempool().exists(m_original->GetHash()));
    }

    bool InMempool(const Txid& txid) { return m_node.Mempool().exists(txid); }

    static CTxDestination Stranger() { return WitnessV0KeyHash{GenerateRandomKey().GetPubKey()}; }

    struct Made {
        feebumper::Result result;
        std::vector<bilingual_str> errors;
        CMutableTransaction replacement;
    };

    /// The replacement of the original at the estimated rate, as the fee bumper makes it.
    Made CreateBump()
    {
        Made made;
        CAmount old_fee;
        CAmount new_fee;
        made.result = feebumper::CreateRateBumpTransaction(*m_wallet, m_original->GetHash(), CCoinControl{},
                                                           made.errors, old_fee, new_fee, made.replacement, true, {});
        return made;
    }

    CMutableTransaction SignedBump()
    {
        Made made{CreateBump()};
        Assert(made.result == feebumper::Result::OK);
        Assert(feebumper::SignTransaction(*m_wallet, made.replacement));
        return made.replacement;
    }

    /// The one message of a refusal with `expected`, or what went otherwise.
    static std::string Refusal(feebumper::Result result, const std::vector<bilingual_str>& errors,
                               feebumper::Result expected)
    {
        if (result != expected) return "result " + std::to_string(static_cast<int>(result));
        return errors.size() == 1 ? errors[0].untranslated : std::to_string(errors.size()) + " errors";
    }

    std::string RefusedCreate(feebumper::Result expected)
    {
        const Made made{CreateBump()};
        return Refusal(made.result, made.errors, expected);
    }

    std::string RefusedCommit(CMutableTransaction replacement, feebumper::Result expected)
    {
        std::vector<bilingual_str> errors;
        Txid bumped;
        const auto result{
            feebumper::CommitTransaction(*m_wallet, m_original->GetHash(), std::move(replacement), errors, bumped)};
        return Refusal(result, errors, expected);
    }

    /// A signed payment of the original's change, as a send makes it before it lets the wallet's lock go.
    CTransactionRef ChildPayment()
    {
        CCoinControl coin_control;
        coin_control.Select(m_change);
        coin_control.m_allow_other_inputs = false;
        const auto created{CreateTransaction(*m_wallet, {{Stranger(), COIN / 10, false}}, std::nullopt, coin_control)};
        return Assert(created)->tx;
    }

    /// Whether the original still stands in the wallet, unreplaced, and in the mempool.
    bool OriginalStands()
    {
        LOCK(m_wallet->cs_wallet);
        return !m_wallet->GetWalletTx(m_original->GetHash())->m_replaced_by_txid && InMempool(m_original->GetHash());
    }

    WalletFixture m_node;
    const std::shared_ptr<CWallet> m_wallet{m_node.CreateFundedWallet().wallet};
    CTransactionRef m_original;
    COutPoint m_change;
};

TEST_F(BumpBesidePaymentsTest, APaymentThatHoldsTheChangeOfTheOriginalKeepsEveryBumpOfItOut)
{
    const CTransactionRef child{ChildPayment()};
    const std::string descendants{"Transaction has descendants in the wallet"};
    {
        // The payment chose the change and waits for its signature: the bump is refused as it is made.
        const CoinsReservation held{WITH_LOCK(m_wallet->cs_wallet, return CoinsReservation(*m_wallet, *child))};
        EXPECT_EQ(RefusedCreate(feebumper::Result::INVALID_PARAMETER), descendants);
        EXPECT_FALSE(feebumper::TransactionCanBeBumped(*m_wallet, m_original->GetHash()));
    }

    // The bump was made first, and the payment chose the change before the bump was committed.
    const CMutableTransaction replacement{SignedBump()};
    {
        const CoinsReservation held{WITH_LOCK(m_wallet->cs_wallet, return CoinsReservation(*m_wallet, *child))};
        EXPECT_EQ(RefusedCommit(replacement, feebumper::Result::INVALID_PARAMETER), descendants);
        EXPECT_TRUE(OriginalStands());
    }

    // Once the payment has given the change up, the same bump goes through.
    std::vector<bilingual_str> errors;
    Txid bumped;
    ASSERT_EQ(feebumper::CommitTransaction(*m_wallet, m_original->GetHash(), CMutableTransaction{replacement}, errors,
                                           bumped),
              feebumper::Result::OK);
    EXPECT_TRUE(InMempool(bumped));
}

TEST_F(BumpBesidePaymentsTest, APaymentOfTheChangeOfATransactionReplacedMeanwhileIsRefused)
{
    const CTransactionRef child{ChildPayment()};
    const std::string replaced{"Input not available. UTXO (" + m_original->GetHash().GetHex() + ":" +
                               std::to_string(m_change.n) + ") is from a transaction that was replaced."};

    // The payment made before the bump was committed asks again as it commits, under the lock.
    std::vector<bilingual_str> errors;
    Txid bumped;
    ASSERT_EQ(feebumper::CommitTransaction(*m_wallet, m_original->GetHash(), SignedBump(), errors, bumped),
              feebumper::Result::OK);
    ASSERT_TRUE(InMempool(bumped));
    LOCK(m_wallet->cs_wallet);
    const auto unspendable{InputSpentOrUnspendable(*m_wallet, *child)};
    ASSERT_TRUE(unspendable);
    EXPECT_EQ(unspendable->untranslated, replaced);
}

TEST_F(BumpBesidePaymentsTest, APaymentOfTheChangeOfATransactionThatAnotherPaymentReplacedIsRefused)
{
    const CTransactionRef child{ChildPayment()};
    // A payment that names the original's coin replaces the original, and records no bump.
    CCoinControl coin_control;
    coin_control.Select(m_original->vin[0].prevout);
    coin_control.m_allow_other_inputs = false;
    coin_control.m_fee_rate = CFeeRate{20'000};
    const auto replacing{CreateTransaction(*m_wallet, {{Stranger(), COIN, true}}, std::nullopt, coin_control)};
    ASSERT_TRUE(replacing) << replacing.error().untranslated;

    // The mempool's notices of the replacement wait behind the wallet's lock, as they do behind a busy wallet, so the
    // wallet still counts the original as in the mempool.
    LOCK(m_wallet->cs_wallet);
    m_wallet->CommitTransaction(replacing->tx, {}, {}, {}, {}, {});
    ASSERT_TRUE(InMempool(replacing->tx->GetHash()));
    ASSERT_FALSE(InMempool(m_original->GetHash()));
    ASSERT_TRUE(m_wallet->GetWalletTx(m_original->GetHash())->InMempool());

    const auto unspendable{InputSpentOrUnspendable(*m_wallet, *child)};
    ASSERT_TRUE(unspendable);
    EXPECT_TRUE(unspendable->untranslated.ends_with(") is from a transaction that was replaced."))
        << unspendable->untranslated;
    // Nor is the change listed for a new payment, unsafe coins included.
    CCoinControl unsafe;
    unsafe.m_include_unsafe_inputs = true;
    for (const COutput& coin : AvailableCoins(*m_wallet, &unsafe).All()) {
        EXPECT_NE(coin.outpoint.hash, m_original->GetHash());
    }
}

TEST_F(BumpBesidePaymentsTest, ABumpCommittedAfterABlockMinedTheOriginalIsRefusedThoughTheWalletHasNotSeenIt)
{
    const CMutableTransaction replacement{SignedBump()};
    {
        // The block's events wait behind the wallet's lock, so the wallet still counts the original as unconfirmed.
        LOCK(m_wallet->cs_wallet);
        m_node.Mine({m_original});
        ASSERT_EQ(m_wallet->GetTxDepthInMainChain(*m_wallet->GetWalletTx(m_original->GetHash())), 0);
        EXPECT_EQ(RefusedCommit(replacement, feebumper::Result::WALLET_ERROR),
                  "Transaction has been mined, or is conflicted with a mined transaction");
        EXPECT_EQ(m_wallet->mapWallet.size(), 2u);
        EXPECT_FALSE(m_wallet->GetWalletTx(m_original->GetHash())->m_replaced_by_txid);
    }
    m_node.Sync();
    LOCK(m_wallet->cs_wallet);
    EXPECT_EQ(m_wallet->GetTxDepthInMainChain(*m_wallet->GetWalletTx(m_original->GetHash())), 1);
    EXPECT_EQ(m_wallet->mapWallet.size(), 2u);
}

} // namespace
} // namespace wallet
