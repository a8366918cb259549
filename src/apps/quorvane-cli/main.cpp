/*
 * Starts the command line client. After the environment and networking are set up, main hands
 * tool::Run two named steps: AppInitRPC, which reads options and picks the network, and
 * CommandLineRPC, which gets the remaining arguments. Both work on the options held in gArgs, so
 * the first must finish before the second.
 */
#include "apps/quorvane-cli/driver.h"
#include "apps/quorvane-cli/options.h"
#include "apps/tool.h"
#include "common/args.h"
#include "common/chain_selection.h"
#include "common/system.h"
#include "util/format.h"

namespace {

// The options are not listed in the usage text; SetupCliArgs registers them with their own help.
constexpr tool::Description DESCRIPTION{
    .title = "RPC client",
    .usage = "\nThe quorvane-cli utility provides a command line interface to interact with a Quorvane Core RPC "
             "server.\n\n"
             "It can be used to query network information, manage wallets, create or broadcast transactions, and "
             "control the Quorvane Core server.\n\n"
             "Use the \"help\" command to list all commands. Use \"help <command>\" to show help for that command.\n"
             "The -named option allows you to specify parameters using the key=value format, eliminating the need to "
             "pass unused positional parameters.\n\n"
             "Usage: quorvane-cli [options] <command> [params]\n"
             "or:    quorvane-cli [options] -named <command> [name=value]...\n"
             "or:    quorvane-cli [options] help\n"
             "or:    quorvane-cli [options] help <command>\n\n\n",
    .register_options = SetupCliArgs,
};

std::optional<int> AppInitRPC(int argc, char* argv[])
{
    // A status here means the run is already settled, so neither the data directory nor the
    // configuration file is looked at.
    if (const auto status{tool::ReadCommandLine(DESCRIPTION, argc, argv)}) return status;
    // Checked before SelectNetwork, which reads the configuration files.
    if (!CheckDataDirOption(gArgs)) {
        return tool::Fail(
            strprintf("Error: Specified data directory \"%s\" does not exist.", gArgs.GetArg("-datadir", "")));
    }
    // The file is shared with the node, whose options are unknown here and skipped.
    return tool::SelectNetwork(SelectBaseParams, /*read_config_files=*/true);
}

} // namespace

int main(int argc, char* argv[])
{
    SetupEnvironment();
    if (!SetupNetworking()) return tool::Fail("Error: Initializing networking failed");
    return tool::Run(
        "AppInitRPC()", [&] { return AppInitRPC(argc, argv); }, "CommandLineRPC()",
        [&] { return CommandLineRPC(tool::Arguments(argc, argv, /*keep_lone_dash=*/false)); });
}
