#pragma once

#include "netbase/interfaces.h"
#include "netbase/net_address.h"
#include "netbase/pcp.h"
#include "util/thread_interrupt.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

/// Keeps the node's listening port forwarded by the default gateways, on the thread "mapport": over IPv4 by PCP or
/// else NAT-PMP, over IPv6 by PCP. Mappings are never deleted; they expire on the gateway.
///
/// The members take no lock, so their callers take turns.
class PortMapper
{
public:
    /// What the thread needs of its surroundings. It is the only caller of these functions.
    struct Environment {
        std::function<uint16_t()> listen_port;
        /// Told the external end of every mapping that is granted or renewed, to advertise it as a mapped address.
        std::function<void(const CService&)> add_local;

        std::function<std::optional<CNetAddr>(Network)> default_gateway{QueryDefaultGatewayImpl};
        std::function<std::vector<CNetAddr>()> local_addresses{GetLocalAddresses};
    };

    explicit PortMapper(Environment environment);
    ~PortMapper();

    /// Starts the thread unless it is running, or stops it and waits for it.
    void SetPortMappingEnabled(bool enable);
    /// Asks the thread to stop, and returns at once.
    void InterruptPortMapping();
    /// Waits for the interrupted thread to end, after which mapping can be enabled again.
    void StopPortMapping();

private:
    struct Pass;

    void StartPortMappingThread();
    void ThreadPortMapping();
    /// Makes the mappings and renews them for as long as the gateways grant any.
    void ProcessPCP();
    void MapIPv4(Pass& pass) const;
    void MapIPv6(Pass& pass) const;
    void Record(const MappingOutcome& outcome, Pass& pass) const;

    const Environment m_environment;
    CThreadInterrupt m_interrupt;
    std::thread m_thread;
};

/// When to renew a mapping: at random between 1/2 and 5/8 of a lifetime of at least 30 seconds, as RFC 6887 advises.
std::chrono::milliseconds MappingRenewalDelay(std::chrono::seconds lifetime);
