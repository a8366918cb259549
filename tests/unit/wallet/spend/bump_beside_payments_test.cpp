// A fee bump and the wallet's other payments, each of which chose its coins under one hold of the wallet's lock and
// commits under another, with the chain's events held back where a busy wallet would receive them late.

#include "mempool/mempool.h"
#include "util/check.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/spend/feebumper.h"
#include "wallet/spend/spend.h"
#include "wallet/wallet.h"

#include "unit/support/wallet_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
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
        WalletFixture::BroadcastWithFallbackFee(*m_wallet);
        CCoinControl coin_control;
        coin_control.m_fee_rate = CFeeRate{1000};
        coin_control.m_signal_rbf = true;
        const auto created{
            CreateTransaction(*m_wallet, {{WalletFixture::Stranger(), COIN, false}}, std::nullopt, coin_control)};
        m_original = Assert(created)->tx;
        m_change = {m_original->GetHash(), static_cast<uint32_t>(*Assert(created->change_pos))};
        m_wallet->CommitTransaction(m_original, {}, {}, {}, {}, {});
        m_node.Sync();
        Assert(m_node.Mempool().exists(m_original->GetHash()));
    }

    bool InMempool(const Txid& txid) { return m_node.Mempool().exists(txid); }

    struct Made {
        feebumper::Result result;
        std::vector<bilingual_str> errors;
        CMutableTransaction replacement;
    };

    /// The replacement of the original, or of `txid`, at the estimated rate or at `coin_control`'s, as the fee bumper
    /// makes it.
    Made CreateBump(std::optional<Txid> txid = std::nullopt, const CCoinControl& coin_control = {})
    {
        Made made;
        CAmount old_fee;
        CAmount new_fee;
        made.result =
            feebumper::CreateRateBumpTransaction(*m_wallet, txid.value_or(m_original->GetHash()), coin_control,
                                                 made.errors, old_fee, new_fee, made.replacement, true, {});
        return made;
    }

    CMutableTransaction SignedBump(std::optional<Txid> txid = std::nullopt, const CCoinControl& coin_control = {})
    {
        Made made{CreateBump(txid, coin_control)};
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

    std::string RefusedCreate(feebumper::Result expected, std::optional<Txid> txid = std::nullopt)
    {
        const Made made{CreateBump(txid)};
        return Refusal(made.result, made.errors, expected);
    }

    std::string RefusedCommit(CMutableTransaction replacement, feebumper::Result expected,
                              std::optional<Txid> txid = std::nullopt)
    {
        std::vector<bilingual_str> errors;
        Txid bumped;
        const auto result{feebumper::CommitTransaction(*m_wallet, txid.value_or(m_original->GetHash()),
                                                       std::move(replacement), errors, bumped)};
        EXPECT_TRUE(bumped.IsNull());
        return Refusal(result, errors, expected);
    }

    /// A signed payment of the original's change, as a send makes it before it lets the wallet's lock go.
    CTransactionRef ChildPayment()
    {
        CCoinControl coin_control;
        coin_control.Select(m_change);
        coin_control.m_allow_other_inputs = false;
        const auto created{
            CreateTransaction(*m_wallet, {{WalletFixture::Stranger(), COIN / 10, false}}, std::nullopt, coin_control)};
        return Assert(created)->tx;
    }

    /// A signed payment that names the original's coin, and pays more than a bump at the estimated rate; it records
    /// no bump.
    CTransactionRef PaymentOfTheOriginalsCoin()
    {
        CCoinControl coin_control;
        coin_control.Select(m_original->vin[0].prevout);
        coin_control.m_allow_other_inputs = false;
        coin_control.m_fee_rate = CFeeRate{20'000};
        const auto created{
            CreateTransaction(*m_wallet, {{WalletFixture::Stranger(), COIN, true}}, std::nullopt, coin_control)};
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
    const CTransactionRef replacing{PaymentOfTheOriginalsCoin()};

    // The mempool's notices of the replacement wait behind the wallet's lock, as they do behind a busy wallet, so the
    // wallet still counts the original as in the mempool.
    LOCK(m_wallet->cs_wallet);
    m_wallet->CommitTransaction(replacing, {}, {}, {}, {}, {});
    ASSERT_TRUE(InMempool(replacing->GetHash()));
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

TEST_F(BumpBesidePaymentsTest, ABumpThatTheMempoolRefusesIsRefusedAndTheOriginalMayBeBumpedAgain)
{
    // Another payment of the wallet names the original's coin and pays more than a bump at the estimated rate: as a
    // payment made after a reorganisation took the original out of the mempool does, with its descendants. It takes
    // the original's place in the mempool, yet nothing of the wallet spends the original and no block holds it.
    const CTransactionRef replacing{PaymentOfTheOriginalsCoin()};
    m_wallet->CommitTransaction(replacing, {}, {}, {}, {}, {});
    m_node.Sync();
    ASSERT_TRUE(InMempool(replacing->GetHash()));
    ASSERT_FALSE(InMempool(m_original->GetHash()));

    const CMutableTransaction replacement{SignedBump()};
    const std::string refusal{RefusedCommit(replacement, feebumper::Result::WALLET_ERROR)};
    EXPECT_TRUE(refusal.starts_with("The mempool refused the replacement: insufficient fee, rejecting replacement " +
                                    replacement.GetHash().GetHex() + ", less fees than conflicting txs"))
        << refusal;
    {
        // The refused replacement is given up, and the original is not marked as replaced.
        LOCK(m_wallet->cs_wallet);
        EXPECT_TRUE(m_wallet->GetWalletTx(replacement.GetHash())->isAbandoned());
        EXPECT_FALSE(m_wallet->GetWalletTx(m_original->GetHash())->m_replaced_by_txid);
    }
    EXPECT_TRUE(InMempool(replacing->GetHash()));

    // At a rate above the other payment's, the original is bumped, and the replacement enters the mempool.
    CCoinControl outbidding;
    outbidding.m_fee_rate = CFeeRate{50'000};
    std::vector<bilingual_str> errors;
    Txid bumped;
    ASSERT_EQ(feebumper::CommitTransaction(*m_wallet, m_original->GetHash(), SignedBump(std::nullopt, outbidding),
                                           errors, bumped),
              feebumper::Result::OK)
        << (errors.empty() ? "" : errors[0].untranslated);
    EXPECT_TRUE(InMempool(bumped));
    EXPECT_FALSE(InMempool(replacing->GetHash()));
}

TEST_F(BumpBesidePaymentsTest, ABumpOfAPaymentWhoseParentTheMempoolLetGoSaysSo)
{
    // A payment of the original's change, and its bump made while both were in the mempool.
    const CTransactionRef child{ChildPayment()};
    m_wallet->CommitTransaction(child, {}, {}, {}, {}, {});
    m_node.Sync();
    ASSERT_TRUE(InMempool(child->GetHash()));
    const CMutableTransaction replacement{SignedBump(child->GetHash())};

    // The mempool lets the original go, and the payment with it, as when they expire: the change is in no block and
    // not in the mempool, and neither the bump made before nor a new one can enter it.
    {
        LOCK2(cs_main, m_node.Mempool().cs);
        m_node.Mempool().RemoveTransactionAndDescendants(*m_original, MemPoolRemovalReason::EXPIRY);
    }
    m_node.Sync();
    const std::string gone{m_change.hash.GetHex() + ":" + std::to_string(m_change.n) +
                           " comes from a transaction that is neither in a block nor in the mempool"};
    EXPECT_EQ(RefusedCreate(feebumper::Result::MISC_ERROR, child->GetHash()), gone);
    EXPECT_EQ(RefusedCommit(replacement, feebumper::Result::MISC_ERROR, child->GetHash()), gone);

    // A block that mines the original and the payment, which the wallet has not seen yet, tells them apart: the
    // change is then spent by a block.
    LOCK(m_wallet->cs_wallet);
    m_node.Mine({m_original, child});
    EXPECT_EQ(RefusedCreate(feebumper::Result::MISC_ERROR, child->GetHash()),
              m_change.hash.GetHex() + ":" + std::to_string(m_change.n) + " is already spent");
    EXPECT_EQ(RefusedCommit(replacement, feebumper::Result::WALLET_ERROR, child->GetHash()),
              "Transaction has been mined, or is conflicted with a mined transaction");
    EXPECT_EQ(m_wallet->mapWallet.size(), 3u);
}

} // namespace
} // namespace wallet
