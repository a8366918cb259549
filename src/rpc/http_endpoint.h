#pragma once

#include "http/status.h"
#include "rpc/request.h"
#include "json/json_value.h"

#include <any>

/// Sets up credentials and method allow-lists from the options, and serves JSON-RPC at "/" and, with
/// `wallet_support`, below "/wallet/". Every request carries a copy of `context`. Logs the reason of a failure.
[[nodiscard]] bool StartHTTPRPC(const std::any& context, bool wallet_support);
void InterruptHTTPRPC();
void StopHTTPRPC();

/// Runs a request object or a batch for `request.auth_user`, within that user's allow-list, using `request` for each
/// call in turn. Returns the reply, or null if no body is to be sent.
JsonValue ExecuteHTTPRPC(const JsonValue& body, JSONRPCRequest& request, HTTPStatusCode& status);
