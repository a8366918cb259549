/*
 * Starts the offline wallet tool and turns the outcome of its one command into an exit status.
 * WalletAppInit reads the options, sets up logging, checks the data directory and selects the
 * network, and stops at the first step that fails. RunCommand then passes the command to
 * ExecuteWalletToolFunc, which finds the wallet through the same global arguments. The commands
 * print their own output, so what comes back here is just success or failure.
 */
#include "apps/quorvane-wallet/wallet_tool.h"
#include "apps/tool.h"
#include "common/args.h"
#include "common/chain_selection.h"
#include "common/system.h"
#include "crypto/sha256.h"
#include "init/logging_options.h"
#include "interfaces/init.h"
#include "keys/ecc_context.h"
#include "logging/logger.h"
#include "util/format.h"
#include "util/random.h"
#include "util/text.h"

#include <cstdlib>
#include <iostream>
#include <memory>

namespace {

/// The tool hands out none of the interfaces of a program with a node: its init object only marks that the start may
/// go on. It always makes one, so `exit_status` is left alone.
std::unique_ptr<interfaces::Init> MakeWalletToolInit(int /*argc*/, char* /*argv*/[], int& /*exit_status*/)
{
    return std::make_unique<interfaces::Init>();
}

void RegisterOptions(ArgsManager& args)
{
    using enum OptionsCategory;
    constexpr auto ANY{ArgsManager::ALLOW_ANY};
    SetupChainParamsBaseOptions(args);
    // Forbidding negation refuses -nodatadir, which would name no directory at all.
    args.AddArg("-datadir=<dir>", "Specify data directory", ANY | ArgsManager::DISALLOW_NEGATION, OPTIONS);
    args.AddArg("-wallet=<wallet-name>", "Specify wallet name", ANY | ArgsManager::NETWORK_ONLY, OPTIONS);
    args.AddArg("-dumpfile=<file name>",
                "When used with 'dump', writes out the records to this file. When used with 'createfromdump', loads "
                "the records into a new wallet.",
                ANY | ArgsManager::DISALLOW_NEGATION, COMMAND_OPTIONS);
    args.AddArg("-debug=<category>", "Output debugging information (default: 0).", ANY, DEBUG_TEST);
    args.AddArg("-printtoconsole",
                "Send trace/debug info to console (default: 1 when -debug turns a category on, 0 otherwise).", ANY,
                DEBUG_TEST);

    args.AddCommand("info", "Get wallet info");
    args.AddCommand("create", "Create a new descriptor wallet file");
    // The list ties -dumpfile to this command and to createfromdump. ExecuteWalletToolFunc checks
    // the options against it, so `info` with -dumpfile is refused.
    args.AddCommand("dump", "Write all of the wallet key-value records to the file named by -dumpfile", {"-dumpfile"});
    args.AddCommand("createfromdump", "Create new wallet file from dumped records", {"-dumpfile"});
}

constexpr tool::Description DESCRIPTION{
    .title = "quorvane-wallet utility",
    .usage =
        "\nquorvane-wallet is an offline tool for creating and interacting with Quorvane Core wallet files.\n\n"
        "By default quorvane-wallet will act on wallets in the default mainnet wallet directory in the datadir.\n\n"
        "To change the target wallet, use the -datadir, -wallet and (test)chain selection arguments.\n\n"
        "Usage: quorvane-wallet [options] <command>\n\n\n",
    .register_options = RegisterOptions,
};

std::optional<int> WalletAppInit(int argc, char* argv[])
{
    // Comes first because each later step reads gArgs. A status means that the run ends here.
    if (const auto status{tool::ReadCommandLine(DESCRIPTION, argc, argv)}) return status;
    QZLog::Logger& logger{GlobalLogger()};
    // A category named with -debug turns that category on and shows it, as the option's help promises.
    if (const auto categories{init::SetLoggingCategories(gArgs)}; !categories) {
        return tool::Fail("Error: " + categories.error().untranslated);
    }
    // The default depends on the categories set just above, so the order matters: with -debug
    // naming a category the log goes to the console, without it the console stays quiet, and an
    // explicit -printtoconsole overrides both.
    logger.m_to_console = gArgs.GetBoolArg("-printtoconsole", !logger.NoCategoryEnabled());
    // Logging is started only if it goes to the console; otherwise the run goes on without it.
    if (logger.m_to_console && !logger.StartLogging()) return tool::Fail("Error: Unable to start logging");
    // A mistyped directory is reported here, before a command looks for wallets in it.
    if (!CheckDataDirOption(gArgs)) {
        return tool::Fail(
            strprintf("Error: Specified data directory \"%s\" does not exist.", gArgs.GetArg("-datadir", "")));
    }
    return tool::SelectNetwork(SelectParams);
}

tool::Outcome RunCommand()
{
    const auto command{gArgs.GetCommand()};
    if (!command) return {"No method provided. Run `quorvane-wallet -help` for valid methods.", EXIT_FAILURE};
    // Commands take their input from options, so in `info savings` the second word is refused; the
    // wallet has to be named with -wallet=savings.
    if (!command->args.empty()) {
        return {strprintf("Error: Additional arguments provided (%s). Methods do not take arguments. Please refer to "
                          "`-help`.",
                          Join(command->args, ", ")),
                EXIT_FAILURE};
    }
    // Has to live for the whole command, because creating a wallet derives keys.
    const ECC_Context ecc_context;
    // A false result comes with an empty text below, since the wallet code writes its messages to
    // the error stream itself.
    const bool done{wallet::WalletTool::ExecuteWalletToolFunc(gArgs, command->command)};
    // A summary that never reached its reader is no success.
    return {"", done && std::cout.flush() ? EXIT_SUCCESS : EXIT_FAILURE};
}

} // namespace

int main(int argc, char* argv[])
{
    // Returned only if no init object is made, so it starts as a failure.
    int exit_status{EXIT_FAILURE};
    const std::unique_ptr<interfaces::Init> init{MakeWalletToolInit(argc, argv, exit_status)};
    if (!init) return exit_status;

    SetupEnvironment();
    SHA256AutoDetect();
    // Must come before the command runs, since the keys of a new wallet are drawn from this
    // source.
    InitRandomness();
    return tool::Run(
        "WalletAppInit()", [&] { return WalletAppInit(argc, argv); }, "ExecuteWalletToolFunc()", RunCommand);
}
