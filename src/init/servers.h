#pragma once

#include "util/result.h"

namespace node {
struct NodeContext;
} // namespace node

/// Starts the HTTP server with its JSON-RPC and, with -rest, REST handlers. Fails with a message for the user.
[[nodiscard]] util::Result<void> AppInitServers(node::NodeContext& node);

/// Makes the servers refuse further requests. This and `StopServers` are safe when they were never started.
void InterruptServers();

/// Waits for the requests in progress.
void StopServers();
