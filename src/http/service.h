#pragma once

#include "netbase/net_address.h"
#include "util/result.h"

#include <vector>

// The life of the process's one HTTP server, in the order of these calls, all made from one thread.

/// The defaults of -rpcthreads, -rpcworkqueue, -rpcmaxconnections and -rpcservertimeout (in seconds).
inline constexpr int DEFAULT_HTTP_THREADS{16};
inline constexpr int DEFAULT_HTTP_WORKQUEUE{64};
inline constexpr int DEFAULT_HTTP_MAX_CONNECTIONS{16};
inline constexpr int DEFAULT_HTTP_SERVER_TIMEOUT{30};

/// Reads the options and binds; connections wait in the backlog while handlers are registered. Fails with a message
/// for the user that names the cause: a bad -rpcallowip, or each address that could not be bound and why.
[[nodiscard]] util::Result<void> InitHTTPServer();

/// The addresses at which the server listens; none while it has not bound any.
std::vector<CService> HTTPServerAddresses();

/// Starts the workers and the socket thread. False, with neither started, when the server was interrupted first.
[[nodiscard]] bool StartHTTPServer();

/// Answers 503 to every further request. Safe without a server.
void InterruptHTTPServer();

/// Finishes the queued requests, gives clients time to read their replies, and closes everything. Safe without a
/// server, and with one that was never started.
void StopHTTPServer();
