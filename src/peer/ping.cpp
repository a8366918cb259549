// Pings keep a connection alive, and measure its round trip.

#include "peer/peer_manager_impl.h"

namespace {

constexpr auto PING_INTERVAL{2min};
constexpr auto PING_TIMEOUT{20min};

/// Never zero, which stands for no ping.
uint64_t DrawPingNonce()
{
    FastRandomContext random;
    uint64_t nonce{0};
    while (nonce == 0)
        nonce = random.NextUInt64();
    return nonce;
}

} // namespace

void PeerManagerImpl::QueuePingsForAll()
{
    LOCK(m_peers_mutex);
    for (const auto& [id, peer] : m_peers)
        peer->m_ping_requested = true;
}

void PeerManagerImpl::HandlePing(CNode& node, Peer&, ReceivedMessage& message)
{
    if (node.m_common_version < PING_NONCE_VERSION) return;
    uint64_t nonce;
    message.payload >> nonce;
    Send(node, NetMsgType::PONG, nonce);
}

void PeerManagerImpl::ProcessPong(CNode& node, Peer& peer, ReceivedMessage& message)
{
    const size_t available{message.payload.size()};
    const uint64_t expected{peer.m_ping_nonce};
    const NodeClock::duration round_trip{message.time - peer.m_ping_started.load()};
    uint64_t nonce{0};
    if (available >= sizeof(nonce)) message.payload >> nonce;

    // A short or zero answer comes from a peer that will never do better, so it ends the ping too.
    if (nonce == expected || nonce == 0) peer.m_ping_nonce = 0;

    const char* problem;
    if (available < sizeof(nonce)) {
        problem = "Short payload";
    } else if (expected == 0) {
        problem = "Unsolicited pong without ping";
    } else if (nonce != expected) {
        problem = nonce == 0 ? "Nonce zero" : "Nonce mismatch";
    } else if (round_trip < 0s) {
        problem = "Timing mishap";
    } else {
        return RecordRoundTrip(node, round_trip);
    }
    LogDebug(QZLog::NET, "pong peer=%d: %s, %x expected, %x received, %u bytes", node.m_id, problem, expected, nonce,
             available);
}

void PeerManagerImpl::RecordRoundTrip(CNode& node, NodeClock::duration round_trip)
{
    node.RecordPingTime(round_trip);
    if (node.IsPrivateBroadcast()) ConfirmPrivateBroadcast(node);
}

void PeerManagerImpl::MaybeSendPing(CNode& node, Peer& peer, NodeClock::time_point now)
{
    const bool outstanding{peer.m_ping_nonce != 0};
    const NodeClock::duration elapsed{now - peer.m_ping_started.load()};
    if (outstanding && elapsed > PING_TIMEOUT && m_connections.InactivityChecksDue(node, now)) {
        DisconnectWithReason(node, "ping timeout: %fs, %s", Ticks<SecondsDouble>(elapsed));
        return;
    }

    const bool requested{peer.m_ping_requested.exchange(false)};
    if (!requested && (outstanding || elapsed <= PING_INTERVAL)) return;

    peer.m_ping_started = now;
    if (node.m_common_version >= PING_NONCE_VERSION) {
        const uint64_t nonce{DrawPingNonce()};
        peer.m_ping_nonce = nonce;
        Send(node, NetMsgType::PING, nonce);
    } else {
        peer.m_ping_nonce = 0;
        Send(node, NetMsgType::PING);
    }
}
