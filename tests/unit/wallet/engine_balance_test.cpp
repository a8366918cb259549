/*
 * Checks how the wallet sorts the outputs it sees: which count as change, as sent or received, and
 * as trusted, pending or used balance, which addresses belong together, and which type new change
 * gets. Each test builds its own node and wallet with WalletFixture, brings in coins by mining,
 * relaying or committing transactions, and compares the wallet's answers with amounts worked out
 * from the coin's value and the fee. Scripts from ChangeScript belong to the wallet and those from
 * ForeignScript do not.
 */
#include "consensus/limits.h"
#include "script/opcodes.h"
#include "unit/support/wallet_fixture.h"
#include "wallet/db/walletdb.h"
#include "wallet/receive.h"
#include "wallet/spend/spend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace wallet;

namespace {

// Takes the wallet's lock itself, so callers need not hold it. Assert ends the process if the
// wallet has no change address to give.
CScript ChangeScript(CWallet& wallet)
{
    LOCK(wallet.cs_wallet);
    return GetScriptForDestination(*Assert(wallet.GetNewChangeDestination(OutputType::BECH32)));
}

// A version 1 witness program with 32 fixed bytes, which the wallets here do not own. Every call
// returns the same script.
CScript ForeignScript()
{
    return CScript{} << OP_1 << std::vector<unsigned char>(32, 0x42);
}

} // namespace

TEST(WalletBalanceTest, ChangeIsAnOwnedScriptWithoutALabelledEntry)
{
    WalletFixture node;
    const auto wallet{node.CreateWallet()};
    const CScript labelled{node.NewScript(*wallet)};
    const CScript change{ChangeScript(*wallet)};
    const CScript marked_used{ChangeScript(*wallet)};
    LOCK(wallet->cs_wallet);
    CTxDestination used_dest;
    ASSERT_TRUE(ExtractDestination(marked_used, used_dest));
    ASSERT_TRUE(RunWithinTxn(wallet->GetDatabase(), "test",
                             [&](WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(wallet->cs_wallet) {
                                 return wallet->SetAddressPreviouslySpent(batch, used_dest, true);
                             }));

    EXPECT_FALSE(ScriptIsChange(*wallet, labelled));
    EXPECT_TRUE(ScriptIsChange(*wallet, change));
    EXPECT_TRUE(ScriptIsChange(*wallet, marked_used)); // its entry carries no label
    // Lacking a label is not enough: a script that the wallet does not own is not change either.
    EXPECT_FALSE(ScriptIsChange(*wallet, ForeignScript()));

    EXPECT_EQ(OutputGetCredit(*wallet, CTxOut{5, labelled}), 5);
    EXPECT_EQ(OutputGetCredit(*wallet, CTxOut{5, ForeignScript()}), 0);
    EXPECT_THAT(
        [&] {
            // The range is checked before ownership. The script is foreign and would give a credit
            // of 0, yet the value still throws.
            OutputGetCredit(*wallet, CTxOut{MAX_MONEY + 1, ForeignScript()});
        },
        testing::ThrowsMessage<std::runtime_error>("OutputGetCredit: value out of range"));
    EXPECT_THAT(
        [&] {
            AssertLockHeld(wallet->cs_wallet);
            OutputGetChange(*wallet, CTxOut{-1, change});
        },
        testing::ThrowsMessage<std::runtime_error>("OutputGetChange: value out of range"));
}

TEST(WalletBalanceTest, AmountsListWhatThePaymentSentAndWhatTheWalletReceived)
{
    WalletFixture node;
    const auto [wallet, coin, value]{node.CreateFundedWallet()};
    const CScript mine{node.NewScript(*wallet)};
    const CScript change{ChangeScript(*wallet)};
    const CScript data{CScript{} << OP_RETURN << std::vector<unsigned char>{1, 2, 3}};
    // The outputs add up to 1000 + 0 + 2000 + (value - 4000) = value - 1000, which leaves the fee
    // of 1000 expected below.
    const CTransactionRef payment{
        node.Spend(*wallet, {coin},
                   {CTxOut{1000, ForeignScript()}, CTxOut{0, data}, CTxOut{2000, mine}, CTxOut{value - 4000, change}})};
    wallet->CommitTransaction(payment, {}, {}, {}, {}, {});

    LOCK(wallet->cs_wallet);
    const CWalletTx& wtx{*Assert(wallet->GetWalletTx(payment->GetHash()))};
    std::list<COutputEntry> received;
    std::list<COutputEntry> sent;
    // Starts at a value that no check expects, so a fee left unset would be noticed.
    CAmount fee{-1};
    wtx.GetAmounts(*wallet, received, sent, fee, /*include_change=*/false);
    EXPECT_EQ(fee, 1000);
    std::vector<std::pair<int, CAmount>> sent_outputs;
    for (const auto& entry : sent)
        sent_outputs.emplace_back(entry.vout, entry.amount);
    // The wallet funded the payment, so its own output 2 is listed as sent as well as received.
    // The data output is listed with its amount of 0.
    EXPECT_THAT(sent_outputs, testing::ElementsAre(std::pair{0, 1000}, std::pair{1, 0}, std::pair{2, 2000}));
    EXPECT_TRUE(std::holds_alternative<CNoDestination>(std::next(sent.begin())->destination));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front().vout, 2);

    // Change is left out of both lists unless asked for.
    wtx.GetAmounts(*wallet, received, sent, fee, /*include_change=*/true);
    // The same lists are passed in again. A count of 4, not 3 + 4 = 7, shows that GetAmounts
    // empties them first.
    EXPECT_EQ(sent.size(), 4u);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received.back().vout, 3);

    // What the wallet only received has no fee and lists only the wallet's outputs.
    const CWalletTx& coinbase{*wallet->GetWalletTx(coin.hash)};
    coinbase.GetAmounts(*wallet, received, sent, fee, /*include_change=*/true);
    EXPECT_EQ(fee, 0);
    EXPECT_TRUE(sent.empty());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front().amount, value);
}

TEST(WalletBalanceTest, TheBalanceSortsOutputsByTrustDepthAndSpends)
{
    WalletFixture node;
    const auto [wallet, coin, value]{node.CreateFundedWallet()};
    const CTransactionRef foreign{node.MatureCoinbases(1).front()};

    // The wallet's own change in the mempool, and a stranger's unconfirmed payment.
    const CTransactionRef own{
        node.Spend(*wallet, {coin}, {CTxOut{1000, ForeignScript()}, CTxOut{value - 2000, ChangeScript(*wallet)}})};
    wallet->CommitTransaction(own, {}, {}, {}, {}, {});
    CMutableTransaction payment{SpendAnyone({{foreign->GetHash(), 0}}, {5000})};
    payment.vout[0].scriptPubKey = node.NewScript(*wallet);
    const CTransactionRef incoming{MakeTransactionRef(std::move(payment))};
    // Relayed, not committed by the wallet, so it arrives as somebody else's payment and counts as
    // pending.
    node.Relay(incoming);

    Balance balance{GetBalance(*wallet)};
    EXPECT_EQ(balance.trusted, value - 2000);
    EXPECT_EQ(balance.untrusted_pending, 5000);
    // The unconfirmed change has depth 0 and drops out of the trusted part. The pending part does
    // not change with the minimum depth.
    balance = GetBalance(*wallet, /*min_depth=*/1);
    EXPECT_EQ(balance.trusted, 0);
    EXPECT_EQ(balance.untrusted_pending, 5000);

    wallet->m_spend_zero_conf_change = false;
    balance = GetBalance(*wallet);
    EXPECT_EQ(balance.trusted, 0);
    // The change is not lost when spending it unconfirmed is switched off: it moves to the pending
    // part beside the 5000.
    EXPECT_EQ(balance.untrusted_pending, value - 2000 + 5000);
    wallet->m_spend_zero_conf_change = true;

    // A spend that is neither in a block nor in the mempool hides its inputs unless asked for.
    wallet->m_broadcast_transactions = false;
    // Spends the incoming 5000 while broadcasting is off, so the wallet knows of a spend that the
    // mempool does not have.
    const CTransactionRef held{node.Spend(*wallet, {{incoming->GetHash(), 0}}, ForeignScript(), 1000)};
    wallet->CommitTransaction(held, {}, {}, {}, {}, {});
    balance = GetBalance(*wallet, 0, true, /*include_nonmempool=*/false);
    EXPECT_EQ(balance.untrusted_pending, 0);
    balance = GetBalance(*wallet, 0, true, /*include_nonmempool=*/true);
    EXPECT_EQ(balance.untrusted_pending, 5000);
    // The negative amount offsets the 5000 that is still listed as pending, so the parts add up to
    // 0.
    EXPECT_EQ(balance.nonmempool, -5000);
}

TEST(WalletBalanceTest, PaymentsToAUsedAddressMoveToTheUsedPartWhenReuseIsAvoided)
{
    WalletFixture node;
    const auto wallet{node.CreateWallet("reuse", WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_AVOID_REUSE)};
    const CScript address{node.NewScript(*wallet)};
    const BlockRef first{node.MineTo(address)};
    // A coinbase output cannot be spent before it has matured, so these blocks have to come before
    // the spend below.
    node.MineEmpty(COINBASE_MATURITY);
    const CAmount value{first->vtx.front()->vout.front().nValue};
    // Spends the coin from the address and pays the rest back to it, which makes the address a
    // reused one. The block's own reward is immature and stays out of the amounts checked below.
    node.MineTo(node.NewScript(*wallet), {node.Spend(*wallet, {{first->vtx.front()->GetHash(), 0}}, address, 1000)});

    // The coin paid back to the spent address counts as used, unless the caller does not avoid reuse.
    EXPECT_EQ(GetBalance(*wallet).used, value - 1000);
    EXPECT_EQ(GetBalance(*wallet).trusted, 0);
    EXPECT_EQ(GetBalance(*wallet, 0, /*avoid_reuse=*/false).trusted, value - 1000);
    EXPECT_EQ(GetBalance(*wallet, 0, /*avoid_reuse=*/false).used, 0);
}

TEST(WalletBalanceTest, SpendingTwoAddressesTogetherGroupsThemWithTheirChange)
{
    WalletFixture node;
    const auto wallet{node.CreateWallet()};
    const CScript a{node.NewScript(*wallet)};
    const CScript b{node.NewScript(*wallet)};
    const CScript alone{node.NewScript(*wallet)};
    const BlockRef block_a{node.MineTo(a)};
    const BlockRef block_b{node.MineTo(b)};
    // This coin is not spent together with another, so its address must end up in a group of its
    // own.
    node.MineTo(alone);
    node.MineEmpty(COINBASE_MATURITY);
    const CScript change{ChangeScript(*wallet)};
    // Using both coins as inputs of one transaction is what ties their addresses together, and the
    // change output joins the same group.
    const CTransactionRef together{
        node.Spend(*wallet, {{block_a->vtx[0]->GetHash(), 0}, {block_b->vtx[0]->GetHash(), 0}}, change, 1000)};
    // The reward goes to a foreign script, so the block brings no further wallet address into the
    // groups.
    node.MineTo(ForeignScript(), {together});

    const auto dest{[](const CScript& script) {
        CTxDestination out;
        Assert(ExtractDestination(script, out));
        return out;
    }};
    LOCK(wallet->cs_wallet);
    EXPECT_THAT(GetAddressGroupings(*wallet),
                testing::UnorderedElementsAre(std::set{dest(a), dest(b), dest(change)}, std::set{dest(alone)}));
}

TEST(WalletBalanceTest, ChangeLooksLikeThePaymentWhenTheWalletCanMakeIt)
{
    WalletFixture node;
    const auto wallet{node.CreateWallet()};
    const auto recipient{[](OutputType type) {
        const CScript script{[&] {
            // The scripts are a 32-byte version 1 program, a 20-byte version 0 program and, for
            // other types, a script hash. They are built by hand, so no wallet is needed for the
            // recipient.
            switch (type) {
            case OutputType::BECH32M: return CScript{} << OP_1 << std::vector<unsigned char>(32, 1);
            case OutputType::BECH32: return CScript{} << OP_0 << std::vector<unsigned char>(20, 1);
            default: return CScript{} << OP_HASH160 << std::vector<unsigned char>(20, 1) << OP_EQUAL;
            }
        }()};
        CTxDestination dest;
        Assert(ExtractDestination(script, dest));
        return CRecipient{dest, 1000, false};
    }};
    LOCK(wallet->cs_wallet);
    // A type that the caller names wins over the recipient's.
    EXPECT_EQ(wallet->TransactionChangeType(OutputType::LEGACY, {recipient(OutputType::BECH32M)}), OutputType::LEGACY);
    EXPECT_EQ(wallet->TransactionChangeType({}, {recipient(OutputType::BECH32M)}), OutputType::BECH32M);
    EXPECT_EQ(wallet->TransactionChangeType({}, {recipient(OutputType::BECH32)}), OutputType::BECH32);
    EXPECT_EQ(wallet->TransactionChangeType({}, {recipient(OutputType::P2SH_SEGWIT)}), OutputType::P2SH_SEGWIT);

    // Without a change manager for the payment's kind, taproot change comes first.
    wallet->m_internal_spk_managers.erase(OutputType::P2SH_SEGWIT);
    EXPECT_EQ(wallet->TransactionChangeType({}, {recipient(OutputType::P2SH_SEGWIT)}), OutputType::BECH32M);
    // A legacy address type gives legacy change even for a taproot recipient, while a change
    // manager for taproot is still there.
    wallet->m_address_type = OutputType::LEGACY;
    EXPECT_EQ(wallet->TransactionChangeType({}, {recipient(OutputType::BECH32M)}), OutputType::LEGACY);
}
