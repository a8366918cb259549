#include "util/thread.h"

#include "logging/log.h"
#include "platform/thread.h"
#include "util/exception_report.h"

#include <array>
#include <exception>

namespace {

constexpr std::size_t MAX_INTERNAL_NAME_LENGTH{127};

/// A plain array has no destructor, so the name stays readable while other thread-local objects are destroyed.
thread_local std::array<char, MAX_INTERNAL_NAME_LENGTH + 1> g_thread_name{};

} // namespace

void RenameThread(std::string_view name)
{
    platform::SetThreadName(std::string{"q-"}.append(name));
    SetInternalThreadName(name);
}

void SetInternalThreadName(std::string_view name)
{
    const std::size_t length{name.copy(g_thread_name.data(), MAX_INTERNAL_NAME_LENGTH)};
    g_thread_name[length] = '\0';
}

std::string GetInternalThreadName()
{
    return g_thread_name.data();
}

void util::TraceThread(std::string_view thread_name, std::function<void()> body)
{
    const std::string name{thread_name};
    RenameThread(name);
    try {
        LogInfo("%s thread start", name);
        body();
        LogInfo("%s thread exit", name);
    } catch (const std::exception& exception) {
        PrintExceptionContinue(&exception, name);
        throw;
    } catch (...) {
        PrintExceptionContinue(nullptr, name);
        throw;
    }
}
