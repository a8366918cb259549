#pragma once

#include "crypto/siphash.h"
#include "net/connection_type.h"
#include "net/connman/options.h"
#include "net/net_message.h"
#include "net/node.h"
#include "net/node_stats.h"
#include "net/socket_waker.h"
#include "netbase/subnet.h"
#include "util/semaphore.h"
#include "util/sync.h"
#include "util/thread_interrupt.h"
#include "util/time.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

class AddrMan;
class CChainParams;
class CScheduler;
class NetGroupManager;
struct bilingual_str;

/// A peer that the operator wants us to stay connected to.
struct AddedNodeEntry {
    /// An address or a host name, with an optional port.
    std::string node_text;
    bool use_v2transport{false};
};

struct AddedNodeStatus {
    AddedNodeEntry entry;
    /// Invalid unless `connected`.
    CService resolved_address{};
    bool connected{false};
    bool inbound{false};
};

/// Owns the peer connections, the listening sockets and the threads that serve them. It moves whole messages; what they
/// mean is the business of the `NetEventsInterface`.
///
/// One thread calls `Start`, `InterruptThreads`, `JoinThreads` and `StopNodes`, in that order. Between the first and
/// the last, any thread may call the other members. Disconnecting a peer only marks it; it leaves within 50 ms.
class CConnman
{
public:
    using Options = ConnmanOptions;

    /// The seeds are the secret key of `KeyedHasher`. The references must outlive the manager.
    CConnman(uint64_t seed0, uint64_t seed1, AddrMan& addrman, const NetGroupManager& groups,
             const CChainParams& params, bool network_active = true,
             std::shared_ptr<CThreadInterrupt> interrupt_net = std::make_shared<CThreadInterrupt>());
    /// Stops whatever is still running.
    ~CConnman();

    /// Takes the settings over without starting anything. `Start` begins with it.
    void ApplyOptions(const Options& options);
    /// Binds, starts the threads and schedules the periodic tasks, so `scheduler` must stop before the manager goes.
    /// A failure has been shown to the user, and may leave some threads for the calls below.
    [[nodiscard]] bool Start(CScheduler& scheduler, const Options& options);
    void InterruptThreads();
    void JoinThreads();
    /// Writes peers.dat and anchors.dat, and closes every connection and listening socket.
    void StopNodes();

    /// Queues `message`, and writes it at once if the connection is idle. Never waits for the peer.
    void PushMessage(CNode& node, CSerializedNetMsg&& message);
    /// Starts the next pass of the message handler now.
    void NotifyMessageHandler();

    /// Whether the handshake is done and the peer is not on its way out.
    static bool NodeFullyConnected(const CNode* node);
    /// What `action` returns for the peer if it is fully connected, otherwise false. The node list is locked
    /// meanwhile, so take `cs_main` before, never inside.
    bool ApplyToNode(NodeId id, const std::function<bool(CNode&)>& action);
    /// Runs `action` on every fully connected peer, under the same lock.
    void ForEachConnectedPeer(const std::function<void(CNode&)>& action);
    void CollectNodeStats(std::vector<CNodeStats>& stats) const;

    // Each returns whether it found a peer to disconnect.
    bool DisconnectNode(NodeId id);
    /// The first peer whose `m_addr_name` is exactly `name`.
    bool DisconnectNode(const std::string& name);
    bool DisconnectNode(const CSubNet& subnet, bool include_private_broadcast = true);
    bool DisconnectNode(const CNetAddr& address);

    // These see every peer, whatever its state.
    bool HasNodeWithAddress(const CNetAddr& address) const;
    bool HasNodeWithAddressPort(const CService& service) const;
    bool HasNodeWithName(const std::string& name) const;
    size_t CountConnections(PeerDirection direction) const;
    /// Whether more than one full-relay or manual connection leads into `network`.
    bool HasSeveralOutboundInNetwork(Network network) const;

    /// The full-relay outbound peers that have finished the handshake.
    int CountFullRelayOutbound() const;
    /// By how many the fully connected peers of each outbound type exceed its target.
    int ExtraFullOutboundCount() const;
    int ExtraBlockRelayCount() const;

    /// False if `nonce`, from a version message just received, is one that we sent ourselves.
    bool CheckSelfConnectionNonce(uint64_t nonce) const;
    /// Whether the peer's time for the handshake is over.
    bool InactivityChecksDue(const CNode& node, NodeClock::time_point now) const;

    /// Disconnects the inbound peer that can best be spared, and returns whether there was one.
    bool AttemptToEvictConnection(bool tx_relay_only, std::optional<NodeId> protected_peer = std::nullopt);
    /// Evicts one transaction-relaying inbound peer if there are too many. False if there are, and none can go.
    bool EvictInboundAboveLimit(std::optional<NodeId> protected_peer = std::nullopt);

    /// Connects to `destination` or, without one, to `address`, blocking until that has succeeded or failed. Refuses a
    /// peer that is already connected, and an `address` that is banned, discouraged or our own. `grant` is taken only
    /// on success. `proxy_override` replaces the proxy of the peer's network.
    bool OpenOutboundConnection(const CAddress& address, bool count_failure, SlotGrant&& grant,
                                const std::optional<std::string>& destination, ConnectionType type, bool use_v2,
                                const std::optional<Proxy>& proxy_override = std::nullopt);
    /// For tests: makes one attempt at a connection of an automatic type. False if there is no room for it.
    bool OpenConnectionOfType(const std::string& destination, ConnectionType type, bool use_v2);

    /// Asks for one full-relay peer above the target, for when the tip looks stale.
    void SetTryNewOutboundPeer(bool flag);
    bool TryNewOutboundPeerFlag() const { return m_try_another_outbound_peer; }
    /// From now on, tries a block-relay-only peer above the target every few minutes.
    void StartExtraBlockRelayPeers();

    /// False if there is an entry with this text, or with the same numeric address and port.
    bool AddAddedNode(const AddedNodeEntry& entry);
    /// False unless an entry has exactly this text. Its connection stays.
    bool RemoveAddedNode(const std::string& node_text);
    std::vector<AddedNodeStatus> CollectAddedNodeInfo(bool include_connected) const;

    void RequestPrivateBroadcastConnections(size_t count);
    /// Withdraws up to `count` requests, and returns how many remain.
    size_t CancelPrivateBroadcastConnections(size_t count);
    size_t PendingPrivateBroadcastConnections() const;

    /// `AddrMan::GetAddresses` without the banned and discouraged ones.
    std::vector<CAddress> GetAddressSample(size_t max_addresses, size_t max_percent, std::optional<Network> network,
                                           bool filtered = true) const;
    /// A sample that stays the same for about a day, so that asking again and again reveals no more. Each of our
    /// network identities has its own, so that they cannot be linked. Only for the message-handler thread.
    std::vector<CAddress> GetCachedAddressSample(const CNode& requester, size_t max_addresses, size_t max_percent);

    uint64_t TotalBytesReceived() const { return m_total_bytes_received; }
    uint64_t TotalBytesSent() const;
    /// 0 for no target; the bytes and the time left are then 0 too.
    uint64_t MaxUploadTarget() const;
    uint64_t UploadBytesLeftInCycle() const;
    std::chrono::seconds UploadTimeLeftInCycle() const;
    std::chrono::seconds UploadCycleLength() const;
    /// For `historical` blocks the target is reached earlier, to keep enough for relaying the new ones of this cycle.
    bool IsUploadTargetReached(bool historical) const;

    /// While the network is off, every peer is dropped and no connection is made or accepted.
    void SetNetworkActive(bool active);
    bool NetworkActive() const { return m_network_active; }
    bool UsesAddrmanOutgoing() const { return m_use_addrman_outgoing; }

    /// The services offered to peers that connect from now on.
    ServiceFlags LocalServiceFlags() const { return static_cast<ServiceFlags>(m_local_services.load()); }
    void AddLocalServices(ServiceFlags services) { m_local_services |= services; }
    void RemoveLocalServices(ServiceFlags services) { m_local_services &= ~uint64_t{services}; }

    /// The chain's port, except on I2P, which has none.
    uint16_t DefaultPortFor(Network network) const;
    uint16_t DefaultPortFor(const std::string& destination) const;
    uint32_t LookupMappedAS(const CNetAddr& address) const;
    /// A hasher under this manager's secret key. Each use has a `purpose` of its own.
    CSipHasher KeyedHasher(uint64_t purpose) const;

private:
    class AutomaticConnector;
    class Dialer;
    class DnsSeeder;

    /// The peers of one moment, kept alive so that they can be worked on without the lock.
    class NodeRefList
    {
    public:
        explicit NodeRefList(const CConnman& connman);
        NodeRefList(const NodeRefList&) = delete;
        NodeRefList& operator=(const NodeRefList&) = delete;
        ~NodeRefList();

        std::span<CNode*> Nodes() { return m_nodes; }

    private:
        std::vector<CNode*> m_nodes;
    };

    struct ListenSocket {
        std::shared_ptr<const Sock> sock;
        /// Given to every peer that connects here.
        NetPermissionFlags permissions;
    };

    struct BindFlags {
        bool report_error{true};
        bool advertise{true};
    };

    /// An outbound connection to make again, in the slot that its first attempt held.
    struct PendingReconnection {
        std::optional<Proxy> proxy_override;
        CAddress addr_connect;
        SlotGrant grant;
        std::string destination;
        ConnectionType conn_type;
        bool use_v2transport;
    };

    struct CachedAddrSample {
        std::vector<CAddress> addresses;
        NodeClock::time_point expiry{};
    };

    struct SendProgress {
        size_t bytes_written{0};
        bool data_left{false};
    };

    struct PrivateBroadcastConnections {
        /// The Tor proxy has reached an onion peer, so it really is Tor and may carry IPv4 and IPv6 too.
        std::atomic<bool> m_tor_proxy_proven{false};
        Semaphore m_slots{MAX_PRIVATE_BROADCAST_CONNECTIONS};
        mutable Mutex m_mutex;
        std::condition_variable m_request_added;
        size_t m_requested GUARDED_BY(m_mutex){0};
    };

    // lifecycle.cpp
    void DeriveLimits(const Options& options);
    void OpenI2PSession();
    void LoadAnchors();
    void PrepareForThreads();
    [[nodiscard]] bool StartThreads(const Options& options);
    void ScheduleTasks(CScheduler& scheduler);
    void SaveAddressesAndAnchors();
    void ShowError(const bilingual_str& message) const;

    // node_list.cpp
    NodeId NextNodeId() { return m_last_node_id++; }
    uint64_t KeyedNetGroup(const CNetAddr& address) const;
    uint64_t LocalNonce(NodeId id) const;
    uint64_t NetworkKey(Network network, const CNetAddr& bind_address, uint16_t bind_port) const;
    void RegisterNode(std::unique_ptr<CNode> node);
    void DisconnectNodes();
    /// Moves the marked nodes to `m_disconnected_nodes`, and returns those to try again in plaintext.
    std::vector<PendingReconnection> RemoveMarkedNodes();
    void DestroyNode(std::unique_ptr<CNode> node);
    void ReportConnectionCountChange();
    CNode* FindNode(const std::function<bool(const CNode&)>& matches) const EXCLUSIVE_LOCKS_REQUIRED(m_node_list_mutex);
    int CountNodes(const std::function<bool(const CNode&)>& matches) const;

    // listen.cpp
    [[nodiscard]] bool BindAll(const Options& options);
    bool BindOne(const CService& service, BindFlags flags, NetPermissionFlags permissions);
    [[nodiscard]] bool BindListenPort(const CService& service, bilingual_str& error, NetPermissionFlags permissions);
    void AcceptOnListenSockets(const Sock::EventsPerSock& events);
    void AcceptConnection(const ListenSocket& listener);
    void ThreadI2PAccept();

    // inbound.cpp
    void CreateNodeFromAcceptedSocket(std::unique_ptr<Sock> sock, NetPermissionFlags permissions,
                                      const CService& bind_address, const CService& address);
    [[nodiscard]] bool MakeRoomForInbound(const CService& address, NetPermissionFlags permissions, bool discouraged);
    void ApplyWhitelistPermissions(NetPermissionFlags& flags, const std::optional<CNetAddr>& address,
                                   const std::vector<NetWhitelistPermissions>& whitelist) const;

    // socket_loop.cpp
    void ThreadSocketIO();
    void ServiceSockets();
    Sock::EventsPerSock GenerateWaitSockets(std::span<CNode* const> nodes) const;
    void SocketHandlerConnected(std::span<CNode* const> nodes, const Sock::EventsPerSock& events);
    SendProgress ResumeSending(CNode& node);
    void SocketReceiveData(CNode& node);
    bool InactivityCheck(const CNode& node, NodeClock::time_point now) const;

    // send.cpp
    SendProgress SocketSendData(CNode& node) const EXCLUSIVE_LOCKS_REQUIRED(node.m_send_lock);
    /// The number of bytes that the socket took. An error closes the connection.
    static size_t WriteToSocket(CNode& node, std::span<const std::byte> bytes);
    void UpdateSendPause(CNode& node) const EXCLUSIVE_LOCKS_REQUIRED(node.m_send_lock);

    // message_loop.cpp
    void ThreadMessageLoop();

    // traffic.cpp
    void RecordBytesReceived(uint64_t count) { m_total_bytes_received += count; }
    void RecordBytesSent(uint64_t count);
    std::chrono::seconds UploadTimeLeftInCycleLocked() const EXCLUSIVE_LOCKS_REQUIRED(m_sent_mutex);

    // addresses.cpp
    bool IsUnwelcome(const CNetAddr& address) const;
    void DumpAddresses() const;
    void ASMapHealthCheckTask() const;

    // outbound.cpp
    /// The new node, not yet registered, or null.
    std::unique_ptr<CNode> ConnectNode(const CAddress& address, const std::optional<std::string>& destination,
                                       bool count_failure, ConnectionType type, bool use_v2,
                                       const std::optional<Proxy>& proxy_override);
    void RetryQueuedReconnections();
    std::vector<CAddress> CollectAnchorAddresses() const;
    bool OffersV2() const { return (m_local_services & NODE_P2P_V2) != 0; }
    bool BothOfferV2(const CAddress& peer) const { return OffersV2() && (peer.m_services & NODE_P2P_V2) != 0; }

    // automatic_outbound.cpp
    void ThreadOpenConnections(const std::vector<std::string>& connect_only, std::span<const std::string> seed_nodes);
    void KeepConnectedTo(const std::vector<std::string>& destinations);

    // dns_seeds.cpp
    void ThreadDNSAddressSeed();
    void QueueAddrFetch(const std::string& destination);
    void ProcessAddrFetch();

    // added_nodes.cpp
    void ThreadAddedConnections();
    bool HasAddedNodes() const;
    /// Whether the operator has added this address, as far as that is cheap to tell.
    bool IsAddedNode(const CService& service) const;

    // private_broadcast.cpp
    void ThreadPrivateBroadcast();
    void WaitForPrivateBroadcastRequest();
    std::optional<Proxy> ProvenTorProxy() const;
    std::optional<Network> PickPrivateBroadcastNetwork(std::optional<Proxy>& proxy_override) const;
    void OpenPrivateBroadcastConnection(const CAddress& address, SlotGrant&& grant,
                                        const std::optional<Proxy>& proxy_override);

    const uint64_t m_seed0;
    const uint64_t m_seed1;
    AddrMan& m_address_manager;
    const NetGroupManager& m_group_manager;
    const CChainParams& m_params;
    const std::shared_ptr<CThreadInterrupt> m_interrupt_net;

    // Set by `ApplyOptions` and `Start`, and constant while the threads run.
    NodeUiSignals* m_client_interface{nullptr};
    NetEventsInterface* m_msgproc{nullptr};
    BanMan* m_banman{nullptr};
    int m_max_automatic_connections{0};
    int m_max_outbound_full_relay{0};
    int m_max_outbound_block_relay{0};
    int m_max_automatic_outbound{0};
    int m_max_inbound{0};
    int m_max_inbound_relay{0};
    uint32_t m_send_buffer_limit{0};
    uint32_t m_receive_flood_size{0};
    std::chrono::seconds m_connect_timeout{0};
    bool m_use_addrman_outgoing{true};
    bool m_whitelist_force_relay{false};
    bool m_whitelist_relays{false};
    bool m_capture_messages{false};
    std::vector<NetWhitelistPermissions> m_whitelist_incoming;
    std::vector<NetWhitelistPermissions> m_whitelist_outgoing;
    std::vector<CService> m_onion_binds;
    std::vector<ListenSocket> m_listen_sockets;
    std::unique_ptr<i2p::sam::Session> m_i2p_sam_session;
    std::optional<Semaphore> m_outbound_slots;
    std::optional<Semaphore> m_addnode_slots;
    /// The address files are due when the nodes stop.
    bool m_addresses_ready{false};

    std::atomic<bool> m_network_active{true};
    std::atomic<uint64_t> m_local_services{NODE_NONE};
    std::atomic<bool> m_try_another_outbound_peer{false};
    std::atomic<bool> m_start_extra_block_relay_peers{false};
    std::atomic<NodeId> m_last_node_id{0};
    PrivateBroadcastConnections m_private_broadcast;
    SocketWaker m_socket_waker;

    /// Recursive, so that the actions run under it may ask about other peers.
    mutable RecursiveMutex m_node_list_mutex;
    std::vector<std::unique_ptr<CNode>> m_node_list GUARDED_BY(m_node_list_mutex);
    /// The full-relay and manual connections of the list.
    std::array<unsigned, NET_MAX> m_outbound_per_network GUARDED_BY(m_node_list_mutex){};

    /// The socket thread's: nodes that wait for their last reference to go, and the count last announced.
    std::vector<std::unique_ptr<CNode>> m_disconnected_nodes;
    size_t m_prev_node_count{0};
    /// The outbound thread's, which uses them up from the back.
    std::vector<CAddress> m_anchors;
    /// The message-handler thread's, by `CNode::m_network_key`.
    std::map<uint64_t, CachedAddrSample> m_addr_sample_cache;

    std::atomic<uint64_t> m_total_bytes_received{0};
    mutable Mutex m_sent_mutex;
    uint64_t m_total_bytes_sent GUARDED_BY(m_sent_mutex){0};
    uint64_t m_cycle_bytes_sent GUARDED_BY(m_sent_mutex){0};
    /// Zero until the first byte is sent.
    NodeSeconds m_cycle_start GUARDED_BY(m_sent_mutex){};
    uint64_t m_upload_target GUARDED_BY(m_sent_mutex){0};

    mutable Mutex m_added_node_list_mutex;
    std::vector<AddedNodeEntry> m_added_node_list GUARDED_BY(m_added_node_list_mutex);
    Mutex m_addr_fetch_queue_mutex;
    std::deque<std::string> m_addr_fetch_queue GUARDED_BY(m_addr_fetch_queue_mutex);
    Mutex m_reconnect_queue_mutex;
    std::deque<PendingReconnection> m_reconnect_queue GUARDED_BY(m_reconnect_queue_mutex);
    /// Transient sessions whose connection failed. Building one is slow and loads the I2P network, so they are reused.
    Mutex m_spare_i2p_sessions_mutex;
    std::deque<std::unique_ptr<i2p::sam::Session>> m_spare_i2p_sessions GUARDED_BY(m_spare_i2p_sessions_mutex);

    Mutex m_msgproc_mutex;
    std::condition_variable m_msgproc_cond;
    bool m_msgproc_wake GUARDED_BY(m_msgproc_mutex){false};
    std::atomic<bool> m_interrupt_msgproc{false};

    /// In the order in which they were started.
    std::vector<std::thread> m_threads;
};
