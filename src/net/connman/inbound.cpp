// Whether an accepted socket becomes a peer, and at whose expense.

#include "net/connman/connman.h"

#include "logging/log.h"
#include "net/ban_manager.h"
#include "net/eviction.h"

#include <algorithm>

namespace {

// Decides whether an accepted socket becomes an inbound peer. `CreateNodeFromAcceptedSocket`
// settles the peer's permissions first, because `MakeRoomForInbound` needs them to judge bans, and
// registers the node once there is room. When the inbound slots are full,
// `AttemptToEvictConnection` ranks copies of the peers' data and marks the chosen one with
// `m_disconnect`; that node leaves the list later, in `RemoveMarkedNodes`. `m_node_list_mutex`
// guards the list but is not held while the choice is made.
NodeEvictionCandidate MakeEvictionCandidate(const CNode& node)
{
    return {
        .id = node.m_id,
        .connected_at = node.m_connected,
        .fastest_ping = node.m_min_ping_time,
        .last_block_at = node.m_last_block_time,
        .last_tx_at = node.m_last_tx_time,
        .wanted_services = node.m_has_wanted_services,
        .tx_relay = node.m_relays_txs,
        .bloom_loaded = node.m_bloom_filter_loaded,
        .net_group = node.m_keyed_netgroup,
        .evict_first = node.m_prefer_evict,
        .loopback = node.m_addr.IsLocal(),
        .net = node.ConnectionNetwork(),
        .has_noban = node.HasPermission(NetPermissionFlags::NoBan),
        .conn_type = node.m_conn_type,
    };
}

} // namespace

// Adds the flags of every matching entry to those passed in, so overlapping subnets accumulate.
// Without an address no entry matches, yet an `Implicit` flag that came with the listening socket
// is still resolved below.
void CConnman::ApplyWhitelistPermissions(NetPermissionFlags& flags, const std::optional<CNetAddr>& address,
                                         const std::vector<NetWhitelistPermissions>& whitelist) const
{
    for (const NetWhitelistPermissions& entry : whitelist) {
        if (address && entry.m_subnet.Match(*address)) NetPermissions::AddFlag(flags, entry.m_flags);
    }
    if (!NetPermissions::HasFlag(flags, NetPermissionFlags::Implicit)) return;

    // `Implicit` is a marker for "use the defaults", so it gives way here to concrete flags.
    NetPermissions::ClearFlag(flags, NetPermissionFlags::Implicit);
    NetPermissions::AddFlag(flags, NetPermissionFlags::Mempool | NetPermissionFlags::NoBan);
    if (m_whitelist_force_relay) NetPermissions::AddFlag(flags, NetPermissionFlags::ForceRelay);
    if (m_whitelist_relays) NetPermissions::AddFlag(flags, NetPermissionFlags::Relay);
}

void CConnman::CreateNodeFromAcceptedSocket(std::unique_ptr<Sock> sock, NetPermissionFlags permissions,
                                            const CService& bind_address, const CService& address)
{
    const std::string label{address.ToStringAddrPort()};
    if (!m_network_active) {
        LogDebug(QZLog::NET, "connection from %s dropped: not accepting new connections\n", label);
        return;
    }
    if (!sock->IsSelectable()) {
        LogInfo("connection from %s dropped: non-selectable socket\n", label);
        return;
    }
    // Nagle's algorithm would hold back small messages. Without the option the connection is
    // slower but still works, so a failure is no reason to drop it.
    if (!sock->SetSockOpt(platform::SocketOption::NoDelay, 1)) {
        LogDebug(QZLog::NET, "connection from %s: unable to set TCP_NODELAY, continuing anyway\n", label);
    }

    // The address of an onion peer is that of our own Tor daemon, which must not earn it any rights.
    const bool inbound_onion{std::ranges::find(m_onion_binds, bind_address) != m_onion_binds.end()};
    ApplyWhitelistPermissions(permissions, inbound_onion ? std::nullopt : std::optional<CNetAddr>{address},
                              m_whitelist_incoming);

    const bool discouraged{m_banman && m_banman->IsMarkedDiscouraged(address)};
    // On refusal `sock` goes out of scope and takes the connection with it, as on the early
    // returns above.
    if (!MakeRoomForInbound(address, permissions, discouraged)) return;

    const NodeId id{NextNodeId()};
    // An onion peer shows up with the Tor daemon's address, whose own class would misstate the
    // network the peer came through.
    const Network network{inbound_onion ? NET_ONION : address.GetNetClass()};
    RegisterNode(std::make_unique<CNode>(id, std::move(sock), CAddress{address, NODE_NONE}, KeyedNetGroup(address),
                                         LocalNonce(id), bind_address, /*addr_name=*/"", ConnectionType::INBOUND,
                                         inbound_onion, NetworkKey(network, bind_address, bind_address.GetPort()),
                                         CNodeOptions{
                                             .permissions = permissions,
                                             .prefer_evict = discouraged,
                                             .recv_flood_limit = m_receive_flood_size,
                                             .use_v2 = OffersV2(),
                                             .socket_waker = &m_socket_waker,
                                         }));
    LogDebug(QZLog::NET, "connection from %s accepted\n", label);
}

// Returns true if the caller may add one more inbound peer. `NoBan` skips the ban and
// discouragement checks, but not the need for a slot.
bool CConnman::MakeRoomForInbound(const CService& address, NetPermissionFlags permissions, bool discouraged)
{
    const auto inbound_count{static_cast<int>(CountConnections(PeerDirection::In))};
    if (!NetPermissions::HasFlag(permissions, NetPermissionFlags::NoBan)) {
        if (m_banman && m_banman->IsAddressBanned(address)) {
            LogDebug(QZLog::NET, "connection from %s dropped (banned)\n", address.ToStringAddrPort());
            return false;
        }
        // Keeps the last slot from discouraged peers. With `m_max_inbound` at 189, one is still
        // let in at 187 connections (188 < 189) but refused at 188, where any other peer would get
        // the slot.
        if (discouraged && inbound_count + 1 >= m_max_inbound) {
            LogDebug(QZLog::NET, "connection from %s dropped (discouraged)\n", address.ToStringAddrPort());
            return false;
        }
    }
    if (inbound_count < m_max_inbound || AttemptToEvictConnection(/*tx_relay_only=*/false)) return true;

    LogDebug(QZLog::NET, "failed to find an eviction candidate - connection dropped (full)\n");
    return false;
}

bool CConnman::AttemptToEvictConnection(bool tx_relay_only, std::optional<NodeId> protected_peer)
{
    std::vector<NodeEvictionCandidate> candidates;
    {
        LOCK(m_node_list_mutex);
        for (const auto& node : m_node_list) {
            if (node->m_disconnect || node->m_id == protected_peer || (tx_relay_only && !node->m_relays_txs)) continue;
            candidates.push_back(MakeEvictionCandidate(*node));
        }
    }
    // Works on copies without the lock, so the chosen peer may have left the list before the lock
    // is taken again.
    const std::optional<NodeId> chosen{SelectNodeToEvict(std::move(candidates))};

    LOCK(m_node_list_mutex);
    // An empty `chosen` equals no id, so "nobody to evict" and "already gone" both end in the
    // false below.
    CNode* const node{FindNode([&](const CNode& n) { return n.m_id == chosen; })};
    if (!node) return false;
    LogDebug(QZLog::NET, "selected %s connection for eviction, %s", ConnectionTypeName(node->m_conn_type),
             node->DisconnectMessage());
    node->m_disconnect = true;
    return true;
}

// Evicts at most one relaying peer per call. With a limit of 94, a count of 94 returns true
// untouched, while 95 needs an eviction. `protected_peer` is counted but cannot be chosen; peers
// already marked for disconnection are not counted, so they do not cause a second eviction.
bool CConnman::EvictInboundAboveLimit(std::optional<NodeId> protected_peer)
{
    const int relaying{CountNodes([](const CNode& n) { return n.IsInbound() && !n.m_disconnect && n.m_relays_txs; })};
    return relaying <= m_max_inbound_relay || AttemptToEvictConnection(/*tx_relay_only=*/true, protected_peer);
}
