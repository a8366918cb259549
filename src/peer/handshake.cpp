// The exchange of "version" and "verack" that opens every connection.

#include "net/addrman/addrman.h"
#include "net/local_addresses.h"
#include "netbase/proxy.h"
#include "peer/peer_manager_impl.h"
#include "peer/reconciliation.h"
#include "peer/time_offsets.h"
#include "peer/tx_download.h"
#include "util/text.h"

#include <algorithm>
#include <array>

/// The payload of "version". Old peers may end it after any of the optional fields.
struct VersionMessage {
    static constexpr size_t MAX_USER_AGENT_LENGTH{256};
    /// Services, address and port: the sender's description of itself, which nobody can trust.
    static constexpr size_t SENDER_ADDRESS_SIZE{26};

    // Writes the fields in the order in which the two Read methods take them back. The slot for
    // the sender's own address is filled with our services and an empty CService, so it tells the
    // peer no address of ours.
    void Serialize(auto& stream) const
    {
        SerializeMany(stream, version, uint64_t{services}, time, uint64_t{receiver_services},
                      WithParams(CNetAddr::V1, receiver), uint64_t{services}, WithParams(CNetAddr::V1, CService{}),
                      nonce, user_agent, start_height, relay);
    }

    // These fields are read without asking whether any bytes are left, so a payload that ends
    // among them makes the stream throw. Must run before ReadOptionalFields, which goes on where
    // this one stops.
    void ReadRequiredFields(DataStream& payload)
    {
        uint64_t service_bits;
        payload >> version >> service_bits >> time;
        services = static_cast<ServiceFlags>(service_bits);
        // What the peer believes our services to be is skipped, so receiver_services keeps its
        // default in a received message.
        payload.ignore(sizeof(receiver_services));
        payload >> WithParams(CNetAddr::V1, receiver);
    }

    // Each step first asks whether anything is left, so a payload may stop between steps and the
    // remaining fields keep their defaults. One that ends right after the nonce gives an empty
    // user agent, a start height of -1 and relay set to true.
    void ReadOptionalFields(DataStream& payload)
    {
        if (!payload.empty()) {
            payload.ignore(SENDER_ADDRESS_SIZE);
            payload >> nonce;
        }
        if (!payload.empty()) payload >> AsBoundedString<MAX_USER_AGENT_LENGTH>(user_agent);
        if (!payload.empty()) payload >> start_height;
        // Read as a byte, so that 2 counts as true just as 1 does.
        if (!payload.empty()) relay = ReadLittleEndian<uint8_t>(payload) != 0;
    }

    int32_t version{0};
    ServiceFlags services{NODE_NONE};
    int64_t time{0};
    ServiceFlags receiver_services{NODE_NONE};
    CService receiver;
    // Stays 1 if the payload ends before it, and that 1 is then what the check for
    // self-connections is given.
    uint64_t nonce{1};
    std::string user_agent;
    // Below every real height, so the log shows a missing height apart from a height of 0.
    int32_t start_height{-1};
    // A peer that leaves the field out counts as wanting transactions.
    bool relay{true};
};

namespace {

/// The same for every node, so that it says nothing about this one.
constexpr const char* PRIVATE_BROADCAST_USER_AGENT{"/dizere:0.0.1/"};

/// Old peers are sent one fixed alert. This node neither builds nor reads alerts.
constexpr const char* ALERT_MESSAGE_TYPE{"alert"};
constexpr std::array<uint8_t, 168> ALERT_RECORD{};

// Used both for the version that we announce and as the ceiling in RecordVersion, so the agreed
// version cannot exceed what the peer was told.
int OwnVersionOn(const CNode& node)
{
    return node.IsPrivateBroadcast() ? PRIVATE_BROADCAST_PROTOCOL_VERSION : PROTOCOL_VERSION;
}

/// Whether we chose this peer for the services that it was said to offer.
bool ExpectsServices(const CNode& node)
{
    return !node.IsInbound() && !node.IsManual() && !node.IsFeeler();
}

void SetUpTxRelay(CNode& node, Peer& peer, bool relay_wanted)
{
    // Such a peer gets no relay state at all, whatever it asked for in its message.
    if (node.IsFeeler() || node.IsBlockRelayOnly()) return;
    // A peer that may load a bloom filter can turn relay on later.
    if (!relay_wanted && !(peer.m_local_services & NODE_BLOOM)) return;

    // If relay is not wanted but we offer NODE_BLOOM, the state is still made, with m_relay_wanted
    // false and m_relays_txs left as it was.
    PeerTxRelay& relay{peer.CreateRelayState()};
    WITH_LOCK(relay.m_filter_mutex, relay.m_relay_wanted = relay_wanted);
    if (relay_wanted) node.m_relays_txs = true;
}

} // namespace

// On a private broadcast connection the services, the time and the receiver keep their blank
// defaults, and the rest is fixed, so the message does not tell this node from others. The nonce
// is set on both paths, since it is what lets us recognise a connection to ourselves.
void PeerManagerImpl::PushNodeVersion(CNode& node, const Peer& peer)
{
    VersionMessage own;
    own.version = OwnVersionOn(node);
    own.nonce = node.m_local_nonce;
    if (node.IsPrivateBroadcast()) {
        own.user_agent = PRIVATE_BROADCAST_USER_AGENT;
        own.start_height = 0;
        own.relay = false;
    } else {
        const CAddress& address{node.m_addr};
        own.services = peer.m_local_services;
        own.time = GetTimeSeconds();
        own.receiver_services = address.m_services;
        // Otherwise the receiver stays empty: a proxy's address is not the peer's, and the old V1
        // format has no room for newer kinds, such as Tor v3 addresses.
        if (address.IsRoutable() && !IsProxy(address) && address.IsAddrV1Compatible()) own.receiver = address;
        own.user_agent = g_user_agent;
        own.start_height = m_tip_height;
        own.relay = !RefusesTxsFrom(node);
    }

    Send(node, NetMsgType::VERSION, own);
    LogDebug(QZLog::NET, "send version message: version=%d, blocks=%d%s, txrelay=%d, peer=%d\n", own.version,
             own.start_height, g_log_ips ? strprintf(", them=%s", own.receiver.ToStringAddrPort()) : "", own.relay,
             node.m_id);
}

void PeerManagerImpl::HandleVersion(CNode& node, Peer& peer, ReceivedMessage& message)
{
    // RecordVersion sets m_version from the first accepted message. After that a repeat changes
    // nothing, so a peer cannot renegotiate halfway through.
    if (node.m_version != 0) {
        LogDebug(QZLog::NET, "redundant version message from peer=%d\n", node.m_id);
        return;
    }

    VersionMessage version;
    version.ReadRequiredFields(message.payload);
    if (!CheckVersionAndServices(node, version)) return;
    version.ReadOptionalFields(message.payload);
    // An inbound peer speaks first. Our own version must go out here, ahead of the feature
    // messages and the verack below.
    if (node.IsInbound() && !AnswerInboundVersion(node, peer, version)) return;
    RecordVersion(node, peer, version);

    if (node.IsPrivateBroadcast()) {
        // This connection exists to hand over a transaction, so a peer that refuses relay is of no
        // use to it. One that accepts gets the verack and skips the rest: no features, no request
        // for addresses, no clock sample.
        if (version.relay) return Send(node, NetMsgType::VERACK);
        LogDebug(QZLog::PRIVATEBROADCAST, "Disconnecting: does not support transaction relay (connected in vain), %s",
                 node.PeerLogLabel());
        node.m_disconnect = true;
        return;
    }

    OfferFeatures(node, peer);
    // When this returns true the handshake stops short, and the peer gets no verack.
    if (MaybeDisconnectForTxRelayCapacity(node, message.type, /*protected_peer=*/node.m_id)) return;
    Send(node, NetMsgType::VERACK);

    ChooseDownloadPreference(node, peer);
    // A negative time counts as 0, which keeps the subtraction from overflowing on an extreme
    // value. With our clock at 1000, a claim of 1070 gives +70 and a claim of -5 gives -1000.
    // StartOutboundPeer uses the offset, so it must be set first.
    peer.m_clock_offset = std::chrono::seconds{std::max<int64_t>(version.time, 0) - GetTimeSeconds()};
    if (!node.IsInbound()) StartOutboundPeer(node, peer);
    if (node.m_common_version <= LAST_ALERT_VERSION) Send(node, ALERT_MESSAGE_TYPE, ALERT_RECORD);
    if (node.IsFeeler()) DisconnectWithReason(node, "feeler connection completed, %s");
}

bool PeerManagerImpl::CheckVersionAndServices(CNode& node, const VersionMessage& version)
{
    // Done before the checks, so that even a peer dropped for its services leaves its current ones
    // in the address book.
    if (!node.IsInbound() && !node.IsPrivateBroadcast()) m_addresses.UpdateServices(node.m_addr, version.services);

    if (ExpectsServices(node) && !HasAllDesirableServiceFlags(version.services)) {
        DisconnectWithReason(node, "peer does not offer the expected services (%08x offered, %08x expected), %s",
                             uint64_t{version.services}, uint64_t{DesiredServicesFor(version.services)});
        return false;
    }
    if (version.version < MIN_PEER_PROTO_VERSION) {
        DisconnectWithReason(node, "peer using obsolete version %i, %s", version.version);
        return false;
    }
    return true;
}

bool PeerManagerImpl::AnswerInboundVersion(CNode& node, const Peer& peer, const VersionMessage& version)
{
    // If we dial our own address, the connection comes back as an inbound one that carries a nonce
    // we sent out in PushNodeVersion.
    if (!m_connections.CheckSelfConnectionNonce(version.nonce)) {
        LogInfo("connected to self at %s, disconnecting\n", node.m_addr.ToStringAddrPort());
        node.m_disconnect = true;
        return false;
    }
    if (version.receiver.IsRoutable()) MarkLocalAddressSeen(version.receiver);
    PushNodeVersion(node, peer);
    return true;
}

void PeerManagerImpl::RecordVersion(CNode& node, Peer& peer, const VersionMessage& version)
{
    const std::string user_agent{SanitizeString(version.user_agent)};
    // If we speak 120 and the peer 110, both sides go by 110. The raw claim is kept apart in
    // m_version, which also marks the message as received.
    node.m_common_version = std::min(version.version, OwnVersionOn(node));
    node.m_version = version.version;
    node.m_has_wanted_services = HasAllDesirableServiceFlags(version.services);
    peer.m_remote_services = version.services;
    node.SetLocalAddressOnce(version.receiver);
    WITH_LOCK(node.m_user_agent_lock, node.m_user_agent = user_agent);
    SetUpTxRelay(node, peer, version.relay);

    LogDebug(QZLog::NET, "receive version message: %s: version %d, blocks=%d, us=%s, txrelay=%d, %s%s",
             user_agent.empty() ? "<no user agent>" : user_agent, version.version, version.start_height,
             version.receiver.ToStringAddrPort(), version.relay, node.PeerLogLabel(), MappedAsSuffix(node));
}

void PeerManagerImpl::OfferFeatures(CNode& node, const Peer& peer)
{
    // BIP 339 and BIP 155 want these two messages between version and verack, so HandleVersion
    // calls this before it sends the verack.
    if (node.m_common_version < WTXID_RELAY_VERSION) return;
    Send(node, NetMsgType::WTXIDRELAY);
    Send(node, NetMsgType::SENDADDRV2);
    if (m_reconciliation && peer.WantsTransactions() && !node.IsAddrFetch() && !m_config.blocks_only) {
        Send(node, NetMsgType::SENDTXRCNCL, TX_RECONCILIATION_VERSION, m_reconciliation->PreRegisterPeer(node.m_id));
    }
}

void PeerManagerImpl::ChooseDownloadPreference(const CNode& node, const Peer& peer)
{
    const bool trusted{node.IsInbound() ? node.HasPermission(NetPermissionFlags::NoBan) : !node.IsAddrFetch()};
    LOCK(cs_main);
    PeerSyncState& state{StateOf(node.m_id)};
    state.m_preferred_download = trusted && peer.ServesBlocks();
    // Adds 1 or 0. ForgetSyncState subtracts the same flag, so the flag and the counter must
    // change together.
    m_num_preferred_download_peers += state.m_preferred_download;
}

void PeerManagerImpl::StartOutboundPeer(CNode& node, Peer& peer)
{
    if (EnableAddrRelay(node, peer)) {
        Send(node, NetMsgType::GETADDR);
        peer.m_getaddr_outstanding = true;
        // The answer must not run into the rate limit.
        peer.m_addr_tokens += MAX_ADDR_TO_SEND;
    }
    // Feelers come through here as well, so their address is marked before HandleVersion ends the
    // connection.
    m_addresses.MarkGood(node.m_addr);

    // Only peers of our own choosing get a say in whether our clock is wrong.
    m_outbound_offsets->Add(peer.m_clock_offset);
    m_outbound_offsets->WarnIfOutOfSync();
}

void PeerManagerImpl::HandleVerack(CNode& node, Peer& peer, ReceivedMessage&)
{
    if (node.m_handshake_done) {
        LogDebug(QZLog::NET, "ignoring redundant verack message from peer=%d\n", node.m_id);
        return;
    }

    // Anybody can open inbound connections, and must not be able to fill the log that way.
    if (node.IsInbound()) {
        LogDebug(QZLog::NET, "%s", FormatNewPeerMessage(node));
    } else {
        LogInfo("%s", FormatNewPeerMessage(node));
    }

    if (node.IsPrivateBroadcast()) {
        node.m_handshake_done = true;
        PushPrivateBroadcastTx(node);
        return;
    }

    if (node.m_common_version >= COMPACT_BLOCK_VERSION) {
        Send(node, NetMsgType::SENDCMPCT, /*high_bandwidth=*/false, COMPACT_BLOCK_ENCODING);
    }
    // OfferFeatures only pre-registered the peer. Unless it has by now agreed to relay by wtxid
    // and registered in its turn, the entry is dropped.
    if (m_reconciliation && (!peer.m_relays_by_wtxid || !m_reconciliation->IsRegistered(node.m_id))) {
        m_reconciliation->ForgetPeer(node.m_id);
    }
    {
        // The same order of locks as in FinalizeNode, cs_main first. Taking them the other way
        // round could deadlock.
        LOCK2(cs_main, m_download_mutex);
        m_tx_downloads->PeerConnected(node.m_id,
                                      {.m_is_preferred = StateOf(node.m_id).m_preferred_download,
                                       .m_has_relay_permission = node.HasPermission(NetPermissionFlags::Relay),
                                       .m_uses_wtxid_relay = peer.m_relays_by_wtxid});
    }
    // Set last, so that code which waits for this flag finds the peer already known to the
    // download tracker.
    node.m_handshake_done = true;
}

std::string PeerManagerImpl::FormatNewPeerMessage(const CNode& node) const
{
    return strprintf("New %s peer connected: transport: %s, version: %d, %s%s", ConnectionTypeName(node.m_conn_type),
                     TransportTypeName(node.m_transport->GetTransportInfo().transport_type), node.m_version.load(),
                     node.PeerLogLabel(), MappedAsSuffix(node));
}

std::string PeerManagerImpl::MappedAsSuffix(const CNode& node) const
{
    // Zero stands for no mapping, and then the log line gets no suffix.
    const uint32_t mapped_as{m_connections.LookupMappedAS(node.m_addr)};
    return mapped_as != 0 ? strprintf(", mapped_as=%d", mapped_as) : "";
}
