/*
 * Answers two questions about fee rates: which rate to pay for a confirmation target, and what raw
 * figures lie behind such an estimate. Both handlers first wait until the estimators have taken in
 * pending validation events, then check their arguments and query the shared estimator manager.
 * The first raises the result to what the mempool accepts and reports failure inside the reply.
 * The second goes through the time horizons and describes the feerate ranges that passed or
 * failed. Bad arguments raise RPC errors, whereas a lack of data is an ordinary reply with an
 * `errors` list.
 */
#include "rpc/methods/fees.h"

#include "common/fee_modes.h"
#include "common/json_forms.h"
#include "fees/estimator_manager.h"
#include "mempool/mempool.h"
#include "node/context.h"
#include "rpc/method.h"
#include "rpc/methods/node_access.h"
#include "rpc/parsers.h"
#include "rpc/table.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int DEFAULT_VERBOSITY{1};
// The level from which the statistics on mined blocks are added. It is compared with "at least",
// so a higher level would keep them.
constexpr int HEALTH_VERBOSITY{2};
// The share of transactions, from 0 to 1, that must have confirmed in time for a feerate range to
// pass.
constexpr double DEFAULT_THRESHOLD{0.95};

/// The estimators, once they have heard of everything that happened before the call.
const FeeRateEstimatorManager& EnsureCurrentEstimators(const RPCCall& call)
{
    const node::NodeContext& node{EnsureAnyNodeContext(call.context)};
    // Fetched before the wait, so a node without an estimator does not have to drain the queue
    // first.
    const FeeRateEstimatorManager& estimators{EnsureNodeFeeEstimator(node)};
    // The estimators lag behind the chain by whatever is still in the queue. Without this wait, an
    // estimate asked for right after a block could leave that block out.
    CheckNonFatal(node.validation_signals)->SyncWithValidationInterfaceQueue();
    return estimators;
}

// Shared by both commands. The range is fixed text, while the handlers check against the maximum
// that the estimators report.
RPCArg ConfTargetArg()
{
    return {"conf_target", ArgType::NUM, RPCArg::REQUIRED, "Confirmation target in blocks (1 - 1008)"};
}

// Wraps one message in an array, as the documented type of `errors` is a list even though a reply
// here carries a single entry.
JsonValue ErrorList(std::string message)
{
    JsonValue errors{JsonValue::Array};
    errors.Append(std::move(message));
    return errors;
}

RPCResult ErrorListDoc()
{
    return {ResultType::ARR,
            "errors",
            RPCResult::OPTIONAL,
            "Errors encountered during processing (if there are any)",
            {{ResultType::STR, "", "error"}}};
}

bool ParseIsConservative(std::string_view name)
{
    // Has no value until FeeModeFromString succeeds. The throw on failure makes sure that it is
    // not read before that.
    FeeEstimateMode mode;
    if (!FeeModeFromString(name, mode))
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, InvalidEstimateModeErrorMessage());
    // The estimators take a yes or no, so every other mode that is recognised counts as not
    // conservative.
    return mode == FeeEstimateMode::CONSERVATIVE;
}

FeeSource ParseFeeSource(const JsonValue& name)
{
    // Null stands for options that were left out, for a missing key and for an explicit null,
    // which the type check lets through.
    if (name.IsNull()) return FeeSource::AUTO;
    // The type check in EstimateSmartFee has already established that a value other than null is a
    // string, so this function must be called after it.
    if (const auto source{FeeSourceFromString(name.GetString())}) return *source;
    throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                             "Invalid fee_rate_estimator parameter, must be one of: \"auto\", \"block_policy\", "
                             "\"mempool_policy\"");
}

JsonValue NewestFirstToJSON(const std::vector<MinedBlockStats>& blocks)
{
    JsonValue list{JsonValue::Array};
    // Runs backwards because the estimator's list has the oldest block first. Heights 100, 101,
    // 102 come out as 102, 101, 100.
    for (auto block{blocks.rbegin()}; block != blocks.rend(); ++block) {
        JsonValue entry{JsonValue::Object};
        entry.AppendMember("block_height", block->block_height);
        entry.AppendMember("block_weight", block->block_weight);
        entry.AppendMember("mempool_txs_weight", block->mempool_txs_weight);
        list.Append(std::move(entry));
    }
    return list;
}

// Arguments are checked in full before any estimate is asked for. After that the call returns a
// reply even if no rate can be given, so clients must look for `errors` instead of relying on an
// RPC error.
JsonValue EstimateSmartFee(const RPCCall& call)
{
    const FeeRateEstimatorManager& estimators{EnsureCurrentEstimators(call)};
    const CTxMemPool& pool{EnsureAnyNodeMempool(call.context)};
    // The upper limit comes from the estimators, so it follows what they track and not the range
    // in the help text.
    const int target{ParseConfTargetArg(call.Arg("conf_target"), estimators.MaxConfirmTarget())};
    const bool conservative{ParseIsConservative(call.ArgValue<std::string_view>("estimate_mode"))};
    const JsonValue& options{call.Arg("options")};
    if (!options.IsNull()) {
        // The strict check refuses unknown keys, so a misspelt option causes an error and does not
        // silently leave the default in force. Null is allowed and means the default.
        CheckObjectFieldTypes(options, {{"fee_rate_estimator", JsonValue::String}, {"verbosity", JsonValue::Number}},
                              /*allow_null=*/true, /*strict=*/true);
    }
    // Also reached when no options were given. Looking up a key then yields null, which selects
    // the automatic source here and the default verbosity below.
    const FeeSource source{ParseFeeSource(options["fee_rate_estimator"])};
    // Booleans are refused, so true can't be passed in place of level 1.
    const int verbosity{ParseVerbosityArg(options["verbosity"], DEFAULT_VERBOSITY, /*allow_bool=*/false)};

    JsonValue result{JsonValue::Object};
    // The estimate holds either a rate or an error, and the `else` branch reads the error from the
    // same object.
    if (const FeeRateEstimate estimate{estimators.GetFeeRateEstimateFrom(source, target, conservative)}) {
        // A rate that our own mempool would refuse is of no use.
        const CFeeRate rate{std::max({estimate->feerate, pool.GetMinFee(), pool.m_opts.min_relay_fee_rate})};
        // The rate is the highest of three. An estimate of 800 per 1000 virtual bytes, with a
        // mempool minimum of 1000 and a relay minimum of 100, is reported as 1000, so the figure
        // can exceed what the estimator returned.
        result.AppendMember("feerate", ValueFromAmount(rate.GetFeePerK()));
        // Named only when the choice was left to the manager. A caller who picked a source knows
        // it already.
        if (source == FeeSource::AUTO) result.AppendMember("estimator", StringForFeeSource(estimate->source));
        // The target that the estimate belongs to, which may differ from the one requested. The
        // error branch supplies one as well, so `blocks` is present in every reply.
        result.AppendMember("blocks", estimate->target);
    } else {
        result.AppendMember("errors", ErrorList(estimate.error().message));
        result.AppendMember("blocks", estimate.error().target);
    }
    // Stands outside both branches, so the statistics also accompany an error, where they can help
    // to explain it.
    if (verbosity >= HEALTH_VERBOSITY) {
        result.AppendMember("mempool_health_statistics", NewestFirstToJSON(estimators.GetMinedBlockStats()));
    }
    return result;
}

// Members that depend on success, on the chosen source or on the verbosity are optional. `blocks`
// is the only one that each reply contains.
RPCResults SmartEstimateDoc()
{
    const RPCResults mined_block{
        {ResultType::NUM, "block_height", "Block height"},
        {ResultType::NUM, "block_weight", "Total weight of non-coinbase transactions in the block"},
        {ResultType::NUM, "mempool_txs_weight", "Total weight of transactions removed from the mempool for this block"},
    };
    return {
        {ResultType::NUM, "feerate", RPCResult::OPTIONAL,
         "estimate fee rate in " + CURRENCY_UNIT + "/kvB (only present if no errors were encountered)"},
        {ResultType::STR, "estimator", RPCResult::OPTIONAL,
         "the fee estimator used to produce the result (only present for successful estimates when"
         " fee_rate_estimator is \"auto\")"},
        ErrorListDoc(),
        {ResultType::NUM, "blocks",
         "the confirmation target in blocks for the returned fee rate estimate.\n"
         "For the block policy fee rate estimator, this is the target the estimate was found at, "
         "clamped to at\n"
         "least 2 and at most the estimator's maximum usable target. For the mempool fee rate\n"
         "estimator, it is always 2."},
        {ResultType::ARR,
         "mempool_health_statistics",
         RPCResult::OPTIONAL,
         "Health statistics for the most recently mined blocks tracked by the mempool fee rate "
         "estimator (only present when verbosity >= 2)",
         {{ResultType::OBJ, "", "", mined_block}}},
    };
}

// The default "economical" goes through ParseIsConservative like a name given by the caller and
// comes out as false. The default of the nested verbosity option is the constant that the handler
// falls back to.
RPCMethod EstimateSmartFeeMethod()
{
    return {
        .name = "estimatesmartfee",
        .description = "Estimates the approximate fee per kilobyte needed for a transaction to begin\n"
                       "confirmation within conf_target blocks if possible and return the number of blocks\n"
                       "for which the estimate is valid. Uses virtual transaction size as defined\n"
                       "in ZQP 141 (witness data is discounted).\n",
        .args =
            {
                ConfTargetArg(),
                {"estimate_mode", ArgType::STR, RPCArg::Default{"economical"},
                 "The fee estimate mode.\n" + FeeModesDetail("default mode will be used")},
                {"options",
                 ArgType::OBJ,
                 RPCArg::OPTIONAL,
                 "",
                 {
                     {"fee_rate_estimator", ArgType::STR, RPCArg::Default{StringForFeeSource(FeeSource::AUTO)},
                      "Selects which fee rate estimator to use.\n"
                      "\"auto\" (the default) combines both estimators, returning the lower of the block policy"
                      " and\n"
                      "mempool fee rate estimates. If the mempool fee rate estimator cannot produce an "
                      "estimate, the\n"
                      "block policy fee rate estimate is returned instead. An error is returned only if the "
                      "block\n"
                      "policy fee rate estimate is unavailable.\n"
                      "\"block_policy\" uses only the block policy fee rate estimator.\n"
                      "\"mempool_policy\" uses only the mempool fee rate estimator."},
                     {"verbosity", ArgType::NUM, RPCArg::Default{DEFAULT_VERBOSITY},
                      "1 returns feerate or errors. 2 also returns \"mempool_health_statistics\"."},
                 }},
            },
        .results = {{ResultType::OBJ, "", "", SmartEstimateDoc()}},
        .examples = UsageExamples("estimatesmartfee", "6", "6"),
        .handler = EstimateSmartFee,
    };
}

JsonValue RangeToJSON(const EstimationRange& range)
{
    // Counts can be fractions, because older blocks weigh less through the decay. Two decimals are
    // kept: 12.3456 becomes 1234.56, is rounded to 1235 and is shown as 12.35.
    const auto to_hundredths{[](double count) { return std::round(count * 100) / 100; }};
    JsonValue shown{JsonValue::Object};
    // The bounds of the range are rounded to whole numbers, unlike the counts below.
    shown.AppendMember("startrange", std::round(range.start));
    shown.AppendMember("endrange", std::round(range.end));
    shown.AppendMember("withintarget", to_hundredths(range.withinTarget));
    shown.AppendMember("totalconfirmed", to_hundredths(range.totalConfirmed));
    shown.AppendMember("inmempool", to_hundredths(range.inMempool));
    shown.AppendMember("leftmempool", to_hundredths(range.leftMempool));
    return shown;
}

// Builds one of two forms. With a rate there is `feerate` and `pass`, and `fail` if such a range
// was recorded. Without a rate there is `fail` and `errors`, but no `pass`.
JsonValue HorizonToJSON(const CFeeRate& rate, const EstimationResult& details)
{
    // A zero rate is how the estimator says that it found none, so zero is never shown as a
    // result.
    const bool found{rate != CFeeRate{}};
    JsonValue shown{JsonValue::Object};
    if (found) shown.AppendMember("feerate", ValueFromAmount(rate.GetFeePerK()));
    shown.AppendMember("decay", details.decay);
    shown.AppendMember("scale", details.scale);
    if (found) shown.AppendMember("pass", RangeToJSON(details.pass));
    // On success, a start still at UNSET means that no range failed on the way, so there is
    // nothing to show. Without a rate the range is shown whatever it holds.
    if (!found || details.fail.start != EstimationRange::UNSET) shown.AppendMember("fail", RangeToJSON(details.fail));
    if (!found) shown.AppendMember("errors", ErrorList("Insufficient data or no feerate found which meets threshold"));
    return shown;
}

// Collects one entry per horizon that covers the target. A horizon without an answer still gets
// its entry, with the error inside, so the others are not lost.
JsonValue EstimateRawFee(const RPCCall& call)
{
    const FeeRateEstimatorManager& estimators{EnsureCurrentEstimators(call)};
    const int target{ParseConfTargetArg(call.Arg("conf_target"), estimators.MaxConfirmTarget())};
    const double threshold{call.ArgValue<double>("threshold")};
    // Both ends are allowed: 0 and 1 pass, while 1.01 and -0.1 are refused.
    if (threshold < 0 || threshold > 1) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Invalid threshold");

    JsonValue result{JsonValue::Object};
    for (const FeeEstimateHorizon horizon : ALL_FEE_ESTIMATE_HORIZONS) {
        // A horizon that does not look far enough ahead can't judge the target, so it is left out
        // rather than reported as failed. If one tracks 12 blocks at most, a target of 12 includes
        // it and 13 skips it. The cast is for comparing with an unsigned number and needs a target
        // that is not negative.
        if (estimators.HighestTargetTracked(horizon) < static_cast<unsigned int>(target)) continue;
        // Declared inside the loop so that ranges from one horizon do not carry over into the
        // next.
        EstimationResult details;
        // Fills `details` through the pointer even when the returned rate is zero, which is what
        // lets HorizonToJSON describe a failure.
        const CFeeRate rate{estimators.estimateRawFeeRate(target, threshold, horizon, &details)};
        result.AppendMember(StringForFeeEstimateHorizon(horizon), HorizonToJSON(rate, details));
    }
    return result;
}

RPCResults RawEstimateDoc()
{
    // Describes both ranges. It is written out under `pass` and elided under `fail`, so the help
    // text does not repeat the six members.
    const RPCResults range{
        {ResultType::NUM, "startrange", "start of feerate range"},
        {ResultType::NUM, "endrange", "end of feerate range"},
        {ResultType::NUM, "withintarget",
         "number of txs over history horizon in the feerate range that were confirmed within "
         "target"},
        {ResultType::NUM, "totalconfirmed",
         "number of txs over history horizon in the feerate range that were confirmed at any point"},
        {ResultType::NUM, "inmempool",
         "current number of txs in mempool in the feerate range unconfirmed for at least target "
         "blocks"},
        {ResultType::NUM, "leftmempool",
         "number of txs over history horizon in the feerate range that left mempool unconfirmed "
         "after target"},
    };
    const RPCResults horizon{
        {ResultType::NUM, "feerate", RPCResult::OPTIONAL, "estimate fee rate in " + CURRENCY_UNIT + "/kvB"},
        {ResultType::NUM, "decay", "exponential decay (per block) for historical moving average of confirmation data"},
        {ResultType::NUM, "scale", "The resolution of confirmation targets at this time horizon"},
        {ResultType::OBJ, "pass", RPCResult::OPTIONAL,
         "information about the lowest range of feerates to succeed in meeting the threshold", range},
        {ResultType::OBJ, "fail", RPCResult::OPTIONAL,
         "information about the highest range of feerates to fail to meet the threshold", ElideResults(range, "")},
        ErrorListDoc(),
    };
    // The keys must equal the names that StringForFeeEstimateHorizon returns. Each is optional
    // because the handler skips horizons that are too short for the target.
    return {
        {ResultType::OBJ, "short", RPCResult::OPTIONAL, "estimate for short time horizon", horizon},
        {ResultType::OBJ, "medium", RPCResult::OPTIONAL, "estimate for medium time horizon", ElideResults(horizon, "")},
        {ResultType::OBJ, "long", RPCResult::OPTIONAL, "estimate for long time horizon", ElideResults(horizon, "")},
    };
}

// The threshold default comes from the shared constant, so an omitted argument and the documented
// value agree. Only a command line example is given.
RPCMethod EstimateRawFeeMethod()
{
    return {
        .name = "estimaterawfee",
        .description = "WARNING: This interface is unstable and may disappear or change!\n\n"
                       "WARNING: This is an advanced API call that is tightly coupled to the specific\n"
                       "implementation of fee estimation. The parameters it can be called with\n"
                       "and the results it returns will change if the internal implementation changes.\n\n"
                       "Estimates the approximate fee per kilobyte needed for a transaction to begin\n"
                       "confirmation within conf_target blocks if possible. Uses virtual transaction size as\n"
                       "defined in ZQP 141 (witness data is discounted).\n",
        .args =
            {
                ConfTargetArg(),
                {"threshold", ArgType::NUM, RPCArg::Default{DEFAULT_THRESHOLD},
                 "The proportion of transactions in a given feerate range that must have been\n"
                 "confirmed within conf_target in order to consider those feerates as high enough and "
                 "proceed to check\n"
                 "lower buckets."},
            },
        .results = {{ResultType::OBJ, "",
                     "Results are returned for any horizon which tracks blocks up to the confirmation target",
                     RawEstimateDoc()}},
        .examples = CliUsageExample("estimaterawfee", "6 0.9"),
        .handler = EstimateRawFee,
    };
}

} // namespace

void RegisterFeeRpcMethods(CRPCTable& table)
{
    table.Register("util", {EstimateSmartFeeMethod});
    // The raw command goes under the hidden category, in line with the warnings in its description
    // that it may change or disappear.
    table.Register(HIDDEN_RPC_CATEGORY, {EstimateRawFeeMethod});
}
