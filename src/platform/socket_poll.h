#pragma once

#include "platform/socket.h"

#include <chrono>
#include <span>

namespace platform {

/// One socket of a wait: what to watch for, and what was seen.
struct PollEntry {
    SocketHandle socket{INVALID_SOCKET};
    bool want_read{false};
    bool want_write{false};

    /// A read or an accept would not block: there is data, the end of the stream, or an error to collect.
    bool readable{false};
    /// A write would not block, or a connect has ended one way or the other.
    bool writable{false};
    /// An error is pending. Reported only to entries that want to read.
    bool failed{false};
};

/// Waits until one of any number of sockets is ready or `timeout` has passed, and fills in the results.
/// A signal does not end the wait. Returns false, leaving the entries alone, if the system cannot wait.
[[nodiscard]] bool PollSockets(std::span<PollEntry> entries, std::chrono::milliseconds timeout);

} // namespace platform
