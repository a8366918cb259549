// The command that sums up the sizes, the fees and the outputs of one block.

#include "consensus/limits.h"
#include "consensus/weight.h"
#include "rpc/methods/blockchain/block_access.h"
#include "rpc/methods/blockchain/blockchain.h"
#include "rpc/methods/blockchain/help.h"
#include "rpc/methods/node_access.h"
#include "rpc/table.h"
#include "util/format.h"
#include "validation/block_rules.h"
#include "validation/chainstate_manager.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <set>
#include <utility>
#include <vector>

namespace {

/// What a coin takes besides its output: the outpoint, and its height and coinbase flag.
constexpr int64_t PER_UTXO_OVERHEAD{40};
// Must stay in ascending order, because FeeRatePercentilesByWeight moves through the transactions
// once and never goes back. The result's help entries are generated from it, but the sentence that
// names the percentiles there is written by hand.
constexpr std::array PERCENTILES{10, 25, 50, 75, 90};

/// One figure of every transaction but the coinbase. All its statistics are 0 if there is no such transaction.
class Series
{
public:
    void Add(int64_t value) { m_values.push_back(value); }

    // Signed, so that the division in Average stays signed for negative totals.
    int64_t Count() const { return std::ssize(m_values); }
    // The type of the start value is the type of the sum; a plain 0 would add up in int and could
    // overflow.
    int64_t Total() const { return std::accumulate(m_values.begin(), m_values.end(), int64_t{0}); }
    // Integer division drops the fraction, so 10 and 11 average to 10. The test for an empty
    // series prevents a division by zero.
    int64_t Average() const { return m_values.empty() ? 0 : Total() / Count(); }
    // The minimum of an empty range is undefined, hence the test; Max needs it for the same
    // reason.
    int64_t Min() const { return m_values.empty() ? 0 : std::ranges::min(m_values); }
    int64_t Max() const { return m_values.empty() ? 0 : std::ranges::max(m_values); }

    // Sorts the stored values in place, so it is not const and the insertion order is lost. The
    // other statistics do not depend on that order and may be asked for before or after.
    int64_t TruncatedMedian()
    {
        if (m_values.empty()) return 0;
        std::ranges::sort(m_values);
        // For an odd count both indexes are the same: with 5 values each is 2. For an even count
        // they are the two middle ones: 1, 3, 4, 9 gives (3 + 4) / 2 = 3, with the half dropped.
        return (m_values[(Count() - 1) / 2] + m_values[Count() / 2]) / 2;
    }

private:
    std::vector<int64_t> m_values;
};

// Keeps a rate together with the weight that paid it, since sorting by rate alone would lose the
// link between them.
struct WeightedFeeRate {
    CAmount fee_rate;
    int64_t weight;
};

/// In zequin per virtual byte.
CAmount FeeRateOf(CAmount fee, int64_t weight)
{
    // Multiplying first keeps the precision: with a scale factor of 4, a fee of 1000 and a weight
    // of 800 give 4000 / 800 = 5, while 4 / 800 would already be 0. A weight of 0 occurs when
    // there are no payments or when weights were not measured.
    return weight == 0 ? 0 : fee * WITNESS_SCALE_FACTOR / weight;
}

/// For each percentile, the lowest fee rate that so much of the weight does not exceed.
JsonValue FeeRatePercentilesByWeight(std::vector<WeightedFeeRate> rates, int64_t total_weight)
{
    // The walk below relies on rates that never decrease.
    std::ranges::sort(rates, {}, &WeightedFeeRate::fee_rate);
    JsonValue result{JsonValue::Array};
    // The position, the weight passed and the last rate carry over from one percentile to the
    // next, so the whole list is walked at most once.
    auto next{rates.begin()};
    int64_t weight_passed{0};
    CAmount fee_rate{0};
    for (const int percentile : PERCENTILES) {
        // Compares by multiplication to avoid rounding. With weight 400 at rate 1 and 600 at rate
        // 5, the total is 1000. The 10th percentile takes in the first entry, the 25th needs no
        // more, as 40000 is not below 25000, and the 50th takes in the second. The result is 1, 1,
        // 5, 5, 5. With a total of 0 the condition is false at once and every percentile is 0.
        for (; next != rates.end() && weight_passed * 100 < total_weight * percentile; ++next) {
            weight_passed += next->weight;
            fee_rate = next->fee_rate;
        }
        result.Append(fee_rate);
    }
    return result;
}

/// By how much a block changes the number and the size of the unspent outputs.
struct UtxoChange {
    // Both figures are signed and turn negative for a block that spends more than it creates.
    int64_t count{0};
    int64_t size{0};

    // An output of 31 serialized bytes counts as 71. Add and Remove share this function, so an
    // output created and spent in the same block cancels out exactly.
    static int64_t SizeOf(const CTxOut& output) { return GetSerializeSize(output) + PER_UTXO_OVERHEAD; }

    void Add(const CTxOut& output)
    {
        ++count;
        size += SizeOf(output);
    }

    void Remove(const CTxOut& output)
    {
        --count;
        size -= SizeOf(output);
    }
};

/// Which of the figures that take a pass over a transaction's bytes are wanted.
struct Measures {
    // If a flag is false, the figure is recorded as 0 for each transaction. Statistics built on it
    // are then meaningless and must not reach the caller.
    bool size;
    bool weight;
};

/// An empty selection wants everything.
Measures MeasuresFor(const std::set<std::string>& selection)
{
    // True if at least one of the names was selected, or if nothing was.
    const auto wants{[&](std::initializer_list<const char*> names) {
        return selection.empty() ||
               std::ranges::any_of(names, [&](const char* name) { return selection.contains(name); });
    }};
    // Each list names the statistics that depend on that measure. A new one based on sizes or
    // weights must be added here, or it shows 0 when selected alone. Selecting just "avgfeerate"
    // measures weights but not sizes; "swtxs" is in neither list because it only counts entries.
    return {
        .size = wants({"mediantxsize", "total_size", "avgtxsize", "mintxsize", "maxtxsize", "swtotal_size"}),
        .weight =
            wants({"total_weight", "avgfeerate", "swtotal_weight", "feerate_percentiles", "minfeerate", "maxfeerate"}),
    };
}

// Gathers the raw figures in one pass over the block; StatsToJSON derives the statistics from them
// afterwards. The coinbase counts towards the outputs and the unspent-output changes, but not
// towards the inputs, the value or the series.
struct BlockTally {
    int64_t inputs{0};
    int64_t outputs{0};
    CAmount total_out{0};
    // Counts every output created, including unspendable ones and those of a coinbase that adds no
    // coins.
    UtxoChange nominal_change;
    /// Without the outputs that can never be spent.
    UtxoChange actual_change;
    Series fees;
    Series fee_rates;
    Series sizes;
    Series weights;
    // Entries only for transactions with a witness, which makes this a subset of `sizes`; its
    // count is the number of such transactions.
    Series segwit_sizes;
    Series segwit_weights;
    std::vector<WeightedFeeRate> weighted_fee_rates;

    // Called for every transaction, the coinbase included. `enter_utxo_set` affects only the
    // actual change, so the output count and the nominal change always take in all outputs.
    void AddOutputs(const CTransaction& tx, bool enter_utxo_set)
    {
        outputs += tx.vout.size();
        for (const CTxOut& output : tx.vout) {
            nominal_change.Add(output);
            if (enter_utxo_set && !output.scriptPubKey.IsUnspendable()) actual_change.Add(output);
        }
    }

    /// Returns the value spent.
    CAmount AddInputs(const CTxUndo& undo)
    {
        // The undo data holds one coin for each input, so its length is the number of inputs.
        inputs += undo.spent_coins.size();
        CAmount value_in{0};
        for (const Coin& coin : undo.spent_coins) {
            value_in += coin.out.nValue;
            nominal_change.Remove(coin.out);
            // A coin that was spent had been in the set, so it leaves both tallies with no test
            // for spendability.
            actual_change.Remove(coin.out);
        }
        return value_in;
    }

    // For any transaction but the coinbase, as the fee is the value spent less the value created:
    // 5000 in and 4800 out leave 200.
    void AddPayment(const CTransaction& tx, const CTxUndo& undo, Measures measures)
    {
        const CAmount value_out{tx.GetValueOut()};
        // AddInputs updates the tallies as well as returning the value, so it must be called
        // exactly once for each transaction.
        const CAmount txfee{AddInputs(undo) - value_out};
        // Fails if the fee is negative or out of range, as it could be if the undo entry did not
        // belong to this transaction.
        CheckNonFatal(MoneyRange(txfee));
        // A measure that is not wanted skips the pass over the transaction. The 0 is still added
        // below, so each series keeps one entry per payment and its count stays right.
        const int64_t size{measures.size ? tx.ComputeTotalSize() : 0};
        const int64_t weight{measures.weight ? GetTransactionWeight(tx) : 0};

        total_out += value_out;
        fees.Add(txfee);
        fee_rates.Add(FeeRateOf(txfee, weight));
        weighted_fee_rates.push_back({FeeRateOf(txfee, weight), weight});
        sizes.Add(size);
        weights.Add(weight);
        if (tx.HasWitness()) {
            segwit_sizes.Add(size);
            segwit_weights.Add(weight);
        }
    }
};

// Walks the block in order and pairs each payment with its undo entry.
BlockTally TallyBlock(const CBlock& block, const CBlockUndo& undo, const CBlockIndex& entry, Measures measures)
{
    // The genesis block is never connected, and a repeated coinbase only replaces coins.
    const bool coinbase_adds_coins{entry.nHeight > 0 && !IsZQP30Repeat(entry)};
    BlockTally tally;
    for (size_t index{0}; index < block.vtx.size(); ++index) {
        const CTransaction& tx{*block.vtx[index]};
        // The outputs of ordinary transactions always enter the set; those of the coinbase do so
        // only under the condition above.
        tally.AddOutputs(tx, /*enter_utxo_set=*/!tx.IsCoinBase() || coinbase_adds_coins);
        // The coinbase has no undo entry, so transaction 1 uses entry 0. The test must come first,
        // because index 0 minus 1 would wrap around to a huge number.
        if (!tx.IsCoinBase()) tally.AddPayment(tx, undo.tx_undos.at(index - 1), measures);
    }
    return tally;
}

// Takes the tally by value because the medians sort its series and the list of weighted rates is
// moved out. Every member is written whatever was measured, so the caller has to drop those that
// were not selected.
JsonValue StatsToJSON(BlockTally tally, const CBlock& block, const CBlockIndex& entry, const Consensus::Params& params)
{
    JsonValue result{JsonValue::Object};
    result.AppendMember("avgfee", tally.fees.Average());
    // Total fees over total weight, not the mean of the separate rates. Fees of 1000 and 1600 at
    // weights 400 and 3200 have rates of 10 and 2, with a mean of 6, but this gives 2600 * 4 /
    // 3600 = 2.
    result.AppendMember("avgfeerate", FeeRateOf(tally.fees.Total(), tally.weights.Total()));
    result.AppendMember("avgtxsize", tally.sizes.Average());
    result.AppendMember("blockhash", entry.GetBlockHash().GetHex());
    result.AppendMember("feerate_percentiles",
                        FeeRatePercentilesByWeight(std::move(tally.weighted_fee_rates), tally.weights.Total()));
    result.AppendMember("height", entry.nHeight);
    result.AppendMember("ins", tally.inputs);
    result.AppendMember("maxfee", tally.fees.Max());
    result.AppendMember("maxfeerate", tally.fee_rates.Max());
    result.AppendMember("maxtxsize", tally.sizes.Max());
    result.AppendMember("medianfee", tally.fees.TruncatedMedian());
    result.AppendMember("mediantime", entry.GetMedianTimePast());
    result.AppendMember("mediantxsize", tally.sizes.TruncatedMedian());
    result.AppendMember("minfee", tally.fees.Min());
    result.AppendMember("minfeerate", tally.fee_rates.Min());
    result.AppendMember("mintxsize", tally.sizes.Min());
    result.AppendMember("outs", tally.outputs);
    // Computed from the height and the chain's parameters, not from what the coinbase pays out.
    result.AppendMember("subsidy", GetBlockSubsidy(entry.nHeight, params));
    result.AppendMember("swtotal_size", tally.segwit_sizes.Total());
    result.AppendMember("swtotal_weight", tally.segwit_weights.Total());
    result.AppendMember("swtxs", tally.segwit_sizes.Count());
    result.AppendMember("time", entry.GetBlockTime());
    result.AppendMember("total_out", tally.total_out);
    result.AppendMember("total_size", tally.sizes.Total());
    result.AppendMember("total_weight", tally.weights.Total());
    result.AppendMember("totalfee", tally.fees.Total());
    // Taken from the block itself and so includes the coinbase, unlike the counts of the series.
    result.AppendMember("txs", block.vtx.size());
    result.AppendMember("utxo_increase", tally.nominal_change.count);
    result.AppendMember("utxo_size_inc", tally.nominal_change.size);
    result.AppendMember("utxo_increase_actual", tally.actual_change.count);
    result.AppendMember("utxo_size_inc_actual", tally.actual_change.size);
    return result;
}

// Copies the chosen members in the sorted order of the set, not in the order of the request.
JsonValue SelectStats(const JsonValue& all, const std::set<std::string>& selection)
{
    JsonValue result{JsonValue::Object};
    for (const std::string& name : selection) {
        // The full object contains every known name, so membership in it is the test for a valid
        // name. A single unknown name fails the whole call.
        if (!all.HasMember(name))
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, strprintf("Invalid selected statistic '%s'", name));
        result.AppendMember(name, all[name]);
    }
    return result;
}

// Reads the block and its undo data, tallies them once, and then cuts the result down to the
// selection.
JsonValue GetBlockStats(const RPCCall& call)
{
    ChainstateManager& chainman{EnsureAnyNodeChainman(call.context)};
    const CBlockIndex& entry{*ParseHashOrHeight(call.Arg("hash_or_height"), chainman)};
    // Names given twice collapse into one. It stays empty if the argument is omitted or is an
    // empty array, and both mean all statistics.
    std::set<std::string> selection;
    if (const JsonValue & stats{call.Arg("stats")}; !stats.IsNull()) {
        for (const JsonValue& name : stats.GetValues())
            selection.insert(name.GetString());
    }

    const CBlock block{ReadBlockOrThrow(chainman.m_blockman, entry)};
    // Needed whatever was selected, since the inputs and fees are always tallied. Unlike the JSON
    // form of a block, there is no reduced result without it.
    const CBlockUndo undo{ReadUndoOrThrow(chainman.m_blockman, entry)};
    // The same selection decides what is measured here and what is returned below, which keeps
    // unmeasured zeros out of the answer.
    auto all =
        StatsToJSON(TallyBlock(block, undo, entry, MeasuresFor(selection)), block, entry, chainman.GetConsensus());
    return selection.empty() ? all : SelectStats(all, selection);
}

// Every member is optional, because a selection can leave out any of them. A statistic added to
// StatsToJSON needs an entry here as well.
RPCResults BlockStatsDoc()
{
    RPCResults percentiles;
    // Produces names such as "10th_percentile_feerate", in the same order as the values in the
    // array. They label positions in the help; the result itself is a plain array.
    for (const int percentile : PERCENTILES) {
        percentiles.push_back({ResultType::NUM, strprintf("%dth_percentile_feerate", percentile),
                               strprintf("The %dth percentile feerate", percentile)});
    }
    return {
        {ResultType::NUM, "avgfee", RPCResult::OPTIONAL, "Average fee in the block"},
        {ResultType::NUM, "avgfeerate", RPCResult::OPTIONAL, "Average feerate (in zequins per virtual byte)"},
        {ResultType::NUM, "avgtxsize", RPCResult::OPTIONAL, "Average transaction size"},
        {ResultType::STR_HEX, "blockhash", RPCResult::OPTIONAL, "The block hash (to check for potential reorgs)"},
        {ResultType::ARR_TUPLE, "feerate_percentiles", RPCResult::OPTIONAL,
         "Feerates at the 10th, 25th, 50th, 75th, and 90th percentile weight unit (in zequins per virtual byte)",
         percentiles},
        {ResultType::NUM, "height", RPCResult::OPTIONAL, "The height of the block"},
        {ResultType::NUM, "ins", RPCResult::OPTIONAL, "The number of inputs (excluding coinbase)"},
        {ResultType::NUM, "maxfee", RPCResult::OPTIONAL, "Maximum fee in the block"},
        {ResultType::NUM, "maxfeerate", RPCResult::OPTIONAL, "Maximum feerate (in zequins per virtual byte)"},
        {ResultType::NUM, "maxtxsize", RPCResult::OPTIONAL, "Maximum transaction size"},
        {ResultType::NUM, "medianfee", RPCResult::OPTIONAL, "Truncated median fee in the block"},
        {ResultType::NUM, "mediantime", RPCResult::OPTIONAL, "The block median time past"},
        {ResultType::NUM, "mediantxsize", RPCResult::OPTIONAL, "Truncated median transaction size"},
        {ResultType::NUM, "minfee", RPCResult::OPTIONAL, "Minimum fee in the block"},
        {ResultType::NUM, "minfeerate", RPCResult::OPTIONAL, "Minimum feerate (in zequins per virtual byte)"},
        {ResultType::NUM, "mintxsize", RPCResult::OPTIONAL, "Minimum transaction size"},
        {ResultType::NUM, "outs", RPCResult::OPTIONAL, "The number of outputs"},
        {ResultType::NUM, "subsidy", RPCResult::OPTIONAL, "The block subsidy"},
        {ResultType::NUM, "swtotal_size", RPCResult::OPTIONAL, "Total size of all segwit transactions"},
        {ResultType::NUM, "swtotal_weight", RPCResult::OPTIONAL, "Total weight of all segwit transactions"},
        {ResultType::NUM, "swtxs", RPCResult::OPTIONAL, "The number of segwit transactions"},
        {ResultType::NUM, "time", RPCResult::OPTIONAL, "The block time"},
        {ResultType::NUM, "total_out", RPCResult::OPTIONAL,
         "Total amount in all outputs (excluding coinbase and thus reward [ie subsidy + totalfee])"},
        {ResultType::NUM, "total_size", RPCResult::OPTIONAL, "Total size of all non-coinbase transactions"},
        {ResultType::NUM, "total_weight", RPCResult::OPTIONAL, "Total weight of all non-coinbase transactions"},
        {ResultType::NUM, "totalfee", RPCResult::OPTIONAL, "The fee total"},
        {ResultType::NUM, "txs", RPCResult::OPTIONAL, "The number of transactions (including coinbase)"},
        {ResultType::NUM, "utxo_increase", RPCResult::OPTIONAL,
         "The increase/decrease in the number of unspent outputs (not discounting op_return and similar)"},
        {ResultType::NUM, "utxo_size_inc", RPCResult::OPTIONAL,
         "The increase/decrease in size for the utxo index (not discounting op_return and similar)"},
        {ResultType::NUM, "utxo_increase_actual", RPCResult::OPTIONAL,
         "The increase/decrease in the number of unspent outputs, not counting unspendables"},
        {ResultType::NUM, "utxo_size_inc_actual", RPCResult::OPTIONAL,
         "The increase/decrease in size for the utxo index, not counting unspendables"},
    };
}

RPCMethod GetBlockStatsMethod()
{
    // Builds a command-line example, with the list in shell quotes, and a JSON-RPC one, with a
    // comma between the arguments. It is used twice below, for a hash and for a height.
    const auto examples{[](const std::string& block) {
        return UsageExamples("getblockstats", block + R"( '["minfeerate","avgfeerate"]')",
                             block + R"(, ["minfeerate","avgfeerate"])");
    }};
    // The first argument is declared as a number but may also be a hash, which the handler
    // resolves through ParseHashOrHeight.
    return {
        .name = "getblockstats",
        .description = "Compute per block statistics for a given window. All amounts are in zequins.\n"
                       "It won't work for some heights with pruning.\n",
        .args =
            {
                {"hash_or_height", ArgType::NUM, RPCArg::REQUIRED, "The block hash or height of the target block",
                 HashOrHeightOptions()},
                {"stats",
                 ArgType::ARR,
                 RPCArg::DefaultText{"all values"},
                 "Values to plot (see result below)",
                 {
                     {"height", ArgType::STR, RPCArg::OPTIONAL, "Selected statistic"},
                     {"time", ArgType::STR, RPCArg::OPTIONAL, "Selected statistic"},
                 }},
            },
        .results = {{ResultType::OBJ, "", "", BlockStatsDoc()}},
        .examples = examples(EXAMPLE_BLOCK_HASH) + examples("1000"),
        .handler = GetBlockStats,
    };
}

} // namespace

// Adds the command to the same category as the block queries.
void RegisterBlockStatsRpcMethods(CRPCTable& table)
{
    table.Register(BLOCKCHAIN_RPC_CATEGORY, {GetBlockStatsMethod});
}
