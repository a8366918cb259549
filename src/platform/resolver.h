#pragma once

#include "platform/socket_address.h"

#include <string>
#include <vector>

namespace platform {

/// The IPv4 and IPv6 addresses of `name` in the resolver's order; empty on any failure.
/// Without `allow_lookup` only numeric addresses are decoded and no name service is asked.
/// Blocks for as long as the name service takes.
std::vector<SocketAddress> ResolveHost(const std::string& name, bool allow_lookup);

} // namespace platform
