/*
 * Exercises building and funding transactions against a wallet on a test node, together with the
 * fee policy that prices them. A typical test funds the wallet through the fixture, shapes the
 * attempt with a coin control or a wallet setting, and then checks the resulting inputs, outputs
 * and fee, or the error text. Tests that need a later state commit the transaction, mine it and
 * sync the wallet, in that order, before they go on. Choices that the result does not show, such
 * as the selection algorithm or the grouped attempt, are read from captured log text, so the
 * capture has to exist before the call.
 */
#include "consensus/weight.h"
#include "policy/policy.h"
#include "unit/support/log_capture.h"
#include "util/time.h"
#include "wallet/receive.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/spend/fee_policy.h"
#include "wallet/spend/spend.h"

#include "unit/wallet/spend/spend_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace wallet {
namespace {

using CreateTransactionTest = SpendFixture;

// With subtract_fee left false the recipient gets the full amount and the fee has to come from the
// inputs on top of it.
CRecipient Pay(const CTxDestination& dest, CAmount amount, bool subtract_fee = false)
{
    return {dest, amount, subtract_fee};
}

// Success gives an empty string, so comparing the outcome with an expected message also fails when
// the creation unexpectedly succeeds. The untranslated text keeps the comparison independent of
// any interface language.
std::string ErrorOf(const util::Result<CreatedTransactionResult>& result)
{
    return result ? std::string{} : result.error().untranslated;
}

TEST_F(CreateTransactionTest, AnExactMatchMakesNoChange)
{
    Fund({100'000});
    CCoinControl coin_control;
    // Rates are per 1000 vB, so 1000 means 1 zeqn/vB.
    coin_control.m_fee_rate = CFeeRate{1000};
    const LogCapture log;
    // Some 110 vB of fee leaves an excess far below the cost of making change.
    const auto result{CreateTransaction(*m_wallet, {Pay(NewAddress(), 100'000 - 200)}, std::nullopt, coin_control)};
    ASSERT_TRUE(result) << ErrorOf(result);
    EXPECT_EQ(result->tx->vout.size(), 1u);
    EXPECT_FALSE(result->change_pos);
    // Of the 200 left over, about 110 is the fee asked for and about 90 is excess. With no change
    // output to carry it, the excess goes to the fee as well.
    EXPECT_EQ(result->fee, 200);
    EXPECT_NE(log.Text().find("Coin Selection: Algorithm:bnb"), std::string::npos) << log.Text();
}

// The size has to be estimated before the signatures exist, and an estimate that is too low for
// one input type would underpay. Each round therefore spends exactly one coin of the type under
// test and measures the finished transaction.
TEST_F(CreateTransactionTest, PaysAtLeastTheAskedRateForEveryInputType)
{
    for (const OutputType type : ALL_OUTPUT_TYPES) {
        CCoinControl coin_control;
        // Keeps the change of earlier rounds out of the transaction, so that the selected coin's
        // type alone determines the input size.
        coin_control.m_allow_other_inputs = false;
        coin_control.Select(Fund({50'000}, type).front());
        coin_control.m_fee_rate = CFeeRate{5000};
        const auto result{CreateTransaction(*m_wallet, {Pay(NewAddress(), 20'000)}, std::nullopt, coin_control)};
        ASSERT_TRUE(result) << FormatOutputType(type) << ": " << ErrorOf(result);
        const int64_t vsize{GetVirtualTransactionSize(*result->tx)};
        // The fee may exceed the asked rate, since a signature can turn out shorter than the size
        // allowed for it, but it must not fall below.
        EXPECT_GE(CFeeRate(result->fee, static_cast<int32_t>(vsize)), CFeeRate{5000}) << FormatOutputType(type);
        ASSERT_TRUE(Commit(result->tx));
        // Mining confirms the payment before the next type is funded, so no round builds on an
        // unconfirmed transaction of the previous one.
        m_node.Mine({result->tx});
        Sync();
    }
}

// The child has to make up what its parent underpaid. If both were 141 vB, the package of 282 vB
// would need 2820 at 10 zeqn/vB; the parent paid 141, so the child would owe 2679 rather than
// 1410.
TEST_F(CreateTransactionTest, SpendingALowFeeParentPaysForItToo)
{
    Fund({100'000});
    CCoinControl coin_control;
    coin_control.m_fee_rate = CFeeRate{1000};
    // The payment goes to an address of the same wallet, which is what gives the child something
    // to spend. The change, less than 10'000, could not cover the child's 50'000 by itself.
    const auto parent{CreateTransaction(*m_wallet, {Pay(NewAddress(), 90'000)}, std::nullopt, coin_control)};
    ASSERT_TRUE(parent) << ErrorOf(parent);
    ASSERT_TRUE(Commit(parent->tx));

    // Only the unconfirmed outputs of the parent are there to spend.
    coin_control.m_fee_rate = CFeeRate{10'000};
    const auto child{CreateTransaction(*m_wallet, {Pay(NewAddress(), 50'000)}, std::nullopt, coin_control)};
    ASSERT_TRUE(child) << ErrorOf(child);
    const int64_t package_vsize{GetVirtualTransactionSize(*parent->tx) + GetVirtualTransactionSize(*child->tx)};
    // The rate is taken over both fees and both sizes, because the parent on its own stays at
    // about 1 zeqn/vB.
    EXPECT_GE(CFeeRate(parent->fee + child->fee, static_cast<int32_t>(package_vsize)), CFeeRate{10'000});
    EXPECT_TRUE(Commit(child->tx));
}

TEST_F(CreateTransactionTest, AFeeTakenFromTwoRecipientsIsSplitWithTheRemainderOnTheFirst)
{
    Fund({100'000});
    const CTxDestination a{NewAddress()};
    const CTxDestination b{NewAddress()};
    // The amounts add up to the whole balance of 100'000 and both recipients bear the fee, so
    // nothing is left for change and the outputs keep the recipients' order.
    const std::vector<CRecipient> recipients{Pay(a, 60'000, true), Pay(b, 40'000, true)};

    // At 1 zeqn/vB the fee is the estimated size; a rate of 301 over that size asks for exactly 301.
    CCoinControl coin_control;
    coin_control.m_fee_rate = CFeeRate{1000};
    const auto sizing{CreateTransaction(*m_wallet, recipients, std::nullopt, coin_control, false)};
    ASSERT_TRUE(sizing) << ErrorOf(sizing);
    // A change output would make the measured size belong to a transaction of another shape, and
    // the rate derived from it below would then no longer yield 301.
    ASSERT_FALSE(sizing->change_pos);
    coin_control.m_fee_rate = CFeeRate{301, static_cast<int32_t>(sizing->fee)};

    const auto result{CreateTransaction(*m_wallet, recipients, std::nullopt, coin_control, false)};
    ASSERT_TRUE(result) << ErrorOf(result);
    // An odd fee is needed to see the remainder: 301 / 2 is 150 with 1 left over, so the first
    // recipient gives up 151 and the second 150.
    EXPECT_EQ(result->fee, 301);
    EXPECT_EQ(result->tx->vout[0].nValue, 60'000 - 151);
    EXPECT_EQ(result->tx->vout[1].nValue, 40'000 - 150);
}

// The cases share one wallet holding a single coin, and the wallet settings changed near the end
// stay in force for the cases after them, so their order matters. Fees in the messages are whole
// coins without trailing zeros: 110 vB at 2 zeqn/vB is 220, printed as 0.0000022.
TEST_F(CreateTransactionTest, RefusesWhatItCannotPay)
{
    Fund({100'000});
    const CTxDestination dest{NewAddress()};
    CCoinControl coin_control;
    EXPECT_EQ(ErrorOf(CreateTransaction(*m_wallet, {Pay(dest, 200'000)}, std::nullopt, coin_control)),
              "Insufficient funds");
    EXPECT_EQ(ErrorOf(CreateTransaction(*m_wallet, {}, std::nullopt, coin_control)),
              "Transaction must have at least one recipient");
    EXPECT_EQ(ErrorOf(CreateTransaction(*m_wallet, {Pay(dest, -1)}, std::nullopt, coin_control)),
              "Transaction amounts must not be negative");
    EXPECT_EQ(ErrorOf(CreateTransaction(*m_wallet, {Pay(dest, 100)}, std::nullopt, coin_control)),
              "Transaction amount too small");
    // Each amount is the largest one value may be, and together they pass what 64 bits can count.
    const std::vector<CRecipient> past_the_range(6200, Pay(dest, MAX_MONEY));
    EXPECT_EQ(ErrorOf(CreateTransaction(*m_wallet, past_the_range, std::nullopt, coin_control)), "Insufficient funds");
    EXPECT_EQ(ErrorOf(CreateTransaction(*m_wallet, {Pay(dest, MAX_MONEY + 1)}, std::nullopt, coin_control)),
              "Insufficient funds");
    // Such a sum is refused where any sum beyond the funds is, after every recipient has been checked.
    EXPECT_EQ(ErrorOf(CreateTransaction(*m_wallet, {Pay(dest, MAX_MONEY), Pay(dest, MAX_MONEY), Pay(dest, 100)},
                                        std::nullopt, coin_control)),
              "Transaction amount too small");

    // The whole balance leaves nothing for the fee, which the message names as the payment needs it: 42 vB of
    // version, lock time, counts and one output, and 68 vB for the one witness key hash input, at the fallback rate
    // of 2 zeqn/vB.
    EXPECT_EQ(ErrorOf(CreateTransaction(*m_wallet, {Pay(dest, 100'000)}, std::nullopt, coin_control)),
              "The total exceeds your balance when the 0.0000022 transaction fee is included.");

    // This is 0.5 zeqn/vB, under the wallet's floor of 1. The amount of 10'000 is well within the
    // balance, so the rate is the sole reason to refuse. The rate is refused outright here and not
    // silently raised.
    coin_control.m_fee_rate = CFeeRate{500};
    EXPECT_EQ(ErrorOf(CreateTransaction(*m_wallet, {Pay(dest, 10'000)}, std::nullopt, coin_control)),
              "Fee rate (0.500 zeqn/vB) is lower than the minimum fee rate setting (1.000 zeqn/vB).\n"
              "Consider modifying -mintxfee (1.000 zeqn/vB) or -minrelaytxfee (0.100 zeqn/vB).");
    // Without the reset the next cases would stop at the low rate again and never reach the checks
    // they are meant for.
    coin_control.m_fee_rate.reset();

    // Even the smallest payment here, with one input and one output, takes 110 vB and so 220 at
    // the fallback rate, which is above this cap.
    m_wallet->m_max_tx_fee = 100;
    EXPECT_EQ(ErrorOf(CreateTransaction(*m_wallet, {Pay(dest, 10'000)}, std::nullopt, coin_control)),
              "Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)");

    // The fee cap of 100 is still set, yet the missing rate is what gets reported: without a rate
    // there is no fee to hold against the cap.
    m_wallet->m_allow_fallback_fee = false;
    m_wallet->m_fallback_fee = CFeeRate{};
    EXPECT_EQ(ErrorOf(CreateTransaction(*m_wallet, {Pay(dest, 10'000)}, std::nullopt, coin_control)),
              "Fee estimation failed. Fallbackfee is disabled. Wait a few blocks or enable -fallbackfee.");
}

TEST_F(CreateTransactionTest, TheFeeNamedForTooLargeAPaymentCountsEveryChosenInput)
{
    const std::vector<COutPoint> coins{Fund({100'000, 100})};
    const CTxDestination dest{NewAddress()};
    CCoinControl coin_control;
    // Selecting the small coin forces it into the transaction. Left to itself, selection would
    // have no reason to take a coin that costs 136 to spend and brings in 100.
    coin_control.Select(coins.back());
    // At the fallback rate of 2 zeqn/vB: 42 vB without inputs and 68 vB for each witness key hash input. The chosen
    // coin of 100 is worth less than its own 136, yet it is spent all the same, so its fee is part of the payment's.
    constexpr CAmount needed{(42 + 68 + 68) * 2};
    EXPECT_EQ(ErrorOf(CreateTransaction(*m_wallet, {Pay(dest, 100'000)}, std::nullopt, coin_control)),
              "The total exceeds your balance when the 0.00000356 transaction fee is included.");
    // The exact boundary: both coins hold 100'100, and 100'100 - 356 = 99'744 leaves precisely the
    // fee. The refused payment of 100'000 left just 100 of the 356.
    const auto paid{CreateTransaction(*m_wallet, {Pay(dest, 100'100 - needed)}, std::nullopt, coin_control)};
    ASSERT_TRUE(paid) << ErrorOf(paid);
    EXPECT_EQ(paid->fee, needed);
    EXPECT_EQ(paid->tx->vin.size(), 2u);
}

/// The fees of the two attempts from the log line that compares them, or nothing when no second attempt was logged.
std::optional<std::pair<CAmount, CAmount>> ComparedFees(const std::string& log, std::string& choice)
{
    const size_t at{log.find("Fee non-grouped = ")};
    if (at == std::string::npos) return std::nullopt;
    long long ungrouped{0};
    long long grouped{0};
    // The width of 15 in the scan format leaves room for the terminator in these 16 bytes; the
    // longest word expected, "non-grouped", has 11 characters. Change the two together.
    char used[16]{};
    // All three fields must be read. A line whose wording has changed therefore counts as no
    // comparison at all, instead of yielding zero fees.
    if (std::sscanf(log.c_str() + at, "Fee non-grouped = %lld, grouped = %lld, using %15s", &ungrouped, &grouped,
                    used) != 3) {
        return std::nullopt;
    }
    // Written on success alone: after an empty result the caller's string still holds the word
    // from an earlier call, so check the result before reading it.
    choice = used;
    return std::pair{CAmount{ungrouped}, CAmount{grouped}};
}

// Looks for the presence of a witness on each input and does not verify signatures. An input
// signed through its script alone would count as unsigned, and a transaction without inputs
// passes.
bool FullySigned(const CTransaction& tx)
{
    return std::ranges::all_of(tx.vin, [](const CTxIn& input) { return !input.scriptWitness.IsNull(); });
}

TEST_F(CreateTransactionTest, TheGroupedAttemptWinsWhenItCostsAtMostTheAllowanceMore)
{
    // Two coins to one address: a payment that one of them covers takes both when the address is spent whole.
    const CTxDestination shared{NewAddress()};
    FundTo(shared, {1'000'000, 1'000'000});
    CCoinControl coin_control;
    // Above the consolidation rate, so that the first attempt spends only one coin.
    coin_control.m_fee_rate = CFeeRate{30'000};
    const CTxDestination payee{NewAddress()};

    // An allowance far above any fee difference here, so that the grouped attempt wins and the log
    // shows both fees for the cases below to build on.
    m_wallet->m_max_aps_fee = COIN;
    std::string choice;
    std::optional<std::pair<CAmount, CAmount>> fees;
    {
        // The inner scope ends this capture before the loop starts its own.
        const LogCapture log;
        const auto result{CreateTransaction(*m_wallet, {Pay(payee, 300'000)}, std::nullopt, coin_control)};
        ASSERT_TRUE(result) << ErrorOf(result);
        fees = ComparedFees(log.Text(), choice);
        ASSERT_TRUE(fees) << log.Text();
        ASSERT_EQ(result->tx->vin.size(), 2u);
    }
    const auto [ungrouped_fee, grouped_fee]{*fees};
    // The difference must be at least 1. Were it 0, the case one below it would become -1, which
    // is the value that stands for no grouped attempt at all.
    ASSERT_GT(grouped_fee, ungrouped_fee);

    // The allowance is inclusive. If the second input adds 68 vB, the difference at 30 zeqn/vB is
    // 2040: an allowance of 2040 takes both coins, 2039 takes one, and -1 logs no comparison.
    const struct {
        CAmount allowance;
        size_t inputs;
        const char* logged;
    } cases[]{
        {grouped_fee - ungrouped_fee, 2, "grouped"},
        {grouped_fee - ungrouped_fee - 1, 1, "non-grouped"},
        {-1, 1, nullptr},
    };
    // No result is committed, so both coins are still unspent in each round and the fees measured
    // above stay valid.
    for (const auto& c : cases) {
        m_wallet->m_max_aps_fee = c.allowance;
        const LogCapture log;
        const auto result{CreateTransaction(*m_wallet, {Pay(payee, 300'000)}, std::nullopt, coin_control)};
        ASSERT_TRUE(result) << c.allowance << ": " << ErrorOf(result);
        EXPECT_EQ(result->tx->vin.size(), c.inputs) << c.allowance;
        EXPECT_EQ(result->fee, c.inputs == 2 ? grouped_fee : ungrouped_fee) << c.allowance;
        EXPECT_TRUE(FullySigned(*result->tx)) << c.allowance;
        const auto logged{ComparedFees(log.Text(), choice)};
        EXPECT_EQ(logged.has_value(), c.logged != nullptr) << c.allowance << ": " << log.Text();
        // Both sides are checked because a mismatch has already been reported by the line above,
        // and a null expected word must not reach the comparison.
        if (logged && c.logged) {
            EXPECT_EQ(choice, c.logged) << c.allowance;
        }
    }
}

// With a single coin, spending by address and spending by coin select the same input, so the fees
// tie. The tie goes to the grouped attempt, which must then be as complete as any other result:
// signed and fit to commit.
TEST_F(CreateTransactionTest, AGroupedAttemptOfTheSameCoinsAndFeeIsTheOneReturned)
{
    Fund({100'000});
    CCoinControl coin_control;
    coin_control.m_fee_rate = CFeeRate{2000};
    const LogCapture log;
    const auto result{CreateTransaction(*m_wallet, {Pay(NewAddress(), 10'000)}, std::nullopt, coin_control)};
    ASSERT_TRUE(result) << ErrorOf(result);
    std::string choice;
    const auto fees{ComparedFees(log.Text(), choice)};
    ASSERT_TRUE(fees) << log.Text();
    EXPECT_EQ(fees->first, fees->second);
    EXPECT_EQ(choice, "grouped");
    EXPECT_EQ(result->fee, fees->second);
    EXPECT_TRUE(FullySigned(*result->tx));
    EXPECT_TRUE(Commit(result->tx));
}

TEST_F(CreateTransactionTest, AFailedCreationKeepsNoChangeAddress)
{
    Fund({100'000});
    // Taken before the pool is counted, because handing out an address may itself change the
    // pool's size.
    const CTxDestination dest{NewAddress()};
    LOCK(m_wallet->cs_wallet);
    const unsigned int pool_before{m_wallet->GetKeyPoolSize()};
    CCoinControl coin_control;
    // A cap of 1 makes the creation fail on its fee, although the payment is affordable and would
    // leave nearly 90'000 of change that needs an address.
    m_wallet->m_max_tx_fee = 1;
    EXPECT_FALSE(CreateTransaction(*m_wallet, {Pay(dest, 10'000)}, std::nullopt, coin_control));
    EXPECT_EQ(m_wallet->GetKeyPoolSize(), pool_before);
}

TEST_F(CreateTransactionTest, ChangeGoesWhereItIsAsked)
{
    Fund({100'000});
    const CTxDestination dest{NewAddress()};
    CCoinControl coin_control;
    // One recipient and the change make two outputs, so positions 0 and 1 exist. Position 1 is the
    // last valid one and position 2 the first to be refused.
    const auto last{CreateTransaction(*m_wallet, {Pay(dest, 10'000)}, 1u, coin_control, false)};
    ASSERT_TRUE(last) << ErrorOf(last);
    EXPECT_EQ(last->change_pos, 1u);
    EXPECT_EQ(ErrorOf(CreateTransaction(*m_wallet, {Pay(dest, 10'000)}, 2u, coin_control, false)),
              "Transaction change output index out of range");
}

TEST_F(CreateTransactionTest, TheLockTimeFollowsTheTipUnlessItIsOld)
{
    Fund({100'000});
    const CTxDestination dest{NewAddress()};
    CCoinControl coin_control;
    const int height{TipHeight()};
    int at_tip{0};
    // The lock time is partly random: now and then it is set up to 99 blocks below the tip. The
    // bounds hold for every draw, while the share at the tip can only be judged over many.
    for (int i = 0; i < 200; ++i) {
        const auto result{CreateTransaction(*m_wallet, {Pay(dest, 10'000)}, std::nullopt, coin_control, false)};
        ASSERT_TRUE(result) << ErrorOf(result);
        const auto lock_time{static_cast<int>(result->tx->nLockTime)};
        ASSERT_LE(lock_time, height);
        ASSERT_GE(lock_time, height - 99);
        at_tip += lock_time == height;
    }
    // About nine in ten; fewer than 160 of 200 is far outside chance.
    EXPECT_GE(at_tip, 160);
    // At least one draw must have gone below the tip. If nine in ten stay there, 200 in a row has
    // a chance of about 0.9^200, below one in a billion.
    EXPECT_LT(at_tip, 200);

    coin_control.m_locktime = 7;
    EXPECT_EQ(CreateTransaction(*m_wallet, {Pay(dest, 10'000)}, std::nullopt, coin_control, false)->tx->nLockTime, 7u);
    // A lock time set by the caller is used as it is, so leaving it in place would hide the effect
    // of the old tip below.
    coin_control.m_locktime.reset();

    int64_t tip_time;
    ASSERT_TRUE(m_chain->findBlock(m_chain->getBlockHash(height), interfaces::FoundBlock().time(tip_time)));
    // One second more than eight hours after the tip's time, the tip no longer counts as current
    // and the lock time falls back to 0.
    SetMockTime(std::chrono::seconds{tip_time + 8 * 60 * 60 + 1});
    EXPECT_EQ(CreateTransaction(*m_wallet, {Pay(dest, 10'000)}, std::nullopt, coin_control, false)->tx->nLockTime, 0u);
}

TEST_F(CreateTransactionTest, PreselectedInputsComeFirstInTheirOrder)
{
    const std::vector<COutPoint> coins{Fund({10'000, 10'000, 10'000, 10'000})};
    CCoinControl coin_control;
    // The order 2, 0, 1 differs from the funding order, so inputs sorted or shuffled afterwards
    // would be noticed. The three coins give 30'000 for a payment of 35'000, which makes the
    // wallet add the fourth, and it has to come last.
    coin_control.Select(coins[2]);
    coin_control.Select(coins[0]);
    coin_control.Select(coins[1]);
    const auto result{CreateTransaction(*m_wallet, {Pay(NewAddress(), 35'000)}, std::nullopt, coin_control, false)};
    ASSERT_TRUE(result) << ErrorOf(result);
    ASSERT_EQ(result->tx->vin.size(), 4u);
    EXPECT_EQ(result->tx->vin[0].prevout, coins[2]);
    EXPECT_EQ(result->tx->vin[1].prevout, coins[0]);
    EXPECT_EQ(result->tx->vin[2].prevout, coins[1]);
    EXPECT_EQ(result->tx->vin[3].prevout, coins[3]);
}

TEST_F(CreateTransactionTest, ANamedInputThatCanNeverBeSpentIsRefused)
{
    const COutPoint coin{Fund({100'000})[0]};
    // A reward paid to the wallet by the newest block is a hundred blocks from maturity.
    CBlock block{m_node.BuildBlock(m_node.Tip())};
    CMutableTransaction reward{*block.vtx[0]};
    reward.vout[0].scriptPubKey = GetScriptForDestination(NewAddress());
    block.vtx[0] = MakeTransactionRef(std::move(reward));
    // Sealing has to follow the change of the reward, because the header commits to the block's
    // transactions through the merkle root.
    m_node.Seal(block);
    ASSERT_TRUE(m_node.Submit(std::make_shared<const CBlock>(block)));
    Sync();
    const COutPoint immature{block.vtx[0]->GetHash(), 0};

    CCoinControl spend_coin;
    spend_coin.Select(coin);
    const auto payment{CreateTransaction(*m_wallet, {Pay(NewAddress(), 50'000)}, std::nullopt, spend_coin)};
    ASSERT_TRUE(payment) << ErrorOf(payment);
    ASSERT_TRUE(Commit(payment->tx));
    // While the payment waits in the mempool, its input may be named again: that replaces it.
    const auto replacement{CreateTransaction(*m_wallet, {Pay(NewAddress(), 40'000)}, std::nullopt, spend_coin)};
    ASSERT_TRUE(replacement) << ErrorOf(replacement);
    // Once the replacement is mined, the payment's own outputs will never exist.
    m_node.Mine({replacement->tx});
    Sync();
    // Finds the output that is not change: with the change at 0 the payment is at 1, otherwise it
    // is at 0.
    const uint32_t paid{payment->change_pos == 0u ? 1u : 0u};

    // Each outpoint is unusable for a different reason: too young, created by a payment that lost
    // to the mined replacement, or consumed by that replacement.
    const std::pair<COutPoint, std::string> cases[]{
        {immature, "is an immature coinbase output."},
        {{payment->tx->GetHash(), paid}, "is from a transaction conflicted with a mined transaction."},
        {coin, "was already spent."},
    };
    for (const auto& [outpoint, reason] : cases) {
        CCoinControl coin_control;
        coin_control.Select(outpoint);
        EXPECT_EQ(ErrorOf(CreateTransaction(*m_wallet, {Pay(NewAddress(), 10'000)}, std::nullopt, coin_control, false)),
                  strprintf("Input not available. UTXO (%s:%d) %s", outpoint.hash.GetHex(), outpoint.n, reason));
    }
}

// The payment of 50'000 exceeds the given coin of 30'000, so funding has to add the other one. The
// given input keeps its place at the front, and both end up locked because the call asks for that.
TEST_F(CreateTransactionTest, FundingKeepsTheGivenInputsAndLocksThemInMemory)
{
    const std::vector<COutPoint> coins{Fund({30'000, 30'000})};
    CMutableTransaction tx;
    tx.vin.emplace_back(coins[1], CScript{}, CTxIn::MAX_SEQUENCE_NONFINAL);
    CCoinControl coin_control;
    const auto result{FundTransaction(*m_wallet, tx, {Pay(NewAddress(), 50'000)}, std::nullopt, true, coin_control)};
    ASSERT_TRUE(result) << ErrorOf(result);
    EXPECT_EQ(result->tx->vin[0].prevout, coins[1]);
    EXPECT_EQ(result->tx->nLockTime, 0u);
    LOCK(m_wallet->cs_wallet);
    EXPECT_TRUE(m_wallet->IsLockedCoin(coins[0]));
    EXPECT_TRUE(m_wallet->IsLockedCoin(coins[1]));

    CMutableTransaction foreign;
    // This outpoint is neither the wallet's nor described by the coin control, so its value is
    // unknown. That is reported first, even though both of the wallet's coins are locked by now.
    foreign.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 0});
    CCoinControl other_control;
    EXPECT_EQ(
        ErrorOf(FundTransaction(*m_wallet, foreign, {Pay(NewAddress(), 1000)}, std::nullopt, false, other_control)),
        "Unable to find UTXO for external input");
}

TEST_F(CreateTransactionTest, FeePolicyFollowsTheCoinControlAndTheWalletFloor)
{
    CCoinControl coin_control;
    EXPECT_EQ(GetRequiredFeeRate(*m_wallet), CFeeRate{1000});
    EXPECT_EQ(GetRequiredFee(*m_wallet, 141), 141);

    coin_control.m_fee_rate = CFeeRate{500};
    // A rate under the floor of 1000 is replaced by the floor, and the reason records it. A rate
    // equal to the floor, as in the next case, still counts as the user's own.
    EXPECT_EQ(GetMinimumFeeRate(*m_wallet, coin_control).reason, FeeReason::REQUIRED);
    coin_control.m_fee_rate = CFeeRate{1000};
    EXPECT_EQ(GetMinimumFeeRate(*m_wallet, coin_control).reason, FeeReason::USER_SPECIFIED);
    coin_control.m_fee_rate = CFeeRate{0};
    // The override switches the floor off, so that even a rate of zero is returned unchanged.
    coin_control.m_override_fee_rate = true;
    const FeeRateChoice overridden{GetMinimumFeeRate(*m_wallet, coin_control)};
    EXPECT_EQ(overridden.reason, FeeReason::USER_SPECIFIED);
    EXPECT_EQ(overridden.feerate, CFeeRate{0});

    // Without an estimator the fallback rate decides, and a disabled fallback gives zero whatever the floor.
    const CCoinControl plain;
    m_wallet->m_fallback_fee = CFeeRate{20'000};
    const FeeRateChoice fallback{GetMinimumFeeRate(*m_wallet, plain)};
    EXPECT_EQ(fallback.feerate, CFeeRate{20'000});
    EXPECT_EQ(fallback.reason, FeeReason::FALLBACK);
    EXPECT_FALSE(fallback.estimate_target);
    m_wallet->m_fallback_fee = CFeeRate{};
    EXPECT_EQ(GetMinimumFeeRate(*m_wallet, plain).feerate, CFeeRate{0});
    // A fallback of 200 is enabled but under the floor, so the floor of 1000 decides, unlike the
    // zero above, which is passed through.
    m_wallet->m_fallback_fee = CFeeRate{200};
    EXPECT_EQ(GetMinimumFeeRate(*m_wallet, plain).reason, FeeReason::REQUIRED);

    EXPECT_EQ(GetDiscardRate(*m_wallet), CFeeRate{10'000});
    // The setting of 1000 is below the dust rate, and the result is raised to 3000.
    m_wallet->m_discard_fee = CFeeRate{1000};
    EXPECT_EQ(GetDiscardRate(*m_wallet), CFeeRate{3000});
}

} // namespace
} // namespace wallet
