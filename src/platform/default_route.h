#pragma once

#include "platform/socket_address.h"

#include <cstdint>
#include <optional>

namespace platform {

struct DefaultRoute {
    uint32_t interface_index{0};
    /// All zero when the route is on-link. Its family is unspecified when the route leads through
    /// a gateway of the other address family.
    SocketAddress next_hop;
};

/// The default route of `family` with the best metric in the main routing table.
/// Gives nothing on failure, with the reason in `LastSocketError()`: `ENETUNREACH` when there is no such route.
std::optional<DefaultRoute> FindDefaultRoute(AddressFamily family);

} // namespace platform
