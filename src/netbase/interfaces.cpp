/*
 * Turns what the platform reports about routes and interfaces into the program's own address type.
 * Both functions ask afresh on each call and keep no state.
 */
#include "netbase/interfaces.h"

#include "logging/log.h"
#include "netbase/sock.h"
#include "platform/default_route.h"
#include "platform/network_interfaces.h"

#include <cerrno>

std::optional<CNetAddr> QueryDefaultGatewayImpl(Network network)
{
    using platform::AddressFamily;
    if (network != NET_IPV4 && network != NET_IPV6) return std::nullopt;

    auto route{platform::FindDefaultRoute(network == NET_IPV4 ? AddressFamily::IPv4 : AddressFamily::IPv6)};
    if (!route) {
        LogError("Could not get best interface for default route: %s\n", LastNetworkErrorString());
        return std::nullopt;
    }

    // A link-local router such as fe80::1 is reachable only through a particular interface, so the
    // index must be in place before `SetSockAddr` copies it. An IPv4 address drops it.
    route->next_hop.scope_id = route->interface_index;
    CService gateway;
    if (!gateway.SetSockAddr(route->next_hop)) {
        LogError("Could not get best route for default route for interface index %d: %s\n", route->interface_index,
                 NetworkErrorString(EAFNOSUPPORT));
        return std::nullopt;
    }
    if (gateway.IsBindAny()) return std::nullopt;
    return gateway;
}

std::vector<CNetAddr> GetLocalAddresses()
{
    const auto listed{platform::ListInterfaceAddresses()};
    if (!listed) {
        LogError("Could not get local adapter addresses: %s\n", LastNetworkErrorString());
        return {};
    }

    std::vector<CNetAddr> addresses;
    for (const platform::SocketAddress& address : *listed) {
        // Only the address is kept; the port is dropped.
        addresses.push_back(CService{address});
    }
    return addresses;
}
