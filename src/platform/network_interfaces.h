#pragma once

#include "platform/socket_address.h"

#include <optional>
#include <vector>

namespace platform {

/// The unicast addresses of the interfaces that are running, loopback excepted, interface by interface.
/// Gives nothing on failure, with the reason in `LastSocketError()`.
std::optional<std::vector<SocketAddress>> ListInterfaceAddresses();

} // namespace platform
