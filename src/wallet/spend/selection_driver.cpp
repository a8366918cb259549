// Choosing the coins of a spend: the pre-selected inputs, then the eligibility ladder, the output types and the
// algorithms, keeping the result of least waste.

#include "wallet/spend/spend.h"

#include "common/args.h"
#include "consensus/limits.h"
#include "interfaces/chain.h"
#include "policy/policy.h"
#include "util/check.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <limits>

namespace wallet {
namespace {

// Turns a payment target into a set of inputs. SelectCoins subtracts what the pre-selected inputs
// pay and hands the rest to AutomaticCoinSelection, which groups the coins once for the whole
// ladder and climbs it until a rung yields a result. On each rung AttemptSelection tries one
// output type at a time, and ChooseSelectionResult runs the algorithms on one set of groups and
// keeps the least waste. An error with text carries a reason to the caller; one without text only
// says that nothing was found. FetchSelectedInputs vets and sizes the inputs the user named, under
// the wallet lock.
util::Result<SelectionResult> Fail(const bilingual_str& message)
{
    return util::Error{message};
}

/// The first error that gives a reason, else the plain failure.
util::Result<SelectionResult> FirstError(const std::vector<util::Result<SelectionResult>>& errors)
{
    // Callers store an error only after HasErrorMessage has accepted it, so the front one has text
    // and comes from the earliest algorithm or rung.
    return errors.empty() ? NoSelectionFound() : errors.front();
}

// The limit is for the whole transaction, in weight units. Callers take off the part without
// inputs before comparing it with a selection.
int MaxTxWeight(const CoinSelectionParams& params)
{
    return params.m_max_tx_weight.value_or(MAX_STANDARD_TX_WEIGHT);
}

/// The rungs of the ladder that this wallet and spend allow, from confirmed coins to long unconfirmed chains.
/// `a` and `d` are the mempool's limits on ancestors and descendants.
std::vector<EligibilityRung> EligibilityLadder(const CWallet& wallet, const CoinSelectionParams& params, uint64_t a,
                                               uint64_t d, bool reject_long_chains)
{
    // Order matters: the first rung that succeeds ends the climb, so stricter rungs must come
    // first. The first also forbids mixing output types, which leaves single-type solutions to be
    // tried before any mix.
    std::vector<EligibilityRung> rungs{
        {CoinEligibilityFilter{1, 6, 0, 0}, false},
        {CoinEligibilityFilter{1, 1, 0, 0}},
    };
    if (wallet.m_spend_zero_conf_change) {
        rungs.push_back({CoinEligibilityFilter{0, 1, 2, 2}});
        // With both limits at 25 the chain bounds of these rungs run 2, 4, 12 and 24. With both at
        // 6 this one becomes min(4, 2) = 2 and repeats the rung before it, which GroupOutputs
        // allows for.
        rungs.push_back({CoinEligibilityFilter{0, 1, std::min<uint64_t>(4, a / 3), std::min<uint64_t>(4, d / 3)}});
        rungs.push_back({CoinEligibilityFilter{0, 1, a / 2, d / 2}});
        // One below the limit leaves room for the new transaction itself. The caller raises both
        // limits to at least 1, so the unsigned subtraction cannot wrap.
        rungs.push_back({CoinEligibilityFilter{0, 1, a - 1, d - 1, true}});
        if (params.m_include_unsafe_inputs) rungs.push_back({CoinEligibilityFilter{0, 0, a - 1, d - 1, true}});
        if (!reject_long_chains) {
            rungs.push_back({CoinEligibilityFilter{0, 1, std::numeric_limits<uint64_t>::max(),
                                                   std::numeric_limits<uint64_t>::max(), true}});
        }
    }
    return rungs;
}

} // namespace

bool HasErrorMessage(const util::Result<SelectionResult>& result)
{
    // The text is what separates a failure worth reporting from a search that merely found
    // nothing; the callers stop or move on according to this answer.
    return !result && !result.error().untranslated.empty();
}

void OutputGroupTypeMap::Push(const OutputGroup& group, OutputType type, bool insert_positive, bool insert_mixed)
{
    // This must precede the lookup below, which creates an entry for the type and so would make an
    // empty type count as present.
    if (group.m_outputs.empty()) return;
    GroupLists& lists{m_groups_by_type[type]};
    // Each group goes both under its type and into the combined lists, so a mixed attempt needs no
    // merging later. A group whose amount is zero or less can enter the mixed lists but not the
    // positive ones.
    if (insert_positive && group.GetSelectionAmount() > 0) {
        lists.m_positive_groups.push_back(group);
        m_all_groups.m_positive_groups.push_back(group);
    }
    if (insert_mixed) {
        lists.m_mixed_groups.push_back(group);
        m_all_groups.m_mixed_groups.push_back(group);
    }
}

std::optional<bilingual_str> CoinSpentOrUnspendable(const CWallet& wallet, const COutPoint& outpoint)
{
    AssertLockHeld(wallet.cs_wallet);
    const auto txo{wallet.GetTXO(outpoint)};
    // No value means no objection, and that includes an outpoint the wallet doesn't know. The
    // caller must find out for itself whether such a coin exists.
    if (!txo) return std::nullopt;
    // Each would be committed as sent and then never enter the mempool, and its coins would look spent.
    if (wallet.IsTxImmatureCoinBase(txo->GetWalletTx())) {
        return strprintf(Translate("Input not available. UTXO (%s:%d) is an immature coinbase output."),
                         outpoint.hash.GetHex(), outpoint.n);
    }
    if (wallet.GetTxDepthInMainChain(txo->GetWalletTx()) < 0) {
        return strprintf(
            Translate("Input not available. UTXO (%s:%d) is from a transaction conflicted with a mined transaction."),
            outpoint.hash.GetHex(), outpoint.n);
    }
    if (wallet.IsTxReplaced(txo->GetWalletTx())) {
        return strprintf(Translate("Input not available. UTXO (%s:%d) is from a transaction that was replaced."),
                         outpoint.hash.GetHex(), outpoint.n);
    }
    // Only a confirmed spend is refused here. Any other spend state passes, so a coin isn't turned
    // away merely because an unconfirmed transaction uses it.
    if (wallet.GetSpendState(outpoint) == SpendState::SPENT_CONFIRMED) {
        return strprintf(Translate("Input not available. UTXO (%s:%d) was already spent."), outpoint.hash.GetHex(),
                         outpoint.n);
    }
    return std::nullopt;
}

std::optional<bilingual_str> InputSpentOrUnspendable(const CWallet& wallet, const CTransaction& tx)
{
    AssertLockHeld(wallet.cs_wallet);
    // Stops at the first input with an objection. Reservations aren't looked at here;
    // NamedInputUnspendable adds that test for coins picked by hand.
    for (const CTxIn& input : tx.vin) {
        if (auto unspendable{CoinSpentOrUnspendable(wallet, input.prevout)}) return unspendable;
    }
    return std::nullopt;
}

std::optional<bilingual_str> NamedInputUnspendable(const CWallet& wallet, const COutPoint& outpoint)
{
    AssertLockHeld(wallet.cs_wallet);
    if (auto unspendable{CoinSpentOrUnspendable(wallet, outpoint)}) return unspendable;
    // Tested last, so a coin that is both spent and reserved gets the more lasting reason.
    if (wallet.IsReservedCoin(outpoint)) {
        return strprintf(Translate("Input not available. UTXO (%s:%d) is being spent by a payment not yet finished."),
                         outpoint.hash.GetHex(), outpoint.n);
    }
    return std::nullopt;
}

bool SpendsUnconfirmedTrucParent(const CWallet& wallet, const CCoinControl& coin_control)
{
    AssertLockHeld(wallet.cs_wallet);
    if (coin_control.m_version != TRUC_VERSION) return false;
    // One unconfirmed version 3 parent among the selected coins is enough. Coins the wallet
    // doesn't know are passed over, and so are parents at a negative depth, since the depth must
    // be exactly 0.
    return std::ranges::any_of(coin_control.ListSelected(),
                               [&](const COutPoint& outpoint) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet) {
                                   const auto txo{wallet.GetTXO(outpoint)};
                                   return txo && wallet.GetTxDepthInMainChain(txo->GetWalletTx()) == 0 &&
                                          txo->GetWalletTx().GetCanonicalTx()->version == TRUC_VERSION;
                               });
}

util::Result<CoinsResult> FetchSelectedInputs(const CWallet& wallet, const CCoinControl& coin_control,
                                              const CoinSelectionParams& params)
{
    AssertLockHeld(wallet.cs_wallet);
    const bool can_grind_r{wallet.PrivateKeysEnabled()};
    const std::vector<COutPoint> selected{coin_control.ListSelected()};
    // Asked once for the whole selection. An outpoint missing from the answer means its fee could
    // not be worked out, and the loop below then fails instead of taking it as zero.
    const std::map<COutPoint, CAmount> bump_fees{
        wallet.chain().calculateIndividualBumpFees(selected, params.m_effective_feerate)};

    CoinsResult result;
    for (const COutPoint& outpoint : selected) {
        // -1 stands for a size not yet known. Three sources are tried in turn: the weight given by
        // the user, the wallet, and the external provider. If none fills it in, the input is
        // refused as not solvable.
        int input_bytes{-1};
        // The given value is in weight units and is turned into virtual bytes, rounded up: 272
        // gives 68, and so does 271.
        if (const auto weight{coin_control.GetInputWeight(outpoint)}; weight && *weight != -1) {
            input_bytes = static_cast<int>(GetVirtualTransactionSize(*weight, 0, 0));
        }

        if (auto unspendable{NamedInputUnspendable(wallet, outpoint)}) return util::Error{std::move(*unspendable)};
        CTxOut txout;
        if (const auto txo{wallet.GetTXO(outpoint)}) {
            txout = txo->GetTxOut();
            if (input_bytes == -1) input_bytes = CalculateMaximumSignedInputSize(txout, &wallet, &coin_control);
            const CWalletTx& parent{txo->GetWalletTx()};
            // Version 3 and other versions can't be mixed across an unconfirmed parent and its
            // child, in either direction. Once the parent is confirmed its version no longer
            // matters, so other depths skip both tests.
            if (wallet.GetTxDepthInMainChain(parent) == 0) {
                const uint32_t parent_version{parent.GetCanonicalTx()->version};
                if (parent_version == TRUC_VERSION && coin_control.m_version != TRUC_VERSION) {
                    return util::Error{strprintf(
                        Translate("Can't spend unconfirmed version 3 pre-selected input with a version %d tx"),
                        coin_control.m_version)};
                }
                if (coin_control.m_version == TRUC_VERSION && parent_version != TRUC_VERSION) {
                    return util::Error{strprintf(
                        Translate("Can't spend unconfirmed version %d pre-selected input with a version 3 tx"),
                        parent_version)};
                }
            }
        } else if (const auto external{coin_control.GetExternalOutput(outpoint)}) {
            txout = *external;
        } else {
            return util::Error{strprintf(Translate("Not found pre-selected input %s"), outpoint.ToString())};
        }

        // Reached for an external output without a given weight, and also for a wallet coin the
        // wallet could not size by itself.
        if (input_bytes == -1) {
            input_bytes = CalculateMaximumSignedInputSize(txout, outpoint, &coin_control.m_external_provider,
                                                          can_grind_r, &coin_control);
        }
        if (input_bytes == -1) {
            return util::Error{strprintf(Translate("Not solvable pre-selected input %s"), outpoint.ToString())};
        }

        const auto bump_fee{bump_fees.find(outpoint)};
        if (bump_fee == bump_fees.end()) {
            return util::Error{Translate(
                "Failed to calculate bump fees, because unconfirmed UTXOs depend on an enormous cluster of unconfirmed transactions.")};
        }
        // Depth, time and the flags are fixed values here, not facts about the coin. Pre-selected
        // inputs bypass the grouping and its eligibility filters, so don't read these fields as
        // real for them.
        COutput output{outpoint, txout, 0, input_bytes, true, true, 0, false, params.m_effective_feerate};
        output.ApplyBumpFee(bump_fee->second);
        result.Add(OutputType::UNKNOWN, output);
    }
    return result;
}

GroupsByFilter GroupOutputs(const CWallet& wallet, const CoinsResult& coins, const CoinSelectionParams& params,
                            const std::vector<EligibilityRung>& rungs, std::vector<OutputGroup>* discarded)
{
    // An entry appears for a filter only once some group passes it, so a rung that no group
    // satisfies has no key at all.
    GroupsByFilter result;
    const auto discard = [&](const OutputGroup& group) {
        if (discarded) discarded->push_back(group);
    };

    // Rungs that ask the same of a group share one entry, which must hold each group once: an algorithm that met a
    // coin twice in its pool could take it twice. Under short chain limits two unconfirmed rungs coincide.
    std::vector<CoinEligibilityFilter> filters;
    for (const EligibilityRung& rung : rungs) {
        if (std::ranges::find(filters, rung.m_filter) == filters.end()) filters.push_back(rung.m_filter);
    }

    // Every coin of one transaction shares its ancestry, which the mempool is asked for once per coin.
    const auto share = [&](const COutput& coin, size_t& ancestors, size_t& descendants) {
        wallet.chain().getTransactionAncestry(coin.outpoint.hash, ancestors, descendants);
        return std::make_shared<COutput>(coin);
    };

    if (!params.m_avoid_partial_spends) {
        for (const auto& [type, bucket] : coins.m_coins) {
            for (const COutput& coin : bucket) {
                size_t ancestors;
                size_t descendants;
                const auto output{share(coin, ancestors, descendants)};
                // Without grouping by script each coin forms its own group and is offered to both
                // lists; Push keeps it out of the positive one when its amount isn't above zero.
                OutputGroup group{params};
                group.Insert(output, ancestors, descendants);
                bool accepted{false};
                for (const CoinEligibilityFilter& filter : filters) {
                    if (!group.EligibleForSpending(filter)) continue;
                    result[filter].Push(group, type, true, true);
                    accepted = true;
                }
                if (!accepted) discard(group);
            }
        }
        return result;
    }

    // Coins that pay one script are grouped, at most a hundred to a group.
    using ScriptGroups = std::map<std::pair<CScript, OutputType>, std::vector<OutputGroup>>;
    ScriptGroups all_groups;
    // Positive groups are built apart instead of being filtered from the full ones, because one
    // costly coin lowers the amount of its whole group. Coins worth 50 and -2 on one script make a
    // mixed group of 48 and a positive group of 50.
    ScriptGroups positive_groups;
    const auto insert = [&](ScriptGroups& groups, const COutput& coin, OutputType type,
                            const std::shared_ptr<COutput>& output, size_t ancestors, size_t descendants) {
        std::vector<OutputGroup>& key_groups{groups[{coin.txout.scriptPubKey, type}]};
        // A new group is opened only when the last is full, so any group with spare room sits at
        // the end of its vector.
        if (key_groups.empty() || key_groups.back().m_outputs.size() >= MAX_OUTPUTS_PER_GROUP) {
            key_groups.emplace_back(params);
        }
        key_groups.back().Insert(output, ancestors, descendants);
    };
    for (const auto& [type, bucket] : coins.m_coins) {
        for (const COutput& coin : bucket) {
            size_t ancestors;
            size_t descendants;
            const auto output{share(coin, ancestors, descendants)};
            insert(all_groups, coin, type, output, ancestors, descendants);
            // The effective value must already be set on each coin; without one, the Assert stops
            // the program.
            if (*Assert(coin.effective_value) > 0) insert(positive_groups, coin, type, output, ancestors, descendants);
        }
    }

    // The flags keep each map to its own list. A coin that sits in both maps would otherwise be
    // pushed twice into the same pool.
    const auto push = [&](const ScriptGroups& groups, bool insert_positive, bool insert_mixed) {
        for (const auto& [key, key_groups] : groups) {
            const OutputType type{key.second};
            for (auto it = key_groups.rbegin(); it != key_groups.rend(); ++it) {
                // A full group of a script with more coins than one group holds is never partial.
                const bool is_partial{it == key_groups.rbegin() && key_groups.size() > 1};
                bool accepted{false};
                for (const CoinEligibilityFilter& filter : filters) {
                    if (!it->EligibleForSpending(filter)) continue;
                    if (is_partial && !filter.include_partial_groups) continue;
                    result[filter].Push(*it, type, insert_positive, insert_mixed);
                    accepted = true;
                }
                // A group is discarded only if every filter refused it. A coin can thus be
                // reported once from each map, which is why the caller collects coins in a set.
                if (!accepted) discard(*it);
            }
        }
    };
    push(all_groups, false, true);
    push(positive_groups, true, false);
    return result;
}

util::Result<SelectionResult> ChooseSelectionResult(interfaces::Chain& chain, const CAmount& nTargetValue,
                                                    GroupLists& groups, const CoinSelectionParams& params)
{
    // The base size is in virtual bytes, hence the scale factor to reach weight units. What is
    // left is for inputs alone.
    int max_inputs_weight{MaxTxWeight(params) - WITNESS_SCALE_FACTOR * params.m_tx_base_size};
    if (max_inputs_weight <= 0) {
        return Fail(Translate("Maximum transaction weight is less than transaction weight without inputs"));
    }

    std::vector<SelectionResult> results;
    std::vector<util::Result<SelectionResult>> errors;
    const auto collect = [&](util::Result<SelectionResult> result) {
        if (result) {
            results.push_back(std::move(*result));
        } else if (HasErrorMessage(result)) {
            errors.push_back(std::move(result));
        }
    };

    // Branch and bound looks for a set that needs no change, so it runs first, with the whole
    // input weight still available.
    if (!params.m_subtract_fee_outputs) {
        collect(SelectCoinsBnB(groups.m_positive_groups, nTargetValue, params.m_change_cost, max_inputs_weight));
    }

    // The other algorithms leave change, which needs room.
    max_inputs_weight -= WITNESS_SCALE_FACTOR * params.m_change_output_size;
    // A result already found without change is still usable, so the lack of room is an error only
    // when there is none.
    if (max_inputs_weight < 0 && results.empty()) {
        return Fail(Translate("Maximum transaction weight is too low, can not accommodate change output"));
    }

    // Knapsack is the one algorithm here given the mixed groups, which may hold coins that cost
    // more to spend than they add. The others get the positive groups.
    collect(
        KnapsackSolver(groups.m_mixed_groups, nTargetValue, params.m_change_target, params.m_rng, max_inputs_weight));

    // Saving weight pays only when fees are well above the rate expected later. The long-term rate is a whole
    // amount per 1000 virtual bytes, so its fee for 1000 is exact.
    const CFeeRate thrice_long_term{3 * params.m_long_term_feerate.GetFee(CFeeRate::VBYTES_PER_KVB),
                                    CFeeRate::VBYTES_PER_KVB};
    // With a long-term rate of 10,000 per 1000 virtual bytes the bound is 30,000; an effective
    // rate of exactly 30,000 doesn't pass it.
    if (params.m_effective_feerate > thrice_long_term) {
        auto result{CoinGrinder(groups.m_positive_groups, nTargetValue, params.m_change_target, max_inputs_weight)};
        if (result) result->RecalculateWaste(params.m_min_viable_change, params.m_change_cost, params.m_change_fee);
        collect(std::move(result));
    }

    collect(
        SelectCoinsSRD(groups.m_positive_groups, nTargetValue, params.m_change_fee, params.m_rng, max_inputs_weight));

    if (results.empty()) return FirstError(errors);

    for (SelectionResult& result : results) {
        std::vector<COutPoint> unconfirmed;
        CAmount summed_bump_fees{0};
        for (const auto& input : result.GetInputSet()) {
            if (input->depth > 0) continue;
            unconfirmed.push_back(input->outpoint);
            summed_bump_fees += input->ancestor_bump_fee;
        }
        // Two unconfirmed inputs with one shared parent may each carry a bump fee of 300. The sum
        // is then 600, the combined fee 300, and the discount 300.
        const auto combined_bump_fee{chain.calculateCombinedBumpFee(unconfirmed, params.m_effective_feerate)};
        if (!combined_bump_fee) {
            return Fail(Translate(
                "Failed to calculate bump fees, because unconfirmed UTXOs depend on an enormous cluster of unconfirmed transactions."));
        }
        // Ancestors shared by several inputs were counted once for each.
        if (summed_bump_fees > *combined_bump_fee) result.SetBumpFeeDiscount(summed_bump_fees - *combined_bump_fee);
        // Waste must be worked out after the discount and for every candidate, because the choice
        // below compares the results by it.
        result.RecalculateWaste(params.m_min_viable_change, params.m_change_cost, params.m_change_fee);
    }
    return *std::min_element(results.begin(), results.end());
}

util::Result<SelectionResult> AttemptSelection(interfaces::Chain& chain, const CAmount& nTargetValue,
                                               OutputGroupTypeMap& groups, const CoinSelectionParams& params,
                                               bool allow_mixed_output_types)
{
    std::vector<SelectionResult> results;
    for (auto& [type, lists] : groups.m_groups_by_type) {
        auto result{ChooseSelectionResult(chain, nTargetValue, lists, params)};
        // A reason from one type ends the attempt even if an earlier type has a result. A plain
        // failure just leaves that type out.
        if (HasErrorMessage(result)) return result;
        if (result) results.push_back(std::move(*result));
    }
    if (!results.empty()) return *std::min_element(results.begin(), results.end());

    // Mixing types tells an observer which outputs are change, so it comes last.
    if (allow_mixed_output_types && groups.TypesCount() > 1) {
        return ChooseSelectionResult(chain, nTargetValue, groups.m_all_groups, params);
    }
    return NoSelectionFound();
}

util::Result<SelectionResult> AutomaticCoinSelection(const CWallet& wallet, CoinsResult& available_coins,
                                                     const CAmount& nTargetValue, const CoinSelectionParams& params)
{
    uint32_t ancestor_limit;
    uint32_t descendant_limit;
    wallet.chain().getPackageLimits(ancestor_limit, descendant_limit);
    // A limit of 0 is raised to 1 so that the ladder can subtract one from it.
    const uint64_t a{std::max<uint64_t>(ancestor_limit, 1)};
    const uint64_t d{std::max<uint64_t>(descendant_limit, 1)};
    const bool reject_long_chains{gArgs.GetBoolArg("-walletrejectlongchains", DEFAULT_WALLET_REJECT_LONG_CHAINS)};

    // Grouping fills groups in bucket order, so a shuffle keeps them from always holding the same coins.
    if (params.m_avoid_partial_spends && available_coins.Size() > MAX_OUTPUTS_PER_GROUP) {
        available_coins.Shuffle(params.m_rng);
    }

    const std::vector<EligibilityRung> rungs{EligibilityLadder(wallet, params, a, d, reject_long_chains)};
    std::vector<OutputGroup> discarded;
    GroupsByFilter filtered{GroupOutputs(wallet, available_coins, params, rungs, &discarded)};

    // Each coin counts once, though in the grouped mode its groups may be refused in both passes.
    OutputSet discarded_coins;
    OutputSet long_chain_coins;
    for (const OutputGroup& group : discarded) {
        // At or above a limit there is no room for one more transaction in the chain, which
        // matches the ladder's bound of one less than the limit.
        const bool long_chain{group.m_ancestors >= a || group.m_descendants >= d};
        for (const auto& output : group.m_outputs) {
            discarded_coins.insert(output);
            if (long_chain) long_chain_coins.insert(output);
        }
    }
    // Counts the full output value when the recipients bear the fee, else the value after the cost
    // of spending it.
    const auto amount_of = [&](const OutputSet& outputs) {
        CAmount total{0};
        for (const auto& output : outputs) {
            total += params.m_subtract_fee_outputs ? output->txout.nValue : output->GetEffectiveValue();
        }
        return total;
    };
    const CAmount remaining{available_coins.GetTotalAmount() - amount_of(discarded_coins)};
    if (remaining < nTargetValue) {
        // Coins held back only by their chains that make up exactly what is missing are still the reason.
        if (remaining + amount_of(long_chain_coins) >= nTargetValue) {
            return Fail(Translate(
                "Unconfirmed UTXOs are available, but spending them creates a chain of transactions that will be rejected by the mempool"));
        }
        return NoSelectionFound();
    }

    // A copy, because the weight limit may be lowered on the way up. The lower limit then stays
    // for the later rungs, which admit unconfirmed coins too.
    CoinSelectionParams rung_params{params};
    std::vector<util::Result<SelectionResult>> errors;
    for (const EligibilityRung& rung : rungs) {
        const auto it{filtered.find(rung.m_filter)};
        if (it == filtered.end()) continue;
        // A version-3 spend of an unconfirmed parent must stay small.
        if (rung_params.m_version == TRUC_VERSION &&
            (rung.m_filter.min_depth_mine == 0 || rung.m_filter.min_depth_theirs == 0) && rung_params.m_max_tx_weight &&
            *rung_params.m_max_tx_weight > TRUC_CHILD_WEIGHT_LIMIT) {
            rung_params.m_max_tx_weight = TRUC_CHILD_WEIGHT_LIMIT;
        }
        auto result{
            AttemptSelection(wallet.chain(), nTargetValue, it->second, rung_params, rung.m_allow_mixed_output_types)};
        if (result) return result;
        // A reason found on one rung doesn't stop the climb, since a looser rung may still
        // succeed. It is reported only if none does.
        if (HasErrorMessage(result)) errors.push_back(std::move(result));
    }
    return FirstError(errors);
}

util::Result<SelectionResult> SelectCoins(const CWallet& wallet, CoinsResult& available_coins,
                                          const CoinsResult& pre_set_inputs, const CAmount& nTargetValue,
                                          const CCoinControl& coin_control, const CoinSelectionParams& params)
{
    // The preset total follows the same fee rule as the target. With a target of 100,000 and
    // preset inputs worth 30,000 after fees, 70,000 is left to find.
    const CAmount preset_total{params.m_subtract_fee_outputs ? pre_set_inputs.GetTotalAmount()
                                                             : pre_set_inputs.GetEffectiveTotalAmount().value_or(0)};
    const CAmount selection_target{nTargetValue - preset_total};
    if (!coin_control.m_allow_other_inputs && selection_target > 0) {
        return Fail(Translate(
            "The preselected coins total amount does not cover the transaction target. Please allow other inputs to be automatically selected or include more coins manually"));
    }

    OutputSet preset_coins;
    for (const COutput& coin : pre_set_inputs.All()) {
        preset_coins.insert(std::make_shared<COutput>(coin));
    }

    // Zero or less means the named inputs pay for everything. They are all spent even if fewer
    // would do, and no algorithm runs.
    if (selection_target <= 0) {
        SelectionResult result{nTargetValue, SelectionAlgorithm::MANUAL};
        result.AddInputs(preset_coins, params.m_subtract_fee_outputs);
        result.RecalculateWaste(params.m_min_viable_change, params.m_change_cost, params.m_change_fee);
        return result;
    }

    const CAmount available_total{params.m_subtract_fee_outputs
                                      ? available_coins.GetTotalAmount()
                                      : available_coins.GetEffectiveTotalAmount().value_or(0)};
    // Saves the grouping and the ladder when even all the coins together would fall short.
    if (selection_target > available_total) return NoSelectionFound();

    auto result{AutomaticCoinSelection(wallet, available_coins, selection_target, params)};
    if (!result) return result;

    if (pre_set_inputs.Size() > 0) {
        const std::optional<CAmount> total{params.m_subtract_fee_outputs ? pre_set_inputs.GetTotalAmount()
                                                                         : pre_set_inputs.GetEffectiveTotalAmount()};
        Assert(total.has_value());
        // The preset inputs join as a selection of their own with their own total as target, so
        // that the merged result covers the full amount, not just the part found automatically.
        SelectionResult preselected{*total, SelectionAlgorithm::MANUAL};
        preselected.AddInputs(preset_coins, params.m_subtract_fee_outputs);
        result->Merge(preselected);
        // The waste from the search covered the automatic inputs alone and is stale after the
        // merge.
        result->RecalculateWaste(params.m_min_viable_change, params.m_change_cost, params.m_change_fee);
        // The search was given the full weight limit and knew nothing of the preset inputs, so the
        // combined weight has to be checked here. Two sets that each fit can be too heavy
        // together.
        if (result->GetWeight() > MaxTxWeight(params) - WITNESS_SCALE_FACTOR * params.m_tx_base_size) {
            return Fail(Translate(
                "The combination of the pre-selected inputs and the wallet automatic inputs selection exceeds the transaction maximum weight. Please try sending a smaller amount or manually consolidating your wallet's UTXOs"));
        }
    }
    return result;
}

} // namespace wallet
