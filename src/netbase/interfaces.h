#pragma once

#include "netbase/net_address.h"

#include <optional>
#include <vector>

/// The router that the default route of `NET_IPV4` or `NET_IPV6` leads through; an IPv6 one is scoped to its
/// interface. Nothing for other networks, for an on-link route, and on a failure, which is logged.
std::optional<CNetAddr> QueryDefaultGatewayImpl(Network network);

/// The unicast addresses of this host's running interfaces, loopback excepted. Empty on a failure, which is logged.
std::vector<CNetAddr> GetLocalAddresses();
