#pragma once

// The values on which coin selection works, the result it produces, and the four selection algorithms.

#include "policy/fee_rate.h"
#include "primitives/transaction.h"
#include "util/amount.h"
#include "util/result.h"

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class FastRandomContext;

namespace wallet {

/// The change that the knapsack solver and CoinGrinder aim to leave lies between these two; the lower one is also the
/// allowance that the single random draw keeps above its target.
inline constexpr CAmount CHANGE_LOWER_BOUND{50'000};
inline constexpr CAmount CHANGE_UPPER_BOUND{1'000'000};

/// Steps that branch and bound and CoinGrinder may take before they settle for the best found so far.
inline constexpr uint64_t SEARCH_TRY_LIMIT{100'000};
/// Rounds of the knapsack solver's random subset search.
inline constexpr int KNAPSACK_ITERATIONS{1000};

/// One output of the wallet as one spend attempt sees it. Always shared, so that the fee figures written into it
/// reach every group and result that holds it.
struct COutput {
    /// The value less `fee`; absent when made without a fee rate.
    std::optional<CAmount> effective_value;
    /// The fee of spending it at the selection rate, plus its ancestors' bump fee once applied.
    std::optional<CAmount> fee;
    COutPoint outpoint;
    CTxOut txout;
    /// Positive when mined, 0 when unconfirmed, negative when conflicted.
    int depth;
    /// The virtual size of the signed input that spends it; -1 when unknown.
    int input_vsize;
    bool solvable;
    bool safe;
    int64_t time;
    bool from_me;
    /// The fee of spending it at the long-term rate; written by `OutputGroup::Insert`.
    CAmount long_term_fee{0};
    /// The fee that lifts its unconfirmed ancestors to the selection rate.
    CAmount ancestor_bump_fee{0};

    /// With a fee rate, `fee` and `effective_value` are set: an input of unknown size costs nothing.
    COutput(const COutPoint& outpoint, const CTxOut& txout, int depth, int input_vsize, bool solvable, bool safe,
            int64_t time, bool from_me, const std::optional<CFeeRate>& feerate = std::nullopt);

    /// Aborts on an output made without a fee rate.
    CAmount GetFee() const;
    CAmount GetEffectiveValue() const;
    /// Adds the fee that bumps the unconfirmed ancestors; `bump_fee` must not be negative.
    void ApplyBumpFee(CAmount bump_fee);
};

/// Orders shared outputs by outpoint: the transaction id's bytes, then the index.
struct OutputPtrComparator {
    bool operator()(const std::shared_ptr<COutput>& a, const std::shared_ptr<COutput>& b) const
    {
        return a->outpoint < b->outpoint;
    }
};

using OutputSet = std::set<std::shared_ptr<COutput>, OutputPtrComparator>;

/// A requirement on confirmations and unconfirmed chains that a group must meet to be offered to the algorithms.
/// Filters order field by field, as the driver keys a map by them.
struct CoinEligibilityFilter {
    int min_depth_mine;
    int min_depth_theirs;
    uint64_t max_ancestors;
    uint64_t max_descendants;
    /// Whether the last, partly filled group of a script's outputs may be used too.
    bool include_partial_groups{false};

    friend auto operator<=>(const CoinEligibilityFilter&, const CoinEligibilityFilter&) = default;
};

/// The parameters of one selection run. Only the random source must be given; the rest starts at zero, version 2.
struct CoinSelectionParams {
    FastRandomContext& m_rng;
    /// The serialized size of the change output, in bytes.
    int m_change_output_size{0};
    /// The virtual size of an input that spends the change output.
    int m_change_spend_size{0};
    /// The change that the knapsack solver and CoinGrinder try to leave.
    CAmount m_change_target{0};
    /// The smallest change worth an output; less goes to the fee.
    CAmount m_min_viable_change{0};
    /// The fee of the change output at the effective rate.
    CAmount m_change_fee{0};
    /// `m_change_fee` plus the fee of spending the change later at the discard rate.
    CAmount m_change_cost{0};
    CFeeRate m_effective_feerate;
    CFeeRate m_long_term_feerate;
    CFeeRate m_discard_feerate;
    /// The virtual size of the transaction without its inputs and change output.
    int m_tx_base_size{0};
    bool m_subtract_fee_outputs{false};
    bool m_avoid_partial_spends{false};
    bool m_include_unsafe_inputs{false};
    uint32_t m_version{2};
    /// The cap on the transaction's weight; the driver takes the standard limit when it is absent.
    std::optional<int> m_max_tx_weight;

    explicit CoinSelectionParams(FastRandomContext& rng) : m_rng{rng} {}
};

/// Outputs that the algorithms take or leave as one, such as those paying one script when partial spends are avoided.
/// Copies share the outputs.
struct OutputGroup {
    std::vector<std::shared_ptr<COutput>> m_outputs;
    /// Every output comes from a transaction that this wallet funded.
    bool m_from_me{true};
    CAmount m_value{0};
    /// The smallest depth of the outputs, never above 999.
    int m_depth{999};
    /// The ancestor counts given at insertion, added up.
    uint64_t m_ancestors{0};
    /// The largest descendant count given at insertion.
    uint64_t m_descendants{0};
    CAmount m_effective_value{0};
    CAmount m_fee{0};
    CAmount m_long_term_fee{0};
    CFeeRate m_long_term_feerate;
    bool m_subtract_fee_outputs{false};
    /// The weight of the outputs whose input size is known.
    int m_weight{0};

    explicit OutputGroup(const CoinSelectionParams& params)
        : m_long_term_feerate{params.m_long_term_feerate}, m_subtract_fee_outputs{params.m_subtract_fee_outputs}
    {}

    /// Adds an output, which must carry a fee, and writes its long-term fee into it.
    void Insert(const std::shared_ptr<COutput>& output, uint64_t ancestors, uint64_t descendants);
    bool EligibleForSpending(const CoinEligibilityFilter& filter) const;
    /// The nominal value when fees come out of the recipients' amounts, the effective value otherwise.
    CAmount GetSelectionAmount() const { return m_subtract_fee_outputs ? m_value : m_effective_value; }
};

/// Descending selection amount; then the lower fee beyond the long-term fee first.
bool GroupOrderByWaste(const OutputGroup& a, const OutputGroup& b);
/// Descending selection amount; then the lower weight first.
bool GroupOrderByWeight(const OutputGroup& a, const OutputGroup& b);

enum class SelectionAlgorithm : uint8_t {
    BNB = 0,
    KNAPSACK = 1,
    SRD = 2,
    CG = 3,
    /// Pre-selected inputs only.
    MANUAL = 4,
};

/// "bnb", "knapsack", "srd", "cg" or "manual"; aborts on any other value.
std::string GetAlgorithmName(SelectionAlgorithm algorithm);

/// One candidate set of inputs, ranked against the others by its waste.
class SelectionResult
{
public:
    SelectionResult(CAmount target, SelectionAlgorithm algorithm) : m_target{target}, m_algorithm{algorithm} {}

    /// The three adders throw `std::runtime_error` if an outpoint is already present; the inputs that were new are
    /// kept, and nothing else changes.
    void AddInput(const OutputGroup& group);
    void AddInputs(const OutputSet& inputs, bool subtract_fee_outputs);
    /// Takes the other's inputs, target and weight; takes its algorithm too if this one is `MANUAL`.
    void Merge(const SelectionResult& other);

    /// Empties the inputs and the waste; target, algorithm and discount stay.
    void Clear();

    CAmount GetSelectedValue() const;
    /// Includes the bump-fee discount.
    CAmount GetSelectedEffectiveValue() const;
    /// Net of the bump-fee discount.
    CAmount GetTotalBumpFees() const;
    /// How much the inputs' own bump fees overstate that of the whole set; must not be negative.
    void SetBumpFeeDiscount(CAmount discount);

    /// Computes the waste; the selection must not be empty.
    void RecalculateWaste(CAmount min_viable_change, CAmount change_cost, CAmount change_fee);
    /// Aborts unless the waste has been computed.
    CAmount GetWaste() const;
    /// The change left after the target and the change fee; 0 when it is below `min_viable_change`.
    CAmount GetChange(CAmount min_viable_change, CAmount change_fee) const;

    /// Lower waste first; between equal wastes, more inputs first. Both must have their waste computed.
    bool operator<(const SelectionResult& other) const;

    const OutputSet& GetInputSet() const { return m_selected_inputs; }
    /// The inputs in a random order drawn from a generator of its own.
    std::vector<std::shared_ptr<COutput>> GetShuffledInputVector() const;

    CAmount GetTarget() const { return m_target; }
    SelectionAlgorithm GetAlgo() const { return m_algorithm; }
    int GetWeight() const { return m_weight; }
    void SetAlgoCompleted(bool completed) { m_completed = completed; }
    bool GetAlgoCompleted() const { return m_completed; }
    void SetSelectionsEvaluated(uint64_t tries) { m_tries = tries; }
    uint64_t GetSelectionsEvaluated() const { return m_tries; }

private:
    template <typename Inputs>
    void InsertInputs(const Inputs& inputs);

    OutputSet m_selected_inputs;
    CAmount m_target;
    SelectionAlgorithm m_algorithm;
    /// Sums, change and waste use effective rather than nominal values.
    bool m_use_effective_value{false};
    std::optional<CAmount> m_waste;
    /// False when the search stopped at its try limit.
    bool m_completed{true};
    uint64_t m_tries{0};
    int m_weight{0};
    CAmount m_bump_fee_discount{0};
};

/// A random change target for an average payment of `payment_value`, from `change_fee` + 50000 up.
CAmount GenerateChangeTarget(CAmount payment_value, CAmount change_fee, FastRandomContext& rng);

/// The failure of an algorithm whose every candidate was too heavy.
util::Result<SelectionResult> ErrorMaxWeightExceeded();
/// The failure that gives no reason: no selection was found.
inline util::Result<SelectionResult> NoSelectionFound()
{
    return util::Error{bilingual_str{}};
}

// The algorithms. Each fails with `ErrorMaxWeightExceeded` when the weight limit blocked a candidate and nothing was
// found, and otherwise with an empty message when nothing was found. None computes the waste.

/// The changeless set between `selection_target` and `selection_target + cost_of_change` of least waste. The groups
/// must have positive selection amounts; they are left sorted.
util::Result<SelectionResult> SelectCoinsBnB(std::vector<OutputGroup>& utxo_pool, const CAmount& selection_target,
                                             const CAmount& cost_of_change, int max_selection_weight);

/// The lightest set that covers `selection_target + change_target`. The groups must have positive selection amounts;
/// they are left sorted. The result's target is `selection_target`.
util::Result<SelectionResult> CoinGrinder(std::vector<OutputGroup>& utxo_pool, const CAmount& selection_target,
                                          CAmount change_target, int max_selection_weight);

/// Groups in random order until the target, the change fee and the change allowance are covered; the smallest are
/// dropped again while the set is too heavy.
util::Result<SelectionResult> SelectCoinsSRD(const std::vector<OutputGroup>& utxo_pool, CAmount target_value,
                                             CAmount change_fee, FastRandomContext& rng, int max_selection_weight);

/// An exact group, else a random approximation of the least subset above the target, else the least larger group.
/// The groups, which may have amounts of zero or less, are left shuffled.
util::Result<SelectionResult> KnapsackSolver(std::vector<OutputGroup>& groups, const CAmount& target,
                                             CAmount change_target, FastRandomContext& rng, int max_selection_weight);

/// The knapsack solver's random search: `best` flags the subset of `groups` with the least total at or above `target`
/// within the weight limit that it met, and `best_value` is its total; all groups when it met none.
void ApproximateBestSubset(FastRandomContext& rng, const std::vector<OutputGroup>& groups, const CAmount& total_lower,
                           const CAmount& target, std::vector<char>& best, CAmount& best_value,
                           int max_selection_weight);

} // namespace wallet
