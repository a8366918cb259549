#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

/// Sets the name under which debuggers and process lists show the calling thread. Only 15 bytes are kept.
void SetThreadName(std::string_view name);

/// The kernel's number for the calling thread.
uint32_t ThreadId();

} // namespace platform
