#pragma once

// How the clients of the chain interface are attached to the node's events and to its RPC table.

#include "interfaces/chain.h"
#include "interfaces/handler.h"

#include <memory>

class ValidationSignals;

namespace node {

/// Passes validation events on to `client`. `signals` must outlive the handler.
std::unique_ptr<interfaces::Handler> MakeNotificationsHandler(ValidationSignals& signals,
                                                              std::shared_ptr<interfaces::Chain::Notifications> client);

/// Enters `command`, which must outlive the handler, in the process's RPC table.
std::unique_ptr<interfaces::Handler> MakeRpcHandler(const CRPCCommand& command);

} // namespace node
