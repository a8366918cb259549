/*
 * Does the bookkeeping of coin selection: prices coins, sums them into groups, and collects chosen
 * groups into a result that is ranked by waste. A coin gets its fee and effective value when built
 * with a fee rate, `OutputGroup::Insert` adds these up, and `SelectionResult` shares the group's
 * coin pointers. Bump fees must be applied before grouping, since the sums are not revisited.
 * `RecalculateWaste` must run after the last change to a result and before it is compared.
 */
#include "wallet/spend/coinselection.h"

#include "consensus/limits.h"
#include "util/check.h"
#include "util/random.h"
#include "util/translation.h"

#include <algorithm>
#include <stdexcept>

namespace wallet {

COutput::COutput(const COutPoint& outpoint, const CTxOut& txout, int depth, int input_vsize, bool solvable, bool safe,
                 int64_t time, bool from_me, const std::optional<CFeeRate>& feerate)
    : outpoint{outpoint},
      txout{txout},
      depth{depth},
      input_vsize{input_vsize},
      solvable{solvable},
      safe{safe},
      time{time},
      from_me{from_me}
{
    // Without a fee rate both values stay unset and the getters below assert. A coin of 10,000
    // with a 68 vbyte input at 10 per vbyte costs 680 and is worth 9,320; a negative, unknown size
    // costs 0.
    if (feerate) {
        fee = input_vsize < 0 ? 0 : feerate->GetFee(input_vsize);
        effective_value = txout.nValue - *fee;
    }
}

CAmount COutput::GetFee() const
{
    Assert(fee.has_value());
    return *fee;
}

CAmount COutput::GetEffectiveValue() const
{
    Assert(effective_value.has_value());
    return *effective_value;
}

// Value 10,000, fee 680 and bump 300 give fee 980 and effective value 9,020. Call it once per
// coin, as the fee accumulates while `ancestor_bump_fee` is overwritten.
void COutput::ApplyBumpFee(CAmount bump_fee)
{
    Assert(bump_fee >= 0);
    ancestor_bump_fee = bump_fee;
    Assert(fee.has_value());
    *fee += bump_fee;
    effective_value = txout.nValue - *fee;
}

void OutputGroup::Insert(const std::shared_ptr<COutput>& output, uint64_t ancestors, uint64_t descendants)
{
    m_outputs.push_back(output);
    m_fee += output->GetFee();
    output->long_term_fee = output->input_vsize < 0 ? 0 : m_long_term_feerate.GetFee(output->input_vsize);
    m_long_term_fee += output->long_term_fee;
    m_effective_value += output->GetEffectiveValue();
    m_from_me &= output->from_me;
    m_value += output->txout.nValue;
    m_depth = std::min(m_depth, output->depth);
    // Ancestors are added up, so one shared by two coins counts twice, which errs on the strict
    // side; descendants take the largest count.
    m_ancestors += ancestors;
    m_descendants = std::max(m_descendants, descendants);
    if (output->input_vsize > 0) m_weight += output->input_vsize * WITNESS_SCALE_FACTOR;
}

bool OutputGroup::EligibleForSpending(const CoinEligibilityFilter& filter) const
{
    return m_depth >= (m_from_me ? filter.min_depth_mine : filter.min_depth_theirs) &&
           m_ancestors <= filter.max_ancestors && m_descendants <= filter.max_descendants;
}

bool GroupOrderByWaste(const OutputGroup& a, const OutputGroup& b)
{
    if (a.GetSelectionAmount() != b.GetSelectionAmount()) return a.GetSelectionAmount() > b.GetSelectionAmount();
    return a.m_fee - a.m_long_term_fee < b.m_fee - b.m_long_term_fee;
}

bool GroupOrderByWeight(const OutputGroup& a, const OutputGroup& b)
{
    if (a.GetSelectionAmount() != b.GetSelectionAmount()) return a.GetSelectionAmount() > b.GetSelectionAmount();
    return a.m_weight < b.m_weight;
}

std::string GetAlgorithmName(SelectionAlgorithm algorithm)
{
    switch (algorithm) {
    case SelectionAlgorithm::BNB: return "bnb";
    case SelectionAlgorithm::KNAPSACK: return "knapsack";
    case SelectionAlgorithm::SRD: return "srd";
    case SelectionAlgorithm::CG: return "cg";
    case SelectionAlgorithm::MANUAL: return "manual";
    }
    Assert(false);
    return {};
}

// The set drops a coin that it already holds, so a size short of the sum reveals overlap: 3 held
// plus 2 new with one in common gives 4, not 5, and throws.
template <typename Inputs>
void SelectionResult::InsertInputs(const Inputs& inputs)
{
    const size_t expected{m_selected_inputs.size() + inputs.size()};
    m_selected_inputs.insert(inputs.begin(), inputs.end());
    if (m_selected_inputs.size() != expected) {
        throw std::runtime_error{FormatInternalBugMessage("Shared UTXOs among selection results")};
    }
}

void SelectionResult::AddInput(const OutputGroup& group)
{
    InsertInputs(group.m_outputs);
    m_use_effective_value = !group.m_subtract_fee_outputs;
    m_weight += group.m_weight;
}

void SelectionResult::AddInputs(const OutputSet& inputs, bool subtract_fee_outputs)
{
    InsertInputs(inputs);
    m_use_effective_value = !subtract_fee_outputs;
    for (const auto& input : inputs) {
        m_weight += std::max(input->input_vsize, 0) * WITNESS_SCALE_FACTOR;
    }
}

// The insert comes first, so an overlap throws before target and weight change. `m_waste` is not
// combined and needs `RecalculateWaste` afterwards. A manual selection takes on the algorithm of
// the one that completes it.
void SelectionResult::Merge(const SelectionResult& other)
{
    InsertInputs(other.m_selected_inputs);
    m_target += other.m_target;
    m_use_effective_value |= other.m_use_effective_value;
    if (m_algorithm == SelectionAlgorithm::MANUAL) m_algorithm = other.m_algorithm;
    m_weight += other.m_weight;
}

void SelectionResult::Clear()
{
    m_selected_inputs.clear();
    m_waste.reset();
    m_weight = 0;
}

CAmount SelectionResult::GetSelectedValue() const
{
    CAmount total{0};
    for (const auto& input : m_selected_inputs) {
        total += input->txout.nValue;
    }
    return total;
}

CAmount SelectionResult::GetSelectedEffectiveValue() const
{
    // Coins that share an unconfirmed ancestor each carry its bump fee, and the discount hands
    // back the overlap. Two coins bumping one parent by 300, with a discount of 300, pay 300
    // together.
    CAmount total{m_bump_fee_discount};
    for (const auto& input : m_selected_inputs) {
        total += input->GetEffectiveValue();
    }
    return total;
}

CAmount SelectionResult::GetTotalBumpFees() const
{
    CAmount total{-m_bump_fee_discount};
    for (const auto& input : m_selected_inputs) {
        total += input->ancestor_bump_fee;
    }
    return total;
}

void SelectionResult::SetBumpFeeDiscount(CAmount discount)
{
    Assert(discount >= 0);
    m_bump_fee_discount = discount;
}

// Waste is what spending these inputs now costs beyond the long-term rate, plus either the cost of
// change or the excess given up. Inputs costing 680 now and 340 later, with 100 of excess and no
// change, waste 440.
void SelectionResult::RecalculateWaste(CAmount min_viable_change, CAmount change_cost, CAmount change_fee)
{
    Assert(!m_selected_inputs.empty());
    CAmount waste{-m_bump_fee_discount};
    for (const auto& input : m_selected_inputs) {
        waste += input->GetFee() - input->long_term_fee;
    }
    if (GetChange(min_viable_change, change_fee) != 0) {
        waste += change_cost;
    } else {
        // Without change, whatever the inputs bring beyond the target is paid as fee.
        const CAmount selected_effective_value{m_use_effective_value ? GetSelectedEffectiveValue()
                                                                     : GetSelectedValue()};
        // `GetChange` also returns 0 when the inputs fall short of the target, so that case is
        // ruled out here.
        Assert(selected_effective_value >= m_target);
        waste += selected_effective_value - m_target;
    }
    m_waste = waste;
}

CAmount SelectionResult::GetWaste() const
{
    return *Assert(m_waste);
}

// Change too small to be viable becomes 0. With 100,000 selected, a target of 90,000 and a change
// fee of 310, 9,690 is left; a minimum of 10,000 turns that into 0.
CAmount SelectionResult::GetChange(CAmount min_viable_change, CAmount change_fee) const
{
    // Fees taken from the recipients are not the inputs' to pay, nor is the change output's.
    const CAmount change{m_use_effective_value ? GetSelectedEffectiveValue() - m_target - change_fee
                                               : GetSelectedValue() - m_target};
    return change < min_viable_change ? 0 : change;
}

bool SelectionResult::operator<(const SelectionResult& other) const
{
    Assert(m_waste.has_value());
    Assert(other.m_waste.has_value());
    if (*m_waste != *other.m_waste) return *m_waste < *other.m_waste;
    // At equal waste the result with more inputs sorts first, which leaves fewer coins in the
    // wallet.
    return m_selected_inputs.size() > other.m_selected_inputs.size();
}

std::vector<std::shared_ptr<COutput>> SelectionResult::GetShuffledInputVector() const
{
    std::vector<std::shared_ptr<COutput>> inputs(m_selected_inputs.begin(), m_selected_inputs.end());
    FastRandomContext rng;
    std::shuffle(inputs.begin(), inputs.end(), rng);
    return inputs;
}

CAmount GenerateChangeTarget(CAmount payment_value, CAmount change_fee, FastRandomContext& rng)
{
    if (payment_value <= CHANGE_LOWER_BOUND / 2) return change_fee + CHANGE_LOWER_BOUND;
    // Change that resembles the payment makes the two harder to tell apart.
    const CAmount upper_bound{std::min(payment_value * 2, CHANGE_UPPER_BOUND)};
    // The early return ensures that twice the payment exceeds the lower bound. A payment equal to
    // that bound L gives L to 2L - 1 plus the change fee, if the upper bound allows 2L.
    return change_fee + CHANGE_LOWER_BOUND + rng.UniformBelow(upper_bound - CHANGE_LOWER_BOUND);
}

util::Result<SelectionResult> ErrorMaxWeightExceeded()
{
    return util::Error{Translate(
        "The inputs size exceeds the maximum weight. Please try sending a smaller amount or manually consolidating your wallet's UTXOs")};
}

} // namespace wallet
