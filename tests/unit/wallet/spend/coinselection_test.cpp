/*
 * Checks coin selection from the bottom up: first the bookkeeping of outputs, groups and results,
 * then the search algorithms, on pools small enough to work out by hand or by brute force.
 * CoinFactory supplies the coins, by default at a zero fee rate, so that effective values equal
 * face values and the sums stay plain. A search is judged by its outcome: a result, a failure
 * without a reason when nothing fits, or a failure with a message when weight stood in the way.
 * The random generators are seeded deterministically, so a failing round can be repeated.
 */
#include "wallet/spend/coinselection.h"

#include "logging/logger.h"
#include "unit/support/log_capture.h"
#include "util/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace wallet {
namespace {

// The largest int, so the weight check cannot decide the outcome in tests that are about amounts.
constexpr int NO_WEIGHT_LIMIT{std::numeric_limits<int>::max()};

/// Outputs get distinct outpoints, so that sets of them never collide by accident.
class CoinFactory
{
public:
    std::shared_ptr<COutput> Output(CAmount value, int input_vsize = 68, std::optional<CFeeRate> feerate = CFeeRate{},
                                    int depth = 6, bool from_me = true)
    {
        uint256 id;
        // Counting up before the copy makes the first id 1, so no output gets the null transaction
        // id. Ids are distinct only within one factory, so the coins of a test should come from
        // the same one.
        ++m_counter;
        std::memcpy(id.data(), &m_counter, sizeof(m_counter));
        const COutPoint outpoint{Txid::FromUint256(id), 0};
        return std::make_shared<COutput>(outpoint, CTxOut{value, CScript{}}, depth, input_vsize, true, true, 0, from_me,
                                         feerate);
    }

    /// A group of one output; at the default rates its selection amount is its value and it weighs 4 × vsize.
    OutputGroup Group(CAmount value, int input_vsize = 68, CFeeRate feerate = CFeeRate{},
                      CFeeRate long_term = CFeeRate{})
    {
        // The long-term rate has to be in the parameters before the group is built from them; the
        // output's own rate travels with the output instead.
        CoinSelectionParams params{m_rng};
        params.m_long_term_feerate = long_term;
        OutputGroup group{params};
        group.Insert(Output(value, input_vsize, feerate), 0, 0);
        return group;
    }

    /// A result of one group for each value, at the default rates.
    SelectionResult Result(CAmount target, SelectionAlgorithm algorithm, const std::vector<CAmount>& values)
    {
        SelectionResult result{target, algorithm};
        for (const CAmount value : values) {
            result.AddInput(Group(value));
        }
        return result;
    }

    // Deterministic, so that runs repeat. It is public because tests also build their own
    // CoinSelectionParams on it.
    FastRandomContext m_rng{true};

private:
    uint64_t m_counter{0};
};

// Returns face values, largest first, so a test can compare them with a literal list whatever
// order the input set keeps. Effective values would differ from these at a nonzero rate.
std::vector<CAmount> Amounts(const SelectionResult& result)
{
    std::vector<CAmount> amounts;
    for (const auto& input : result.GetInputSet()) {
        amounts.push_back(input->txout.nValue);
    }
    std::sort(amounts.rbegin(), amounts.rend());
    return amounts;
}

/// Whether the result is a failure that gives no reason, which is how an algorithm says it found nothing.
bool FoundNothing(const util::Result<SelectionResult>& result)
{
    return !result && result.error().empty();
}

// The data model.

TEST(CoinSelectionModel, AnOutputOfUnknownSizeCostsNothing)
{
    CoinFactory coins;
    // A size of -1 stands for unknown. Even at 5000 per kvB the fee is then 0, not negative, and
    // the effective value stays the face value.
    const auto output{coins.Output(10'000, -1, CFeeRate{5000})};
    EXPECT_EQ(output->GetFee(), 0);
    EXPECT_EQ(output->GetEffectiveValue(), 10'000);

    CoinSelectionParams params{coins.m_rng};
    params.m_long_term_feerate = CFeeRate{3000};
    OutputGroup group{params};
    group.Insert(output, 0, 0);
    EXPECT_EQ(group.m_weight, 0);
    EXPECT_EQ(output->long_term_fee, 0);

    // 68 vB at 5 zeqn/vB, and at 3 zeqn/vB for the long-term fee, written into the shared output.
    const auto sized{coins.Output(10'000, 68, CFeeRate{5000})};
    group.Insert(sized, 0, 0);
    EXPECT_EQ(sized->GetFee(), 340);
    EXPECT_EQ(sized->long_term_fee, 204);
    EXPECT_EQ(group.m_weight, 272);
    // The unsized output counts in full and the sized one as 10,000 - 340 = 9,660.
    EXPECT_EQ(group.m_effective_value, 10'000 + 9'660);

    // A bump fee comes on top of the input's own fee: 340 + 60 = 400, which leaves 9,600 of the
    // 10,000.
    sized->ApplyBumpFee(60);
    EXPECT_EQ(sized->GetFee(), 400);
    EXPECT_EQ(sized->GetEffectiveValue(), 9'600);
}

TEST(CoinSelectionModel, AGroupSumsAncestorsAndKeepsTheLeastDepth)
{
    CoinFactory coins;
    CoinSelectionParams params{coins.m_rng};
    OutputGroup group{params};
    // A group's depth starts at 999 and only falls, so a coin 1500 deep leaves it at 999.
    group.Insert(coins.Output(1000, 68, CFeeRate{}, 1500), 2, 5);
    EXPECT_EQ(group.m_depth, 999);
    group.Insert(coins.Output(1000, 68, CFeeRate{}, 1500, false), 3, 1);
    // Ancestors add up, 2 + 3 = 5, while descendants take the larger of 5 and 1. One foreign coin
    // is enough to make the whole group foreign.
    EXPECT_EQ(group.m_ancestors, 5u);
    EXPECT_EQ(group.m_descendants, 5u);
    EXPECT_FALSE(group.m_from_me);

    // Judged against the depth of foreign coins.
    EXPECT_TRUE(group.EligibleForSpending({1000, 999, 5, 5}));
    // Each refusal misses by one: a foreign depth of 1000 against 999, then a limit of 4 against 5
    // ancestors, then a limit of 4 against 5 descendants.
    EXPECT_FALSE(group.EligibleForSpending({1, 1000, 5, 5}));
    EXPECT_FALSE(group.EligibleForSpending({1, 1, 4, 5}));
    EXPECT_FALSE(group.EligibleForSpending({1, 1, 5, 4}));
}

TEST(CoinSelectionModel, InputsMayNotBeSharedBetweenResults)
{
    CoinFactory coins;
    const OutputGroup group{coins.Group(1000)};
    SelectionResult result{1000, SelectionAlgorithm::BNB};
    result.AddInput(group);
    // The group holds a shared pointer to its output, so adding it twice would count the same coin
    // twice.
    EXPECT_THROW(result.AddInput(group), std::runtime_error);

    SelectionResult other{500, SelectionAlgorithm::SRD};
    other.AddInput(group);
    // Caught by hand because EXPECT_THROW would not show the message. FAIL records a failure and
    // returns, so it does not end up in the handler below.
    try {
        result.Merge(other);
        FAIL() << "merged a shared input";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string{error.what()}.find("Shared UTXOs among selection results"), std::string::npos);
    }
}

TEST(CoinSelectionModel, ChangeBelowTheViableMinimumGoesToTheFee)
{
    CoinFactory coins;
    SelectionResult result{10'000, SelectionAlgorithm::KNAPSACK};
    result.AddInput(coins.Group(12'000));
    // 12000 - 10000 - 100 of change fee leaves 1900.
    EXPECT_EQ(result.GetChange(1901, 100), 0);
    // The minimum is inclusive: change of exactly 1900 is kept when 1900 is viable, and dropped
    // when 1901 is asked for.
    EXPECT_EQ(result.GetChange(1900, 100), 1900);

    // With change, the waste is the fees beyond the long-term fees plus the cost of change; without, the excess.
    result.RecalculateWaste(1900, 500, 100);
    EXPECT_EQ(result.GetWaste(), 500);
    // With the minimum at 1901 there is no change, so the cost of change, 500, drops out and the
    // whole excess, 12,000 - 10,000 = 2,000, is waste.
    result.RecalculateWaste(1901, 500, 100);
    EXPECT_EQ(result.GetWaste(), 2000);
}

TEST(CoinSelectionModel, WasteIsNegativeBelowTheLongTermRate)
{
    CoinFactory coins;
    // 68 vB at 1 zeqn/vB now and 10 zeqn/vB later saves 612.
    const OutputGroup group{coins.Group(10'068, 68, CFeeRate{1000}, CFeeRate{10'000})};
    SelectionResult result{10'000, SelectionAlgorithm::BNB};
    result.AddInput(group);
    // The effective value is 10,068 - 68 = 10,000, exactly the target. There is neither excess nor
    // change, and only the difference between the two fees remains.
    result.RecalculateWaste(1000, 300, 100);
    EXPECT_EQ(result.GetWaste(), 68 - 680);
}

TEST(CoinSelectionModel, RanksByWasteThenByMoreInputs)
{
    CoinFactory coins;
    SelectionResult one{coins.Result(1000, SelectionAlgorithm::BNB, {1000})};
    SelectionResult two{coins.Result(1000, SelectionAlgorithm::KNAPSACK, {600, 400})};
    // Both results meet 1000 exactly at zero rates, so both have a waste of 0 and the number of
    // inputs decides. Waste must be calculated before results are compared.
    one.RecalculateWaste(1, 0, 0);
    two.RecalculateWaste(1, 0, 0);
    EXPECT_TRUE(two < one);
    EXPECT_FALSE(one < two);
    EXPECT_FALSE(one < one);
}

TEST(CoinSelectionModel, MergingIntoAManualResultTakesTheOtherAlgorithm)
{
    CoinFactory coins;
    SelectionResult manual{coins.Result(300, SelectionAlgorithm::MANUAL, {300})};
    // Targets and weights add up in a merge: 300 + 700 = 1000, and two inputs of 68 vB at 4 weight
    // units each.
    manual.Merge(coins.Result(700, SelectionAlgorithm::SRD, {700}));
    EXPECT_EQ(manual.GetAlgo(), SelectionAlgorithm::SRD);
    EXPECT_EQ(manual.GetTarget(), 1000);
    EXPECT_EQ(manual.GetWeight(), 2 * 272);

    SelectionResult knapsack{coins.Result(100, SelectionAlgorithm::KNAPSACK, {100})};
    // A result that already has an algorithm of its own keeps it, whatever it takes in. The target
    // becomes 100 + 1000 = 1100.
    knapsack.Merge(manual);
    EXPECT_EQ(knapsack.GetAlgo(), SelectionAlgorithm::KNAPSACK);

    // Gives the result a waste, so that the death test below shows that Clear drops it. Target and
    // algorithm outlive Clear; inputs and weight do not.
    knapsack.RecalculateWaste(1, 0, 0);
    knapsack.Clear();
    EXPECT_TRUE(knapsack.GetInputSet().empty());
    EXPECT_EQ(knapsack.GetTarget(), 1100);
    EXPECT_EQ(knapsack.GetWeight(), 0);
    EXPECT_EQ(knapsack.GetAlgo(), SelectionAlgorithm::KNAPSACK);
    EXPECT_DEATH(knapsack.GetWaste(), "m_waste");
}

TEST(CoinSelectionModel, TheBumpFeeDiscountCorrectsBothSums)
{
    CoinFactory coins;
    const auto a{coins.Output(10'000, 68, CFeeRate{1000})};
    const auto b{coins.Output(10'000, 68, CFeeRate{1000})};
    a->ApplyBumpFee(500);
    b->ApplyBumpFee(400);
    SelectionResult result{15'000, SelectionAlgorithm::MANUAL};
    // Each input costs 68 at this rate, plus its bump fee: 568 for a and 468 for b.
    result.AddInputs({a, b}, false);
    // Inputs bumped together can cost less than the sum of their separate bumps. The 300 is taken
    // off the bump fees, 500 + 400 - 300 = 600, and added to the effective value.
    result.SetBumpFeeDiscount(300);
    EXPECT_EQ(result.GetSelectedEffectiveValue(), (10'000 - 568) + (10'000 - 468) + 300);
    EXPECT_EQ(result.GetTotalBumpFees(), 600);
    EXPECT_DEATH(result.SetBumpFeeDiscount(-1), "discount >= 0");
}

TEST(CoinSelectionModel, ChangeTargetsStayWithinTheirBounds)
{
    FastRandomContext rng{true};
    // Up to a payment of 25,000, twice the payment does not exceed the lower bound of 50,000, so
    // there is nothing to draw: the target is that bound plus the change fee of 7.
    EXPECT_EQ(GenerateChangeTarget(25'000, 7, rng), 50'007);
    for (int i = 0; i < 200; ++i) {
        // Twice 25,001 is 50,002, which is exclusive, so the draw gives 50,000 or 50,001 before
        // the fee. For 500,000 the exclusive upper end is 1,000,000, hence the 999,999 below.
        const CAmount small{GenerateChangeTarget(25'001, 7, rng)};
        EXPECT_TRUE(small == 50'007 || small == 50'008);
        const CAmount large{GenerateChangeTarget(500'000, 7, rng)};
        EXPECT_GE(large, 50'007);
        EXPECT_LE(large, 7 + 999'999);
    }
}

TEST(CoinSelectionModel, AlgorithmsHaveTheirNames)
{
    EXPECT_EQ(GetAlgorithmName(SelectionAlgorithm::BNB), "bnb");
    EXPECT_EQ(GetAlgorithmName(SelectionAlgorithm::KNAPSACK), "knapsack");
    EXPECT_EQ(GetAlgorithmName(SelectionAlgorithm::SRD), "srd");
    EXPECT_EQ(GetAlgorithmName(SelectionAlgorithm::CG), "cg");
    EXPECT_EQ(GetAlgorithmName(SelectionAlgorithm::MANUAL), "manual");
}

// Branch and bound.

TEST(BranchAndBound, OfTwoExactSetsTakesTheOneOfLeastWasteAndOnATieTheLater)
{
    CoinFactory coins;
    std::vector<OutputGroup> pool{coins.Group(3000), coins.Group(10'000), coins.Group(7000)};
    // Both 10,000 alone and 7,000 + 3,000 match exactly and waste nothing at zero rates, so only
    // the rule for ties separates them.
    const auto result{SelectCoinsBnB(pool, 10'000, 0, NO_WEIGHT_LIMIT)};
    ASSERT_TRUE(result);
    EXPECT_EQ(Amounts(*result), (std::vector<CAmount>{7000, 3000}));
    EXPECT_EQ(result->GetAlgo(), SelectionAlgorithm::BNB);
    EXPECT_TRUE(result->GetAlgoCompleted());

    // At a high rate the single input wastes less.
    std::vector<OutputGroup> costly{coins.Group(3068, 68, CFeeRate{1000}), coins.Group(10'068, 68, CFeeRate{1000}),
                                    coins.Group(7068, 68, CFeeRate{1000})};
    // Each input now pays 68 against a long-term fee of 0, so one input wastes 68 and two waste
    // 136. The values are raised by 68 to keep both sets exact.
    const auto single{SelectCoinsBnB(costly, 10'000, 0, NO_WEIGHT_LIMIT)};
    ASSERT_TRUE(single);
    EXPECT_EQ(Amounts(*single), (std::vector<CAmount>{10'068}));
}

TEST(BranchAndBound, TellsTooHeavyFromTooLittle)
{
    CoinFactory coins;
    std::vector<OutputGroup> pool{coins.Group(6000), coins.Group(4000)};
    // Only both groups together reach 10,000, and they weigh 2 × 272 = 544, over the limit of 500.
    const auto heavy{SelectCoinsBnB(pool, 10'000, 0, 500)};
    ASSERT_FALSE(heavy);
    EXPECT_NE(heavy.error().untranslated.find("maximum weight"), std::string::npos);

    // The pool holds 10,000 in all, so one more cannot be reached at any weight. The limit must
    // not be blamed for that.
    EXPECT_TRUE(FoundNothing(SelectCoinsBnB(pool, 10'001, 0, 500)));

    std::vector<OutputGroup> empty;
    EXPECT_FALSE(SelectCoinsBnB(empty, 1, 0, NO_WEIGHT_LIMIT));
}

TEST(BranchAndBound, SkipsClonesOfALeftOutGroup)
{
    CoinFactory coins;
    std::vector<OutputGroup> pool;
    for (int i = 0; i < 20; ++i) {
        pool.push_back(coins.Group(1000));
    }
    // Without clone skipping the 2^20 subsets would exhaust the try limit.
    const auto result{SelectCoinsBnB(pool, 10'500, 0, NO_WEIGHT_LIMIT)};
    ASSERT_FALSE(result);
    std::vector<OutputGroup> again{pool};
    const auto found{SelectCoinsBnB(again, 10'000, 0, NO_WEIGHT_LIMIT)};
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->GetAlgoCompleted());
    // Any ten of the twenty equal groups will do. The low count shows that equivalent choices were
    // not tried one after another.
    EXPECT_LT(found->GetSelectionsEvaluated(), 1000u);
}

TEST(BranchAndBound, StopsAtTheTryLimitWithTheBestSoFar)
{
    CoinFactory coins;
    std::vector<OutputGroup> pool;
    for (int i = 0; i < 40; ++i) {
        pool.push_back(coins.Group(100'000 + 2 * i));
    }
    pool.push_back(coins.Group(1));
    // The ten largest and the smallest hit the target at once; the low rate never prunes by waste, so the search
    // goes on through the many sets of ten that fall just short.
    const auto result{SelectCoinsBnB(pool, 1'000'691, 0, NO_WEIGHT_LIMIT)};
    ASSERT_TRUE(result) << result.error().untranslated;
    EXPECT_FALSE(result->GetAlgoCompleted());
    EXPECT_EQ(result->GetSelectionsEvaluated(), SEARCH_TRY_LIMIT);
}

/// The brute force: every subset of up to 12 groups.
template <typename Visit>
void ForEachSubset(const std::vector<OutputGroup>& groups, Visit visit)
{
    // Bit i of the mask picks group i. Starting at 1 leaves out the empty set, so 12 groups give
    // 4,095 visits. The shift limits this to fewer than 32 groups. The waste passed on covers fees
    // only; the excess over a target is for the caller to add.
    for (uint32_t mask = 1; mask < (1u << groups.size()); ++mask) {
        CAmount amount{0};
        CAmount waste{0};
        int64_t weight{0};
        for (size_t i = 0; i < groups.size(); ++i) {
            if (mask & (1u << i)) {
                amount += groups[i].GetSelectionAmount();
                waste += groups[i].m_fee - groups[i].m_long_term_fee;
                weight += groups[i].m_weight;
            }
        }
        visit(amount, waste, weight);
    }
}

TEST(BranchAndBound, FindsAChangelessSetWheneverOneExists)
{
    CoinFactory coins;
    FastRandomContext rng{true};
    int found{0};
    for (int round = 0; round < 300; ++round) {
        std::vector<OutputGroup> pool;
        // Between 1 and 12 groups, to keep the brute force cheap. With values from 1000 and sizes
        // up to 99 vB, the least effective value is 1000 - 198 = 802, so no group has a negative
        // amount.
        const size_t count{1 + rng.UniformBelow<size_t>(12)};
        for (size_t i = 0; i < count; ++i) {
            // Small values make exact matches common; a rate above the long-term one makes waste count.
            pool.push_back(coins.Group(1000 + 100 * rng.UniformBelow<CAmount>(40), 40 + rng.UniformBelow<int>(60),
                                       CFeeRate{2000}, CFeeRate{1000}));
        }
        const CAmount target{1000 + rng.UniformBelow<CAmount>(15'000)};
        const CAmount cost_of_change{rng.UniformBelow<CAmount>(300)};

        std::optional<CAmount> least_waste;
        ForEachSubset(pool, [&](CAmount amount, CAmount waste, int64_t) {
            // A changeless set may overshoot by at most the cost of change, both ends included.
            if (amount < target || amount > target + cost_of_change) return;
            // The same measure as for a result without change: fees beyond the long-term fees,
            // plus the excess that goes to the fee.
            const CAmount total{waste + amount - target};
            if (!least_waste || total < *least_waste) least_waste = total;
        });

        const auto result{SelectCoinsBnB(pool, target, cost_of_change, NO_WEIGHT_LIMIT)};
        // Checks both directions: a set must be found if one exists, and none may be reported
        // otherwise.
        ASSERT_EQ(result.has_value(), least_waste.has_value()) << "round " << round;
        if (!result) continue;
        ++found;
        CAmount waste{0};
        CAmount amount{0};
        // Waste is worked out again from the inputs themselves, so the check does not depend on
        // the result's own figure. Different sets may tie, so the waste is compared and not the
        // inputs.
        for (const auto& input : result->GetInputSet()) {
            waste += input->GetFee() - input->long_term_fee;
            amount += input->GetEffectiveValue();
        }
        EXPECT_EQ(waste + amount - target, *least_waste) << "round " << round;
    }
    // Guards against a test that passes because hardly any round had a solution.
    EXPECT_GT(found, 50);
}

// CoinGrinder.

TEST(CoinGrinder, PrefersOneLightGroupToSeveralHeavierOnes)
{
    CoinFactory coins;
    std::vector<OutputGroup> pool{coins.Group(5000, 100), coins.Group(5000, 100), coins.Group(20'000, 150)};
    // The sum to reach is 9,000 + 1,000 = 10,000. The two small groups do it at 800 weight units,
    // the large one at 600, so the larger excess does not matter.
    const auto result{CoinGrinder(pool, 9000, 1000, NO_WEIGHT_LIMIT)};
    ASSERT_TRUE(result);
    EXPECT_EQ(Amounts(*result), (std::vector<CAmount>{20'000}));
    // The result reports the payment's target alone, without the change target.
    EXPECT_EQ(result->GetTarget(), 9000);
    EXPECT_EQ(result->GetAlgo(), SelectionAlgorithm::CG);

    // At equal weight the smaller amount wins.
    std::vector<OutputGroup> equal{coins.Group(30'000, 100), coins.Group(12'000, 100)};
    const auto smaller{CoinGrinder(equal, 9000, 1000, NO_WEIGHT_LIMIT)};
    ASSERT_TRUE(smaller);
    EXPECT_EQ(Amounts(*smaller), (std::vector<CAmount>{12'000}));

    // Covering the target alone is not enough: the change target counts.
    std::vector<OutputGroup> short_pool{coins.Group(9500, 100)};
    EXPECT_TRUE(FoundNothing(CoinGrinder(short_pool, 9000, 1000, NO_WEIGHT_LIMIT)));
}

TEST(CoinGrinder, FindsTheLightestCoveringSet)
{
    CoinFactory coins;
    FastRandomContext rng{true};
    for (int round = 0; round < 300; ++round) {
        std::vector<OutputGroup> pool;
        const size_t count{1 + rng.UniformBelow<size_t>(12)};
        for (size_t i = 0; i < count; ++i) {
            pool.push_back(coins.Group(1000 + rng.UniformBelow<CAmount>(20'000), 20 + rng.UniformBelow<int>(200)));
        }
        const CAmount target{rng.UniformBelow<CAmount>(60'000) + 1};
        const CAmount change_target{rng.UniformBelow<CAmount>(5000)};
        // Half of the rounds, on average, get a limit between 400 and 2,399, tight enough for
        // covering sets to fail on weight alone.
        const int weight_limit{rng.DrawBool() ? NO_WEIGHT_LIMIT : 400 + rng.UniformBelow<int>(2000)};

        std::optional<int64_t> least_weight;
        bool too_heavy{false};
        ForEachSubset(pool, [&](CAmount amount, CAmount, int64_t weight) {
            if (amount < target + change_target) return;
            if (weight > weight_limit) {
                // Remembers that a covering set existed but was over the limit. This matters only
                // if no lighter one turns up.
                too_heavy = true;
                return;
            }
            if (!least_weight || weight < *least_weight) least_weight = weight;
        });

        const auto result{CoinGrinder(pool, target, change_target, weight_limit)};
        ASSERT_EQ(result.has_value(), least_weight.has_value()) << "round " << round;
        if (result) {
            EXPECT_EQ(result->GetWeight(), *least_weight) << "round " << round;
        } else {
            // The failure must carry a message exactly when weight was the obstacle, and none when
            // the coins did not suffice.
            EXPECT_EQ(result.error().empty(), !too_heavy) << "round " << round;
        }
    }
}

// The single random draw.

TEST(SingleRandomDraw, CoversTheTargetTheChangeFeeAndTheAllowance)
{
    CoinFactory coins;
    FastRandomContext rng{true};
    const std::vector<OutputGroup> pool{coins.Group(30'000), coins.Group(30'000)};
    // 9,000 + 1,000 of change fee + 50,000 kept for change is 60,000, exactly what the pool holds.
    // One more, as below, is out of reach.
    EXPECT_TRUE(SelectCoinsSRD(pool, 9'000, 1'000, rng, NO_WEIGHT_LIMIT));
    EXPECT_TRUE(FoundNothing(SelectCoinsSRD(pool, 9'001, 1'000, rng, NO_WEIGHT_LIMIT)));
}

TEST(SingleRandomDraw, DropsTheSmallestGroupsWhenTooHeavy)
{
    CoinFactory coins;
    FastRandomContext rng{true};
    std::vector<OutputGroup> pool;
    for (int i = 0; i < 10; ++i) {
        pool.push_back(coins.Group(1000, 100));
    }
    pool.push_back(coins.Group(100'000, 100));
    // Room for two inputs: the large group is kept and small ones are dropped until it comes.
    const auto result{SelectCoinsSRD(pool, 40'000, 0, rng, 800)};
    ASSERT_TRUE(result);
    EXPECT_LE(result->GetWeight(), 800);
    EXPECT_EQ(Amounts(*result).front(), 100'000);

    // 60,000 + 50,000 is 110,000, the whole pool. All eleven groups weigh 4,400 against a limit of
    // 800, so the coins suffice and the failure has to give a reason.
    const auto failure{SelectCoinsSRD(pool, 60'000, 0, rng, 800)};
    ASSERT_FALSE(failure);
    EXPECT_FALSE(failure.error().empty());
}

// The knapsack solver.

TEST(Knapsack, TakesAnExactGroupButNotOneTooHeavy)
{
    CoinFactory coins;
    FastRandomContext rng{true};
    std::vector<OutputGroup> pool{coins.Group(5000, 1000), coins.Group(5000, 50), coins.Group(3000)};
    // The first group matches 5,000 but weighs 4,000, over the limit of 1,000. The expected weight
    // of 200 tells which of the two equal amounts was taken.
    const auto result{KnapsackSolver(pool, 5000, 1000, rng, 1000)};
    ASSERT_TRUE(result);
    ASSERT_EQ(result->GetInputSet().size(), 1u);
    EXPECT_EQ(result->GetWeight(), 200);
}

TEST(Knapsack, TakesAllGroupsThatSumToTheTarget)
{
    CoinFactory coins;
    FastRandomContext rng{true};
    std::vector<OutputGroup> pool{coins.Group(1000), coins.Group(2000), coins.Group(3000)};
    // Each group is below the target and together they make 6,000 exactly, so all are taken
    // although nothing is left towards the change target.
    const auto result{KnapsackSolver(pool, 6000, 50'000, rng, NO_WEIGHT_LIMIT)};
    ASSERT_TRUE(result);
    EXPECT_EQ(result->GetInputSet().size(), 3u);
}

TEST(Knapsack, FallsBackToTheSmallestLargerGroup)
{
    CoinFactory coins;
    FastRandomContext rng{true};
    std::vector<OutputGroup> pool{coins.Group(300'000), coins.Group(200'000), coins.Group(400'000)};
    // Every group exceeds 10,000 + 50,000, so no smaller ones are left to combine and the least of
    // the larger ones is used.
    const auto result{KnapsackSolver(pool, 10'000, 50'000, rng, NO_WEIGHT_LIMIT)};
    ASSERT_TRUE(result);
    EXPECT_EQ(Amounts(*result), (std::vector<CAmount>{200'000}));

    std::vector<OutputGroup> too_little{coins.Group(3000)};
    EXPECT_TRUE(FoundNothing(KnapsackSolver(too_little, 10'000, 50'000, rng, NO_WEIGHT_LIMIT)));
}

TEST(Knapsack, ApproximatesTheSmallestSubsetThatLeavesRoomForChange)
{
    CoinFactory coins;
    FastRandomContext rng{true};
    std::vector<OutputGroup> pool;
    for (const CAmount value : {7000, 6100, 5200, 4300}) {
        pool.push_back(coins.Group(value));
    }
    // No subset makes 12000 exactly, so the search runs again for 12500: 7000 + 6100 is the least total above it.
    GlobalLogger().TurnOnCategory(QZLog::SELECTCOINS);
    const LogCapture log;
    // For 12,000 the closest subset is 7,000 + 5,200 = 12,200, but that leaves only 200 where 500
    // is wanted for change, which is why the second search matters.
    const auto result{KnapsackSolver(pool, 12'000, 500, rng, NO_WEIGHT_LIMIT)};
    // The category is global state, so it is switched off before the assertion, which would leave
    // the test early on failure.
    GlobalLogger().TurnOffCategory(QZLog::SELECTCOINS);
    ASSERT_TRUE(result);
    CAmount total{0};
    for (const auto& input : result->GetInputSet()) {
        total += input->txout.nValue;
    }
    EXPECT_EQ(total, 13'100);
    // The debug log shows the subset in coins, largest first.
    EXPECT_NE(log.Text().find("Coin selection best subset: 0.00007 0.000061 total 0.000131"), std::string::npos)
        << log.Text();
}

TEST(Knapsack, TheSubsetSearchStopsOnAnExactTotal)
{
    CoinFactory coins;
    FastRandomContext rng{true};
    const std::vector<OutputGroup> groups{coins.Group(4000), coins.Group(3000), coins.Group(1000)};
    std::vector<char> best;
    CAmount best_value;
    // The third argument is the sum of all groups and the fourth the target. Here they are equal,
    // so every group must be flagged; the flags follow the order of the groups.
    ApproximateBestSubset(rng, groups, 8000, 8000, best, best_value, NO_WEIGHT_LIMIT);
    EXPECT_EQ(best_value, 8000);
    EXPECT_EQ(best, (std::vector<char>{1, 1, 1}));
    // The same output variables are used again, so the search must overwrite them. Both 4,000
    // alone and 3,000 + 1,000 hit the target, so only the total is checked and not the flags.
    ApproximateBestSubset(rng, groups, 8000, 4000, best, best_value, NO_WEIGHT_LIMIT);
    EXPECT_EQ(best_value, 4000);
}

} // namespace
} // namespace wallet
