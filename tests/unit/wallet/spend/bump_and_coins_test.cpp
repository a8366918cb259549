/*
 * Exercises fee bumping and coin listing on a funded wallet with a simulated chain and mempool. A
 * test funds the wallet, spends through Send or CreateTransaction followed by Commit, and then
 * looks at what the fee bumper, the coin listing or the coin selection makes of the resulting
 * state. A bump runs in a fixed order: create the replacement, sign it, commit it, and the commit
 * checks the coins anew because they may have been taken since. Functions that read the wallet's
 * coins directly are called with cs_wallet held.
 */
#include "policy/policy.h"
#include "util/random.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/spend/feebumper.h"
#include "wallet/spend/spend.h"

#include "unit/wallet/spend/spend_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace wallet {
namespace {

// Adds to the spend fixture a payment to the wallet itself and a bump whose outcome is returned as
// one value. Send asserts that creation and commit succeed, so it suits the setup of a test and
// not a payment that is expected to fail.
class BumpAndCoinsTest : public SpendFixture
{
protected:
    CTransactionRef Send(CAmount amount, const CCoinControl& coin_control)
    {
        // The recipient is a fresh address of this wallet, so both the payment and any change come
        // back as coins of the wallet. The false leaves the fee out of the amount: the recipient
        // gets it in full.
        const auto created{CreateTransaction(*m_wallet, {{NewAddress(), amount, false}}, std::nullopt, coin_control)};
        Assert(created);
        Assert(Commit(created->tx));
        return created->tx;
    }

    /// What the fee bumper answered for an estimated replacement of the wallet's own inputs.
    struct Bump {
        feebumper::Result result;
        std::vector<bilingual_str> errors;
        CAmount old_fee{0};
        CAmount new_fee{0};
        CMutableTransaction replacement;
    };

    Bump EstimatedBump(const Txid& txid)
    {
        Bump bump;
        // The default coin control carries no fee rate, so the bumper has to find the new rate
        // itself. The result is returned beside the errors, and a caller must check it before
        // using the replacement.
        bump.result = feebumper::CreateRateBumpTransaction(*m_wallet, txid, CCoinControl{}, bump.errors, bump.old_fee,
                                                           bump.new_fee, bump.replacement, true, {});
        return bump;
    }
};

TEST_F(BumpAndCoinsTest, AnEstimatedBumpPaysTheOldRatePlusTheIncrementAndReplacesTheOriginal)
{
    Fund({100'000});
    CCoinControl coin_control;
    coin_control.m_fee_rate = CFeeRate{1000};
    const CTransactionRef original{Send(50'000, coin_control)};
    ASSERT_TRUE(m_chain->isInMempool(original->GetHash()));
    ASSERT_TRUE(feebumper::TransactionCanBeBumped(*m_wallet, original->GetHash()));

    // Below the candidate, so that the candidate decides.
    m_wallet->m_fallback_fee = CFeeRate{1000};
    Bump bump{EstimatedBump(original->GetHash())};
    ASSERT_EQ(bump.result, feebumper::Result::OK) << (bump.errors.empty() ? "" : bump.errors.front().untranslated);
    CMutableTransaction& replacement{bump.replacement};
    std::vector<bilingual_str>& errors{bump.errors};

    // One zequin per 1000 vB above the old rate plus the wallet's increment, which beats the node's 100: an old rate
    // of 1000 gives 6001.
    const int64_t old_vsize{GetVirtualTransactionSize(*original)};
    // The old rate is taken from the fee really paid and the signed size, since rounding the fee
    // to whole units can move it away from the 1000 that was asked for.
    const CAmount candidate{CFeeRate(bump.old_fee, static_cast<int32_t>(old_vsize)).GetFeePerK() + 1 + 5000};
    // The replacement has no signatures yet, so its size is the one it can reach once signed. The
    // lock is held for this calculation only.
    const int64_t new_vsize{[&] {
        LOCK(m_wallet->cs_wallet);
        return CalculateMaximumSignedTxSize(CTransaction{replacement}, m_wallet.get()).vsize;
    }()};
    EXPECT_EQ(bump.new_fee, CFeeRate{candidate}.GetFee(static_cast<int32_t>(new_vsize)));

    ASSERT_TRUE(feebumper::SignTransaction(*m_wallet, replacement));
    Txid bumped;
    // The commit takes the replacement by move, so the copy is what the id is compared with, what
    // goes to the mempool and what the second attempt starts from.
    const CMutableTransaction copy{replacement};
    ASSERT_EQ(feebumper::CommitTransaction(*m_wallet, original->GetHash(), std::move(replacement), errors, bumped),
              feebumper::Result::OK);
    EXPECT_EQ(bumped, copy.GetHash());
    // The test offers the replacement to the mempool itself; its acceptance must push out the
    // original, as both spend the same coin.
    EXPECT_TRUE(AddToMempool(MakeTransactionRef(copy)));
    EXPECT_TRUE(m_chain->isInMempool(bumped));
    EXPECT_FALSE(m_chain->isInMempool(original->GetHash()));

    // The first commit recorded on the original which transaction replaced it. A second one is
    // refused by that record, and the message names both ids.
    CMutableTransaction again{copy};
    ASSERT_EQ(feebumper::CommitTransaction(*m_wallet, original->GetHash(), std::move(again), errors, bumped),
              feebumper::Result::WALLET_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].untranslated, "Cannot bump transaction " + original->GetHash().GetHex() +
                                          " which was already bumped by transaction " + bumped.GetHex());

    // A replacement may itself be replaced, so its coins are spent only when unsafe coins are asked for; the
    // replaced transaction's coins are gone.
    LOCK(m_wallet->cs_wallet);
    EXPECT_EQ(AvailableCoins(*m_wallet).Size(), 0u);
    CCoinControl unsafe;
    unsafe.m_include_unsafe_inputs = true;
    // The count equals the number of outputs because the payment and the change both belong to the
    // wallet.
    const std::vector<COutput> listed{AvailableCoins(*m_wallet, &unsafe).All()};
    ASSERT_EQ(listed.size(), copy.vout.size());
    for (const COutput& coin : listed) {
        EXPECT_EQ(coin.outpoint.hash, bumped);
        EXPECT_FALSE(coin.safe);
    }
}

TEST_F(BumpAndCoinsTest, BumpingRefusesMinedTransactionsAndBadArguments)
{
    Fund({100'000});
    const CTransactionRef original{Send(50'000, CCoinControl{})};
    // The vector is shared by the calls below and is not emptied between them. Reading the first
    // entry each time therefore also checks that a call drops the messages of the one before.
    std::vector<bilingual_str> errors;
    CAmount old_fee;
    CAmount new_fee;
    CMutableTransaction replacement;

    // The id belongs to no transaction of the wallet, yet the answer concerns the arguments:
    // replacement outputs together with a change position are refused before the transaction is
    // looked up.
    EXPECT_EQ(feebumper::CreateRateBumpTransaction(*m_wallet, Txid{}, CCoinControl{}, errors, old_fee, new_fee,
                                                   replacement, true, {CTxOut{1000, CScript{}}}, 0),
              feebumper::Result::INVALID_PARAMETER);
    EXPECT_NE(errors.at(0).untranslated.find("are incompatible"), std::string::npos);

    // The size is the first position past the end: with two outputs, 0 and 1 would be valid and 2
    // is refused.
    EXPECT_EQ(feebumper::CreateRateBumpTransaction(*m_wallet, original->GetHash(), CCoinControl{}, errors, old_fee,
                                                   new_fee, replacement, true, {},
                                                   static_cast<uint32_t>(original->vout.size())),
              feebumper::Result::INVALID_PARAMETER);
    EXPECT_EQ(errors.at(0).untranslated, "Change position is out of range");

    // A caller's rate must beat the old one by the node's increment.
    CCoinControl low;
    low.m_fee_rate = CFeeRate{1000};
    EXPECT_EQ(feebumper::CreateRateBumpTransaction(*m_wallet, original->GetHash(), low, errors, old_fee, new_fee,
                                                   replacement, true, {}),
              feebumper::Result::INVALID_PARAMETER);
    EXPECT_TRUE(errors.at(0).untranslated.starts_with("Insufficient total fee")) << errors.at(0).untranslated;

    // The wallet has to learn of the block before it is asked again, so Sync stands between the
    // mining and the checks.
    m_node.Mine({original});
    Sync();
    EXPECT_FALSE(feebumper::TransactionCanBeBumped(*m_wallet, original->GetHash()));
    EXPECT_EQ(feebumper::CreateRateBumpTransaction(*m_wallet, original->GetHash(), CCoinControl{}, errors, old_fee,
                                                   new_fee, replacement, true, {}),
              feebumper::Result::MISC_ERROR);
    // The mined original has itself used up the coin that a replacement would spend, so the
    // message names the original's own input.
    const COutPoint& spent{original->vin[0].prevout};
    EXPECT_EQ(errors.at(0).untranslated, spent.hash.GetHex() + ":" + std::to_string(spent.n) + " is already spent");
}

TEST_F(BumpAndCoinsTest, ACommitRefusesAReplacementWhoseAddedCoinAnotherPaymentHoldsOrTook)
{
    const std::vector<COutPoint> coins{Fund({50'000, 30'000})};
    // The original pays the first coin whole, so that its replacement must add the second.
    CCoinControl whole;
    whole.Select(coins[0]);
    whole.m_allow_other_inputs = false;
    // The true takes the fee out of the amount: 50000 goes in, 50000 less the fee comes out, and
    // there is no change. A bump thus finds no change output to shrink and must bring in the 30000
    // coin for the higher fee.
    const auto created{CreateTransaction(*m_wallet, {{NewAddress(), 50'000, true}}, std::nullopt, whole)};
    ASSERT_TRUE(created);
    const CTransactionRef original{created->tx};
    ASSERT_TRUE(Commit(original));

    Bump bump{EstimatedBump(original->GetHash())};
    ASSERT_EQ(bump.result, feebumper::Result::OK);
    ASSERT_EQ(bump.replacement.vin.size(), 2u);
    ASSERT_EQ(bump.replacement.vin[1].prevout, coins[1]);
    ASSERT_TRUE(feebumper::SignTransaction(*m_wallet, bump.replacement));
    // Each attempt commits a fresh copy, because the commit consumes what it is given. The same
    // signed replacement can so be tried against both states of the coin. An unexpected number of
    // errors is returned as text, which then shows up in the failed comparison.
    const auto commit_refusal{[&] {
        std::vector<bilingual_str> errors;
        CMutableTransaction copy{bump.replacement};
        Txid bumped;
        EXPECT_EQ(feebumper::CommitTransaction(*m_wallet, original->GetHash(), std::move(copy), errors, bumped),
                  feebumper::Result::MISC_ERROR);
        return errors.size() == 1 ? errors[0].untranslated : "not one error but " + std::to_string(errors.size());
    }};
    const std::string coin_text{coins[1].hash.GetHex() + ":" + std::to_string(coins[1].n)};

    {
        // A payment that waits for its signature holds the coin.
        CMutableTransaction other;
        other.vin.emplace_back(coins[1]);
        // The reservation lasts to the end of this block. It must be gone before Send below spends
        // the same coin, and the refusal after that must have a different reason.
        const CoinsReservation held{
            WITH_LOCK(m_wallet->cs_wallet, return CoinsReservation(*m_wallet, CTransaction{other}))};
        EXPECT_EQ(commit_refusal(),
                  "Input not available. UTXO (" + coin_text + ") is being spent by a payment not yet finished.");
    }

    // Another payment has spent the coin.
    CCoinControl second;
    second.Select(coins[1]);
    second.m_allow_other_inputs = false;
    const CTransactionRef spender{Send(10'000, second)};
    EXPECT_EQ(commit_refusal(),
              "Input not available. UTXO (" + coin_text + ") was spent by another payment meanwhile.");

    // Neither refusal stored anything: the original stands, and the payment that took the coin with it.
    LOCK(m_wallet->cs_wallet);
    // The three are the funding transaction, the original and the spender; a stored replacement
    // would make a fourth.
    EXPECT_EQ(m_wallet->mapWallet.size(), 3u);
    EXPECT_FALSE(m_wallet->GetWalletTx(original->GetHash())->m_replaced_by_txid);
    EXPECT_TRUE(m_chain->isInMempool(original->GetHash()));
    EXPECT_TRUE(m_chain->isInMempool(spender->GetHash()));
}

TEST_F(BumpAndCoinsTest, LockedCoinsAreListedOnlyForTheCoinControlView)
{
    const std::vector<COutPoint> coins{Fund({10'000, 20'000})};
    LOCK(m_wallet->cs_wallet);
    ASSERT_TRUE(m_wallet->LockCoin(coins[0], false));
    const CCoinControl coin_control;
    const CoinsResult available{AvailableCoins(*m_wallet, &coin_control)};
    EXPECT_EQ(available.Size(), 1u);
    EXPECT_EQ(available.GetTotalAmount(), 20'000);

    size_t listed{0};
    // The coins are grouped by address, so the sizes of the groups are added up. Both coins
    // appear, the locked one included, where AvailableCoins gave just the 20000 one.
    for (const auto& [dest, outputs] : ListCoins(*m_wallet)) {
        listed += outputs.size();
    }
    EXPECT_EQ(listed, 2u);

    CoinFilterParams one;
    one.max_count = 1;
    // Unlocking comes before the limited listing: with one coin still locked the count would be 1
    // even if max_count had no effect.
    m_wallet->UnlockCoin(coins[0]);
    EXPECT_EQ(AvailableCoins(*m_wallet, &coin_control, CFeeRate{1000}, one).Size(), 1u);

    // A pre-selected coin is the caller's to fetch.
    CCoinControl selecting;
    // Both coins are unlocked by now, so the missing 20000 is due to the selection alone.
    selecting.Select(coins[1]);
    EXPECT_EQ(AvailableCoins(*m_wallet, &selecting).GetTotalAmount(), 10'000);
}

TEST_F(BumpAndCoinsTest, UnconfirmedChangeIsSafeAndFromMe)
{
    const COutPoint funding{Fund({100'000}).front()};
    const CTransactionRef spend{Send(30'000, CCoinControl{})};
    Sync();
    LOCK(m_wallet->cs_wallet);

    // The coin view files change under the address that the spent coin was received on.
    CTxDestination funding_dest;
    ASSERT_TRUE(ExtractDestination(m_wallet->GetTXO(funding)->GetTxOut().scriptPubKey, funding_dest));
    const auto listed{ListCoins(*m_wallet)};
    ASSERT_EQ(listed.size(), 2u);
    ASSERT_TRUE(listed.contains(funding_dest));
    ASSERT_EQ(listed.at(funding_dest).size(), 1u);
    // The outputs add up to GetValueOut, and 30000 of that is the payment, so the rest is the
    // change. The payment itself is listed under its own new address, which makes the second
    // entry.
    EXPECT_EQ(listed.at(funding_dest).front().txout.nValue, spend->GetValueOut() - 30'000);

    const CCoinControl coin_control;
    const CoinsResult available{AvailableCoins(*m_wallet, &coin_control, CFeeRate{1000})};
    // The payment to ourselves and the change, both unconfirmed from our own transaction.
    ASSERT_EQ(available.Size(), 2u);
    for (const COutput& coin : available.All()) {
        EXPECT_EQ(coin.depth, 0);
        EXPECT_TRUE(coin.safe);
        EXPECT_TRUE(coin.from_me);
        // At 1000 per 1000 vB, an input of 68 vB costs 68 to spend.
        EXPECT_EQ(coin.input_vsize, 68);
        EXPECT_EQ(coin.GetFee(), 68);
    }
}

TEST_F(BumpAndCoinsTest, CoinsLeftOutOfEveryRungCountOnceAgainstTheBalance)
{
    const std::vector<COutPoint> coins{Fund({50'000, 60'000})};
    CCoinControl only_second;
    only_second.m_allow_other_inputs = false;
    only_second.Select(coins[1]);
    // This turns the 60000 coin into a payment of 20000 and change of a little under 40000.
    // Together with the untouched 50000 the wallet holds just under 110000. Taking the two
    // unconfirmed outputs off once leaves 50000, enough for the 45000 asked below; taking them off
    // twice would go below zero.
    Send(20'000, only_second);

    // Without spending unconfirmed change, the two unconfirmed outputs fit no rung. Counted once they leave the
    // confirmed 50000; counted once for each pass of the grouping they would leave nothing.
    m_wallet->m_spend_zero_conf_change = false;
    CCoinControl coin_control;
    coin_control.m_include_unsafe_inputs = true;
    coin_control.m_avoid_partial_spends = true;
    const auto result{CreateTransaction(*m_wallet, {{NewAddress(), 45'000, false}}, std::nullopt, coin_control)};
    ASSERT_TRUE(result) << result.error().untranslated;
    ASSERT_EQ(result->tx->vin.size(), 1u);
    EXPECT_EQ(result->tx->vin[0].prevout, coins[0]);
}

TEST_F(BumpAndCoinsTest, CoinsAtTheEndOfALongUnconfirmedChainAreNamedAsTheReason)
{
    // Each spend pays the whole of the one coin back to the wallet, so every coin ends an unconfirmed chain.
    COutPoint coin{Fund({1'000'000})[0]};
    CAmount value{1'000'000};
    CCoinControl coin_control;
    coin_control.m_fee_rate = CFeeRate{1000};
    // The fee comes out of the amount, so asking for the coin's full value gives a single output
    // and no change. That is why the loop can follow output 0.
    const auto spend_all = [&](CAmount amount) {
        return CreateTransaction(*m_wallet, {{NewAddress(), amount, true}}, std::nullopt, coin_control);
    };
    uint32_t ancestor_limit;
    uint32_t descendant_limit;
    m_chain->getPackageLimits(ancestor_limit, descendant_limit);
    // The limit is read from the chain, so the loop fits whatever it is. With a limit of 25,
    // lengths 0 to 24 make 25 unconfirmed transactions in a row, all accepted, and the next spend
    // would be the 26th.
    for (uint32_t length = 0; length < ancestor_limit; ++length) {
        const auto created{spend_all(value)};
        ASSERT_TRUE(created) << length << ": " << created.error().untranslated;
        ASSERT_EQ(created->tx->vin[0].prevout, coin);
        ASSERT_TRUE(Commit(created->tx));
        coin = {created->tx->GetHash(), 0};
        value = created->tx->vout[0].nValue;
    }

    // The coin's chain is as long as the mempool allows: however much of it is asked for, that is the reason given.
    for (const CAmount amount : {value - 1'000, value}) {
        const auto refused{spend_all(amount)};
        ASSERT_FALSE(refused) << amount;
        EXPECT_EQ(refused.error().untranslated, "Unconfirmed UTXOs are available, but spending them creates a chain "
                                                "of transactions that will be rejected by the mempool")
            << amount;
    }
}

TEST_F(BumpAndCoinsTest, AvoidingPartialSpendsGroupsAHundredCoinsOfOneAddress)
{
    // Coins made here rather than received: the grouping looks only at their scripts and amounts.
    const CTxDestination dest{NewAddress()};
    FastRandomContext rng;
    CoinSelectionParams params{rng};
    params.m_avoid_partial_spends = true;
    params.m_effective_feerate = CFeeRate{1000};
    CoinsResult coins;
    const CScript script{GetScriptForDestination(dest)};
    for (uint32_t i = 0; i < 250; ++i) {
        // The coins share one script and differ only in their output index. Each is worth 1000 and
        // costs 68 to spend at this rate, which leaves 932, so none falls out of the positive
        // groups.
        coins.Add(OutputType::BECH32,
                  COutput{{Txid{}, i}, CTxOut{1000, script}, 6, 68, true, true, 0, true, params.m_effective_feerate});
    }
    const CoinEligibilityFilter confirmed{1, 1, 0, 0};
    // The last field admits a group that is not full while the same address also has full ones.
    // The 250 coins split into 100, 100 and 50: the first filter drops the 50, this one keeps it.
    const CoinEligibilityFilter partial{1, 1, 0, 0, true};
    std::vector<OutputGroup> discarded;
    LOCK(m_wallet->cs_wallet);
    GroupsByFilter groups{GroupOutputs(*m_wallet, coins, params, {{confirmed}, {partial}}, &discarded)};
    // Sorted, so that the comparison does not depend on the order in which the groups were built.
    const auto sizes = [](const std::vector<OutputGroup>& list) {
        std::vector<size_t> result;
        for (const OutputGroup& group : list) {
            result.push_back(group.m_outputs.size());
        }
        std::sort(result.begin(), result.end());
        return result;
    };
    EXPECT_EQ(sizes(groups[confirmed].m_all_groups.m_mixed_groups), (std::vector<size_t>{100, 100}));
    EXPECT_EQ(sizes(groups[confirmed].m_all_groups.m_positive_groups), (std::vector<size_t>{100, 100}));
    EXPECT_EQ(sizes(groups[partial].m_all_groups.m_mixed_groups), (std::vector<size_t>{50, 100, 100}));
    // Nothing is discarded, because the 50 coins that the first filter turned away fit the second.
    EXPECT_TRUE(discarded.empty());

    // A hundred coins make one group, which is never partial.
    CoinsResult hundred;
    for (const COutput& coin : coins.All()) {
        if (hundred.Size() < 100) hundred.Add(OutputType::BECH32, coin);
    }
    GroupsByFilter whole{GroupOutputs(*m_wallet, hundred, params, {{confirmed}})};
    EXPECT_EQ(sizes(whole[confirmed].m_all_groups.m_mixed_groups), (std::vector<size_t>{100}));
}

TEST_F(BumpAndCoinsTest, AnUnconfirmedVersionThreeCoinIsSpentOnlyByVersionThree)
{
    Fund({100'000});
    CCoinControl truc;
    truc.m_version = TRUC_VERSION;
    const CTransactionRef parent{Send(50'000, truc)};
    ASSERT_EQ(parent->version, TRUC_VERSION);

    CCoinControl plain;
    // A coin chosen by the caller cannot be left out silently, so the mismatch is an error. In the
    // listing below, the same coins are simply missing for a version 2 spend.
    plain.Select({parent->GetHash(), 0});
    const auto refused{CreateTransaction(*m_wallet, {{NewAddress(), 10'000, false}}, std::nullopt, plain)};
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().untranslated, "Can't spend unconfirmed version 3 pre-selected input with a version 2 tx");

    LOCK(m_wallet->cs_wallet);
    const CCoinControl version_two;
    EXPECT_EQ(AvailableCoins(*m_wallet, &version_two).Size(), 0u);
    // Both outputs of the one version-3 parent are there for a version-3 child.
    EXPECT_EQ(AvailableCoins(*m_wallet, &truc).Size(), 2u);
}

TEST_F(BumpAndCoinsTest, AVersionThreeChildOfAnUnconfirmedParentStaysSmall)
{
    Fund({1'000'000});
    CCoinControl truc;
    truc.m_version = TRUC_VERSION;
    std::vector<CRecipient> to_self;
    for (int i = 0; i < 20; ++i) {
        to_self.push_back({NewAddress(), 40'000, false});
    }
    const auto parent{CreateTransaction(*m_wallet, to_self, std::nullopt, truc)};
    ASSERT_TRUE(parent) << parent.error().untranslated;
    ASSERT_TRUE(Commit(parent->tx));

    // Two of its outputs fit in 4000 weight units; all twenty do not, though they would fit the standard limit.
    EXPECT_TRUE(CreateTransaction(*m_wallet, {{NewAddress(), 60'000, false}}, std::nullopt, truc, false));
    // The parent leaves twenty coins of 40000 and change below 200000. Fifteen coins, the change
    // among them, reach less than 760000, so 790000 takes at least sixteen. At 68 vB, or 272
    // weight units, each, their inputs alone weigh 4352, above the 4000 allowed. The wallet has
    // the money, and the refusal must therefore speak of weight and not of funds.
    const auto too_heavy{CreateTransaction(*m_wallet, {{NewAddress(), 790'000, false}}, std::nullopt, truc, false)};
    ASSERT_FALSE(too_heavy);
    EXPECT_TRUE(too_heavy.error().untranslated.starts_with("The inputs size exceeds the maximum weight"))
        << too_heavy.error().untranslated;
}

} // namespace
} // namespace wallet
