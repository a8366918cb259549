#include "interfaces/chain.h"
#include "keys/key.h"
#include "unit/support/node_fixture.h"
#include "util/random.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/spend/spend.h"

#include "unit/wallet/spend/spend_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <set>
#include <string>

namespace wallet {
namespace {

class SelectionDriver : public testing::Test
{
protected:
    /// A confirmed coin with a distinct outpoint, at the test's effective rate.
    COutput Coin(CAmount value, int input_vsize)
    {
        uint256 id;
        ++m_counter;
        std::memcpy(id.data(), &m_counter, sizeof(m_counter));
        return COutput{{Txid::FromUint256(id), 0},  CTxOut{value, CScript{}}, 6, input_vsize, true, true, 0, true,
                       m_params.m_effective_feerate};
    }

    OutputGroup Group(CAmount value, int input_vsize)
    {
        OutputGroup group{m_params};
        group.Insert(std::make_shared<COutput>(Coin(value, input_vsize)), 0, 0);
        return group;
    }

    NodeFixture m_node;
    const std::unique_ptr<interfaces::Chain> m_chain{m_node.MakeChain()};
    FastRandomContext m_rng{true};
    CoinSelectionParams m_params{m_rng};
    uint64_t m_counter{0};
};

TEST_F(SelectionDriver, CoinGrinderRunsOnlyAboveThreeTimesTheLongTermRate)
{
    m_params.m_change_output_size = 31;
    m_params.m_change_target = 50'000;
    m_params.m_tx_base_size = 42;
    m_params.m_long_term_feerate = CFeeRate{10'000};
    for (const auto& [rate, cg_expected] : std::vector<std::pair<CAmount, bool>>{{30'000, false}, {30'001, true}}) {
        m_params.m_effective_feerate = CFeeRate{rate};
        m_params.m_change_fee = m_params.m_effective_feerate.GetFee(31);
        m_params.m_change_cost = m_params.m_change_fee + 680;
        m_params.m_min_viable_change = 681;
        // One heavy coin, which the knapsack solver takes as the smallest larger group, or two light ones: the least
        // weight is also the least waste, and only CoinGrinder looks for it first.
        GroupLists groups;
        for (const OutputGroup& group : {Group(200'000, 250), Group(100'000, 68), Group(100'000, 68)}) {
            groups.m_positive_groups.push_back(group);
            groups.m_mixed_groups.push_back(group);
        }
        for (int round = 0; round < 20; ++round) {
            GroupLists copy{groups};
            const auto result{ChooseSelectionResult(*m_chain, 120'000, copy, m_params)};
            ASSERT_TRUE(result) << result.error().untranslated;
            if (cg_expected) {
                EXPECT_EQ(result->GetAlgo(), SelectionAlgorithm::CG);
                EXPECT_EQ(result->GetInputSet().size(), 2u);
            } else {
                EXPECT_NE(result->GetAlgo(), SelectionAlgorithm::CG);
            }
        }
    }
}

TEST_F(SelectionDriver, OneOutputTypeIsPreferredToAMix)
{
    m_params.m_effective_feerate = CFeeRate{1000};
    m_params.m_long_term_feerate = CFeeRate{10'000};
    m_params.m_change_output_size = 31;
    m_params.m_change_target = 50'000;
    m_params.m_change_fee = 31;
    m_params.m_change_cost = 711;
    m_params.m_min_viable_change = 681;
    m_params.m_tx_base_size = 42;

    const auto fill = [&](OutputGroupTypeMap& map, OutputType type, CAmount value) {
        const OutputGroup group{Group(value, 68)};
        map.Push(group, type, true, true);
        return group.m_outputs.front()->outpoint;
    };
    OutputGroupTypeMap both_cover;
    const COutPoint bech32{fill(both_cover, OutputType::BECH32, 300'000)};
    fill(both_cover, OutputType::LEGACY, 300'000);
    fill(both_cover, OutputType::LEGACY, 10'000);
    for (int round = 0; round < 20; ++round) {
        const auto single{AttemptSelection(*m_chain, 200'000, both_cover, m_params, true)};
        ASSERT_TRUE(single);
        // The legacy coins waste no more than the other type's and come first on a tie; a mix is never tried.
        for (const auto& input : single->GetInputSet()) {
            EXPECT_NE(input->outpoint, bech32);
        }
    }

    // Only together do the two types cover the amount, and only a rung that allows it mixes them.
    OutputGroupTypeMap neither_covers;
    fill(neither_covers, OutputType::BECH32, 150'000);
    fill(neither_covers, OutputType::LEGACY, 150'000);
    EXPECT_EQ(neither_covers.TypesCount(), 2u);
    EXPECT_FALSE(AttemptSelection(*m_chain, 200'000, neither_covers, m_params, false));
    const auto mixed{AttemptSelection(*m_chain, 200'000, neither_covers, m_params, true)};
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->GetInputSet().size(), 2u);
}

TEST_F(SelectionDriver, RefusesAWeightCapThatLeavesNoRoom)
{
    m_params.m_effective_feerate = CFeeRate{1000};
    m_params.m_tx_base_size = 100;
    m_params.m_change_output_size = 31;
    m_params.m_max_tx_weight = 400;
    GroupLists groups;
    groups.m_positive_groups.push_back(Group(100'000, 68));
    groups.m_mixed_groups = groups.m_positive_groups;
    const auto none{ChooseSelectionResult(*m_chain, 50'000, groups, m_params)};
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().untranslated, "Maximum transaction weight is less than transaction weight without inputs");

    m_params.m_max_tx_weight = 500;
    const auto no_change{ChooseSelectionResult(*m_chain, 50'000, groups, m_params)};
    ASSERT_FALSE(no_change);
    EXPECT_EQ(no_change.error().untranslated,
              "Maximum transaction weight is too low, can not accommodate change output");
}

TEST_F(SelectionDriver, CoinsKeepTheTotalsOfWhatWasAdded)
{
    CoinsResult coins;
    coins.Add(OutputType::BECH32M, Coin(60'000, 68));
    coins.Add(OutputType::LEGACY, Coin(10'000, 148));
    COutput unsized{Coin(5'000, 68)};
    unsized.effective_value.reset();
    coins.Add(OutputType::LEGACY, unsized);
    EXPECT_EQ(coins.Size(), 3u);
    EXPECT_EQ(coins.GetTotalAmount(), 75'000);
    // Only coins with an effective value count there; the test rate is zero, so they count at their value.
    EXPECT_EQ(coins.GetEffectiveTotalAmount(), 70'000);
    // Type order: legacy first.
    EXPECT_EQ(coins.All().front().txout.nValue, 10'000);
    coins.m_coins.begin()->second.front().ApplyBumpFee(100);
    EXPECT_EQ(coins.GetEffectiveTotalAmount(), 70'000);
}

using SelectionOfWalletCoins = SpendFixture;

TEST_F(SelectionOfWalletCoins, AGroupThatPassesTwoEqualRungsIsFiledOnce)
{
    FastRandomContext rng{true};
    CoinSelectionParams params{rng};
    params.m_effective_feerate = CFeeRate{1000};
    CoinsResult coins;
    const CTxOut txout{100'000, GetScriptForDestination(NewAddress())};
    coins.Add(OutputType::BECH32, COutput{{Txid{}, 0}, txout, 0, 68, true, true, 0, true, params.m_effective_feerate});
    const CoinEligibilityFilter unconfirmed{0, 1, 2, 2};
    LOCK(m_wallet->cs_wallet);
    for (const bool avoid_partial_spends : {false, true}) {
        params.m_avoid_partial_spends = avoid_partial_spends;
        const GroupsByFilter groups{GroupOutputs(*m_wallet, coins, params, {{unconfirmed}, {unconfirmed}})};
        ASSERT_EQ(groups.size(), 1u);
        const OutputGroupTypeMap& filed{groups.at(unconfirmed)};
        EXPECT_EQ(filed.m_all_groups.m_positive_groups.size(), 1u) << avoid_partial_spends;
        EXPECT_EQ(filed.m_all_groups.m_mixed_groups.size(), 1u) << avoid_partial_spends;
        EXPECT_EQ(filed.m_groups_by_type.at(OutputType::BECH32).m_mixed_groups.size(), 1u) << avoid_partial_spends;
    }
}

/// A spend by a wallet whose own coin is unconfirmed change, beside an unconfirmed coin that a stranger paid it.
struct UnconfirmedSpend {
    std::string name;
    /// The mempool's limit on both ancestors and descendants.
    int64_t chain_limit;
    bool include_unsafe;
    bool avoid_partial_spends;
    CAmount amount;
    /// Whether the stranger's coin must be spent too; unused when the spend is refused.
    bool spends_foreign;
    std::string refusal;
};

void PrintTo(const UnconfirmedSpend& spend, std::ostream* out)
{
    *out << spend.name;
}

ChainOptions ChainsOf(int64_t limit)
{
    ChainOptions options;
    options.mempool.ancestor_count_limit = limit;
    options.mempool.descendant_count_limit = limit;
    return options;
}

class SpendUnderShortChains : public SpendFixture, public testing::WithParamInterface<UnconfirmedSpend>
{
protected:
    SpendUnderShortChains() : SpendFixture{ChainsOf(GetParam().chain_limit)} {}
};

TEST_P(SpendUnderShortChains, EachCoinIsOfferedOnceAndThePaymentIsMadeOrRefusedForFunds)
{
    const UnconfirmedSpend& spend{GetParam()};
    const CTxDestination stranger{WitnessV0KeyHash{GenerateRandomKey().GetPubKey()}};
    Fund({100'000});
    CCoinControl coin_control;
    coin_control.m_fee_rate = CFeeRate{1000};
    const auto first{CreateTransaction(*m_wallet, {{stranger, 40'000, false}}, std::nullopt, coin_control)};
    ASSERT_TRUE(first) << first.error().untranslated;
    ASSERT_TRUE(first->change_pos);
    ASSERT_TRUE(Commit(first->tx));
    const COutPoint change{first->tx->GetHash(), *first->change_pos};
    const COutPoint foreign{Fund({50'000}, OutputType::BECH32, /*confirm=*/false).front()};

    // About 59,800 zeqn of change. Below 25,000 zeqn the change target is the change fee and 50,000, so the knapsack
    // solver looks for the target and change together; the change counted twice would be the only way to reach it.
    coin_control.m_include_unsafe_inputs = spend.include_unsafe;
    coin_control.m_avoid_partial_spends = spend.avoid_partial_spends;
    const auto created{CreateTransaction(*m_wallet, {{stranger, spend.amount, false}}, std::nullopt, coin_control)};
    if (!spend.refusal.empty()) {
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().untranslated, spend.refusal);
        return;
    }
    ASSERT_TRUE(created) << created.error().untranslated;
    std::set<COutPoint> spent;
    for (const CTxIn& input : created->tx->vin) {
        spent.insert(input.prevout);
    }
    const std::set<COutPoint> expected{spend.spends_foreign ? std::set<COutPoint>{change, foreign}
                                                            : std::set<COutPoint>{change}};
    EXPECT_EQ(spent, expected);
    EXPECT_TRUE(Commit(created->tx));
}

INSTANTIATE_TEST_SUITE_P(
    Spends, SpendUnderShortChains,
    // Under limits of 3, 4, 5 and 8 two of the rungs that take unconfirmed coins ask the same of a coin (the second
    // and third, the first and third, the first and third, the first and second); under 25 none do. Under 3 the
    // first of them takes the change alone, so only a spend that needs more reaches the two.
    testing::Values(UnconfirmedSpend{"ChangeCovers", 8, false, false, 20'000, false, ""},
                    UnconfirmedSpend{"ChangeCoversGrouped", 8, false, true, 20'000, false, ""},
                    UnconfirmedSpend{"ChangeCoversUnsafeAllowed", 8, true, false, 20'000, false, ""},
                    UnconfirmedSpend{"ChangeCoversUnderFour", 4, false, false, 20'000, false, ""},
                    UnconfirmedSpend{"ChangeCoversUnderFiveGrouped", 5, false, true, 20'000, false, ""},
                    // More than the change and less than twice it: the change counted twice would be taken.
                    UnconfirmedSpend{"BothCoinsNeeded", 8, true, false, 80'000, true, ""},
                    UnconfirmedSpend{"BothCoinsNeededGrouped", 8, true, true, 80'000, true, ""},
                    UnconfirmedSpend{"BothCoinsNeededUnderThree", 3, true, false, 80'000, true, ""},
                    UnconfirmedSpend{"BothCoinsNeededUnderFourGrouped", 4, true, true, 80'000, true, ""},
                    UnconfirmedSpend{"BothCoinsNeededUnderFive", 5, true, false, 80'000, true, ""},
                    UnconfirmedSpend{"BothCoinsNeededUnderTwentyFive", 25, true, false, 80'000, true, ""},
                    UnconfirmedSpend{"StrangerCoinUnsafe", 8, false, false, 80'000, false, "Insufficient funds"}),
    [](const testing::TestParamInfo<UnconfirmedSpend>& info) { return info.param.name; });

} // namespace
} // namespace wallet
