#pragma once

#include <functional>
#include <string>
#include <string_view>

/// Names the calling thread in the debug log and, as "q-<name>" cut to what it accepts, to the operating system.
void RenameThread(std::string_view name);

/// Names the calling thread in the debug log only. At most 127 characters are kept.
void SetInternalThreadName(std::string_view name);

/// The calling thread's name in the debug log; empty when it was never named.
std::string GetInternalThreadName();

namespace util {

/// The entry of a service thread: names it and logs the start and the end of `body`. An exception that leaves `body`
/// is reported and rethrown, which ends the process.
void TraceThread(std::string_view thread_name, std::function<void()> body);

} // namespace util
