#pragma once

#include "netbase/net_address.h"
#include "netbase/network.h"

#include <atomic>
#include <cstdint>
#include <vector>

/// The networks on which this node may make connections. Starts with all of them. Any thread may use it.
class ReachableNets
{
public:
    void Add(Network net) { m_members |= Bit(net); }
    void Remove(Network net) { m_members &= ~Bit(net); }
    void RemoveAll() { m_members = 0; }
    /// Puts every network back.
    void Reset() { m_members = EVERY_NETWORK; }

    bool Contains(Network net) const { return (m_members & Bit(net)) != 0; }
    bool Contains(const CNetAddr& address) const { return Contains(address.GetNetwork()); }
    /// The members at one instant, in the order of their values.
    std::vector<Network> All() const;

private:
    static constexpr uint32_t EVERY_NETWORK{(1U << NET_MAX) - 1};
    static constexpr uint32_t Bit(Network net) { return 1U << net; }

    std::atomic<uint32_t> m_members{EVERY_NETWORK};
};

extern ReachableNets g_reachable_networks;

/// `service`, relabelled as CJDNS if it is an IPv6 address in fc00::/8 and CJDNS is reachable.
/// Nothing else tells the two apart, so every address from a socket or from the user passes through here.
CService ReclassifyAsCJDNS(CService service);
