// Everything that we say to a peer unasked, in the order in which it is said.

#include "peer/peer_manager_impl.h"
#include "peer/tx_download.h"

namespace {

constexpr auto PRIVATE_BROADCAST_LIFETIME{180s};
constexpr auto ADDR_FETCH_LIFETIME{300s};
/// As many transactions as we track for one peer, and as many blocks. A longer "notfound" is not about our requests.
constexpr size_t MAX_NOTFOUND_SIZE{5000 + MAX_BLOCKS_IN_FLIGHT_PER_PEER};

// Only marks the node, so the caller has to look at m_disconnect afterwards. The age must exceed
// the limit: a private broadcast connection of exactly 180 seconds stays. Other kinds of
// connection have no limit here.
void EnforceLifetime(CNode& node, NodeClock::time_point now)
{
    const NodeClock::duration age{now - node.m_connected};
    if (node.IsPrivateBroadcast() && age > PRIVATE_BROADCAST_LIFETIME) {
        LogDebug(QZLog::PRIVATEBROADCAST, "Disconnecting: did not complete the transaction send within %d seconds, %s",
                 PRIVATE_BROADCAST_LIFETIME.count(), node.PeerLogLabel());
        node.m_disconnect = true;
    } else if (node.IsAddrFetch() && age > ADDR_FETCH_LIFETIME) {
        DisconnectWithReason(node, "addrfetch connection timeout, %s");
    }
}

} // namespace

// Each stage ends the cycle if it leaves nothing more to say: first the version message, then the
// checks that need a finished handshake, then the regular traffic. The flags of the node are read
// again after each step that may have set them.
void PeerManagerImpl::SendMessages(CNode& node)
{
    const PeerRef peer{GetPeerRef(node.m_id)};
    if (!peer || MaybeDiscourageAndDisconnect(node, *peer)) return;

    // On a connection that we opened we speak first. The flag keeps the version from being sent
    // again in the cycles that pass before the handshake ends.
    if (!node.IsInbound() && !peer->m_version_sent) {
        PushNodeVersion(node, *peer);
        peer->m_version_sent = true;
    }
    if (!CConnman::NodeFullyConnected(&node)) return;

    const NodeClock::time_point now{NodeClock::now()};
    const auto schedule_time{std::chrono::duration_cast<Microseconds>(now.time_since_epoch())};
    EnforceLifetime(node, now);
    // A private broadcast connection gets none of the traffic below, neither pings nor addresses
    // nor announcements, whatever its age.
    if (node.m_disconnect || node.IsPrivateBroadcast()) return;

    MaybeSendPing(node, *peer, now);
    if (node.m_disconnect) return;

    SendQueuedAddresses(node, *peer, schedule_time);
    MaybeSendSendHeaders(node, *peer);
    ProcessInvBacklog(now, /*force=*/false);
    // The whole of the sync stage runs under cs_main. False means that the peer is being dropped,
    // so no fee filter follows.
    if (!WITH_LOCK(cs_main, return SendSyncMessages(node, *peer, schedule_time))) return;
    MaybeSendFeeFilter(node, *peer, schedule_time);
}

// Announcements go out before requests, and each kind is gathered in a batch of its own, which is
// flushed so that a part-filled message is sent too. The peer must have a sync state, or StateOf
// stops the program.
bool PeerManagerImpl::SendSyncMessages(CNode& node, Peer& peer, Microseconds now)
{
    PeerSyncState& state{StateOf(node.m_id)};
    if (!m_chainstates.m_best_header) m_chainstates.m_best_header = m_chainstates.ActiveChain().Tip();
    const bool download_candidate{IsDownloadCandidate(node, peer, state)};

    MaybeStartHeadersSync(node, peer, state, download_candidate, now);

    InventoryBatch inventory{m_connections, node, NetMsgType::INV, MAX_INV_SIZE};
    AnnounceBlocks(node, peer, state, inventory);
    AnnounceTransactionsTo(node, peer, inventory, now);
    inventory.Flush();

    // Tested in this order, and the first that holds ends the stage before anything is requested
    // from the peer.
    if (DisconnectIfStalling(node, state, now) || DisconnectIfDownloadTimedOut(node, state, now) ||
        EnforceHeadersDeadline(node, peer, state, now)) {
        return false;
    }
    ConsiderEviction(node, peer, state, std::chrono::duration_cast<std::chrono::seconds>(now));

    InventoryBatch requests{m_connections, node, NetMsgType::GETDATA, MAX_GETDATA_SIZE};
    // During initial download, blocks come only from candidates that keep the whole chain, since
    // old blocks are what we lack. After it, a peer with recent blocks will do as well.
    const bool fit_for_initial_download{download_candidate && !peer.ServesRecentBlocksOnly()};
    // What arrived while the blocks are still loading would be dropped.
    if (peer.ServesBlocks() && !m_chainstates.m_blockman.IsLoadingBlocks() &&
        (fit_for_initial_download || !m_chainstates.IsInitialBlockDownload())) {
        RequestBlocks(peer, state, requests, now);
    }
    RequestTransactions(peer, requests, now);
    requests.Flush();
    return true;
}

bool PeerManagerImpl::IsDownloadCandidate(const CNode& node, const Peer& peer, const PeerSyncState& state) const
{
    if (state.m_preferred_download) return true;
    // Other peers get their turn when the preferred ones are missing, or have nothing to give.
    return peer.ServesBlocks() && !node.IsAddrFetch() &&
           (m_num_preferred_download_peers == 0 || mapBlocksInFlight.empty());
}

void PeerManagerImpl::RequestTransactions(const Peer& peer, InventoryBatch& requests, Microseconds now)
{
    // An id that is a txid is asked for with the witness if the peer can supply it; a witness hash
    // has its own type.
    const InvType txid_type{peer.ServesWitnesses() ? INV_WITNESS_TX : INV_TX};
    LOCK(m_download_mutex);
    for (const GenTxid& id : m_tx_downloads->GetRequestsToSend(peer.m_id, now))
        requests.Add({id.IsWtxid() ? INV_WTX : txid_type, id.ToUint256()});
}

void PeerManagerImpl::HandleNotFound(CNode& node, Peer&, ReceivedMessage& message)
{
    std::vector<CInv> entries;
    message.payload >> entries;
    if (entries.size() > MAX_NOTFOUND_SIZE) return;

    std::vector<GenTxid> ids;
    // Entries for blocks are passed over; only those for transactions are handed on to the
    // download tracker.
    for (const CInv& entry : entries) {
        if (entry.IsGenTxMsg()) ids.push_back(ToGenTxid(entry));
    }
    LOCK(m_download_mutex);
    m_tx_downloads->ReceivedNotFoundReply(node.m_id, ids);
}
