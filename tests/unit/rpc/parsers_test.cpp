/*
 * Feeds JSON texts to the RPC parameter parsers and to the multisig and descriptor helpers, and
 * compares either the value they make or the message they throw. The cases are short tables passed
 * to ExpectOutcomes, with a lambda that turns the parsed value into a string.
 */
#include "rpc/parsers.h"

#include "keys/pubkey.h"
#include "policy/fee_rate.h"
#include "rpc/result_helpers.h"
#include "script/signing_provider.h"
#include "util/format.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The compressed secp256k1 generator point, which is the public key of private key 1.
const std::string GENERATOR{"0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"};

/// Each case is a JSON text, and what `parse` makes of it or the message with which it refuses.
void ExpectOutcomes(const std::function<std::string(const JsonValue&)>& parse,
                    const std::vector<std::pair<std::string, std::string>>& cases)
{
    for (const auto& [text, outcome] : cases) {
        JsonValue value;
        ASSERT_TRUE(value.Read(text)) << text;
        // Result and refusal are compared with the same string, so a case that expects a message
        // also fails when the parser accepts the text.
        try {
            EXPECT_EQ(parse(value), outcome) << text;
        } catch (const JsonValue& error) {
            EXPECT_EQ(error["message"].Text(), outcome) << text;
        }
    }
}

TEST(RpcParsers, AmountsAreExactAndWithinTheMoneyRange)
{
    // Amounts have eight decimals, so 1e-8 is one unit and a ninth decimal is invalid. 15100000
    // times 10^8 gives 1510000000000000, the highest amount accepted here; one unit more is out of
    // range.
    ExpectOutcomes([](const JsonValue& value) { return std::to_string(ParseAmountValue(value)); },
                   {{"1e-8", "1"},
                    {"\"15100000\"", "1510000000000000"},
                    {"15100000.00000001", "Amount out of range"},
                    {"-1", "Amount out of range"},
                    {"0.000000001", "Invalid amount"},
                    {"true", "Amount is not a number or string"}});
    // The fee for 1000 virtual bytes gives back the rate per kvB in units.
    ExpectOutcomes([](const JsonValue& value) { return std::to_string(ParseMaxFeeRateArg(value).GetFee(1000)); },
                   {{"0.99999999", "99999999"}, {"1", "Fee rates larger than or equal to 1QZN/kvB are not accepted"}});
}

TEST(RpcParsers, RangesAreOrderedAndBounded)
{
    // The distance between the ends must stay below 1000000: 1000004 - 5 is 999999 and passes,
    // 1000005 - 5 is refused.
    ExpectOutcomes([](const JsonValue& value) { return std::to_string(ParseRangeArg(value).second); },
                   {{"999999", "999999"},
                    {"[5,1000004]", "1000004"},
                    {"[5,1000005]", "Range is too large"},
                    {"[-1,5]", "Range should be greater or equal than 0"},
                    {"[3,2]", "Range specified as [begin,end] must not have begin after end"},
                    {"[1]", "Range must be specified as end or as [begin,end]"},
                    {"2147483648", "End of range is too high"},
                    {"-5", "End of range is too high"}});
}

TEST(RpcParsers, ObjectsHaveTheExpectedMembersAndNoOthers)
{
    const auto check{[](const JsonValue& value) {
        CheckObjectFieldTypes(value, {{"a", JsonValue::Number}}, /*allow_null=*/false, /*strict=*/true);
        return "";
    }};
    ExpectOutcomes(check, {{R"({"a":1})", ""},
                           {"{}", "Missing a"},
                           {R"({"a":""})", "JSON value of type string for field a is not of expected type number"},
                           {R"({"a":1,"b":1})", "Unexpected key b"}});
}

TEST(RpcResultHelpers, ALegacyMultisigMustFitInOnePush)
{
    const auto describe{[](const JsonValue& count) {
        FlatSigningProvider provider;
        CScript script;
        // The same key is repeated, since only the count matters to the size.
        const std::vector<CPubKey> keys(count.GetInt<size_t>(), ParsePubKeyHex(GENERATOR));
        return DescribeDestination(CreateMultisigRedeemScript(2, keys, OutputType::LEGACY, provider, script)).Write();
    }};
    // A script takes 34 bytes for each key with its push, and 3 for the two numbers and the
    // opcode: 15 keys make 513 bytes, 16 make 547, above the 520 that one push may hold.
    ExpectOutcomes(describe, {{"1", "not enough keys supplied (got 1 keys, but need at least 2 to redeem)"},
                              {"15", R"({"isscript":true,"iswitness":false})"},
                              {"16", "redeemScript exceeds size limit: 547 > 520"}});
}

TEST(RpcParsers, AScanObjectExpandsOverItsRangeOnlyIfItHasAWildcard)
{
    const auto count{[](const JsonValue& value) {
        FlatSigningProvider provider;
        return std::to_string(ExpandScanObject(value, provider).size());
    }};
    // The range is valid but the descriptor has no wildcard, so one script results instead of six.
    ExpectOutcomes(count, {{strprintf(R"x({"desc":"pk(%s)","range":[0,5]})x", GENERATOR), "1"},
                           {"{}", "Descriptor needs to be provided in scan object"},
                           {"1", "Scan object needs to be either a string or an object"}});
}

} // namespace
