/*
 * Takes the daemon from its command line to its exit status. `main` prepares the node context,
 * reads the configuration, answers -help or -version, and otherwise starts the node and blocks
 * until shutdown is signalled. A failure before `AppInit` returns at once; after it, success and
 * failure alike pass through `InterruptNode` and `Shutdown`. The steps share the `ArgsManager`
 * behind `node.args`, so the options are registered and read before the node starts.
 */
#include "apps/quorvaned/daemon_init.h"
#include "apps/wallet_init.h"
#include "common/args.h"
#include "common/init_config.h"
#include "common/license_info.h"
#include "common/system.h"
#include "init/options.h"
#include "init/parameter_checks.h"
#include "init/parameter_interaction.h"
#include "init/process.h"
#include "init/self_checks.h"
#include "init/shutdown.h"
#include "init/startup.h"
#include "interfaces/init.h"
#include "interfaces/ui_signals.h"
#include "node/console_messages.h"
#include "node/context.h"
#include "util/check.h"
#include "util/client_version.h"
#include "util/exception_report.h"
#include "util/signal_interrupt.h"
#include "util/text.h"
#include "util/thread.h"

#include <cstdlib>
#include <exception>
#include <iostream>

namespace {

constexpr const char* INTRODUCTION{
    "\nThe Quorvane Core daemon (quorvaned) is a headless program that connects to the Quorvane network to validate "
    "and relay transactions and blocks, as well as relaying addresses.\n\n"
    "It provides the backbone of the Quorvane network and its RPC and REST services can provide various "
    "transaction, block and address-related services.\n\n"
    "There is an optional wallet component which provides transaction services.\n\n"
    "It can be used in a headless environment or as part of a server setup.\n\n"
    "Usage: quorvaned [options]\n\n"};

bool ReadConfiguration(ArgsManager& args, int argc, const char* const argv[])
{
    if (std::string error; !args.ParseParameters(argc, argv, error)) {
        return InitError(Untranslated(strprintf("Error parsing command line arguments: %s", error)));
    }
    if (const auto error{common::InitConfig(args)}) return InitErrorWithDetails(error->message, error->details);

    // The daemon takes options only, so `quorvaned stop` ends here: `stop` begins with neither a
    // dash nor a slash. An empty argument is refused too.
    for (int i{1}; i < argc; ++i) {
        if (argv[i][0] != '-' && argv[i][0] != '/') {
            return InitError(Untranslated(strprintf(
                "Command line contains unexpected token '%s', see quorvaned -h for a list of options.", argv[i])));
        }
    }
    return true;
}

/// Prints the version or the help if either is asked for, and returns whether it did.
bool AnswerHelpRequest(const ArgsManager& args, interfaces::Init& init)
{
    const bool version_requested{args.GetBoolArg("-version", false)};
    if (!version_requested && !HelpRequested(args)) return false;

    std::cout << build::PRODUCT_NAME << " daemon version " << FullVersionString();
    if (const char* const name{init.exeName()}) std::cout << ' ' << name;
    std::cout << '\n' << (version_requested ? WrapParagraph(LicenseInfo()) : INTRODUCTION + args.GetHelpMessage());
    return true;
}

bool StartNode(node::NodeContext& node)
{
    ArgsManager& args{*node.args};
    // A soft setting yields to one already made, so -server=0 from the user stands.
    args.SoftSetBoolArg("-server", true);
    InitLogOptions(args);
    InitParameterInteraction(args);
    if (!AppInitProcessSetup() || !AppInitParameterInteraction(args)) return false;

    AppInitKernel(node);
    if (!AppInitSelfChecks(*node.kernel)) return false;
    if (args.GetBoolArg("-daemon", false) || args.GetBoolArg("-daemonwait", false)) {
        return InitError(
            Untranslated("-daemon is not supported on this operating system: quorvaned does not put itself "
                         "in the background. Start it from a service manager, or in the background "
                         "of a shell with \"quorvaned &\"."));
    }
    if (!AppInitLockDataDirectories()) return false;
    AppInitCreateInterfaces(node);
    return AppInitMain(node);
}

// Turns an exception into false, the answer of a failed step, so that `main` still shuts down
// whatever had been started.
bool AppInit(node::NodeContext& node)
{
    try {
        return StartNode(node);
    } catch (const std::exception& exception) {
        PrintExceptionContinue(&exception, "AppInit()");
    } catch (...) {
        PrintExceptionContinue(nullptr, "AppInit()");
    }
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    SetupEnvironment();
    node::NodeContext node;
    // Kept for the whole of `main`, because `node` points to it. `node.args` is read only after
    // this call has set up the context.
    const auto init{MakeQuorvanedInit(node)};
    noui_connect();
    SetInternalThreadName("init");

    ArgsManager& args{*Assert(node.args)};
    // Must precede `RegisterServerOptions`, or the wallet's own options would not be among those
    // registered.
    g_wallet_init = &wallet::g_wallet_init_interface;
    RegisterServerOptions(args, init->canListenIpc());
    if (!ReadConfiguration(args, argc, argv)) return EXIT_FAILURE;
    if (AnswerHelpRequest(args, *init)) return EXIT_SUCCESS;

    // `Wait` is reached only after a successful start. A failed start or a failed wait sets the
    // failure status and requests shutdown, then takes the same way out as a normal stop.
    if (!AppInit(node) || !Assert(node.shutdown_signal)->Wait()) {
        node.exit_status = EXIT_FAILURE;
        // Start-up may have begun an import, which shutdown would otherwise sit out for hours.
        node.shutdown_request();
    }
    InterruptNode(node);
    Shutdown(node);
    // Read last, so a status set while the node ran or shut down counts.
    return node.exit_status;
}
