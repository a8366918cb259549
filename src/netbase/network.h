#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The kinds of network an address can belong to. The values index tables and order addresses.
enum Network : int32_t {
    /// Only a result of classification: an address that the public Internet does not route.
    NET_UNROUTABLE = 0,
    NET_IPV4,
    NET_IPV6,
    /// Tor onion services, version 3.
    NET_ONION,
    NET_I2P,
    NET_CJDNS,
    /// Pseudo-addresses that stand for a name, such as the seed that an address was learned from.
    NET_INTERNAL,
    /// The number of networks.
    NET_MAX,
};

/// The name shown to users, such as "ipv4". `net` must not be `NET_MAX`.
std::string GetNetworkName(Network net);

/// The network that peers can be reached on under this name, in any letter case; otherwise `NET_UNROUTABLE`.
Network ParseNetwork(std::string_view name);

/// The names that `ParseNetwork` accepts, optionally followed by that of `NET_UNROUTABLE`.
std::vector<std::string> GetNetworkNames(bool append_unroutable = false);
