#pragma once

#include "apps/quorvane-cli/request_handler.h"

#include <optional>

/// Sends the handler's request to the server that the options name, and returns what the handler makes of the answer.
/// With -rpcwait it keeps trying while the server is unreachable or warming up, but never sends a request again once
/// it has been written in full. Throws `std::runtime_error`.
JsonValue CallRPC(BaseRequestHandler& handler, std::span<const std::string> words,
                  const std::optional<std::string>& wallet);

/// A plain call without parameters.
JsonValue CallRPC(std::string method, const std::optional<std::string>& wallet);
