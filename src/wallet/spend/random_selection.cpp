// The single random draw and the knapsack solver: the two selection algorithms that draw on the spend's randomness.

#include "wallet/spend/coinselection.h"

#include "logging/log.h"
#include "util/money_text.h"
#include "util/random.h"

#include <algorithm>
#include <numeric>
#include <queue>

namespace wallet {
namespace {

// Picks inputs by chance, in two ways. The single random draw walks the pool in shuffled order and
// keeps groups in a heap until they pay for the target plus change, shedding from the top when the
// weight limit is passed. The knapsack solver sets aside groups that are too heavy, looks for an
// exact match, lets ApproximateBestSubset search the smaller groups and weighs that subset against
// the least of the larger ones. Both draw on the caller's generator, and both report the weight
// limit as the reason when it got in the way.
struct HeapOrderByWeight {
    bool operator()(const OutputGroup& a, const OutputGroup& b) const { return GroupOrderByWeight(a, b); }
};

} // namespace

util::Result<SelectionResult> SelectCoinsSRD(const std::vector<OutputGroup>& utxo_pool, CAmount target_value,
                                             CAmount change_fee, FastRandomContext& rng, int max_selection_weight)
{
    SelectionResult result{target_value, SelectionAlgorithm::SRD};
    const CAmount amount_to_reach{target_value + change_fee + CHANGE_LOWER_BOUND};

    // The pool is const, so its order is shuffled through indices.
    std::vector<size_t> indices(utxo_pool.size());
    std::iota(indices.begin(), indices.end(), 0);
    std::shuffle(indices.begin(), indices.end(), rng);

    // The top is the group of least amount, and the heaviest of those: the first to drop when the set is too heavy.
    std::priority_queue<OutputGroup, std::vector<OutputGroup>, HeapOrderByWeight> heap;
    CAmount selected_amount{0};
    int64_t selected_weight{0};
    bool weight_exceeded{false};

    for (const size_t index : indices) {
        const OutputGroup& group{utxo_pool[index]};
        heap.push(group);
        selected_amount += group.GetSelectionAmount();
        selected_weight += group.m_weight;

        // The group just pushed may itself be the one evicted, and a lone group over the limit
        // empties the heap. With a limit of 1000, an aim of 14 and groups of 5, 3 and 9 weighing
        // 400 each, the third push makes 1200; dropping the 3 leaves 14 at weight 800, which
        // succeeds.
        if (selected_weight > max_selection_weight) {
            weight_exceeded = true;
            do {
                selected_amount -= heap.top().GetSelectionAmount();
                selected_weight -= heap.top().m_weight;
                heap.pop();
            } while (!heap.empty() && selected_weight > max_selection_weight);
        }

        // Tested after the eviction, so a returned set meets the amount and the weight limit
        // together.
        if (selected_amount >= amount_to_reach) {
            while (!heap.empty()) {
                result.AddInput(heap.top());
                heap.pop();
            }
            return result;
        }
    }
    return weight_exceeded ? ErrorMaxWeightExceeded() : NoSelectionFound();
}

// Expects total_lower to be the sum of the groups and no less than the target. It starts from the
// full set, which may be too heavy, so the caller must check the weight of what comes back.
void ApproximateBestSubset(FastRandomContext& rng, const std::vector<OutputGroup>& groups, const CAmount& total_lower,
                           const CAmount& target, std::vector<char>& best, CAmount& best_value,
                           int max_selection_weight)
{
    best.assign(groups.size(), true);
    best_value = total_lower;
    std::vector<char> included;

    for (int round = 0; round < KNAPSACK_ITERATIONS && best_value != target; ++round) {
        included.assign(groups.size(), false);
        CAmount total{0};
        int64_t weight{0};
        bool reached_target{false};
        // The first pass includes each group by a coin toss; the second, only if the first fell short, adds the rest.
        for (int pass = 0; pass < 2 && !reached_target; ++pass) {
            for (size_t i = 0; i < groups.size(); ++i) {
                if (pass == 0 ? !rng.DrawBool() : included[i]) continue;
                total += groups[i].GetSelectionAmount();
                weight += groups[i].m_weight;
                included[i] = true;
                // The walk goes on after a hit. With a target of 10 and 7, 4 and 3 included in
                // turn, 11 is recorded, the 4 is taken out, and 7 + 3 = 10 replaces it.
                if (total >= target && weight <= max_selection_weight) {
                    reached_target = true;
                    if (total < best_value) {
                        best_value = total;
                        best = included;
                    }
                    // Take it out again to look for a smaller total that still reaches the target.
                    total -= groups[i].GetSelectionAmount();
                    weight -= groups[i].m_weight;
                    included[i] = false;
                }
            }
        }
    }
}

util::Result<SelectionResult> KnapsackSolver(std::vector<OutputGroup>& groups, const CAmount& target,
                                             CAmount change_target, FastRandomContext& rng, int max_selection_weight)
{
    SelectionResult result{target, SelectionAlgorithm::KNAPSACK};
    bool weight_exceeded{false};
    std::optional<OutputGroup> lowest_larger;
    std::vector<OutputGroup> applicable_groups;
    CAmount total_lower{0};

    // This reorders the caller's vector. It also settles ties: the first exact match met is
    // returned, and the first of equal larger groups is kept.
    std::shuffle(groups.begin(), groups.end(), rng);

    for (const OutputGroup& group : groups) {
        if (group.m_weight > max_selection_weight) {
            weight_exceeded = true;
        } else if (group.GetSelectionAmount() == target) {
            result.AddInput(group);
            return result;
        } else if (group.GetSelectionAmount() < target + change_target) {
            applicable_groups.push_back(group);
            total_lower += group.GetSelectionAmount();
        } else if (!lowest_larger || group.GetSelectionAmount() < lowest_larger->GetSelectionAmount()) {
            lowest_larger = group;
        }
    }

    if (total_lower == target) {
        for (const OutputGroup& group : applicable_groups) {
            result.AddInput(group);
        }
        if (result.GetWeight() <= max_selection_weight) return result;
        // A full set that is too heavy falls through: the search ends at once on its exact total,
        // and the weight check further down picks the larger group or fails.
        result.Clear();
    }

    if (total_lower < target) {
        if (!lowest_larger) return weight_exceeded ? ErrorMaxWeightExceeded() : NoSelectionFound();
        result.AddInput(*lowest_larger);
        return result;
    }

    std::sort(applicable_groups.begin(), applicable_groups.end(), GroupOrderByWaste);
    std::vector<char> best;
    CAmount best_value;
    ApproximateBestSubset(rng, applicable_groups, total_lower, target, best, best_value, max_selection_weight);
    // A second search aims higher so that the change is worth having; it overwrites the first
    // one's answer.
    if (best_value != target && total_lower >= target + change_target) {
        ApproximateBestSubset(rng, applicable_groups, total_lower, target + change_target, best, best_value,
                              max_selection_weight);
    }

    // The larger group wins when the subset misses both the target and room for change, or costs no less.
    if (lowest_larger && ((best_value != target && best_value < target + change_target) ||
                          lowest_larger->GetSelectionAmount() <= best_value)) {
        result.AddInput(*lowest_larger);
        return result;
    }

    for (size_t i = 0; i < applicable_groups.size(); ++i) {
        if (best[i]) result.AddInput(applicable_groups[i]);
    }
    if (result.GetWeight() > max_selection_weight) {
        if (!lowest_larger) return ErrorMaxWeightExceeded();
        result.Clear();
        result.AddInput(*lowest_larger);
    }

    if (LogAcceptDebug(QZLog::SELECTCOINS)) {
        std::string subset{"Coin selection best subset: "};
        for (size_t i = 0; i < applicable_groups.size(); ++i) {
            if (best[i]) subset += strprintf("%s ", FormatAmount(applicable_groups[i].m_value));
        }
        LogDebug(QZLog::SELECTCOINS, "%stotal %s\n", subset, FormatAmount(best_value));
    }
    return result;
}

} // namespace wallet
