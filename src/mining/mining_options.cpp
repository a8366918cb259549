/*
 * Resolves the settings for a block template and checks them. The node's settings come from the
 * command line through ApplyArgsManOptions, and MergeBlockCreateOptions can fill a client's gaps
 * from them. That merge has to precede FinalizeBlockCreateOptions, which puts defaults into the
 * remaining optionals and so leaves nothing for the node's settings to fill.
 */
#include "mining/mining_options.h"

#include "common/args.h"
#include "common/messages.h"
#include "util/money_text.h"

#include <stdexcept>
#include <utility>

namespace node {
namespace {

util::Error ExceedsBlockWeight(const char* name, uint64_t weight)
{
    return util::Error{
        Untranslated(strprintf("%s (%d) exceeds consensus maximum block weight (%d)", name, weight, MAX_BLOCK_WEIGHT))};
}

} // namespace

MiningOptions ApplyDefaultBlockCreateOptions(MiningOptions options)
{
    // The defaults take the place of a node's settings here; fields that are not optionals stay as
    // the caller set them.
    return MergeBlockCreateOptions(std::move(options), {.block_min_fee_rate = CFeeRate{DEFAULT_BLOCK_MIN_TX_FEE},
                                                        .log_tx_feerates = DEFAULT_LOG_TX_FEERATES,
                                                        .block_reserved_weight = DEFAULT_BLOCK_RESERVED_WEIGHT,
                                                        .block_max_weight = DEFAULT_BLOCK_MAX_WEIGHT});
}

MiningOptions MergeBlockCreateOptions(MiningOptions client, const MiningOptions& node)
{
    // These test whether a value is present, not what it is, so an explicit false or 0 from the
    // client is kept.
    if (!client.block_min_fee_rate) client.block_min_fee_rate = node.block_min_fee_rate;
    if (!client.log_tx_feerates) client.log_tx_feerates = node.log_tx_feerates;
    if (!client.block_reserved_weight) client.block_reserved_weight = node.block_reserved_weight;
    if (!client.block_max_weight) client.block_max_weight = node.block_max_weight;
    return client;
}

util::Result<MiningOptions> CheckBlockCreateOptions(MiningOptions options, bool from_args)
{
    // With the defaults in place both weights can be dereferenced, and one given alone is checked
    // against the default of the other: a maximum of 5000 fails because 8000 is reserved.
    options = ApplyDefaultBlockCreateOptions(std::move(options));
    const char* const reserved_name{from_args ? "-blockreservedweight" : "block_reserved_weight"};
    const char* const maximum_name{from_args ? "-blockmaxweight" : "block_max_weight"};
    const uint64_t reserved{*options.block_reserved_weight};
    const uint64_t maximum{*options.block_max_weight};

    if (reserved < MIN_BLOCK_RESERVED_WEIGHT) {
        return util::Error{Untranslated(strprintf("%s (%d) is lower than minimum safety value of (%d)", reserved_name,
                                                  reserved, MIN_BLOCK_RESERVED_WEIGHT))};
    }
    if (reserved > MAX_BLOCK_WEIGHT) return ExceedsBlockWeight(reserved_name, reserved);
    if (maximum > MAX_BLOCK_WEIGHT) return ExceedsBlockWeight(maximum_name, maximum);
    // Equal weights pass, although they leave nothing beyond the reserved part.
    if (maximum < reserved) {
        return util::Error{
            Untranslated(strprintf("%s (%d) exceeds %s (%d)", reserved_name, reserved, maximum_name, maximum))};
    }
    if (options.coinbase_output_max_additional_sigops > MAX_BLOCK_SIGOPS_COST) {
        return util::Error{Untranslated(strprintf(
            "%s (%zu) exceeds consensus maximum block sigops cost (%d)", "coinbase_output_max_additional_sigops",
            options.coinbase_output_max_additional_sigops, MAX_BLOCK_SIGOPS_COST))};
    }
    return options;
}

MiningOptions FinalizeBlockCreateOptions(MiningOptions options)
{
    auto checked{CheckBlockCreateOptions(std::move(options), /*from_args=*/false)};
    if (!checked) throw std::runtime_error{checked.error().untranslated};
    return std::move(*checked);
}

util::Result<MiningOptions> ApplyArgsManOptions(const ArgsManager& args)
{
    MiningOptions options;
    if (const auto text{args.GetArg("-blockmintxfee")}) {
        const auto amount{ParseAmount(*text)};
        if (!amount) return util::Error{AmountErrMsg("blockmintxfee", *text)};
        options.block_min_fee_rate = CFeeRate{*amount};
    }
    options.log_tx_feerates = args.GetBoolArg("-printpriority");
    // Read as signed, so that a negative weight is refused as too large rather than clamped to zero.
    options.block_reserved_weight = args.GetIntegerArg("-blockreservedweight");
    // In the unsigned field -1 turns into 18446744073709551615, which the check below rejects.
    options.block_max_weight = args.GetIntegerArg("-blockmaxweight");

    // The check gets a copy, because it fills in the defaults; returning its result would make
    // options the user never gave look like settings of the node.
    if (const auto checked{CheckBlockCreateOptions(options, /*from_args=*/true)}; !checked) {
        return util::Error{checked.error()};
    }
    return options;
}

} // namespace node
