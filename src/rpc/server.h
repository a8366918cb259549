#pragma once

#include <chrono>
#include <list>
#include <string>
#include <vector>

namespace util {
class SignalInterrupt;
} // namespace util

// The process-wide state of the RPC server. Any thread may call these.

/// Does nothing once the server has been interrupted.
void StartRPC();
/// Makes long-running commands give up. Only the first call in a process has an effect.
void InterruptRPC();
/// Removes the cookie. The server must not be running; only the first call in a process has an effect.
void StopRPC();
bool IsRPCRunning();

/// For long-running commands: throws the "Shutting down" error object unless the server is running.
void RpcInterruptionPoint();

/// Once `stop`, the node's request to stop, is set, every command but "stop" is refused as a stopping server refuses
/// it, even while something holds the stop itself up: nothing more is paid, mined or written once the node has asked
/// to stop. None, the default, refuses nothing. The signal must outlive the server.
void SetRPCStopSignal(const util::SignalInterrupt* stop);
/// Whether the node has asked to stop, as the signal given to `SetRPCStopSignal` says.
bool RPCStopRequested();

/// A process starts in warm-up, during which every request is refused with the current status text.
void SetRPCWarmupStarted();
void SetRPCWarmupStatus(const std::string& status);
/// Must be called during warm-up.
void SetRPCWarmupFinished();
/// Also copies the status text to `status`, unless that is null.
bool RPCIsInWarmup(std::string* status);

struct RPCCommandExecutionInfo {
    std::string method;
    std::chrono::steady_clock::time_point start;
};

/// Lists a command as running for as long as this object lives.
class ActiveRPCCommand
{
public:
    explicit ActiveRPCCommand(const std::string& method);
    ActiveRPCCommand(const ActiveRPCCommand&) = delete;
    ActiveRPCCommand& operator=(const ActiveRPCCommand&) = delete;
    ~ActiveRPCCommand();

private:
    std::list<RPCCommandExecutionInfo>::iterator m_entry;
};

/// The commands that are running now, oldest first.
std::vector<RPCCommandExecutionInfo> ListActiveRPCCommands();
