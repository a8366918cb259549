#pragma once

#include "platform/socket.h"

#include <array>
#include <optional>

namespace platform {

/// The two ends of a new non-blocking, close-on-exec stream that never leaves the process.
[[nodiscard]] std::optional<std::array<SocketHandle, 2>> OpenSocketPair();

} // namespace platform
