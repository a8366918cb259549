/*
 * Checks how mining options are read from the command line, limited, merged and completed. Read
 * turns arguments into options or an error text, while FinalizeBlockCreateOptions fills in
 * defaults and throws on values out of range.
 */
#include "mining/mining_options.h"

#include "unit/support/command_line.h"

#include <gtest/gtest.h>

namespace {

util::Result<node::MiningOptions> Read(const std::vector<std::string>& arguments)
{
    ArgsManager args;
    args.AddHiddenArgs({"-blockmintxfee", "-blockmaxweight", "-blockreservedweight", "-printpriority"});
    // Parsing has to succeed, so an error in the result comes from the conversion.
    EXPECT_EQ(ParseCommandLine(args, arguments), "");
    return node::ApplyArgsManOptions(args);
}

TEST(MiningOptions, LimitsAreCheckedAtTheirBounds)
{
    // The bounds themselves are allowed, and so is a reserved weight equal to the maximum. A
    // weight of -1 is read as unsigned and becomes 2^64 - 1. The limit of 7999 fails against the
    // default reserve of 8000.
    const std::pair<std::vector<std::string>, std::string> cases[]{
        {{"-blockreservedweight=2000", "-blockmaxweight=2000"}, ""},
        {{"-blockreservedweight=4000000"}, ""},
        {{"-blockreservedweight=1999"}, "-blockreservedweight (1999) is lower than minimum safety value of (2000)"},
        {{"-blockreservedweight=4000001", "-blockmaxweight=4000002"},
         "-blockreservedweight (4000001) exceeds consensus maximum block weight (4000000)"},
        {{"-blockmaxweight=-1"},
         "-blockmaxweight (18446744073709551615) exceeds consensus maximum block weight (4000000)"},
        {{"-blockmaxweight=7999"}, "-blockreservedweight (8000) exceeds -blockmaxweight (7999)"},
        {{"-blockmintxfee=much"}, "Invalid amount for -blockmintxfee=<amount>: 'much'"},
    };
    for (const auto& [arguments, message] : cases) {
        const auto options{Read(arguments)};
        EXPECT_EQ(options ? "" : options.error().untranslated, message);
    }
    EXPECT_NO_THROW(node::FinalizeBlockCreateOptions({.coinbase_output_max_additional_sigops = 80'000}));
    EXPECT_THROW(node::FinalizeBlockCreateOptions({.coinbase_output_max_additional_sigops = 80'001}),
                 std::runtime_error);
}

TEST(MiningOptions, TheClientComesBeforeTheNodeAndTheNodeBeforeTheDefault)
{
    const auto configured{Read({"-blockmaxweight=100000", "-blockmintxfee=0.00001"})};
    ASSERT_TRUE(configured);
    const auto options{
        node::FinalizeBlockCreateOptions(node::MergeBlockCreateOptions({.block_max_weight = 50'000}, *configured))};
    // The client's 50000 wins over the node's 100000. The fee rate comes from the node, and the
    // reserve, which neither sets, from the defaults.
    EXPECT_EQ(options.block_max_weight, 50'000U);
    EXPECT_EQ(options.block_min_fee_rate, CFeeRate{1000});
    EXPECT_EQ(options.block_reserved_weight, 8000U);
}

} // namespace
