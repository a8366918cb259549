// The messages by which a peer turns optional features on. Most are allowed only between "version" and "verack".

#include "peer/peer_manager_impl.h"
#include "peer/reconciliation.h"
#include "util/text.h"

#include <ios>

namespace {

constexpr size_t MIN_FEATURE_ID_SIZE{4};
constexpr size_t MAX_FEATURE_ID_SIZE{80};
constexpr size_t MAX_FEATURE_DATA_SIZE{512};

/// Nothing if the payload is malformed.
std::optional<std::string> ReadFeatureId(DataStream& payload)
{
    std::string id;
    std::string data;
    try {
        payload >> AsBoundedString<MAX_FEATURE_ID_SIZE>(id) >> AsBoundedString<MAX_FEATURE_DATA_SIZE>(data);
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
    // The read caps the lengths at 80 and 512 bytes but knows no minimum and ignores what follows.
    // An id of 3 bytes fails here, one of 4 passes, and a single byte after the data makes the
    // payload malformed.
    if (id.size() < MIN_FEATURE_ID_SIZE || !payload.empty()) return std::nullopt;
    return id;
}

} // namespace

void PeerManagerImpl::HandleWtxidRelay(CNode& node, Peer& peer, ReceivedMessage&)
{
    // Only lateness costs the connection. An old version or a repeated message is logged and has
    // no other effect.
    if (node.m_handshake_done) {
        DisconnectWithReason(node, "wtxidrelay received after verack, %s");
    } else if (node.m_common_version < WTXID_RELAY_VERSION) {
        LogDebug(QZLog::NET, "ignoring wtxidrelay due to old common version=%d from peer=%d\n",
                 node.m_common_version.load(), node.m_id);
    } else if (peer.m_relays_by_wtxid.exchange(true)) {
        LogDebug(QZLog::NET, "ignoring duplicate wtxidrelay from peer=%d\n", node.m_id);
    } else {
        // Reached once per peer, because exchange(true) reports an earlier message. The counter
        // therefore counts peers, not messages.
        ++m_wtxid_relay_peers;
    }
}

void PeerManagerImpl::HandleSendAddrV2(CNode& node, Peer& peer, ReceivedMessage&)
{
    if (node.m_handshake_done) {
        DisconnectWithReason(node, "sendaddrv2 received after verack, %s");
    } else {
        peer.m_prefers_addrv2 = true;
    }
}

// No feature is acted on here: a well-formed one is merely logged. Unlike "wtxidrelay", this
// message ends the connection when the common version is too old for it.
void PeerManagerImpl::HandleFeature(CNode& node, Peer&, ReceivedMessage& message)
{
    if (node.m_handshake_done) {
        DisconnectWithReason(node, "feature received after verack, %s");
    } else if (node.m_common_version < FEATURE_MESSAGE_VERSION) {
        DisconnectWithReason(node, "feature received with incompatible version %d, %s", node.m_common_version.load());
    } else if (const auto id{ReadFeatureId(message.payload)}) {
        // The id is made of bytes that the peer chose, so it is sanitised before it reaches the
        // log.
        LogDebug(QZLog::NET, "unknown feature advertised: %s", SanitizeString(*id));
    } else {
        DisconnectWithReason(node, "invalid feature payload, %s");
    }
}

void PeerManagerImpl::HandleSendTxReconciliation(CNode& node, Peer& peer, ReceivedMessage& message)
{
    // Comes before the other checks, so with reconciliation off even a late message is ignored
    // rather than punished.
    if (!m_reconciliation) {
        LogDebug(QZLog::NET, "sendtxrcncl from peer=%d ignored, as our node does not have txreconciliation enabled\n",
                 node.m_id);
        return;
    }
    if (node.m_handshake_done) {
        DisconnectWithReason(node, "sendtxrcncl received after verack, %s");
        return;
    }
    // Reconciliation needs transactions to flow both ways: this check covers those from the peer
    // to us, the next one those from us to the peer.
    if (RefusesTxsFrom(node)) {
        DisconnectWithReason(node, "sendtxrcncl received to which we indicated no tx relay, %s");
        return;
    }
    if (!peer.WantsTransactions()) {
        DisconnectWithReason(node, "sendtxrcncl received which indicated no tx relay to us, %s");
        return;
    }

    uint32_t version;
    uint64_t salt;
    // A payload that is too short throws here, before RegisterPeer has been called with anything.
    message.payload >> version >> salt;
    switch (m_reconciliation->RegisterPeer(node.m_id, node.IsInbound(), version, salt)) {
    case ReconciliationRegisterResult::Success: break;
    // The one failure that the peer survives; the other two disconnect it.
    case ReconciliationRegisterResult::NotFound:
        LogDebug(QZLog::NET, "Ignore unexpected txreconciliation signal from peer=%d\n", node.m_id);
        break;
    case ReconciliationRegisterResult::AlreadyRegistered:
        DisconnectWithReason(
            node, "txreconciliation protocol violation (sendtxrcncl received from already registered peer), %s");
        break;
    case ReconciliationRegisterResult::ProtocolViolation:
        DisconnectWithReason(node, "txreconciliation protocol violation, %s");
        break;
    }
}

void PeerManagerImpl::HandleSendHeaders(CNode&, Peer& peer, ReceivedMessage&)
{
    // There is no handshake check, so the message counts at any time, and a repeated one changes
    // nothing.
    peer.m_announce_by_headers = true;
}

void PeerManagerImpl::HandleSendCompact(CNode& node, Peer& peer, ReceivedMessage& message)
{
    // Read as a number rather than a bool, so that a value such as 2 can be seen and punished
    // below.
    uint8_t high_bandwidth;
    uint64_t encoding;
    message.payload >> high_bandwidth >> encoding;
    if (high_bandwidth > 1) return Misbehaving(peer, "invalid sendcmpct announce field");
    // An encoding other than ours is skipped without penalty and leaves the state alone, so a peer
    // can offer several in turn.
    if (encoding != COMPACT_BLOCK_ENCODING) return;

    LOCK(cs_main);
    PeerSyncState& state{StateOf(node.m_id)};
    state.m_sends_compact = true;
    // The last message wins: a later 0 takes the peer out of high-bandwidth mode, while
    // m_sends_compact stays set.
    state.m_wants_hb_compact = high_bandwidth != 0;
    node.m_hb_from = high_bandwidth != 0;
}
