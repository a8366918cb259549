/*
 * Builds network parameters from a chain type and a command line, then compares them with the
 * expected defaults, overrides and refusals. Create parses into a local manager that is gone when
 * it returns, so the parameters have to hold their own copies of what they read. Bad values get
 * through the parsing and are refused only by CreateChainParams, whose exception the last test
 * examines.
 */
#include "common/chain_selection.h"

#include "consensus/pow.h"
#include "unit/support/command_line.h"

#include <gtest/gtest.h>

namespace {
std::unique_ptr<const CChainParams> Create(ChainType type, const std::vector<std::string>& arguments = {})
{
    ArgsManager args;
    SetupChainParamsBaseOptions(args);
    // These two have to be registered here, because parsing refuses an option it does not know.
    args.AddHiddenArgs({"-fastprune", "-test"});
    EXPECT_EQ(ParseCommandLine(args, arguments), "");
    return CreateChainParams(args, type);
}

TEST(Networks, BuildTheirGenesisBlocksAndAreToldApartByMessageStart)
{
    for (const ChainType type :
         {ChainType::MAIN, ChainType::TESTNET, ChainType::TESTNET4, ChainType::SIGNET, ChainType::REGTEST}) {
        const auto network{Create(type)};
        EXPECT_EQ(ChainTypeFromMessageStart(network->MessageStart()), type);
        const CBlock& genesis{network->GenesisBlock()};
        // The genesis blocks of main and testnet are expected not to meet their proof-of-work
        // target. The same split decides how many snapshot heights a network lists.
        const bool is_mined{type != ChainType::MAIN && type != ChainType::TESTNET};
        EXPECT_EQ(CheckProofOfWork(genesis.GetHash(), genesis.nBits, network->GetConsensus()), is_mined);
        EXPECT_EQ(network->ListSnapshotHeights().size(), is_mined ? 3U : 0U);
    }
    EXPECT_EQ(ChainTypeFromMessageStart({0x0a, 0x03, 0xcf, 0x40}), ChainType::SIGNET);
}

TEST(Networks, ASignetWithItsOwnChallengeInheritsNoHistory)
{
    // The message start depends on the challenge, so this one matches no known network. Minimum
    // work and the assumed-valid block describe a particular chain, so they are null here, and the
    // given seed is the only one.
    const auto signet{Create(ChainType::SIGNET, {"-signetchallenge=51", "-signetseednode=a.invalid"})};
    EXPECT_EQ(ChainTypeFromMessageStart(signet->MessageStart()), std::nullopt);
    EXPECT_TRUE(signet->GetConsensus().nMinimumChainWork.IsNull());
    EXPECT_TRUE(signet->GetConsensus().hashAssumeValid.IsNull());
    EXPECT_EQ(signet->DNSSeeds(), std::vector<std::string>{"a.invalid"});
}

TEST(ChainOptions, OverrideTheNetworksOwnValues)
{
    const auto regtest{
        Create(ChainType::REGTEST, {"-testactivationheight=cltv@5", "-testactivationheight=cltv@7",
                                    "-vbparams=taproot:1:2:3", "-qznpremine=4:100:51", "-fastprune", "-test=zqp94"})};
    const Consensus::Params& rules{regtest->GetConsensus()};
    // Of two heights given for the same deployment, the later one wins. ZQP66 is not named in the
    // options and stays at 1.
    EXPECT_EQ(rules.nZQP65Height, 7);
    EXPECT_EQ(rules.DeploymentHeight(Consensus::DEPLOYMENT_ZQP66), 1);
    const auto& taproot{rules.versionBitsDeployments[Consensus::DEPLOYMENT_TAPROOT]};
    EXPECT_EQ(std::tuple(taproot.nStartTime, taproot.nTimeout, taproot.min_activation_height), std::tuple(1, 2, 3));
    EXPECT_EQ(std::tuple(rules.nPremineHeight, rules.nPremineAmount), std::tuple(4, 100));
    EXPECT_EQ(rules.premineScript, std::vector<uint8_t>{0x51});
    EXPECT_TRUE(rules.fEnforceZQP94);
    EXPECT_EQ(regtest->PruneAfterHeight(), 100U);
}

TEST(ChainOptions, MalformedValuesAreRefusedWithTheirReason)
{
    const auto refused{[](const std::string& reason) {
        return testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr(reason));
    }};
    // The rows also fix the order of the checks: foo:x:10 is refused for its start time before the
    // unknown name foo is noticed. The height 2147483647 is the largest int32_t and is already out
    // of range. The last premine amount is one unit above 15'100'000 * COIN, which is MAX_MONEY.
    for (const auto& test : std::vector<std::pair<std::string, std::string>>{
             {"-testactivationheight=segwit", "Invalid format (segwit)"},
             {"-testactivationheight=segwit@2147483647", "Invalid height value"},
             {"-testactivationheight=segwit@-1", "Invalid height value"},
             {"-testactivationheight=zqp16@1", "Invalid name"},
             {"-testactivationheight=@1", "Invalid name"},
             {"-vbparams=testdummy:0:1:2:3", "malformed"},
             {"-vbparams=foo:x:10", "Invalid nStartTime (x)"},
             {"-vbparams=testdummy:0:", "Invalid nTimeout ()"},
             {"-vbparams=testdummy:0:1:y", "Invalid min_activation_height (y)"},
             {"-vbparams=foo:0:10", "Invalid deployment (foo)"},
             {"-qznpremine=0:100:51", "Invalid -qznpremine"},
             {"-qznpremine=1:100:", "Invalid -qznpremine"},
             {"-qznpremine=1:1510000000000001:51", "Invalid -qznpremine"}}) {
        EXPECT_THAT([&] { Create(ChainType::REGTEST, {test.first}); }, refused(test.second));
    }
    // A single hex digit is only half a byte, so it is refused like text that is not hex.
    EXPECT_THAT([] { Create(ChainType::SIGNET, {"-signetchallenge=5"}); }, refused("must be hex, not '5'"));
    EXPECT_THAT([] { Create(ChainType::SIGNET, {"-signetchallenge=51", "-signetchallenge=51"}); }, refused("multiple"));
}
} // namespace
