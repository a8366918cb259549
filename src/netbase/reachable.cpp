/*
 * Lists the reachable networks and relabels addresses as CJDNS according to that set.
 */
#include "netbase/reachable.h"

constinit ReachableNets g_reachable_networks;

std::vector<Network> ReachableNets::All() const
{
    // One load of the atomic gives the loop a fixed set while other threads add or remove
    // networks.
    const uint32_t members{m_members};
    std::vector<Network> networks;
    for (int value = 0; value < NET_MAX; ++value) {
        const auto net{static_cast<Network>(value)};
        if ((members & Bit(net)) != 0) networks.push_back(net);
    }
    return networks;
}

CService ReclassifyAsCJDNS(CService service)
{
    if (g_reachable_networks.Contains(NET_CJDNS)) service.RelabelAsCJDNS();
    return service;
}
