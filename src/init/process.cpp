#include "init/process.h"

#include "common/args.h"
#include "common/system.h"
#include "init/logging_options.h"
#include "interfaces/chain.h"
#include "interfaces/mining.h"
#include "interfaces/ui_signals.h"
#include "interfaces/warnings.h"
#include "kernel/context.h"
#include "keys/ecc_context.h"
#include "logging/log.h"
#include "node/context.h"
#include "platform/termination.h"
#include "util/check.h"
#include "util/signal_interrupt.h"

#include <atomic>
#include <exception>
#include <new>
#include <optional>

namespace {

std::optional<util::SignalInterrupt> g_shutdown;
/// Set before the signal that it fires, so that whoever sees the request may also see where it came from.
std::atomic<bool> g_terminated{false};
/// Defined after the signal that it fires, so that it is destroyed first.
std::optional<platform::TerminationWatcher> g_termination_watcher;

void OnTerminationRequest()
{
    g_terminated = true;
    if (!Assert(g_shutdown)->Trigger()) LogError("Failed to send shutdown signal on Ctrl-C");
}

/// A `std::bad_alloc` could be caught half-way through a change to the chain state, so it is never thrown.
[[noreturn]] void new_handler_terminate()
{
    // Logging allocates too.
    std::set_new_handler(std::terminate);
    LogError("Out of memory. Terminating.");
    std::terminate();
}

} // namespace

void InitContext(node::NodeContext& node)
{
    assert(!g_shutdown);
    node.args = &gArgs;
    node.shutdown_signal = &g_shutdown.emplace();
    node.shutdown_request = [&node] { return Assert(node.shutdown_signal)->Trigger(); };
}

bool ShutdownRequested(const node::NodeContext& node)
{
    return Assert(node.shutdown_signal)->IsSet();
}

bool TerminationRequested(const node::NodeContext& node)
{
    return g_terminated && ShutdownRequested(node);
}

void InitLogOptions(const ArgsManager& args)
{
    init::SetLoggingOptions(args);
    init::LogPackageVersion();
}

void WatchForTermination()
{
    Assert(g_shutdown);
    if (!g_termination_watcher) g_termination_watcher.emplace(OnTerminationRequest);
}

bool AppInitProcessSetup()
{
    if (!SetupNetworking()) return InitError(Untranslated("Initializing networking failed."));
    WatchForTermination();
    std::set_new_handler(new_handler_terminate);
    return true;
}

void AppInitKernel(node::NodeContext& node)
{
    node.warnings = std::make_unique<node::Warnings>();
    node.kernel = std::make_unique<kernel::Context>();
    node.ecc_context = std::make_unique<ECC_Context>();
}

void AppInitCreateInterfaces(node::NodeContext& node)
{
    node.chain = interfaces::MakeChain(node);
    node.mining = interfaces::MakeMining(node, /*wait_loaded=*/false);
}
