#pragma once

#include "net/connection_type.h"
#include "net/net_message.h"
#include "net/node_id.h"
#include "net/node_stats.h"
#include "net/transport/transport.h"
#include "netbase/i2p.h"
#include "netbase/permissions.h"
#include "netbase/protocol.h"
#include "netbase/proxy.h"
#include "netbase/sock.h"
#include "util/semaphore.h"
#include "util/sync.h"
#include "util/time.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

class NetEventsInterface;
class SocketWaker;

/// The protocol version that holds until the handshake has agreed on one.
inline constexpr int32_t INITIAL_COMMON_VERSION{209};

struct CNodeOptions {
    NetPermissionFlags permissions{NetPermissionFlags::None};
    /// The proxy that was chosen for this one connection, in place of that of its network.
    std::optional<Proxy> proxy{};
    /// The transient session that carries the connection.
    std::unique_ptr<i2p::sam::Session> i2p_session{};
    bool prefer_evict{false};
    /// Reading pauses while the unprocessed messages take more memory than this.
    size_t recv_flood_limit{0};
    bool use_v2{false};
    /// Woken when reading may resume. It must outlive the node.
    SocketWaker* socket_waker{nullptr};
};

/// One connection to a peer: its socket, its transport, its queues, and the facts that the socket thread and the
/// message processor share about it. Any thread may use the atomic members. A time of zero means "never".
///
/// Lock order: `m_send_lock` before `m_sock_lock`; either queue lock before the locks inside the transport.
class CNode
{
public:
    /// An empty `addr_name` stands for the text of `addr`. Only an inbound connection can be `inbound_onion`.
    CNode(NodeId id, std::shared_ptr<Sock> sock, const CAddress& addr, uint64_t keyed_netgroup, uint64_t local_nonce,
          const CService& addr_bind, const std::string& addr_name, ConnectionType conn_type, bool inbound_onion,
          uint64_t network_key, CNodeOptions&& options = {});
    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;

    const NodeId m_id;
    const ConnectionType m_conn_type;
    const std::unique_ptr<Transport> m_transport;
    const NetPermissionFlags m_permissions;
    const NodeClock::time_point m_connected;
    const std::optional<Proxy> m_proxy;
    const CAddress m_addr;
    /// Our end of the socket.
    const CService m_addr_bind;
    /// `m_dest`, or without one the text of `m_addr`.
    const std::string m_addr_name;
    /// The name that was dialled; empty for inbound connections and those opened by address.
    const std::string m_dest;
    /// The peer came through our onion service, so `m_addr` is only that of the Tor daemon.
    const bool m_onion_inbound;
    const bool m_prefer_evict;
    /// Equal for the peers of one network group, in an order that nobody else can predict.
    const uint64_t m_keyed_netgroup;
    /// Equal for the peers that reach us on the same network at the same local address.
    const uint64_t m_network_key;
    /// Sent in our version message, to recognise a connection to ourselves.
    const uint64_t m_local_nonce;

    /// Setting it is all it takes to end the connection: the socket thread does the rest.
    std::atomic<bool> m_disconnect{false};
    /// Too much waits to be processed, so the socket is not read.
    std::atomic<bool> m_pause_recv{false};
    /// Too much waits to be sent, so the message processor should not produce more.
    std::atomic<bool> m_pause_send{false};
    std::atomic<NodeClock::time_point> m_send_full_since{};
    std::atomic<NodeClock::time_point> m_last_send{};
    std::atomic<NodeClock::time_point> m_last_recv{};
    /// The outbound slot that the connection occupies, if any. Only the connection manager touches it.
    SlotGrant m_grant;

    // Written by the message processor.
    std::atomic<bool> m_handshake_done{false};
    /// The version that the peer announced; 0 until then.
    std::atomic<int32_t> m_version{0};
    std::atomic<int32_t> m_common_version{INITIAL_COMMON_VERSION};
    mutable Mutex m_user_agent_lock;
    /// Sanitised.
    std::string m_user_agent GUARDED_BY(m_user_agent_lock);
    /// We selected the peer, and the peer selected us, as a high-bandwidth source of compact blocks.
    std::atomic<bool> m_hb_to{false};
    std::atomic<bool> m_hb_from{false};
    std::atomic<bool> m_has_wanted_services{false};
    std::atomic<bool> m_relays_txs{false};
    std::atomic<bool> m_bloom_filter_loaded{false};
    /// When the peer last brought a block that was new to us, and a transaction that we accepted.
    std::atomic<std::chrono::seconds> m_last_block_time{0s};
    std::atomic<std::chrono::seconds> m_last_tx_time{0s};
    std::atomic<NodeClock::duration> m_last_ping_time{0s};
    std::atomic<NodeClock::duration> m_min_ping_time{NodeClock::duration::max()};

    bool IsInbound() const { return m_conn_type == ConnectionType::INBOUND; }
    bool IsFullRelayOutbound() const { return m_conn_type == ConnectionType::OUTBOUND_FULL_RELAY; }
    bool IsManual() const { return m_conn_type == ConnectionType::MANUAL; }
    bool IsFeeler() const { return m_conn_type == ConnectionType::FEELER; }
    bool IsBlockRelayOnly() const { return m_conn_type == ConnectionType::BLOCK_RELAY_ONLY; }
    bool IsAddrFetch() const { return m_conn_type == ConnectionType::ADDR_FETCH; }
    bool IsPrivateBroadcast() const { return m_conn_type == ConnectionType::PRIVATE_BROADCAST; }
    bool IsFullRelayOutboundOrManual() const { return IsFullRelayOutbound() || IsManual(); }
    bool HasPermission(NetPermissionFlags wanted) const { return NetPermissions::HasFlag(m_permissions, wanted); }

    /// The network that the connection runs over: the class of `m_addr`, or onion for `m_onion_inbound`.
    Network ConnectionNetwork() const;
    /// Whether that is Tor or I2P.
    bool IsPrivacyNetConnection() const;

    /// Sets the last ping time, and the lowest if this is it.
    void RecordPingTime(NodeClock::duration ping_time);

    /// Our address as the peer says it sees it. The first valid one stays.
    void SetLocalAddressOnce(const CService& address) EXCLUSIVE_LOCKS_REQUIRED(!m_local_addr_lock);
    CService GetLocalAddress() const EXCLUSIVE_LOCKS_REQUIRED(!m_local_addr_lock);

    /// Cuts `bytes` into messages; `complete` tells whether any was finished. Fails on a protocol error.
    [[nodiscard]] bool FeedReceivedBytes(std::span<const std::byte> bytes, bool& complete)
        EXCLUSIVE_LOCKS_REQUIRED(!m_recv_lock);
    /// Hands the finished messages on to `TakeNextMessage`, showing each to `events` first.
    void MoveReceivedToProcessQueue(NetEventsInterface& events)
        EXCLUSIVE_LOCKS_REQUIRED(!m_recv_lock, !m_process_queue_lock);
    /// The oldest unprocessed message, and whether more wait behind it.
    std::optional<std::pair<CNetMessage, bool>> TakeNextMessage() EXCLUSIVE_LOCKS_REQUIRED(!m_process_queue_lock);

    /// Sets `m_disconnect` and lets go of the socket.
    void CloseSocketDisconnect() EXCLUSIVE_LOCKS_REQUIRED(!m_sock_lock);

    /// The node is not deleted while a reference is held.
    void AddRef() { ++nRefCount; }
    void Release() { --nRefCount; }
    int GetRefCount() const;

    /// "peer=7", followed by the address if addresses may be logged.
    std::string PeerLogLabel() const;
    /// "disconnecting peer=7": the end of every log line that gives a reason for it.
    std::string DisconnectMessage() const;

    /// Fills in everything but `m_mapped_as`.
    void CopyStats(CNodeStats& stats) const
        EXCLUSIVE_LOCKS_REQUIRED(!m_user_agent_lock, !m_send_lock, !m_recv_lock, !m_local_addr_lock);

private:
    /// The sending side and the socket are worked by the connection manager.
    friend class CConnman;

    mutable Mutex m_sock_lock;
    /// Null once closed. A wait in progress shares it, so that its number cannot be reused under the wait.
    std::shared_ptr<Sock> m_sock GUARDED_BY(m_sock_lock);
    std::unique_ptr<i2p::sam::Session> m_i2p_session GUARDED_BY(m_sock_lock);

    mutable Mutex m_send_lock;
    /// The messages that the transport has not taken yet, and their memory.
    std::deque<CSerializedNetMsg> m_send_queue GUARDED_BY(m_send_lock);
    size_t m_send_memusage GUARDED_BY(m_send_lock){0};
    uint64_t m_bytes_sent GUARDED_BY(m_send_lock){0};
    BytesPerMessageType mapSendBytesPerMsgType GUARDED_BY(m_send_lock);

    mutable Mutex m_recv_lock;
    std::list<CNetMessage> m_recv_queue GUARDED_BY(m_recv_lock);
    uint64_t m_bytes_received GUARDED_BY(m_recv_lock){0};
    /// Its keys are fixed at construction, so a peer cannot make it grow.
    BytesPerMessageType mapRecvBytesPerMsgType GUARDED_BY(m_recv_lock);

    Mutex m_process_queue_lock;
    std::list<CNetMessage> m_process_queue GUARDED_BY(m_process_queue_lock);
    size_t m_process_queue_size GUARDED_BY(m_process_queue_lock){0};
    const size_t m_recv_flood_limit;
    SocketWaker* const m_socket_waker;

    mutable Mutex m_local_addr_lock;
    CService m_local_addr GUARDED_BY(m_local_addr_lock);

    std::atomic<int> nRefCount{0};
};
