#pragma once

#include "util/result.h"

#include <cstddef>

class ArgsManager;

namespace init {

struct ConnectionBudget {
    /// The file descriptors that sockets may use.
    int descriptors;
    /// -maxconnections, or as many as fit.
    int automatic_connections;
};

/// The number of -bind and -whitebind values.
size_t CountPeerBinds(const ArgsManager& args);

/// Raises the limit on open files and divides it among listeners, HTTP clients and peers. The user is warned if that
/// leaves fewer connections than were asked for.
[[nodiscard]] util::Result<ConnectionBudget> PlanConnectionBudget(const ArgsManager& args);

} // namespace init
