// The "privbcast" thread: opens the anonymous, short-lived connections that carry our own transactions.

#include "net/connman/connman.h"

#include "logging/log.h"
#include "net/addrman/addrman.h"
#include "net/local_addresses.h"
#include "netbase/reachable.h"
#include "util/random.h"

#include <algorithm>

namespace {

// Used both while networking is switched off and when no suitable network is reachable, two states
// that seldom change quickly.
constexpr auto NO_NETWORK_PAUSE{5s};
constexpr auto FAILURE_PAUSE{100ms};
constexpr auto BAD_ADDRESS_PAUSE{500ms};
// The count is of bad picks in a row: the first 100 are retried at once and the 101st is the first
// to bring a pause.
constexpr size_t MAX_BAD_ADDRESSES_WITHOUT_PAUSE{100};

} // namespace

void CConnman::RequestPrivateBroadcastConnections(size_t count)
{
    WITH_LOCK(m_private_broadcast.m_mutex, m_private_broadcast.m_requested += count);
    // Notified after the lock is released, so that a woken thread does not at once block on the
    // mutex.
    m_private_broadcast.m_request_added.notify_all();
}

// Returns what is still pending, not what was cancelled. The amount is capped because the counter
// is unsigned: cancelling 5 of 3 leaves 0 instead of wrapping round.
size_t CConnman::CancelPrivateBroadcastConnections(size_t count)
{
    LOCK(m_private_broadcast.m_mutex);
    return m_private_broadcast.m_requested -= std::min(count, m_private_broadcast.m_requested);
}

size_t CConnman::PendingPrivateBroadcastConnections() const
{
    LOCK(m_private_broadcast.m_mutex);
    return m_private_broadcast.m_requested;
}

void CConnman::WaitForPrivateBroadcastRequest()
{
    // The request that announces an interruption can be cancelled like any other, so the interrupt is tested too.
    WAIT_LOCK(m_private_broadcast.m_mutex, lock);
    // The loop guards against spurious wake-ups and against a request that was cancelled before
    // this thread got the lock.
    while (m_private_broadcast.m_requested == 0 && !m_interrupt_net->IsInterrupted()) {
        m_private_broadcast.m_request_added.wait(lock);
    }
}

// The onion proxy is offered only after PushMessage has seen a handshake with an outbound onion
// peer get as far as our verack. Until then nothing shows that the configured proxy really leads
// into Tor.
std::optional<Proxy> CConnman::ProvenTorProxy() const
{
    return m_private_broadcast.m_tor_proxy_proven ? GetProxy(NET_ONION) : std::nullopt;
}

// Chooses evenly among the networks, not among the known addresses. Sets proxy_override only for
// IPv4 and IPv6, and clears it first so that no earlier value survives.
std::optional<Network> CConnman::PickPrivateBroadcastNetwork(std::optional<Proxy>& proxy_override) const
{
    proxy_override.reset();
    const auto tor_proxy{g_reachable_networks.Contains(NET_ONION) ? ProvenTorProxy() : std::nullopt};

    std::vector<Network> candidates{NET_ONION, NET_I2P};
    // IPv4 and IPv6 peers would see our own address on a direct connection, so they are candidates
    // only when a proven Tor proxy can carry the traffic.
    if (tor_proxy) candidates.insert(candidates.end(), {NET_IPV4, NET_IPV6});
    std::erase_if(candidates, [](Network network) { return !g_reachable_networks.Contains(network); });
    if (candidates.empty()) return std::nullopt;

    const Network network{candidates[FastRandomContext{}.UniformBelow(candidates.size())]};
    if (network == NET_IPV4 || network == NET_IPV6) proxy_override = tor_proxy;
    return network;
}

// A request is used up only when the connection opens. After a failure the counter stays as it
// was, so the thread's next round picks another address for the same request.
void CConnman::OpenPrivateBroadcastConnection(const CAddress& address, SlotGrant&& grant,
                                              const std::optional<Proxy>& proxy_override)
{
    std::string target{address.ToStringAddrPort()};
    if (proxy_override) target += " through the proxy at " + proxy_override->ToString();

    if (OpenOutboundConnection(address, /*count_failure=*/true, std::move(grant), /*destination=*/std::nullopt,
                               ConnectionType::PRIVATE_BROADCAST, BothOfferV2(address), proxy_override)) {
        const size_t remaining{CancelPrivateBroadcastConnections(1)};
        LogDebug(QZLog::PRIVATEBROADCAST, "Socket connected to %s; remaining connections to open: %d", target,
                 remaining);
    } else if (const size_t remaining{PendingPrivateBroadcastConnections()}; remaining > 0) {
        LogDebug(QZLog::PRIVATEBROADCAST,
                 "Failed to connect to %s, will retry to a different address; remaining connections to open: %d",
                 target, remaining);
        m_interrupt_net->SleepFor(FAILURE_PAUSE);
    } else {
        LogDebug(QZLog::PRIVATEBROADCAST, "Failed to connect to %s, will not retry, no more connections needed",
                 target);
    }
}

// Each round takes a slot, waits for a request, picks a network, then an address in it, and tries
// to connect. A successful attempt lowers the request counter by one; every other outcome leaves
// the request for a later round.
void CConnman::ThreadPrivateBroadcast()
{
    size_t bad_addresses{0};
    while (!m_interrupt_net->IsInterrupted()) {
        if (!m_network_active) {
            m_interrupt_net->SleepFor(NO_NETWORK_PAUSE);
            continue;
        }
        // Taken before the wait, so a request is not picked up until there is room for its
        // connection. If the round ends without an attempt, the grant is given back when it goes
        // out of scope.
        SlotGrant grant{m_private_broadcast.m_slots};
        WaitForPrivateBroadcastRequest();
        // The wait also ends on an interrupt, possibly with no request pending, so this test must
        // come before any connection work.
        if (m_interrupt_net->IsInterrupted()) return;

        std::optional<Proxy> proxy_override;
        const auto network{PickPrivateBroadcastNetwork(proxy_override)};
        if (!network) {
            LogWarning("Unable to open -privatebroadcast connections: neither Tor nor I2P is reachable");
            m_interrupt_net->SleepFor(NO_NETWORK_PAUSE);
            continue;
        }

        const CAddress address{m_address_manager.SelectAddress(/*new_only=*/false, {*network}).first};
        if (address.IsValid() && !IsLocalAddress(address)) {
            bad_addresses = 0;
            OpenPrivateBroadcastConnection(address, std::move(grant), proxy_override);
        } else if (++bad_addresses > MAX_BAD_ADDRESSES_WITHOUT_PAUSE) {
            // The counter is not reset here, so each further bad address pauses as well until a
            // usable one turns up.
            LogDebug(QZLog::PRIVATEBROADCAST,
                     "Connections needed but addrman keeps returning bad addresses, will retry");
            m_interrupt_net->SleepFor(BAD_ADDRESS_PAUSE);
        }
    }
}
