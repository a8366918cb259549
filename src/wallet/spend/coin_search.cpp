// Branch and bound and CoinGrinder: two depth-first searches over groups sorted by descending amount.

#include "wallet/spend/coinselection.h"

#include <algorithm>
#include <limits>

namespace wallet {
namespace {

/// What the rules of a search make of the current selection.
enum class Step {
    EXPLORE, ///< Go on adding groups after the tail.
    SHIFT,   ///< Leave the tail out and try the groups after it instead.
    CUT,     ///< Neither adding after the tail nor replacing it can help.
};

/// The selection under evaluation: indices into the sorted groups, always ascending.
struct Selection {
    std::vector<size_t> indices;
    CAmount amount{0};
    int64_t weight{0};
    /// Fee beyond the long-term fee, which branch and bound tracks.
    CAmount waste{0};
};

/// Runs the shared search scheme, asking `evaluate(selection, tail)` about every selection it reaches. Returns whether
/// it explored every branch; `tries` counts the selections evaluated.
template <typename Evaluate>
bool DepthFirstSearch(const std::vector<OutputGroup>& groups, uint64_t& tries, Evaluate evaluate)
{
    Selection current;
    size_t next{0};
    const size_t last{groups.size() - 1};
    tries = 0;

    const auto select = [&](size_t index) {
        const OutputGroup& group{groups[index]};
        current.indices.push_back(index);
        current.amount += group.GetSelectionAmount();
        current.weight += group.m_weight;
        current.waste += group.m_fee - group.m_long_term_fee;
    };
    const auto deselect_top = [&] {
        const OutputGroup& group{groups[current.indices.back()]};
        current.indices.pop_back();
        current.amount -= group.GetSelectionAmount();
        current.weight -= group.m_weight;
        current.waste -= group.m_fee - group.m_long_term_fee;
    };

    while (true) {
        select(next);
        ++tries;
        const size_t tail{next};
        Step step{evaluate(current, tail)};
        if (tries >= SEARCH_TRY_LIMIT) return false;

        if (step == Step::CUT || tail == last) {
            deselect_top();
            step = Step::SHIFT;
        }
        if (step == Step::EXPLORE) {
            next = tail + 1;
            continue;
        }

        // Shift: replace the top by its successor, skipping groups of the same amount as the one just left out,
        // since trying them in its place would repeat the branch that was just explored.
        bool shifted{false};
        while (!shifted) {
            if (current.indices.empty()) return true;
            next = current.indices.back() + 1;
            deselect_top();
            shifted = true;
            while (groups[next].GetSelectionAmount() == groups[next - 1].GetSelectionAmount()) {
                if (next == last) {
                    shifted = false;
                    break;
                }
                ++next;
            }
        }
    }
}

/// The sum of the selection amounts of all groups after each index.
std::vector<CAmount> Lookahead(const std::vector<OutputGroup>& groups, CAmount& total)
{
    std::vector<CAmount> lookahead(groups.size(), 0);
    total = 0;
    for (size_t i = groups.size(); i-- > 0;) {
        lookahead[i] = total;
        total += groups[i].GetSelectionAmount();
    }
    return lookahead;
}

SelectionResult ResultOf(const std::vector<OutputGroup>& groups, const std::vector<size_t>& indices, CAmount target,
                         SelectionAlgorithm algorithm, bool completed, uint64_t tries)
{
    SelectionResult result{target, algorithm};
    for (const size_t index : indices) {
        result.AddInput(groups[index]);
    }
    result.SetAlgoCompleted(completed);
    result.SetSelectionsEvaluated(tries);
    return result;
}

} // namespace

util::Result<SelectionResult> SelectCoinsBnB(std::vector<OutputGroup>& utxo_pool, const CAmount& selection_target,
                                             const CAmount& cost_of_change, int max_selection_weight)
{
    std::sort(utxo_pool.begin(), utxo_pool.end(), GroupOrderByWaste);
    CAmount total;
    const std::vector<CAmount> lookahead{Lookahead(utxo_pool, total)};
    if (utxo_pool.empty() || total < selection_target) return NoSelectionFound();

    // Below the long-term rate more inputs now save fees later, so a high waste does not rule a branch out.
    const bool feerate_is_high{utxo_pool.front().m_fee > utxo_pool.front().m_long_term_fee};
    CAmount best_waste{MAX_MONEY};
    std::vector<size_t> best;
    bool weight_exceeded{false};

    uint64_t tries;
    const bool completed{DepthFirstSearch(utxo_pool, tries, [&](const Selection& current, size_t tail) {
        if (current.amount + lookahead[tail] < selection_target) return Step::CUT;
        if (current.weight > max_selection_weight) {
            weight_exceeded = true;
            return Step::SHIFT;
        }
        if (current.amount > selection_target + cost_of_change) return Step::SHIFT;
        if (feerate_is_high && current.waste > best_waste) return Step::SHIFT;
        if (current.amount >= selection_target) {
            const CAmount waste{current.waste + current.amount - selection_target};
            if (waste <= best_waste) {
                best = current.indices;
                best_waste = waste;
            }
            return Step::SHIFT;
        }
        return Step::EXPLORE;
    })};

    if (best.empty()) return weight_exceeded ? ErrorMaxWeightExceeded() : NoSelectionFound();
    return ResultOf(utxo_pool, best, selection_target, SelectionAlgorithm::BNB, completed, tries);
}

util::Result<SelectionResult> CoinGrinder(std::vector<OutputGroup>& utxo_pool, const CAmount& selection_target,
                                          CAmount change_target, int max_selection_weight)
{
    std::sort(utxo_pool.begin(), utxo_pool.end(), GroupOrderByWeight);
    const CAmount total_target{selection_target + change_target};
    CAmount total;
    const std::vector<CAmount> lookahead{Lookahead(utxo_pool, total)};
    std::vector<int> min_tail_weight(utxo_pool.size(), std::numeric_limits<int>::max());
    for (size_t i = utxo_pool.size(); i-- > 1;) {
        min_tail_weight[i - 1] = std::min(min_tail_weight[i], utxo_pool[i].m_weight);
    }
    if (utxo_pool.empty() || total < total_target) return NoSelectionFound();

    // A tie with the limit is allowed.
    int64_t best_weight{max_selection_weight};
    CAmount best_amount{MAX_MONEY};
    std::vector<size_t> best;
    bool weight_exceeded{false};

    // Replacing the tail can only help if some later group is lighter.
    const auto cut_or_shift = [&](size_t tail) {
        return utxo_pool[tail].m_weight <= min_tail_weight[tail] ? Step::CUT : Step::SHIFT;
    };

    uint64_t tries;
    const bool completed{DepthFirstSearch(utxo_pool, tries, [&](const Selection& current, size_t tail) {
        if (current.amount + lookahead[tail] < total_target) return Step::CUT;
        if (current.weight > best_weight) {
            if (current.weight > max_selection_weight) weight_exceeded = true;
            return cut_or_shift(tail);
        }
        if (current.amount >= total_target) {
            if (current.weight < best_weight || current.amount < best_amount) {
                best = current.indices;
                best_weight = current.weight;
                best_amount = current.amount;
            }
            return Step::SHIFT;
        }
        if (!best.empty()) {
            // The lightest completion: the lightest remaining group, as often as the tail's amount must be repeated
            // to cover what is missing. Wide arithmetic, since the last group's tail weight is the largest int.
            const CAmount missing{total_target - current.amount};
            const CAmount tail_amount{utxo_pool[tail].GetSelectionAmount()};
            const __int128 repeats{(missing + tail_amount - 1) / tail_amount};
            const __int128 estimate{current.weight + __int128{min_tail_weight[tail]} * repeats};
            if (estimate > best_weight) return cut_or_shift(tail);
        }
        return Step::EXPLORE;
    })};

    if (best.empty()) return weight_exceeded ? ErrorMaxWeightExceeded() : NoSelectionFound();
    return ResultOf(utxo_pool, best, selection_target, SelectionAlgorithm::CG, completed, tries);
}

} // namespace wallet
