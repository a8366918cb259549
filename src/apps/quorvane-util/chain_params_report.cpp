/*
 * Reports the parameters of the selected network as one JSON object. GetChainParamsCommand reads
 * Params() and fills the top level, while WorkRules and NetworkRules build the nested parts. The
 * network must have been selected before, which the tool's start step does. Members that do not
 * apply to a network are left out rather than written as empty.
 */
#include "apps/quorvane-util/commands.h"

#include "consensus/chain_params.h"
#include "util/encodings.h"
#include "json/json_value.h"

namespace {

// Gives an object that already has its first member, so callers can nest it at once or append
// more.
JsonValue ObjectOf(std::string key, JsonValue value)
{
    JsonValue object{JsonValue::Object};
    object.AppendMember(std::move(key), std::move(value));
    return object;
}

JsonValue WorkRules(const Consensus::Params& consensus)
{
    JsonValue rules{ObjectOf("limit", consensus.powLimit.GetHex())};
    // Without retargeting, the spacing, interval and minimum difficulty rules have no effect, so
    // the limit is the whole answer.
    if (consensus.fNoRetargeting) return rules;
    rules.AppendMember("target_spacing", consensus.nPowTargetSpacing);
    rules.AppendMember("difficulty_retarget_interval", consensus.RetargetInterval());
    // The order of the tests matters: fEnforceZQP94 counts only where minimum difficulty blocks
    // are allowed, and otherwise the answer is "no" whatever it holds.
    rules.AppendMember("mindiff_blocks", !consensus.fMinDifficultyBlocks ? "no"
                                         : consensus.fEnforceZQP94       ? "zqp94"
                                                                         : "yes");
    return rules;
}

JsonValue NetworkRules(const CChainParams& params)
{
    // Stays an empty array for a network without seeds, so the member is present in each report.
    JsonValue seeds{JsonValue::Array};
    for (const std::string& seed : params.DNSSeeds()) {
        seeds.Append(seed);
    }
    JsonValue rules{ObjectOf("default_port", params.GetDefaultPort())};
    rules.AppendMember("magic", HexStr(params.MessageStart()));
    rules.AppendMember("dns_seeds", std::move(seeds));
    return rules;
}

} // namespace

tool::Outcome GetChainParamsCommand(std::span<const std::string> arguments)
{
    if (!arguments.empty()) return {"getchainparams does not take arguments", EXIT_FAILURE};
    const CChainParams& params{Params()};
    const Consensus::Params& consensus{params.GetConsensus()};

    JsonValue report{ObjectOf("chain", params.GetChainTypeString())};
    report.AppendMember("test_chain", params.IsTestChain());
    report.AppendMember("genesis", consensus.hashGenesisBlock.GetHex());
    report.AppendMember("subsidy_halving_interval", consensus.nHalvingInterval);
    if (consensus.fSignetBlocks)
        report.AppendMember("signet", ObjectOf("challenge", HexStr(consensus.signet_challenge)));
    report.AppendMember("pow", WorkRules(consensus));
    report.AppendMember("net", NetworkRules(params));
    report.AppendMember("addresses", ObjectOf("bech32_hrp", params.Bech32Hrp()));
    return {report.Write(2)};
}
