#pragma once

// How the clients of the chain interface are attached to the node's events and to its RPC table.

#include "interfaces/chain.h"
#include "interfaces/handler.h"

#include <memory>

class CValidationInterface;
class ValidationSignals;

namespace node {

/// Passes validation events on to `client`, in their order on a thread of its own. `signals` must outlive the handler.
/// `proxy` is set to the listener that carries them, which lives while the handler does or an event may reach it.
std::unique_ptr<interfaces::Handler> MakeNotificationsHandler(ValidationSignals& signals,
                                                              std::shared_ptr<interfaces::Chain::Notifications> client,
                                                              std::weak_ptr<CValidationInterface>& proxy);

/// Enters `command`, which must outlive the handler, in the process's RPC table.
std::unique_ptr<interfaces::Handler> MakeRpcHandler(const CRPCCommand& command);

} // namespace node
