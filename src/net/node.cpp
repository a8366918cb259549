/*
 * Holds the state of one peer connection and carries its received bytes towards the message
 * handler. FeedReceivedBytes has the transport cut them into messages for m_recv_queue,
 * MoveReceivedToProcessQueue shifts these to m_process_queue, and TakeNextMessage hands them out
 * singly. The two queues have separate locks, so receiving and processing seldom wait for each
 * other. The memory held in the second queue sets m_pause_recv, the signal to stop reading until
 * the backlog has shrunk.
 */
#include "net/node.h"

#include "logging/log.h"
#include "net/net_events.h"
#include "net/socket_waker.h"
#include "net/transport/v1_transport.h"
#include "net/transport/v2_transport.h"
#include "util/encodings.h"
#include "util/format.h"

#include <algorithm>
#include <cassert>

namespace {

std::unique_ptr<Transport> MakeTransport(NodeId id, bool use_v2, ConnectionType type)
{
    // The side that opened the connection acts as initiator, so every type but INBOUND does.
    if (use_v2) return MakeV2TransportForNode(id, /*initiator=*/type != ConnectionType::INBOUND);
    return std::make_unique<V1Transport>(id);
}

BytesPerMessageType ZeroForEveryMessageType()
{
    // All keys exist from the start; a type not listed is counted under the catch-all entry, so
    // invented names cannot make the map grow.
    BytesPerMessageType counters{{NET_MESSAGE_TYPE_OTHER, 0}};
    for (const char* type : ALL_NET_MESSAGE_TYPES) {
        counters.emplace(type, 0);
    }
    return counters;
}

} // namespace

// `m_dest` keeps `addr_name` as given, even if empty, while `m_addr_name` then falls back to the
// address.
CNode::CNode(NodeId id, std::shared_ptr<Sock> sock, const CAddress& addr, uint64_t keyed_netgroup, uint64_t local_nonce,
             const CService& addr_bind, const std::string& addr_name, ConnectionType conn_type, bool inbound_onion,
             uint64_t network_key, CNodeOptions&& options)
    : m_id{id},
      m_conn_type{conn_type},
      m_transport{MakeTransport(id, options.use_v2, conn_type)},
      m_permissions{options.permissions},
      m_connected{NodeClock::now()},
      m_proxy{std::move(options.proxy)},
      m_addr{addr},
      m_addr_bind{addr_bind},
      m_addr_name{addr_name.empty() ? addr.ToStringAddrPort() : addr_name},
      m_dest{addr_name},
      m_onion_inbound{inbound_onion},
      m_prefer_evict{options.prefer_evict},
      m_keyed_netgroup{keyed_netgroup},
      m_network_key{network_key},
      m_local_nonce{local_nonce},
      m_sock{std::move(sock)},
      m_i2p_session{std::move(options.i2p_session)},
      mapRecvBytesPerMsgType{ZeroForEveryMessageType()},
      m_recv_flood_limit{options.recv_flood_limit},
      m_socket_waker{options.socket_waker}
{
    assert(!inbound_onion || conn_type == ConnectionType::INBOUND);
    if (g_log_ips) {
        LogDebug(QZLog::NET, "Added connection to %s peer=%d\n", m_addr_name, id);
    } else {
        LogDebug(QZLog::NET, "Added connection peer=%d\n", id);
    }
}

Network CNode::ConnectionNetwork() const
{
    // Inbound onion connections arrive through a local proxy, so `m_addr` does not reveal their
    // network and the flag has to.
    return m_onion_inbound ? NET_ONION : m_addr.GetNetClass();
}

bool CNode::IsPrivacyNetConnection() const
{
    return m_onion_inbound || m_addr.IsOnion() || m_addr.IsI2P();
}

void CNode::RecordPingTime(NodeClock::duration ping_time)
{
    m_last_ping_time = ping_time;
    // Load and store are two separate steps, so the minimum holds only if one thread at a time
    // records pings.
    m_min_ping_time = std::min(m_min_ping_time.load(), ping_time);
}

void CNode::SetLocalAddressOnce(const CService& address)
{
    LOCK(m_local_addr_lock);
    // The first valid address stays; later calls change nothing.
    if (!m_local_addr.IsValid()) m_local_addr = address;
}

CService CNode::GetLocalAddress() const
{
    LOCK(m_local_addr_lock);
    return m_local_addr;
}

bool CNode::FeedReceivedBytes(std::span<const std::byte> bytes, bool& complete)
{
    complete = false;
    const auto now{NodeClock::now()};
    LOCK(m_recv_lock);
    m_last_recv = now;
    m_bytes_received += bytes.size();

    // One chunk may finish a message and begin the next, so the loop runs until the transport has
    // consumed everything. On failure, messages completed earlier in the chunk stay queued and
    // `complete` stays true.
    while (!bytes.empty()) {
        if (!m_transport->ReceiveBytes(bytes)) return false;
        if (!m_transport->IsReceivedMessageComplete()) continue;

        bool reject{false};
        CNetMessage message{m_transport->GetReceivedMessage(now, reject)};
        auto counter{mapRecvBytesPerMsgType.find(message.m_type)};
        // A type that is merely unknown is counted as other but still queued, whereas a rejected
        // message is counted and then dropped without ending the connection.
        if (reject || counter == mapRecvBytesPerMsgType.end()) {
            counter = mapRecvBytesPerMsgType.find(NET_MESSAGE_TYPE_OTHER);
        }
        counter->second += message.m_wire_size;
        if (reject) continue;

        m_recv_queue.push_back(std::move(message));
        complete = true;
    }
    return true;
}

void CNode::MoveReceivedToProcessQueue(NetEventsInterface& events)
{
    std::list<CNetMessage> messages;
    // Swapping empties the queue in one short hold of the lock, so MessageReceived runs with
    // neither queue lock held.
    WITH_LOCK(m_recv_lock, messages.swap(m_recv_queue));
    size_t memory{0};
    for (CNetMessage& message : messages) {
        events.MessageReceived(*this, message);
        // Measured after the call, which may move the payload to a worker. TakeNextMessage
        // subtracts a fresh measurement, so the result must not change while the message is
        // queued, or the total drifts.
        memory += NetMessageMemoryUsage(message);
    }

    LOCK(m_process_queue_lock);
    m_process_queue.splice(m_process_queue.end(), messages);
    m_process_queue_size += memory;
    m_pause_recv = m_process_queue_size > m_recv_flood_limit;
}

std::optional<std::pair<CNetMessage, bool>> CNode::TakeNextMessage()
{
    LOCK(m_process_queue_lock);
    if (m_process_queue.empty()) return std::nullopt;

    // Must come before the move, which takes the payload out of the message being measured.
    m_process_queue_size -= NetMessageMemoryUsage(m_process_queue.front());
    CNetMessage message{std::move(m_process_queue.front())};
    m_process_queue.pop_front();

    // Wakes the socket thread only when the queue falls back to the limit, not for every message
    // taken.
    if (m_pause_recv && m_process_queue_size <= m_recv_flood_limit) {
        m_pause_recv = false;
        // The next message then arrives while this one is being processed.
        if (m_socket_waker) m_socket_waker->Wake();
    }
    return std::pair{std::move(message), !m_process_queue.empty()};
}

void CNode::CloseSocketDisconnect()
{
    // Set before waiting for the lock, so other threads can notice the disconnect at once. A
    // second call finds no socket and does no harm.
    m_disconnect = true;
    LOCK(m_sock_lock);
    if (m_sock) {
        LogDebug(QZLog::NET, "Resetting socket for %s", PeerLogLabel());
        // Gives up this reference only; the socket closes once the last holder lets go.
        m_sock.reset();
    }
    m_i2p_session.reset();
}

int CNode::GetRefCount() const
{
    assert(nRefCount >= 0);
    return nRefCount;
}

std::string CNode::PeerLogLabel() const
{
    const std::string label{strprintf("peer=%d", m_id)};
    return g_log_ips ? strprintf("%s, peeraddr=%s", label, m_addr.ToStringAddrPort()) : label;
}

std::string CNode::DisconnectMessage() const
{
    return strprintf("disconnecting %s", PeerLogLabel());
}

void CNode::CopyStats(CNodeStats& stats) const
{
    stats.m_id = m_id;
    stats.m_conn_type = m_conn_type;
    stats.m_inbound = IsInbound();
    stats.m_permissions = m_permissions;
    stats.m_version = m_version;
    stats.m_user_agent = WITH_LOCK(m_user_agent_lock, return m_user_agent);
    stats.m_hb_to = m_hb_to;
    stats.m_hb_from = m_hb_from;

    stats.m_addr = m_addr;
    stats.m_addr_name = m_addr_name;
    stats.m_addr_bind = m_addr_bind;
    stats.m_network = ConnectionNetwork();
    const CService local{GetLocalAddress()};
    stats.m_addr_local = local.IsValid() ? local.ToStringAddrPort() : "";

    stats.m_connected = m_connected;
    stats.m_last_send = m_last_send;
    stats.m_last_recv = m_last_recv;
    stats.m_last_tx_time = m_last_tx_time;
    stats.m_last_block_time = m_last_block_time;
    stats.m_last_ping_time = m_last_ping_time;
    stats.m_min_ping_time = m_min_ping_time;

    {
        // Released before the receive lock is taken, so the two are never held together here.
        LOCK(m_send_lock);
        stats.m_bytes_sent = m_bytes_sent;
        stats.m_send_bytes_per_type = mapSendBytesPerMsgType;
    }
    // Also covers the transport, which FeedReceivedBytes uses under the same lock. The total may
    // exceed the sum of the counters by type, since these grow only when a message is complete.
    LOCK(m_recv_lock);
    stats.m_bytes_received = m_bytes_received;
    stats.m_recv_bytes_per_type = mapRecvBytesPerMsgType;
    const Transport::Info transport{m_transport->GetTransportInfo()};
    stats.m_transport_type = transport.transport_type;
    stats.m_session_id = transport.session_id ? HexStr(*transport.session_id) : "";
}
