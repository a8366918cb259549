#pragma once

namespace node {
struct NodeContext;
} // namespace node

/// Starts the HTTP server with its JSON-RPC and, with -rest, REST handlers. The reason of a failure is in the log.
[[nodiscard]] bool AppInitServers(node::NodeContext& node);

/// Makes the servers refuse further requests. This and `StopServers` are safe when they were never started.
void InterruptServers();

/// Waits for the requests in progress.
void StopServers();
