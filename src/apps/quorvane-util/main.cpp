/*
 * Runs one of two commands that need no node: grinding a header or reporting the network's
 * parameters. The start step reads the command line and selects the network, and RunCommand then
 * passes the command's arguments to its handler. The handlers check those arguments themselves.
 */
#include "apps/quorvane-util/commands.h"
#include "apps/tool.h"
#include "common/args.h"
#include "common/chain_selection.h"
#include "common/system.h"
#include "crypto/sha256.h"

namespace {

void RegisterOptions(ArgsManager& args)
{
    args.AddCommand("grind", "Perform proof of work on hex header string");
    args.AddCommand("getchainparams", "Get hardcoded parameters for the selected chain");
    SetupChainParamsBaseOptions(args);
}

constexpr tool::Description DESCRIPTION{
    .title = "quorvane-util utility",
    .usage = "\nThe quorvane-util tool provides quorvane related functionality that does not rely on the ability to "
             "access a running node. Available [commands] are listed below.\n\n"
             "Usage:  quorvane-util [options] [command]\n"
             "or:     quorvane-util [options] grind <hex-block-header>\n\n",
    .register_options = RegisterOptions,
    .needs_arguments = false,
};

std::optional<int> AppInitUtil(int argc, char* argv[])
{
    // The network is selected from the options just read, so this has to come first.
    if (const auto status{tool::ReadCommandLine(DESCRIPTION, argc, argv)}) return status;
    return tool::SelectNetwork(SelectParams);
}

tool::Outcome RunCommand()
{
    const auto command{gArgs.GetCommand()};
    if (!command) return {"Error: must specify a command", EXIT_FAILURE};
    // Whatever is not grind goes to getchainparams. This holds while RegisterOptions names just
    // these two; a third command needs a branch here.
    return command->command == "grind" ? Grind(command->args) : GetChainParamsCommand(command->args);
}

} // namespace

int main(int argc, char* argv[])
{
    SetupEnvironment();
    SHA256AutoDetect();
    return tool::Run(
        "AppInitUtil()", [&] { return AppInitUtil(argc, argv); }, "RunCommand()", RunCommand);
}
