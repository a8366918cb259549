/*
 * Translates between network values and the names shown to users. One table, indexed by the
 * enumerator's value, supplies the text in both directions, while a shorter list decides which
 * networks a user may name.
 */
#include "netbase/network.h"

#include "util/text.h"

#include <array>
#include <cassert>

namespace {

constexpr std::array<std::string_view, NET_MAX> NETWORK_NAMES{
    "not_publicly_routable", "ipv4", "ipv6", "onion", "i2p", "cjdns", "internal",
};

constexpr std::array PEER_NETWORKS{NET_IPV4, NET_IPV6, NET_ONION, NET_I2P, NET_CJDNS};

} // namespace

std::string GetNetworkName(Network net)
{
    assert(net >= 0 && net < NET_MAX);
    return std::string{NETWORK_NAMES[net]};
}

Network ParseNetwork(std::string_view name)
{
    const std::string lower_case{AsciiToLower(name)};
    for (const Network net : PEER_NETWORKS) {
        if (lower_case == NETWORK_NAMES[net]) return net;
    }
    // Reached for unknown text, and also for "internal", which has a name but is not in the list.
    return NET_UNROUTABLE;
}

std::vector<std::string> GetNetworkNames(bool append_unroutable)
{
    std::vector<std::string> names;
    for (const Network net : PEER_NETWORKS) {
        names.push_back(GetNetworkName(net));
    }
    if (append_unroutable) names.push_back(GetNetworkName(NET_UNROUTABLE));
    return names;
}
