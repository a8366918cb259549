/*
 * Keeps the listening port mapped on the default gateways from a background thread. Each pass
 * sends requests for IPv4 and then IPv6 and collects what came of them in a `Pass`; granted
 * mappings are handed to the environment and renewed before the shortest lifetime ends. When a
 * pass maps nothing, the thread waits for the retry period and begins again with a new nonce.
 * Stopping means interrupting first and joining second, because the thread's sleeps and requests
 * all watch the same interrupt.
 */
#include "netbase/port_mapping.h"

#include "logging/log.h"
#include "util/random.h"
#include "util/thread.h"

#include <algorithm>
#include <cassert>
#include <utility>

using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

/// In seconds, like the lifetimes that gateways grant.
constexpr uint32_t MAPPING_LIFETIME_REQUEST{2400};
constexpr uint32_t MIN_MAPPING_LIFETIME{30};

constexpr int MAPPING_TRIES{3};
constexpr milliseconds MAPPING_TIMEOUT{1000};
constexpr seconds MAPPING_RETRY_PERIOD{300};

} // namespace

/// One round of requests to all gateways, and what came of it.
struct PortMapper::Pass {
    const PCPMappingNonce& nonce;
    const uint16_t port;

    // Starting at the requested value caps it: a gateway that grants 7200 seconds is still renewed
    // on the basis of 2400.
    uint32_t shortest_lifetime{MAPPING_LIFETIME_REQUEST};
    bool any_mapped{false};
    bool no_resources{false};
};

PortMapper::PortMapper(Environment environment) : m_environment{std::move(environment)} {}

PortMapper::~PortMapper()
{
    // Destroying a `std::thread` that is still joinable would terminate the program.
    SetPortMappingEnabled(false);
}

void PortMapper::SetPortMappingEnabled(bool enable)
{
    if (enable) {
        StartPortMappingThread();
    } else {
        InterruptPortMapping();
        StopPortMapping();
    }
}

void PortMapper::StartPortMappingThread()
{
    if (m_thread.joinable()) return;
    // `StopPortMapping` resets the interrupt after each join; if it were still set, the new thread
    // would stop at its first sleep.
    assert(!m_interrupt.IsInterrupted());
    m_thread = std::thread{util::TraceThread, "mapport", [this] { ThreadPortMapping(); }};
}

void PortMapper::InterruptPortMapping()
{
    // With no thread, `StopPortMapping` returns before its reset, so an interrupt set here would
    // stay set and trip the assertion at the next start.
    if (m_thread.joinable()) m_interrupt.Interrupt();
}

void PortMapper::StopPortMapping()
{
    if (!m_thread.joinable()) return;
    m_thread.join();
    // Resetting before the join could let the thread miss the interrupt and carry on.
    m_interrupt.Reset();
}

void PortMapper::ThreadPortMapping()
{
    do {
        ProcessPCP();
    } while (m_interrupt.SleepFor(MAPPING_RETRY_PERIOD));
}

void PortMapper::ProcessPCP()
{
    PCPMappingNonce nonce;
    // The nonce stays the same for every pass of the loop, so that the gateway takes later
    // requests as renewals.
    GetRandomBytes(nonce);
    const uint16_t port{m_environment.listen_port()};

    while (true) {
        Pass pass{nonce, port};
        MapIPv4(pass);
        MapIPv6(pass);

        if (pass.no_resources) {
            LogWarning("portmap: At least one mapping failed because of a NO_RESOURCES error. This usually indicates "
                       "that the port is already used on the router. If this is the only instance of quorvane running "
                       "on the network, this will resolve itself automatically. Otherwise, you might want to choose a "
                       "different P2P port to prevent this conflict.\n");
        }
        // Only a grant can lower the value from 2400, so a pass without mappings never stops here.
        // Very short lifetimes would otherwise cause a rapid stream of requests.
        if (pass.shortest_lifetime < MIN_MAPPING_LIFETIME) {
            LogWarning("portmap: Got impossibly short mapping lifetime of %d seconds\n", pass.shortest_lifetime);
            return;
        }
        if (!pass.any_mapped || !m_interrupt.SleepFor(MappingRenewalDelay(seconds{pass.shortest_lifetime}))) return;
    }
}

void PortMapper::MapIPv4(Pass& pass) const
{
    const std::optional<CNetAddr> gateway{m_environment.default_gateway(NET_IPV4)};
    if (!gateway) {
        LogDebug(QZLog::NET, "portmap: Could not determine IPv4 default gateway\n");
        return;
    }
    LogDebug(QZLog::NET, "portmap: gateway [IPv4]: %s\n", gateway->ToStringAddr());

    // Leaves the choice of the local address to the system.
    const CNetAddr any_address{CNetAddr::FromIPv4({0, 0, 0, 0})};
    MappingOutcome outcome{PCPRequestPortMap(pass.nonce, *gateway, any_address, pass.port, MAPPING_LIFETIME_REQUEST,
                                             m_interrupt, MAPPING_TRIES, MAPPING_TIMEOUT)};
    if (!outcome && outcome.error() == MappingError::UNSUPP_VERSION) {
        LogDebug(QZLog::NET, "portmap: Got unsupported PCP version response, falling back to NAT-PMP\n");
        outcome = NATPMPRequestPortMap(*gateway, pass.port, MAPPING_LIFETIME_REQUEST, m_interrupt, MAPPING_TRIES,
                                       MAPPING_TIMEOUT);
    }
    Record(outcome, pass);
}

void PortMapper::MapIPv6(Pass& pass) const
{
    const std::optional<CNetAddr> gateway{m_environment.default_gateway(NET_IPV6)};
    if (!gateway) {
        LogDebug(QZLog::NET, "portmap: Could not determine IPv6 default gateway\n");
        return;
    }
    LogDebug(QZLog::NET, "portmap: gateway [IPv6]: %s\n", gateway->ToStringAddr());

    // Each routable address needs its own mapping, requested from that address.
    for (const CNetAddr& address : m_environment.local_addresses()) {
        if (!address.IsIPv6() || !address.IsRoutable()) continue;
        Record(PCPRequestPortMap(pass.nonce, *gateway, address, pass.port, MAPPING_LIFETIME_REQUEST, m_interrupt,
                                 MAPPING_TRIES, MAPPING_TIMEOUT),
               pass);
    }
}

void PortMapper::Record(const MappingOutcome& outcome, Pass& pass) const
{
    if (!outcome) {
        if (outcome.error() == MappingError::NO_RESOURCES) pass.no_resources = true;
        return;
    }
    LogInfo("portmap: Added mapping %s", outcome->ToString());
    m_environment.add_local(outcome->external);
    pass.shortest_lifetime = std::min(pass.shortest_lifetime, outcome->lifetime);
    pass.any_mapped = true;
}

milliseconds MappingRenewalDelay(seconds lifetime)
{
    // Picks a random moment between 1/2 and 5/8 of the lifetime, so that clients do not all renew
    // at once. For 2400 seconds the earliest is 1200 and the window 1500 - 1200 = 300, giving a
    // delay of 20 to 25 minutes.
    const seconds earliest{lifetime / 2};
    const milliseconds window{lifetime * 5 / 8 - earliest};
    return earliest + FastRandomContext{}.UniformBelow(window);
}
