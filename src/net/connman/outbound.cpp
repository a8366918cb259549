// How a chosen destination becomes an outbound peer.

#include "net/connman/connman.h"

#include "logging/log.h"
#include "net/addrman/addrman.h"
#include "net/local_addresses.h"
#include "netbase/connect.h"
#include "netbase/reachable.h"
#include "netbase/resolve.h"
#include "util/parse.h"
#include "util/random.h"

#include <algorithm>
#include <cassert>

namespace {

// Turns an address or a name into a registered outbound peer. `OpenOutboundConnection` rejects
// targets that are unwelcome or already connected, then `ConnectNode` has a short-lived `Dialer`
// open the socket and builds the node from the resulting `Link`. The `SlotGrant` is handed to the
// node just before `RegisterNode`, so a failed attempt leaves it with the caller.
// `RetryQueuedReconnections` sends the peers queued by `DisconnectNodes` down the same path, with
// the permits they already hold.
constexpr unsigned MAX_RESOLVED_ADDRESSES{256};
constexpr size_t MAX_SPARE_I2P_SESSIONS{10};

// Fractions are kept: 90 minutes give 1.5.
double HoursSince(NodeSeconds time)
{
    return std::chrono::duration<double, std::ratio<3600>>{NowSeconds() - time}.count();
}

} // namespace

/// Opens the socket of one outbound connection: directly, through a SOCKS5 proxy or over I2P.
class CConnman::Dialer
{
public:
    // The outcome of one dial. A null `sock` means failure, whatever the other members hold.
    struct Link {
        std::unique_ptr<Sock> sock{};
        /// Invalid when a proxy has resolved the name.
        CAddress peer{};
        /// Only for I2P, where the socket's own address means nothing.
        std::optional<CService> own_address{};
        // Set when the connection runs over a session of its own. `ConnectNode` moves it into the
        // node, so that the session lasts as long as the connection that depends on it.
        std::unique_ptr<i2p::sam::Session> transient_session{};
    };

    Dialer(CConnman& connman, ConnectionType type, bool count_failure, const std::optional<Proxy>& proxy_override)
        : m_connman{connman}, m_type{type}, m_count_failure{count_failure}, m_proxy_override{proxy_override}
    {}

    /// Both give a link without a socket when they fail.
    Link DialAddress(const CAddress& target) const;
    /// `fallback` is dialled if the name does not resolve.
    Link DialName(const std::string& name, const CAddress& fallback) const;

private:
    /// Whether every resolved address is worth dialling.
    bool AcceptResolved(const std::string& name, const std::vector<CService>& services) const;
    Link DialThroughNameProxy(const std::string& name) const;
    void DialI2P(const Proxy& proxy, Link& link, bool& proxy_failed) const;
    std::unique_ptr<i2p::sam::Session> TakeTransientSession(const Proxy& proxy) const;

    CConnman& m_connman;
    const ConnectionType m_type;
    const bool m_count_failure;
    // A reference to the caller's argument, so a `Dialer` must not outlive the call that created
    // it.
    const std::optional<Proxy>& m_proxy_override;
};

CConnman::Dialer::Link CConnman::Dialer::DialAddress(const CAddress& target) const
{
    Link link{.peer = target};
    // Returns before `MarkAttempt`, so an invalid address never reaches the address manager.
    if (!target.IsValid()) return link;

    // An override takes precedence over the proxy configured for the target's network.
    const std::optional<Proxy> proxy{m_proxy_override ? m_proxy_override : GetProxy(target.GetNetwork())};
    bool proxy_failed{false};
    if (proxy && target.IsI2P()) {
        DialI2P(*proxy, link, proxy_failed);
    } else if (proxy) {
        LogDebug(QZLog::PROXY, "Using proxy: %s to connect to %s\n", proxy->ToString(), target.ToStringAddrPort());
        link.sock = ConnectThroughProxy(*proxy, target.ToStringAddr(), target.GetPort(), proxy_failed);
    } else if (m_type != ConnectionType::PRIVATE_BROADCAST) {
        // A private broadcast without a proxy gets no socket at all, since a direct connection
        // would show the peer our own address.
        link.sock = ConnectDirectlyDefaultTimeout(target, m_type == ConnectionType::MANUAL);
    }

    // The failure of our own proxy says nothing about the peer.
    if (!proxy_failed) m_connman.m_address_manager.MarkAttempt(target, m_count_failure);
    return link;
}

CConnman::Dialer::Link CConnman::Dialer::DialName(const std::string& name, const CAddress& fallback) const
{
    // With a name proxy in use the name must not go to the local resolver, which would reveal it
    // outside the proxy. Numeric addresses are still parsed.
    const bool allow_lookup{g_allow_name_lookup && !HaveNameProxy()};
    auto services{LookupServices(name, m_connman.DefaultPortFor(name), allow_lookup, MAX_RESOLVED_ADDRESSES)};
    // Reached for names that need the proxy as well as for names that failed to resolve.
    // `OpenConnectionOfType` passes an invalid fallback, so its names go on to the name proxy.
    if (services.empty()) return fallback.IsValid() ? DialAddress(fallback) : DialThroughNameProxy(name);

    // Spreads the attempts over the addresses of a name instead of favouring the resolver's first
    // one.
    std::ranges::shuffle(services, FastRandomContext{});
    std::ranges::transform(services, services.begin(), ReclassifyAsCJDNS);
    if (!AcceptResolved(name, services)) return {};

    for (const CService& service : services) {
        // Each dial can take until its timeout, so a shutdown is noticed between two of them.
        if (m_connman.m_interrupt_net->IsInterrupted()) break;
        if (Link link{DialAddress({service, NODE_NONE})}; link.sock) return link;
    }
    return {};
}

// One bad address, or one that we are connected to, rejects the whole name. All are checked before
// the first dial, because another address of the same name may well lead to the same peer.
bool CConnman::Dialer::AcceptResolved(const std::string& name, const std::vector<CService>& services) const
{
    for (const CService& service : services) {
        if (!service.IsValid()) {
            LogDebug(QZLog::NET, "Resolver returned invalid address %s for %s\n", service.ToStringAddrPort(), name);
            return false;
        }
        if (m_connman.HasNodeWithAddressPort(service)) {
            LogInfo("Not opening a connection to %s, already connected to %s\n", name, service.ToStringAddrPort());
            return false;
        }
    }
    return true;
}

// Lets the proxy resolve the name, so `peer` stays invalid and no attempt is marked in the address
// manager.
CConnman::Dialer::Link CConnman::Dialer::DialThroughNameProxy(const std::string& name) const
{
    const auto proxy{GetNameProxy()};
    if (!proxy) return {};

    std::string host;
    // The default holds unless the name brings its own port: "host:1234" is dialled on 1234,
    // "host" on the default.
    uint16_t port{m_connman.DefaultPortFor(name)};
    SplitHostPort(name, port, host);
    bool proxy_failed{false};
    return {.sock = ConnectThroughProxy(*proxy, host, port, proxy_failed)};
}

// Uses our lasting session if there is one and the type permits it, and a transient one otherwise.
// `link.peer` must already be set.
void CConnman::Dialer::DialI2P(const Proxy& proxy, Link& link, bool& proxy_failed) const
{
    // A private broadcast must not come from the address that we are known by.
    std::unique_ptr<i2p::sam::Session> transient;
    if (!m_connman.m_i2p_sam_session || m_type == ConnectionType::PRIVATE_BROADCAST) {
        transient = TakeTransientSession(proxy);
    }
    // The dereference on the right is reached only with a lasting session, because its absence has
    // led to a transient one above.
    i2p::sam::Session& session{transient ? *transient : *m_connman.m_i2p_sam_session};

    if (i2p::Connection connection; session.Connect(link.peer, connection, proxy_failed)) {
        link.sock = std::move(connection.sock);
        link.own_address = connection.me;
        link.transient_session = std::move(transient);
    } else if (transient) {
        // The peer was not reached, so the session is kept for a later dial. Once 10 are waiting,
        // another one is destroyed on return instead.
        LOCK(m_connman.m_spare_i2p_sessions_mutex);
        if (m_connman.m_spare_i2p_sessions.size() < MAX_SPARE_I2P_SESSIONS) {
            m_connman.m_spare_i2p_sessions.push_back(std::move(transient));
        }
    }
}

// Hands out the session that has waited longest, or a new one if none is left. The caller owns it.
std::unique_ptr<i2p::sam::Session> CConnman::Dialer::TakeTransientSession(const Proxy& proxy) const
{
    LOCK(m_connman.m_spare_i2p_sessions_mutex);
    auto& spares{m_connman.m_spare_i2p_sessions};
    if (spares.empty()) return std::make_unique<i2p::sam::Session>(proxy, m_connman.m_interrupt_net);
    auto session{std::move(spares.front())};
    spares.pop_front();
    return session;
}

// Returns a node that is not yet in the list, or null on failure; listing it and giving it a
// permit is up to the caller.
std::unique_ptr<CNode> CConnman::ConnectNode(const CAddress& address, const std::optional<std::string>& destination,
                                             bool count_failure, ConnectionType type, bool use_v2,
                                             const std::optional<Proxy>& proxy_override)
{
    // For a name the addresses are not known yet, so `AcceptResolved` makes this check after the
    // lookup.
    if (!destination && HasNodeWithAddressPort(address)) {
        LogInfo("Failed to open new connection to %s, already connected", address.ToStringAddrPort());
        return nullptr;
    }
    LogDebug(QZLog::NET, "trying %s connection (%s) to %s, lastseen=%.1fhrs\n", use_v2 ? "v2" : "v1",
             ConnectionTypeName(type), destination.value_or(address.ToStringAddrPort()),
             destination ? 0.0 : HoursSince(address.m_time));

    const Dialer dialer{*this, type, count_failure, proxy_override};
    Dialer::Link link{destination ? dialer.DialName(*destination, address) : dialer.DialAddress(address)};
    if (!link.sock) return nullptr;

    NetPermissionFlags permissions{NetPermissionFlags::None};
    // The outgoing whitelist applies to manual connections alone; other types start without
    // permissions.
    if (type == ConnectionType::MANUAL) ApplyWhitelistPermissions(permissions, link.peer, m_whitelist_outgoing);

    const NodeId id{NextNodeId()};
    // Must come before the socket is moved into the node.
    const CService bind_address{link.own_address ? *link.own_address : GetBindAddress(*link.sock)};
    // The system picks a new port for every outbound socket, so the port identifies nothing.
    const uint64_t network_key{NetworkKey(link.peer.GetNetClass(), bind_address, /*bind_port=*/0)};
    return std::make_unique<CNode>(id, std::move(link.sock), link.peer, KeyedNetGroup(link.peer), LocalNonce(id),
                                   bind_address, destination.value_or(""), type, /*inbound_onion=*/false, network_key,
                                   CNodeOptions{
                                       .permissions = permissions,
                                       .proxy = proxy_override,
                                       .i2p_session = std::move(link.transient_session),
                                       .recv_flood_limit = m_receive_flood_size,
                                       .use_v2 = use_v2,
                                       .socket_waker = &m_socket_waker,
                                   });
}

// `grant` is moved from only on success. After a false return the caller still holds the permit
// and gives it back when its own object is destroyed.
bool CConnman::OpenOutboundConnection(const CAddress& address, bool count_failure, SlotGrant&& grant,
                                      const std::optional<std::string>& destination, ConnectionType type, bool use_v2,
                                      const std::optional<Proxy>& proxy_override)
{
    assert(type != ConnectionType::INBOUND);
    if (m_interrupt_net->IsInterrupted() || !m_network_active) return false;
    if (destination) {
        if (HasNodeWithName(*destination)) return false;
    } else if (IsUnwelcome(address) || IsLocalAddress(address) || HasNodeWithAddress(address)) {
        return false;
    }

    auto node{ConnectNode(address, destination, count_failure, type, use_v2, proxy_override)};
    if (!node) return false;
    // Must precede `RegisterNode`, which takes the node away and makes it visible to other
    // threads.
    node->m_grant = std::move(grant);
    RegisterNode(std::move(node));
    return true;
}

// True means that an attempt was made, not that it succeeded. False means that the type is not
// allowed here or that there is no room: with a full-relay limit of 8, 7 existing peers leave room
// and 8 do not.
bool CConnman::OpenConnectionOfType(const std::string& destination, ConnectionType type, bool use_v2)
{
    const int existing{CountNodes([type](const CNode& node) { return node.m_conn_type == type; })};
    bool has_room{false};
    switch (type) {
    case ConnectionType::INBOUND:
    case ConnectionType::MANUAL:
    case ConnectionType::PRIVATE_BROADCAST: return false;
    case ConnectionType::OUTBOUND_FULL_RELAY: has_room = existing < m_max_outbound_full_relay; break;
    case ConnectionType::BLOCK_RELAY_ONLY: has_room = existing < m_max_outbound_block_relay; break;
    case ConnectionType::FEELER:
    case ConnectionType::ADDR_FETCH: has_room = true; break;
    }
    // The semaphore is missing before `Start` has prepared it and after `StopNodes`.
    if (!has_room || !m_outbound_slots) return false;

    // Does not wait for a permit, so the caller is not blocked while all slots are in use.
    SlotGrant grant{*m_outbound_slots, /*try_only=*/true};
    if (!grant) return false;
    OpenOutboundConnection(CAddress{}, /*count_failure=*/false, std::move(grant), destination, type, use_v2);
    return true;
}

// Takes one entry at a time until the queue is empty, including entries that are added while it
// dials.
void CConnman::RetryQueuedReconnections()
{
    while (true) {
        WAIT_LOCK(m_reconnect_queue_mutex, lock);
        if (m_reconnect_queue.empty()) return;
        PendingReconnection retry{std::move(m_reconnect_queue.front())};
        m_reconnect_queue.pop_front();
        // Releases the mutex for the length of the dial, so `DisconnectNodes` can go on queueing,
        // and takes it again at the end of each pass.
        REVERSE_LOCK(lock, m_reconnect_queue_mutex);

        // The peer did answer the first time, so a failure now is not held against its address.
        OpenOutboundConnection(retry.addr_connect, /*count_failure=*/false, std::move(retry.grant),
                               retry.destination.empty() ? std::nullopt : std::optional{retry.destination},
                               retry.conn_type, retry.use_v2transport, retry.proxy_override);
    }
}

// New peers are appended to the list, so the longest-listed ones come first, and those are what
// `FirstAnchors` keeps. The addresses are copied, so the result does not depend on the nodes.
std::vector<CAddress> CConnman::CollectAnchorAddresses() const
{
    std::vector<CAddress> anchors;
    LOCK(m_node_list_mutex);
    for (const auto& node : m_node_list) {
        if (node->IsBlockRelayOnly()) anchors.push_back(node->m_addr);
    }
    return anchors;
}
