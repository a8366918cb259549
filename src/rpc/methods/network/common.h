#pragma once

#include "netbase/network.h"
#include "rpc/methods/node_access.h"
#include "util/text.h"

#include <array>

inline constexpr char NETWORK_RPC_CATEGORY[] = "network";

/// The networks that users can name.
inline constexpr std::array NAMED_NETWORKS{NET_IPV4, NET_IPV6, NET_ONION, NET_I2P, NET_CJDNS};

/// Their names, for a help text.
inline std::string NetworkNamesText(bool append_unroutable = false)
{
    return Join(GetNetworkNames(append_unroutable), ", ");
}

inline CConnman& EnsureAnyNodeConnman(const std::any& context)
{
    return EnsureNodeConnman(EnsureAnyNodeContext(context));
}
