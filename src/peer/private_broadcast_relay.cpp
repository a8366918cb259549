// Sending our own transactions over anonymous connections that do nothing else: "inv", "getdata", "tx", "ping", "pong".

#include "mempool/accept_result.h"
#include "peer/peer_manager_impl.h"
#include "peer/private_broadcast.h"
#include "util/scheduler.h"

namespace {

constexpr auto RETRY_INTERVAL{2min};
// Held in milliseconds so that the random draw below it has fine steps.
constexpr std::chrono::milliseconds RETRY_JITTER{1min};

/// The only entry that we offer, and the only one that may be asked for.
CInv OfferOf(const CTransaction& tx)
{
    // The txid is offered even if the transaction has a witness. HandlePrivateBroadcastGetData
    // compares the request with this same value, so the offer and the check cannot drift apart.
    return {INV_TX, tx.GetHash().ToUint256()};
}

void Disconnect(CNode& node, std::string_view reason)
{
    LogDebug(QZLog::PRIVATEBROADCAST, "%s, %s", reason, node.PeerLogLabel());
    node.m_disconnect = true;
}

} // namespace

// The transaction is queued before connections are requested, so that even one that is ready at
// once finds it. A duplicate asks for no connections and still returns OK, because the call that
// queued it has asked for them; only a full queue is an error.
node::TransactionError PeerManagerImpl::InitiateTxBroadcastPrivate(const CTransactionRef& tx)
{
    const std::string ids{strprintf("txid=%s, wtxid=%s", tx->GetHash().ToString(), tx->GetWitnessHash().ToString())};
    switch (m_private_broadcast->Add(tx)) {
    case PrivateBroadcast::AddResult::Added:
        LogDebug(QZLog::PRIVATEBROADCAST, "Requesting %d new connections due to %s", PrivateBroadcast::INITIAL_SENDS,
                 ids);
        m_connections.RequestPrivateBroadcastConnections(PrivateBroadcast::INITIAL_SENDS);
        break;
    case PrivateBroadcast::AddResult::AlreadyQueued:
        LogDebug(QZLog::PRIVATEBROADCAST,
                 "Ignoring unnecessary request to schedule an already scheduled transaction: %s", ids);
        break;
    case PrivateBroadcast::AddResult::QueueFull:
        LogDebug(QZLog::PRIVATEBROADCAST, "Rejecting private broadcast, queue full (cap=%u): %s",
                 PrivateBroadcast::MAX_TRANSACTIONS, ids);
        return node::TransactionError::PRIVATE_BROADCAST_FULL;
    }
    return node::TransactionError::OK;
}

std::vector<PrivateBroadcastTxInfo> PeerManagerImpl::ListPrivateBroadcasts() const
{
    return m_private_broadcast->GetBroadcastInfo();
}

// The id may be a txid or a witness hash. Transactions that differ only in their witness share a
// txid, so the loop does not stop at the first match. Done transactions are not in the list and so
// are not cancelled.
std::vector<CTransactionRef> PeerManagerImpl::CancelPrivateBroadcast(const uint256& id)
{
    std::vector<CTransactionRef> removed;
    size_t spared_connections{0};
    for (const PrivateBroadcastTxInfo& info : m_private_broadcast->GetBroadcastInfo()) {
        if (info.tx->GetHash().ToUint256() != id && info.tx->GetWitnessHash().ToUint256() != id) continue;
        // Remove returns nothing if the transaction has left the queue since the list was copied.
        // Otherwise it gives the sends not yet made: with a target of 3 and 1 record, 2
        // connections can be spared.
        if (const std::optional<size_t> pending_sends{m_private_broadcast->Remove(info.tx)}) {
            removed.push_back(info.tx);
            spared_connections += *pending_sends;
        }
    }
    m_connections.CancelPrivateBroadcastConnections(spared_connections);
    return removed;
}

// The transaction is chosen only now, not when the connection was requested, so the connection
// serves whichever one has been sent least. None may be left, for instance after a cancellation.
void PeerManagerImpl::PushPrivateBroadcastTx(CNode& node)
{
    const CTransactionRef tx{m_private_broadcast->PickTxForNode(node.m_id, node.m_addr)};
    if (!tx) return Disconnect(node, "Disconnecting: no more transactions for private broadcast (connected in vain)");

    LogDebug(QZLog::PRIVATEBROADCAST, "P2P handshake completed, sending INV for txid=%s%s, %s",
             tx->GetHash().ToString(), tx->HasWitness() ? strprintf(", wtxid=%s", tx->GetWitnessHash().ToString()) : "",
             node.PeerLogLabel());
    Send(node, NetMsgType::INV, std::vector{OfferOf(*tx)});
}

void PeerManagerImpl::HandlePrivateBroadcastGetData(CNode& node, Peer& peer, std::span<const CInv> requests)
{
    const CTransactionRef tx{m_private_broadcast->GetTxForNode(node.m_id)};
    if (!tx) return Disconnect(node, "Disconnecting: got GETDATA without sending an INV");
    if (requests.size() != 1 || requests.front() != OfferOf(*tx)) {
        return Disconnect(node, "Disconnecting: got an unexpected GETDATA message");
    }

    Send(node, NetMsgType::TX, WITH_WITNESS(*tx));
    // Messages are handled in order, so the answer shows that the transaction has arrived.
    peer.m_ping_requested = true;
    MaybeSendPing(node, peer, NodeClock::now());
}

void PeerManagerImpl::ConfirmPrivateBroadcast(CNode& node)
{
    // Recorded before the disconnect, so that IsStale measures from this acknowledgement and no
    // longer from the time of queuing.
    m_private_broadcast->MarkReceived(node.m_id);
    Disconnect(node, "Got a PONG (the transaction will probably reach the network), marking for disconnect");
}

void PeerManagerImpl::FinishPrivateBroadcast(const CNode& node)
{
    m_private_broadcast->NodeFinished(node.m_id);
    // A connection lost before its handshake has not used up a send, so a replacement is requested
    // as long as any transaction wants one. If it is lost later, its record still counts as a
    // send, and another try is left to ReattemptPrivateBroadcast.
    if (!node.m_handshake_done && m_private_broadcast->HavePendingSends()) {
        m_connections.RequestPrivateBroadcastConnections(1);
    }
}

void PeerManagerImpl::ReattemptPrivateBroadcast(CScheduler& scheduler)
{
    size_t reattempts{0};
    for (const CTransactionRef& tx : m_private_broadcast->GetStale()) {
        const std::string txid{tx->GetHash().ToString()};
        const std::string wtxid{tx->GetWitnessHash().ToString()};

        // Taken anew for each transaction, so that other threads get cs_main in between. The queue
        // locks its own mutex inside it.
        LOCK(cs_main);
        // A test only: the transaction is checked against the current chain and mempool but not
        // added. Any result but VALID, such as for one that has been mined, ends its retries.
        const MempoolAcceptResult result{m_chainstates.ProcessTransaction(tx, /*test_accept=*/true)};
        if (result.m_result_type != MempoolAcceptResult::ResultType::VALID) {
            LogDebug(QZLog::PRIVATEBROADCAST, "Giving up broadcast attempts for txid=%s wtxid=%s: %s", txid, wtxid,
                     result.m_state.ToString());
            m_private_broadcast->MarkDone(tx);
        } else if (m_private_broadcast->TryReattempt(tx)) {
            LogDebug(QZLog::PRIVATEBROADCAST, "Reattempting broadcast of stale txid=%s wtxid=%s", txid, wtxid);
            ++reattempts;
        }
    }
    m_connections.RequestPrivateBroadcastConnections(reattempts);

    // The next pass is scheduled at the end of this one, so the two do not overlap, and it comes 2
    // to 3 minutes later. The scheduler is captured by reference and must outlive the task.
    scheduler.scheduleAfter([this, &scheduler] { ReattemptPrivateBroadcast(scheduler); },
                            RETRY_INTERVAL + FastRandomContext{}.UniformBelow(RETRY_JITTER));
}
