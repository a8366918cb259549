/*
 * Registers the node's options and their help with `ArgsManager`. `RegisterServerOptions` goes
 * through the groups, many of which hand a table of entries to `AddOptions`. `DefaultsByNetwork`
 * serves the help texts whose default depends on the chain, building the parameters of every
 * listed network to read one value from each.
 */
#include "init/options.h"

#include "common/chain_selection.h"
#include "init/logging_options.h"
#include "init/option_table.h"
#include "init/wallet_hook.h"
#include "util/text.h"

namespace init {
namespace {

// The main network is labelled "default", and TESTNET is written "testnet3" so that it stands
// apart from testnet4.
std::string NetworkLabel(ChainType network)
{
    if (network == ChainType::MAIN) return "default";
    return network == ChainType::TESTNET ? "testnet3" : ChainTypeName(network);
}

void AddIpcOptions(ArgsManager& args)
{
    AddOptions(args, OptionsCategory::IPC,
               {{"-ipcbind=<address>",
                 "Bind to Unix socket address and listen for incoming connections. Valid address values are \"unix\" "
                 "to listen on the default path, <datadir>/node.sock, or \"unix:/custom/path\" to specify a custom "
                 "path. Can be specified multiple times. Default behavior is not to listen on any path."}});
}

void AddHiddenOptions(ArgsManager& args)
{
    // Removed: giving one earns a warning.
    args.AddHiddenArgs({"-checkpoints", "-limitancestorsize", "-limitdescendantsize"});
    // For tests of the databases.
    args.AddHiddenArgs({"-dbcrashratio", "-forcecompactdb"});
    // The GUI's, so that both programs can share a configuration file.
    args.AddHiddenArgs({"-choosedatadir", "-lang=<lang>", "-min", "-resetguisettings", "-splash", "-uiplatform"});
    args.AddHiddenArgs({ZMQ_NOTIFICATION_OPTIONS.begin(), ZMQ_NOTIFICATION_OPTIONS.end()});
    // Refused with a message of their own.
    args.AddHiddenArgs({"-daemon", "-daemonwait"});
}

} // namespace

void AddOptions(ArgsManager& args, OptionsCategory category, std::initializer_list<Option> options)
{
    for (const Option& option : options) {
        args.AddArg(option.name, option.help, ArgsManager::ALLOW_ANY | option.flags, category);
    }
}

std::string DefaultsByNetwork(const ArgsManager& args, std::initializer_list<ChainType> networks,
                              const std::function<std::string(const CChainParams&)>& value)
{
    // Ports 9000 and 19000 for MAIN and TESTNET give "default: 9000, testnet3: 19000". The
    // parameters live only until the end of the expression, so `value` must return its own text,
    // not a view.
    return Join(networks, ", ", [&](ChainType network) {
        return NetworkLabel(network) + ": " + value(*CreateChainParams(args, network));
    });
}

std::string DefaultsByNetwork(const ArgsManager& args, const std::function<std::string(const CChainParams&)>& value)
{
    using enum ChainType;
    return DefaultsByNetwork(args, {MAIN, TESTNET, TESTNET4, SIGNET, REGTEST}, value);
}

} // namespace init

void RegisterServerOptions(ArgsManager& args, bool ipc_listen_supported)
{
    args.SetupHelpOptions();
    init::AddLoggingArgs(args);
    init::AddGeneralOptions(args);
    init::AddConnectionOptions(args);
    // The wallet hook is dereferenced, so `g_wallet_init` must be set before this function is
    // called.
    g_wallet_init->AddWalletOptions(args);
    init::AddDebugOptions(args);
    SetupChainParamsBaseOptions(args);
    init::AddRelayOptions(args);
    init::AddBlockCreationOptions(args);
    init::AddRpcOptions(args);
    // Without support for listening, -ipcbind stays unregistered and does not appear in the help.
    if (ipc_listen_supported) init::AddIpcOptions(args);
    init::AddHiddenOptions(args);
}
