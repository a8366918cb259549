// Payments made after the node's chain moved and before the wallet heard of it. The chain's events wait behind the
// wallet's lock, which the tests hold, as they wait behind a busy wallet, so the wallet still stands on its last block
// while the node judges the payment against its own tip.

#include "interfaces/handler.h"
#include "interfaces/wallet.h"
#include "mempool/mempool.h"
#include "rpc/errors.h"
#include "util/check.h"
#include "util/random.h"
#include "validation/chainstate.h"
#include "wallet/rpc/spend.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/spend/feebumper.h"
#include "wallet/spend/spend.h"
#include "wallet/wallet.h"

#include "unit/support/wallet_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wallet {
namespace {

class PaymentBesideMovingChainTest : public testing::Test
{
protected:
    PaymentBesideMovingChainTest()
    {
        WalletFixture::BroadcastWithFallbackFee(*m_wallet);
        // Enough blocks below the three at the top that the wallet's coinbase stays mature when those leave the chain.
        m_node.MineEmpty(5);
        for (int i = 0; i < 3; ++i) {
            m_top.push_back(m_node.MineTo(GetScriptForDestination(WalletFixture::Stranger())));
        }
    }

    int TipHeight() { return *m_node.chain->getHeight(); }

    /// Takes the node's tip down to `height` by declaring the block above it invalid.
    void DropTipTo(int height)
    {
        CBlockIndex* const above{WITH_LOCK(cs_main, return m_node.Chainman().ActiveChain()[height + 1])};
        BlockValidationState state;
        Assert(m_node.Chainman().ActiveChainstate().InvalidateBlock(state, Assert(above)));
    }

    /// While the handler lives, the node's tip goes down by one block as each new payment of the wallet whose lock
    /// time is the tip's height is stored, before the node is offered it, as long as fewer than `most` payments are in
    /// `dropped_under`, which the payments so met are added to. A lock time that the creation drew lower is let be, as
    /// are the payments before, whose lock times are below the tip and so stay final.
    std::unique_ptr<interfaces::Handler> DropTipUnderCommits(size_t most, std::vector<CTransactionRef>& dropped_under)
    {
        return interfaces::MakeSignalHandler(m_wallet->NotifyTransactionChanged.connect(
            [this, most, &dropped_under](const Txid& txid, ChangeType status) {
                // Told by the store, which holds the wallet's lock.
                AssertLockHeld(m_wallet->cs_wallet);
                if (status != CT_NEW || dropped_under.size() >= most) return;
                const CTransactionRef tx{Assert(m_wallet->GetWalletTx(txid))->GetCanonicalTx()};
                const int tip{TipHeight()};
                const int lock_time{static_cast<int>(tx->nLockTime)};
                if (lock_time != tip) return;
                DropTipTo(tip - 1);
                dropped_under.push_back(tx);
            }));
    }

    /// Whether `remade` spends the coins of `original` and pays what it paid, with a lower lock time.
    void ExpectMadeAgain(const CTransaction& original, const CTransaction& remade)
    {
        EXPECT_NE(remade.GetHash(), original.GetHash());
        ASSERT_EQ(remade.vin.size(), original.vin.size());
        for (size_t i = 0; i < remade.vin.size(); ++i) {
            EXPECT_EQ(remade.vin[i].prevout, original.vin[i].prevout);
            EXPECT_EQ(remade.vin[i].nSequence, original.vin[i].nSequence);
        }
        EXPECT_EQ(remade.vout, original.vout);
        EXPECT_LT(remade.nLockTime, original.nLockTime);
    }
    /// Whether the node refused both of `refused`, the second made again of the first, and the wallet gave both up.
    void ExpectRefusedTwiceAndGivenUp(const std::vector<CTransactionRef>& refused)
    {
        ASSERT_EQ(refused.size(), 2u);
        ExpectMadeAgain(*refused[0], *refused[1]);
        LOCK(m_wallet->cs_wallet);
        for (const CTransactionRef& tx : refused) {
            EXPECT_TRUE(m_wallet->GetWalletTx(tx->GetHash())->isAbandoned());
            EXPECT_FALSE(m_node.Mempool().exists(tx->GetHash()));
        }
    }
    bool InMempool(const std::string& txid) { return m_node.Mempool().exists(*Assert(Txid::FromHex(txid))); }

    /// Pays a stranger as sendtoaddress does, and returns the txid that the caller is answered.
    std::string SendToAddress(CAmount amount)
    {
        std::vector<CRecipient> recipients{{WalletFixture::Stranger(), amount, /*subtract_fee_from_amount=*/false}};
        return SendMoney(*m_wallet, CCoinControl{}, recipients, std::nullopt, std::nullopt, /*verbose=*/false)
            .GetString();
    }

    /// Pays a stranger as the send command does, once the wallet's events have been delivered, choosing the coins under
    /// one hold of the lock and committing them under another, and returns the txid that the caller is answered.
    std::string Send(CAmount amount)
    {
        const std::vector<CRecipient> recipients{
            {WalletFixture::Stranger(), amount, /*subtract_fee_from_amount=*/false}};
        CMutableTransaction template_tx;
        template_tx.version = 2;
        CCoinControl coin_control;
        coin_control.m_signal_rbf = true;
        CMutableTransaction funded_tx;
        std::optional<CoinsReservation> reserved;
        std::optional<uint64_t> unlock;
        {
            // The payment's lock, less its wait for the chain's events, which the tests hold back.
            LOCK(m_wallet->cs_wallet);
            const CreatedTransactionResult funded{
                FundTransaction(*m_wallet, template_tx, recipients, JsonValue{JsonValue::Object}, coin_control, false)};
            funded_tx = CMutableTransaction{*funded.tx};
            reserved.emplace(*m_wallet, *funded.tx);
            unlock = m_wallet->CurrentUnlock();
        }
        const JsonValue reply{FinishTransaction(m_wallet, JsonValue{JsonValue::Object}, funded_tx, unlock)};
        return reply["txid"].GetString();
    }

    /// Commits a replaceable payment of the wallet's coin whose lock time of 0 keeps it final as the tip goes down.
    Txid CommitReplaceable()
    {
        CCoinControl coin_control;
        coin_control.m_signal_rbf = true;
        coin_control.m_locktime = 0;
        const auto created{
            CreateTransaction(*m_wallet, {{WalletFixture::Stranger(), COIN, false}}, std::nullopt, coin_control)};
        m_wallet->CommitTransaction(Assert(created)->tx, {}, {}, {}, {}, {});
        Assert(m_node.Mempool().exists(created->tx->GetHash()));
        return created->tx->GetHash();
    }

    /// The unsigned replacement of `original` at the estimated rate, as the fee bumper makes it.
    CMutableTransaction Bump(const Txid& original)
    {
        std::vector<bilingual_str> errors;
        CAmount old_fee;
        CAmount new_fee;
        CMutableTransaction replacement;
        Assert(feebumper::CreateRateBumpTransaction(*m_wallet, original, CCoinControl{}, errors, old_fee, new_fee,
                                                    replacement, true, {}) == feebumper::Result::OK);
        return replacement;
    }

    /// The message of the command error that `payment` throws, or what it answered instead.
    template <typename Payment>
    static std::string Refusal(Payment payment)
    {
        try {
            return "answered " + payment();
        } catch (const JsonValue& error) {
            return error["message"].GetString();
        }
    }

    WalletFixture m_node;
    const WalletFixture::FundedWallet m_funded{m_node.CreateFundedWallet()};
    const std::shared_ptr<CWallet> m_wallet{m_funded.wallet};
    std::vector<BlockRef> m_top;
};

TEST_F(PaymentBesideMovingChainTest, TheLockTimeOfAPaymentMadeBeforeTheWalletHearsOfAnInvalidationIsFinalAtTheTip)
{
    LOCK(m_wallet->cs_wallet);
    m_node.Invalidate(m_top.front());
    ASSERT_EQ(m_wallet->GetLastBlockHeight(), TipHeight() + 3);
    // A lock time is moved back now and then at random, so it is drawn many times; a wallet behind the node keeps its
    // own block's height.
    FastRandomContext rng;
    CMutableTransaction tx;
    tx.vin.emplace_back(m_funded.coin, CScript{}, CTxIn::MAX_SEQUENCE_NONFINAL);
    std::set<uint32_t> ahead;
    std::set<uint32_t> behind;
    for (int round = 0; round < 100; ++round) {
        SetAntiFeeSnipingLockTime(tx, rng, *m_node.chain, m_wallet->GetLastBlockHash(), m_wallet->GetLastBlockHeight());
        ahead.insert(tx.nLockTime);
        SetAntiFeeSnipingLockTime(tx, rng, *m_node.chain, m_node.chain->getBlockHash(TipHeight() - 1), TipHeight() - 1);
        behind.insert(tx.nLockTime);
    }
    EXPECT_EQ(*ahead.rbegin(), static_cast<uint32_t>(TipHeight()));
    EXPECT_EQ(*behind.rbegin(), static_cast<uint32_t>(TipHeight() - 1));

    // Each payment spends the change of the one before.
    for (int round = 0; round < 5; ++round) {
        const std::string txid{Send(COIN / 100)};
        ASSERT_TRUE(InMempool(txid)) << "round " << round;
    }
}

TEST_F(PaymentBesideMovingChainTest, ABumpMadeBeforeTheWalletHearsOfAnInvalidationTakesALockTimeTheNodeAccepts)
{
    Txid original{CommitReplaceable()};

    LOCK(m_wallet->cs_wallet);
    m_node.Invalidate(m_top.front());
    for (int round = 0; round < 10; ++round) {
        CMutableTransaction replacement{Bump(original)};
        EXPECT_LE(replacement.nLockTime, static_cast<uint32_t>(TipHeight()));
        ASSERT_TRUE(feebumper::SignTransaction(*m_wallet, replacement));
        std::vector<bilingual_str> errors;
        Txid bumped;
        ASSERT_EQ(feebumper::CommitTransaction(*m_wallet, original, std::move(replacement), errors, bumped),
                  feebumper::Result::OK);
        ASSERT_TRUE(m_node.Mempool().exists(bumped)) << "round " << round;
        original = bumped;
    }
}

TEST_F(PaymentBesideMovingChainTest, ABumpWhoseLockTimeTheTipWentBelowIsMadeAgainAgainstTheNodesTipOnce)
{
    // The tip goes down before the commit, while the wallet has not heard of it, or as the replacement is stored.
    for (const bool as_stored : {false, true}) {
        SCOPED_TRACE(as_stored ? "as it is stored" : "before its commit");
        m_node.MineEmpty(2);
        const Txid original{CommitReplaceable()};
        WAIT_LOCK(m_wallet->cs_wallet, held);
        CMutableTransaction replacement{Bump(original)};
        replacement.nLockTime = TipHeight();
        ASSERT_TRUE(feebumper::SignTransaction(*m_wallet, replacement));
        const CTransaction first{replacement};
        std::vector<CTransactionRef> dropped_under;
        const auto handler{as_stored ? DropTipUnderCommits(1, dropped_under) : nullptr};
        if (!as_stored) m_node.Invalidate(m_top.back());

        std::vector<bilingual_str> errors;
        Txid bumped;
        ASSERT_EQ(feebumper::CommitTransaction(*m_wallet, original, std::move(replacement), errors, bumped),
                  feebumper::Result::OK)
            << (errors.empty() ? "" : errors[0].untranslated);
        EXPECT_TRUE(m_node.Mempool().exists(bumped));
        EXPECT_FALSE(m_node.Mempool().exists(original));
        ExpectMadeAgain(first, *m_wallet->GetWalletTx(bumped)->GetCanonicalTx());
        EXPECT_EQ(m_wallet->GetWalletTx(original)->m_replaced_by_txid, bumped);
        EXPECT_EQ(m_wallet->GetWalletTx(bumped)->m_replaces_txid, original);
        // The first was never offered, or was refused and given up.
        const CWalletTx* const refused{m_wallet->GetWalletTx(first.GetHash())};
        EXPECT_EQ(refused != nullptr, as_stored);
        if (refused) {
            EXPECT_TRUE(refused->isAbandoned());
        }
        // The next case spends the bump's change.
        const CTransactionRef confirmed{m_wallet->GetWalletTx(bumped)->GetCanonicalTx()};
        REVERSE_LOCK(held, m_wallet->cs_wallet);
        m_node.Sync();
        m_node.MineTo(GetScriptForDestination(WalletFixture::Stranger()), {confirmed});
    }
}

TEST_F(PaymentBesideMovingChainTest, ABumpRefusedAgainWhenMadeAgainSaysTheChainWentBackAndToBumpAgain)
{
    Txid original{CommitReplaceable()};
    std::vector<CTransactionRef> dropped_under;
    std::vector<bilingual_str> errors;
    for (int round = 0; dropped_under.size() < 2; ++round) {
        ASSERT_LT(round, 10) << "no replacement met two drops of the tip";
        m_node.MineEmpty(2);
        LOCK(m_wallet->cs_wallet);
        CMutableTransaction replacement{Bump(original)};
        replacement.nLockTime = TipHeight();
        ASSERT_TRUE(feebumper::SignTransaction(*m_wallet, replacement));
        dropped_under.clear();
        errors.clear();
        const auto handler{DropTipUnderCommits(2, dropped_under)};
        Txid bumped;
        const auto result{feebumper::CommitTransaction(*m_wallet, original, std::move(replacement), errors, bumped)};
        if (result == feebumper::Result::OK) original = bumped;
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].untranslated,
              "The mempool refused the replacement (non-final) also when it was made again against the node's new "
              "tip, which went back below the wallet's last block. Bump the fee again once the wallet has caught up.");
    LOCK(m_wallet->cs_wallet);
    ExpectRefusedTwiceAndGivenUp(dropped_under);
    // The original stands, and may be bumped again.
    EXPECT_TRUE(m_node.Mempool().exists(original));
    EXPECT_FALSE(m_wallet->GetWalletTx(original)->m_replaced_by_txid);
}

TEST_F(PaymentBesideMovingChainTest, AnOriginalWhoseBumpTheLowerTipMadeNonFinalReturnsToTheMempoolAtTheNextTipUpdate)
{
    const Txid original{CommitReplaceable()};
    CMutableTransaction replacement{Bump(original)};
    // Final at the tip, and not once the tip has gone two blocks down and come one back up.
    replacement.nLockTime = TipHeight();
    ASSERT_TRUE(feebumper::SignTransaction(*m_wallet, replacement));
    std::vector<bilingual_str> errors;
    Txid bumped;
    ASSERT_EQ(feebumper::CommitTransaction(*m_wallet, original, std::move(replacement), errors, bumped),
              feebumper::Result::OK);
    ASSERT_TRUE(m_node.Mempool().exists(bumped));
    ASSERT_FALSE(m_node.Mempool().exists(original));

    m_node.Invalidate(m_top[1]);
    m_node.Sync();
    ASSERT_FALSE(m_node.Mempool().exists(bumped));
    // Nobody holds the payment now, and the node would take its original.
    m_node.MineEmpty(1);
    EXPECT_TRUE(m_node.Mempool().exists(original));
    EXPECT_FALSE(m_node.Mempool().exists(bumped));
    LOCK(m_wallet->cs_wallet);
    EXPECT_TRUE(m_wallet->GetWalletTx(original)->InMempool());
}

TEST_F(PaymentBesideMovingChainTest, APaymentThatTheMempoolRefusesAtItsCommitIsAnsweredAsFailedAndGivenUp)
{
    const std::unique_ptr<interfaces::Wallet> gui{MakeWallet(m_node.wallet_context, m_wallet)};
    WAIT_LOCK(m_wallet->cs_wallet, held);
    // The payment's lock time is the tip's, and the tip goes down between its making and its commit, as the person
    // reads the payment over.
    CCoinControl coin_control;
    coin_control.m_locktime = TipHeight();
    const auto created{
        gui->createTransaction({{WalletFixture::Stranger(), COIN, false}}, coin_control, true, std::nullopt)};
    ASSERT_TRUE(created) << created.error().untranslated;
    m_node.Invalidate(m_top.back());

    const auto committed{gui->commitTransaction(created->tx, {})};
    ASSERT_FALSE(committed);
    EXPECT_NE(committed.error().untranslated.find("non-final"), std::string::npos) << committed.error().untranslated;
    EXPECT_FALSE(m_node.Mempool().exists(created->tx->GetHash()));
    // Nobody else has it, so it is given up at once: its coin is free for the person's next try, and it is never
    // offered to the node again.
    EXPECT_TRUE(m_wallet->GetWalletTx(created->tx->GetHash())->isAbandoned());
    EXPECT_FALSE(m_wallet->IsSpent(m_funded.coin));
    REVERSE_LOCK(held, m_wallet->cs_wallet);
    EXPECT_TRUE(InMempool(SendToAddress(COIN)));
}

TEST_F(PaymentBesideMovingChainTest, APaymentRefusedAsNonFinalAfterTheTipWentBackIsMadeAgainAgainstTheNewTip)
{
    const std::vector<std::pair<std::string, std::function<std::string()>>> payments{
        {"sendtoaddress", [&] { return SendToAddress(COIN / 100); }},
        {"send", [&] { return Send(COIN / 100); }},
    };
    for (const auto& [command, pay] : payments) {
        int refused{0};
        for (int round = 0; round < 6; ++round) {
            m_node.Sync();
            std::vector<CTransactionRef> dropped_under;
            std::string txid;
            {
                const auto handler{DropTipUnderCommits(1, dropped_under)};
                txid = Refusal(pay);
            }
            ASSERT_TRUE(txid.starts_with("answered ")) << command << ": " << txid;
            txid = txid.substr(std::string{"answered "}.size());
            ASSERT_TRUE(InMempool(txid)) << command << " round " << round;
            if (!dropped_under.empty()) {
                ++refused;
                const CTransaction& original{*dropped_under.front()};
                LOCK(m_wallet->cs_wallet);
                EXPECT_TRUE(m_wallet->GetWalletTx(original.GetHash())->isAbandoned());
                const CTransaction& remade{*m_wallet->GetWalletTx(*Txid::FromHex(txid))->GetCanonicalTx()};
                ExpectMadeAgain(original, remade);
                EXPECT_LE(remade.nLockTime, static_cast<uint32_t>(TipHeight()));
            }
            m_node.MineEmpty(1);
        }
        // Now and then a lock time is drawn below the tip, which then is not taken down under it.
        EXPECT_GT(refused, 0) << command;
    }
}

TEST_F(PaymentBesideMovingChainTest, TheGivenUpOriginalOfARemadePaymentStaysGivenUpWhenAConflictOfTheRemadeOneGoes)
{
    const CScript stranger{GetScriptForDestination(WalletFixture::Stranger())};
    std::vector<CTransactionRef> dropped_under;
    Txid remade_txid;
    for (int round = 0;; ++round) {
        ASSERT_LT(round, 10) << "no payment met a drop of the tip";
        m_node.MineEmpty(1);
        std::string answer;
        {
            const auto handler{DropTipUnderCommits(1, dropped_under)};
            answer = Refusal([&] { return SendToAddress(COIN / 100); });
        }
        ASSERT_TRUE(answer.starts_with("answered ")) << answer;
        remade_txid = *Txid::FromHex(answer.substr(std::string{"answered "}.size()));
        if (!dropped_under.empty()) break;
        // One that met no drop confirms, so that the next spends only coins of the chain.
        m_node.MineTo(stranger,
                      {WITH_LOCK(m_wallet->cs_wallet, return m_wallet->GetWalletTx(remade_txid)->GetCanonicalTx())});
    }
    const Txid original{dropped_under.front()->GetHash()};
    CTransactionRef remade;
    CMutableTransaction rival;
    {
        // Another spend of the remade payment's coins, of a version that the mempool does not take back.
        LOCK(m_wallet->cs_wallet);
        remade = m_wallet->GetWalletTx(remade_txid)->GetCanonicalTx();
        rival.version = 4;
        CAmount value{0};
        for (const CTxIn& txin : remade->vin) {
            rival.vin.emplace_back(txin.prevout);
            value += m_wallet->GetWalletTx(txin.prevout.hash)->GetCanonicalTx()->vout[txin.prevout.n].nValue;
        }
        rival.vout.emplace_back(value - 10'000, GetScriptForDestination(WalletFixture::Stranger()));
        ASSERT_TRUE(m_wallet->SignTransaction(rival));
    }

    // The remade payment's block is replaced by one that conflicts it, and that block leaves the chain in its turn.
    m_node.Invalidate(m_node.MineTo(stranger, {remade}));
    m_node.Sync();
    const BlockRef with_rival{m_node.MineTo(stranger, {MakeTransactionRef(std::move(rival))})};
    ASSERT_TRUE(WITH_LOCK(m_wallet->cs_wallet, return m_wallet->GetWalletTx(remade_txid)->isBlockConflicted()));
    m_node.Invalidate(with_rival);
    m_node.Sync();
    m_node.MineEmpty(1);

    // The caller was told of the remade payment only, and only that one may go out.
    EXPECT_TRUE(InMempool(remade_txid.GetHex()));
    EXPECT_FALSE(m_node.Mempool().exists(original));
    LOCK(m_wallet->cs_wallet);
    EXPECT_TRUE(m_wallet->GetWalletTx(original)->isAbandoned());
    EXPECT_TRUE(m_wallet->GetWalletTx(remade_txid)->InMempool());
}

TEST_F(PaymentBesideMovingChainTest, APaymentRefusedAgainWhenMadeAgainSaysTheChainWentBackAndToSendAgain)
{
    std::vector<CTransactionRef> dropped_under;
    std::string refusal;
    for (int round = 0; dropped_under.size() < 2; ++round) {
        ASSERT_LT(round, 10) << "no payment met two drops of the tip";
        m_node.MineEmpty(2);
        dropped_under.clear();
        const auto handler{DropTipUnderCommits(2, dropped_under)};
        refusal = Refusal([&] { return SendToAddress(COIN / 100); });
    }
    EXPECT_EQ(refusal, "Transaction not sent: the node's chain went back below the wallet's last block, and the node "
                       "refused the payment (non-final) also when it was made again against the node's new tip. The "
                       "wallet has given it up, and its coins may be spent again: send it again once the wallet has "
                       "caught up.");
    LOCK(m_wallet->cs_wallet);
    ExpectRefusedTwiceAndGivenUp(dropped_under);
    for (const CTxIn& txin : dropped_under[0]->vin) {
        EXPECT_FALSE(m_wallet->IsSpent(txin.prevout));
    }
}

TEST_F(PaymentBesideMovingChainTest, APaymentWhoseParentTheTipTookBackAsItWasRefusedAsNonFinalNamesTheParentsCoin)
{
    for (int round = 0;; ++round) {
        ASSERT_LT(round, 5) << "no payment met a drop of the tip";
        m_node.Sync();
        // The parent's lock time is the tip's, so that the drop of the tip under its child takes it out of the
        // mempool too.
        Txid parent;
        {
            LOCK(m_wallet->cs_wallet);
            CCoinControl coin_control;
            coin_control.m_locktime = TipHeight();
            const auto created{CreateTransaction(*m_wallet, {{WalletFixture::Stranger(), COIN / 100, false}},
                                                 std::nullopt, coin_control)};
            m_wallet->CommitTransaction(Assert(created)->tx, {}, {}, {}, {}, {});
            parent = created->tx->GetHash();
            ASSERT_TRUE(m_node.Mempool().exists(parent));
        }
        m_node.Sync();
        std::vector<CTransactionRef> dropped_under;
        std::string refusal;
        {
            const auto handler{DropTipUnderCommits(1, dropped_under)};
            refusal = Refusal([&] { return SendToAddress(COIN / 100); });
        }
        if (dropped_under.empty()) continue;
        ASSERT_FALSE(m_node.Mempool().exists(parent));
        const COutPoint& coin{dropped_under.front()->vin.front().prevout};
        EXPECT_EQ(coin.hash, parent);
        EXPECT_EQ(refusal, strprintf("Input not available. UTXO (%s:%d) is neither among the node's unspent coins nor "
                                     "in its mempool, whose chain has moved since the wallet's last block; try again "
                                     "once the wallet has caught up.",
                                     coin.hash.GetHex(), coin.n));
        LOCK(m_wallet->cs_wallet);
        EXPECT_TRUE(m_wallet->GetWalletTx(dropped_under.front()->GetHash())->isAbandoned());
        return;
    }
}

TEST_F(PaymentBesideMovingChainTest, APaymentWhoseLockTimeTheTipWentBelowBeforeItsCommitIsMadeAgainBeforeItIsStored)
{
    const std::unique_ptr<interfaces::Wallet> gui{MakeWallet(m_node.wallet_context, m_wallet)};
    LOCK(m_wallet->cs_wallet);
    const int fallen_tip{TipHeight() - 3};
    // The person reads the payment while the tip goes down by three blocks, which some lock times lie below.
    CTransactionRef created;
    for (int draw = 0; !created || created->nLockTime <= static_cast<uint32_t>(fallen_tip); ++draw) {
        ASSERT_LT(draw, 20);
        const auto made{
            gui->createTransaction({{WalletFixture::Stranger(), COIN, false}}, CCoinControl{}, true, std::nullopt)};
        ASSERT_TRUE(made) << made.error().untranslated;
        created = made->tx;
    }
    m_node.Invalidate(m_top.front());
    ASSERT_EQ(TipHeight(), fallen_tip);

    const auto committed{gui->commitTransaction(created, {"for the bike"})};
    ASSERT_TRUE(committed) << committed.error().untranslated;
    ExpectMadeAgain(*created, **committed);
    EXPECT_LE((*committed)->nLockTime, static_cast<uint32_t>(TipHeight()));
    EXPECT_TRUE(m_node.Mempool().exists((*committed)->GetHash()));
    EXPECT_EQ(m_wallet->GetWalletTx((*committed)->GetHash())->m_messages, std::vector<std::string>{"for the bike"});
    // The payment that the node would have refused was never stored, so the history shows one payment.
    EXPECT_EQ(m_wallet->GetWalletTx(created->GetHash()), nullptr);
}

TEST_F(PaymentBesideMovingChainTest,
       ACoinWhoseParentABlockConflictedIsRefusedBeforeTheCommitThoughTheWalletHasNotSeenIt)
{
    // The wallet's one coin becomes the change of its own unconfirmed payment.
    const std::string parent{SendToAddress(COIN)};
    ASSERT_TRUE(InMempool(parent));
    const CTransactionRef conflict{
        m_node.Spend(*m_wallet, {m_funded.coin}, GetScriptForDestination(WalletFixture::Stranger()), 100'000)};

    LOCK(m_wallet->cs_wallet);
    m_node.Mine({conflict});
    ASSERT_FALSE(InMempool(parent));
    ASSERT_TRUE(m_wallet->GetWalletTx(*Txid::FromHex(parent))->InMempool());
    const size_t records{m_wallet->mapWallet.size()};
    const std::unique_ptr<interfaces::Wallet> gui{MakeWallet(m_node.wallet_context, m_wallet)};
    const auto from_the_gui{[&]() -> std::string {
        const auto created{gui->createTransaction({{WalletFixture::Stranger(), COIN / 10, false}}, CCoinControl{}, true,
                                                  std::nullopt)};
        if (!created) return "not created: " + created.error().untranslated;
        if (const auto committed{gui->commitTransaction(created->tx, {})}; !committed) {
            throw JSONRPCErrorObject(RPC_WALLET_ERROR, committed.error().untranslated);
        }
        return created->tx->GetHash().GetHex();
    }};
    for (const auto& payment : {std::function{from_the_gui}, std::function{[&] { return Send(COIN / 10); }}}) {
        const std::string refusal{Refusal(payment)};
        EXPECT_TRUE(refusal.starts_with("Input not available. UTXO (" + parent + ":")) << refusal;
        EXPECT_NE(refusal.find("the node"), std::string::npos) << refusal;
        EXPECT_EQ(m_wallet->mapWallet.size(), records);
    }
    // A wallet that hands its payments to nobody does not ask the node either: they go wherever its user takes them.
    m_wallet->m_broadcast_transactions = false;
    const std::string unoffered{Send(COIN / 10)};
    EXPECT_NE(m_wallet->GetWalletTx(*Txid::FromHex(unoffered)), nullptr);
}

} // namespace
} // namespace wallet
