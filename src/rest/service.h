#pragma once

// The read-only interface under /rest/ on the node's HTTP server, which doc/rest.md describes. It asks for no login.

#include <any>

/// Registers every endpoint. `context` holds the `node::NodeContext*`, which must outlive the HTTP workers.
void StartREST(const std::any& context);

/// Unregisters them. Requests that have been accepted still run to their end.
void StopRestHandlers();
