/*
 * Holds the process-wide state of the RPC server: whether it runs, whether it is warming up, and
 * which commands are executing. Single flags are atomic, while the warm-up state and the command
 * list each have a mutex. The order is `StartRPC`, `InterruptRPC`, `StopRPC`; as nothing clears
 * the interrupt flag, a later start does not last.
 */
#include "rpc/server.h"

#include "logging/log.h"
#include "rpc/cookie.h"
#include "rpc/errors.h"
#include "util/check.h"
#include "util/signal_interrupt.h"
#include "util/sync.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<bool> g_rpc_running{false};
/// Set for good by the first interrupt, which may come before the start when a shutdown is requested during start-up.
std::atomic<bool> g_rpc_interrupted{false};

// Not owned. The signal must live for as long as it is set here.
std::atomic<const util::SignalInterrupt*> g_rpc_stop_signal{nullptr};

Mutex g_rpc_warmup_mutex;
bool fRPCInWarmup GUARDED_BY(g_rpc_warmup_mutex){true};
std::string g_rpc_warmup_status GUARDED_BY(g_rpc_warmup_mutex){"RPC server started"};

Mutex g_active_commands_mutex;
std::list<RPCCommandExecutionInfo> g_active_commands GUARDED_BY(g_active_commands_mutex);

} // namespace

void StartRPC()
{
    LogDebug(QZLog::RPC, "Starting RPC");
    g_rpc_running = true;
    // Looked at after the start, as the interrupt sets its flag before it clears the running one: either way a start
    // and an interrupt that race leave the server stopped.
    if (g_rpc_interrupted) g_rpc_running = false;
}

void InterruptRPC()
{
    static std::once_flag once;
    std::call_once(once, [] {
        LogDebug(QZLog::RPC, "Interrupting RPC");
        g_rpc_interrupted = true;
        g_rpc_running = false;
    });
}

void StopRPC()
{
    // Outside the `call_once`, so every call is checked, not just the first.
    Assert(!g_rpc_running);
    static std::once_flag once;
    std::call_once(once, [] {
        LogDebug(QZLog::RPC, "Stopping RPC");
        DeleteAuthCookie();
        LogDebug(QZLog::RPC, "RPC stopped.");
    });
}

bool IsRPCRunning()
{
    return g_rpc_running;
}

void RpcInterruptionPoint()
{
    if (!IsRPCRunning()) throw JSONRPCErrorObject(RPC_NOT_CONNECTED, "Shutting down");
}

void SetRPCStopSignal(const util::SignalInterrupt* stop)
{
    g_rpc_stop_signal = stop;
}

bool RPCStopRequested()
{
    // Loaded once, so the null test and the use see the same pointer even if another thread
    // replaces it.
    const util::SignalInterrupt* const stop{g_rpc_stop_signal};
    return stop && stop->IsSet();
}

void SetRPCWarmupStarted()
{
    LOCK(g_rpc_warmup_mutex);
    fRPCInWarmup = true;
}

void SetRPCWarmupStatus(const std::string& status)
{
    LOCK(g_rpc_warmup_mutex);
    g_rpc_warmup_status = status;
}

void SetRPCWarmupFinished()
{
    LOCK(g_rpc_warmup_mutex);
    // Finishing twice without a new start of the warm-up fails here.
    Assert(fRPCInWarmup);
    fRPCInWarmup = false;
}

bool RPCIsInWarmup(std::string* status)
{
    LOCK(g_rpc_warmup_mutex);
    // Copied under the same lock as the flag, so the two belong together.
    if (status) *status = g_rpc_warmup_status;
    return fRPCInWarmup;
}

ActiveRPCCommand::ActiveRPCCommand(const std::string& method)
{
    LOCK(g_active_commands_mutex);
    // List iterators survive the insertion and removal of other entries, so the destructor can
    // erase exactly this one, in whatever order commands end.
    m_entry = g_active_commands.insert(g_active_commands.end(), {method, std::chrono::steady_clock::now()});
}

ActiveRPCCommand::~ActiveRPCCommand()
{
    LOCK(g_active_commands_mutex);
    g_active_commands.erase(m_entry);
}

std::vector<RPCCommandExecutionInfo> ListActiveRPCCommands()
{
    LOCK(g_active_commands_mutex);
    // The copy is made while the lock is held, so the caller can read it without one.
    return {g_active_commands.begin(), g_active_commands.end()};
}
