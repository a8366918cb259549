#include "common/system.h"

#include "logging/log.h"
#include "platform/child_process.h"
#include "platform/memory.h"
#include "platform/process.h"

#include <thread>

namespace {

const std::chrono::steady_clock::time_point g_startup_time{std::chrono::steady_clock::now()};

} // namespace

void SetupEnvironment()
{
    platform::SetUpProcess();
}

bool SetupNetworking()
{
    return true;
}

int GetNumCores()
{
    return static_cast<int>(std::thread::hardware_concurrency());
}

std::optional<size_t> GetTotalRAM()
{
    static const std::optional<size_t> total{platform::PhysicalMemoryBytes()};
    return total;
}

std::chrono::steady_clock::duration GetUptime()
{
    return std::chrono::steady_clock::now() - g_startup_time;
}

void runCommand(const std::string& command)
{
    if (command.empty()) return;
    if (const int exit_code{platform::RunShellCommand(command)}; exit_code != 0) {
        LogWarning("runCommand error: system(%s) returned %d", command, exit_code);
    }
}
