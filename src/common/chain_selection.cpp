/*
 * Registers the chain options and holds the base parameters of the selected network. SelectParams
 * is the full path: it selects the base parameters and configuration section, has
 * CreateChainParams read the options through the reader that suits the network, and installs the
 * result. SelectBaseParams is the first half alone, for programs that need no consensus
 * parameters. BaseParams then returns the object kept here, which other code uses to place its
 * directories.
 */
#include "common/chain_selection.h"

#include "common/args.h"
#include "common/chain_options.h"

#include <cassert>

namespace {
std::unique_ptr<CBaseChainParams> globalChainBaseParams;

// One row of the table below. The defaults let a plain chain option give just its name and help;
// extra_flags are added to ALLOW_ANY, not used in its place.
struct ChainOption {
    const char* name;
    const char* help;
    unsigned int extra_flags{0};
    OptionsCategory category{OptionsCategory::CHAIN_SELECTION};
};

constexpr ChainOption CHAIN_OPTIONS[]{
    {"-chain=<chain>", "Use the chain <chain> (default: main). Allowed values: main, test, testnet4, signet, regtest"},
    {"-regtest",
     "Enter regression test mode, which uses a special chain in which blocks can be solved instantly. This is "
     "intended for regression testing tools and app development. Equivalent to -chain=regtest.",
     ArgsManager::DEBUG_ONLY},
    {"-qznpremine=height:amount:scripthex",
     "Regtest only: require a premine output, as on Quorvane mainnet (test-only)", ArgsManager::DEBUG_ONLY,
     OptionsCategory::DEBUG_TEST},
    {"-testactivationheight=name@height.",
     "Set the activation height of 'name' (segwit, zqp34, dersig, cltv, csv). (test-only)", ArgsManager::DEBUG_ONLY,
     OptionsCategory::DEBUG_TEST},
    {"-testnet",
     "Use the testnet3 chain. Equivalent to -chain=test. Support for testnet3 is deprecated and will be removed in an "
     "upcoming release. Consider moving to testnet4 now by using -testnet4."},
    {"-testnet4", "Use the testnet4 chain. Equivalent to -chain=testnet4."},
    {"-vbparams=deployment:start:end[:min_activation_height]",
     "Use given start/end times and min_activation_height for specified version bits deployment (test-only)",
     ArgsManager::DEBUG_ONLY},
    {"-signet",
     "Use the signet chain. Equivalent to -chain=signet. Note that the network is defined by the -signetchallenge "
     "parameter"},
    {"-signetchallenge",
     "Blocks must satisfy the given script to be considered valid (only for signet networks; defaults to the global "
     "default signet test network challenge)",
     ArgsManager::DISALLOW_NEGATION},
    {"-signetseednode",
     "Specify a seed node for the signet network, in the hostname[:port] format, e.g. seed.example.org:1234 (may be "
     "used multiple times to specify multiple seed nodes; defaults to the global default signet test network seed "
     "node(s))",
     ArgsManager::DISALLOW_NEGATION},
};

// The type of the options is deduced from the reader: passing ReadSigNetArgs yields SigNetOptions.
// The reader starts from a fresh default struct, so whatever the user leaves out keeps its
// default, and a struct half filled when the reader throws is lost with this frame.
template <typename Options>
Options ReadOptions(const ArgsManager& args, void (&read)(const ArgsManager&, Options&))
{
    Options options;
    read(args, options);
    return options;
}
} // namespace

void SetupChainParamsBaseOptions(ArgsManager& args)
{
    for (const ChainOption& option : CHAIN_OPTIONS) {
        args.AddArg(option.name, option.help, ArgsManager::ALLOW_ANY | option.extra_flags, option.category);
    }
}

std::unique_ptr<CBaseChainParams> CreateBaseChainParams(ChainType type)
{
    // Directory names are not always the names that -chain takes: testnet3 lives in "testnet3" but
    // is chosen with -chain=test. Changing one makes a node look for its existing data elsewhere.
    switch (type) {
    case ChainType::MAIN: return std::make_unique<CBaseChainParams>(9732, "");
    case ChainType::TESTNET: return std::make_unique<CBaseChainParams>(19732, "testnet3");
    case ChainType::TESTNET4: return std::make_unique<CBaseChainParams>(49732, "testnet4");
    case ChainType::SIGNET: return std::make_unique<CBaseChainParams>(39732, "signet");
    case ChainType::REGTEST: return std::make_unique<CBaseChainParams>(18443, "regtest");
    }
    // Reached only with a value outside the enumerators, as each case returns. Having no default
    // case lets compilers warn when a new network is not handled.
    assert(false);
}

std::unique_ptr<const CChainParams> CreateChainParams(const ArgsManager& args, ChainType type)
{
    switch (type) {
    // The main network reads the deployment options too; regtest and signet get them through their
    // own readers.
    case ChainType::MAIN: return CChainParams::Main(ReadOptions(args, HandleDeploymentArgs));
    case ChainType::TESTNET: return CChainParams::TestNet(ReadOptions(args, HandleDeploymentArgs));
    case ChainType::TESTNET4: return CChainParams::TestNet4(ReadOptions(args, HandleDeploymentArgs));
    case ChainType::SIGNET: return CChainParams::SigNet(ReadOptions(args, ReadSigNetArgs));
    case ChainType::REGTEST: return CChainParams::RegTest(ReadOptions(args, ReadRegTestArgs));
    }
    assert(false);
}

void SelectBaseParams(ChainType type)
{
    // Replaces and destroys the earlier object, so a reference taken from BaseParams before this
    // call must not be used after it.
    globalChainBaseParams = CreateBaseChainParams(type);
    gArgs.SelectConfigNetwork(ChainTypeName(type));
}

void SelectParams(ChainType type)
{
    // Must come first, because CreateChainParams reads gArgs, whose configuration section is
    // chosen here. If a bad option then throws, the base parameters and the section have already
    // changed.
    SelectBaseParams(type);
    InstallChainParams(CreateChainParams(gArgs, type));
}

const CBaseChainParams& BaseParams()
{
    assert(globalChainBaseParams);
    return *globalChainBaseParams;
}
