/*
 * Turns the text of the chain options into the option structs from which network parameters are
 * built. HandleDeploymentArgs covers what the networks share, and ReadRegTestArgs and
 * ReadSigNetArgs add their own options and then call it. The small readers check a value fully
 * before they store it and report bad input by throwing, except ReadPremine, which returns false
 * and leaves the message to its caller. Structs may be partly filled when an exception leaves, so
 * a caller should discard them.
 */
#include "common/chain_options.h"

#include "common/args.h"
#include "logging/log.h"
#include "util/encodings.h"
#include "util/format.h"
#include "util/parse.h"
#include "util/text.h"

#include <limits>
#include <stdexcept>

namespace {
// Splits at the first '@': "segwit@100" sets the height of segwit to 100. If a name is given
// twice, the later height replaces the earlier one.
void ReadActivationHeight(std::string_view value, CChainParams::DeploymentOptions& options)
{
    const size_t at_sign{value.find('@')};
    if (at_sign == std::string_view::npos) {
        throw std::runtime_error{strprintf("Invalid format (%s) for -testactivationheight=name@height.", value)};
    }
    const auto height{ToIntegral<int32_t>(value.substr(at_sign + 1))};
    // Zero is accepted, while the largest int32_t is refused along with negative and unreadable
    // numbers.
    if (!height || *height < 0 || *height == std::numeric_limits<int32_t>::max()) {
        throw std::runtime_error{strprintf("Invalid height value (%s) for -testactivationheight=name@height.", value)};
    }
    const auto deployment{GetBuriedDeployment(value.substr(0, at_sign))};
    if (!deployment) {
        throw std::runtime_error{strprintf("Invalid name (%s) for -testactivationheight=name@height.", value)};
    }
    options.activationHeights[*deployment] = *height;
}

// Needs at least three fields, which the caller has checked; fields[0], the deployment name, is
// left to it.
VersionBitsParameters ParseSchedule(const std::vector<std::string_view>& fields)
{
    const auto start{ToIntegral<int64_t>(fields[1])};
    if (!start) throw std::runtime_error{strprintf("Invalid nStartTime (%s)", fields[1])};
    const auto timeout{ToIntegral<int64_t>(fields[2])};
    if (!timeout) throw std::runtime_error{strprintf("Invalid nTimeout (%s)", fields[2])};
    const auto min_height{fields.size() > 3 ? ToIntegral<int64_t>(fields[3]) : 0};
    // Reading fields[3] in the message is in bounds: without a fourth field the height is 0, so
    // this branch is reached only when that field exists and does not parse.
    if (!min_height) throw std::runtime_error{strprintf("Invalid min_activation_height (%s)", fields[3])};
    return {.nStartTime = *start, .nTimeout = *timeout, .min_activation_height = static_cast<int>(*min_height)};
}

void ReadVersionBitsSchedule(std::string_view value, CChainParams::DeploymentOptions& options)
{
    const auto fields{SplitAtSeparators<std::string_view>(value, ":")};
    if (fields.size() < 3 || fields.size() > 4) {
        throw std::runtime_error{
            "Version bits parameters malformed, expecting deployment:start:end[:min_activation_height]"};
    }
    // The numbers are parsed before the name is looked up, so a value with both wrong is reported
    // for its numbers. Nothing is stored until both have passed.
    const VersionBitsParameters schedule{ParseSchedule(fields)};
    const auto deployment{GetVersionBitsDeployment(fields[0])};
    if (!deployment) throw std::runtime_error{strprintf("Invalid deployment (%s)", fields[0])};

    options.versionBitsParameters[*deployment] = schedule;
    LogInfo("Setting version bits activation parameters for %s to start=%ld, timeout=%ld, min_activation_height=%d",
            fields[0], schedule.nStartTime, schedule.nTimeout, schedule.min_activation_height);
}

// Expects height:amount:script, so "5:100:51" means height 5, amount 100 and the single script
// byte 0x51. On false, `options` is unchanged.
[[nodiscard]] bool ReadPremine(std::string_view value, CChainParams::RegTestOptions& options)
{
    const auto fields{SplitAtSeparators<std::string_view>(value, ":")};
    if (fields.size() != 3) return false;
    // A number that does not parse becomes 0, which the lower bound of 1 below rejects, so one
    // test covers both unreadable and too small values.
    const int32_t height{ToIntegral<int32_t>(fields[0]).value_or(0)};
    const CAmount amount{ToIntegral<CAmount>(fields[1]).value_or(0)};
    if (height < 1 || amount < 1 || !MoneyRange(amount) || !IsHex(fields[2])) return false;

    options.premineHeight = height;
    options.premineAmount = amount;
    options.premineScript = ParseHex(fields[2]);
    return true;
}
} // namespace

void HandleDeploymentArgs(const ArgsManager& args, CChainParams::DeploymentOptions& options)
{
    for (const std::string& value : args.GetArgs("-testactivationheight"))
        ReadActivationHeight(value, options);
    for (const std::string& value : args.GetArgs("-vbparams"))
        ReadVersionBitsSchedule(value, options);
}

void ReadRegTestArgs(const ArgsManager& args, CChainParams::RegTestOptions& options)
{
    options.fastprune = args.GetBoolArg("-fastprune", options.fastprune);
    // The test option can turn the rule on but not off; without it, the value already in `options`
    // stands.
    if (HasTestOption(args, "zqp94")) options.enforceZQP94 = true;
    if (const auto premine{args.GetArg("-qznpremine")}; premine && !ReadPremine(*premine, options)) {
        throw std::runtime_error{strprintf("Invalid -qznpremine=%s (expected height:amount:scripthex)", *premine)};
    }
    HandleDeploymentArgs(args, options);
}

void ReadSigNetArgs(const ArgsManager& args, CChainParams::SigNetOptions& options)
{
    // Without any seed node given, the seeds already in `options` are kept; otherwise the given
    // list replaces them as a whole.
    if (auto seeds{args.GetArgs("-signetseednode")}; !seeds.empty()) options.seeds = std::move(seeds);

    const std::vector<std::string> challenges{args.GetArgs("-signetchallenge")};
    // Unlike seed nodes, which may be repeated, a challenge is a single value, so a second one is
    // an error rather than an override.
    if (challenges.size() > 1) throw std::runtime_error{"-signetchallenge cannot be multiple values."};
    if (!challenges.empty()) {
        options.challenge = ParseHexBytes<uint8_t>(challenges.front());
        if (!options.challenge) {
            throw std::runtime_error{strprintf("-signetchallenge must be hex, not '%s'.", challenges.front())};
        }
    }
    HandleDeploymentArgs(args, options);
}
