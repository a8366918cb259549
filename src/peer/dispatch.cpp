// Takes a peer's messages one at a time and routes each to its handler.

#include "mempool/accept_result.h"
#include "net/message_capture.h"
#include "peer/block_preparation.h"
#include "peer/peer_manager_impl.h"
#include "peer/tx_download.h"
#include "util/text.h"

#include <algorithm>
#include <exception>
#include <typeinfo>

namespace {

/// What a connection must have reached for a message to be heeded.
enum class Stage {
    Connected,
    VersionKnown,
    /// The handshake is complete. Also open to private-broadcast connections.
    AnyEstablished,
    Established,
};

// Takes the mutex itself, so the caller must not hold it. `ProcessMessages` calls it only after
// its own lock for serving the queue has ended.
bool HasQueuedRequests(Peer& peer)
{
    LOCK(peer.m_getdata_mutex);
    return !peer.m_getdata_queue.empty();
}

/// Logs why not.
bool HasReached(const CNode& node, Stage stage, const std::string& type)
{
    // The tests run from the weakest stage to the strongest and stop at the one asked for. The
    // private-broadcast test has to stay last and apply to `Established` alone, since
    // `AnyEstablished` admits those connections.
    if (stage == Stage::Connected) return true;
    if (node.m_version == 0) {
        LogDebug(QZLog::NET, "non-version message before version handshake. Message \"%s\" from peer=%d\n",
                 SanitizeString(type), node.m_id);
        return false;
    }
    if (stage == Stage::VersionKnown) return true;
    if (!node.m_handshake_done) {
        LogDebug(QZLog::NET, "Unsupported message \"%s\" prior to verack from peer=%d\n", SanitizeString(type),
                 node.m_id);
        return false;
    }
    if (stage == Stage::Established && node.IsPrivateBroadcast()) {
        LogDebug(QZLog::PRIVATEBROADCAST, "Ignoring incoming message '%s', %s", type, node.PeerLogLabel());
        return false;
    }
    return true;
}

} // namespace

struct PeerManagerImpl::MessageRoute {
    std::string_view type;
    Stage stage;
    void (PeerManagerImpl::*handler)(CNode&, Peer&, ReceivedMessage&);
};

const PeerManagerImpl::MessageRoute* PeerManagerImpl::FindRoute(std::string_view type)
{
    using Self = PeerManagerImpl;
    // Static, so the pointer that is returned into the table stays valid after the call. Each type
    // is listed once, as the search below stops at the first match.
    static constexpr MessageRoute ROUTES[]{
        {NetMsgType::VERSION, Stage::Connected, &Self::HandleVersion},

        {NetMsgType::VERACK, Stage::VersionKnown, &Self::HandleVerack},
        {NetMsgType::SENDHEADERS, Stage::VersionKnown, &Self::HandleSendHeaders},
        {NetMsgType::SENDCMPCT, Stage::VersionKnown, &Self::HandleSendCompact},
        {NetMsgType::WTXIDRELAY, Stage::VersionKnown, &Self::HandleWtxidRelay},
        {NetMsgType::SENDADDRV2, Stage::VersionKnown, &Self::HandleSendAddrV2},
        {NetMsgType::FEATURE, Stage::VersionKnown, &Self::HandleFeature},
        {NetMsgType::SENDTXRCNCL, Stage::VersionKnown, &Self::HandleSendTxReconciliation},

        {NetMsgType::GETDATA, Stage::AnyEstablished, &Self::HandleGetData},
        {NetMsgType::PONG, Stage::AnyEstablished, &Self::ProcessPong},

        {NetMsgType::INV, Stage::Established, &Self::HandleInv},
        {NetMsgType::TX, Stage::Established, &Self::HandleTx},
        {NetMsgType::NOTFOUND, Stage::Established, &Self::HandleNotFound},
        {NetMsgType::HEADERS, Stage::Established, &Self::HandleHeaders},
        {NetMsgType::BLOCK, Stage::Established, &Self::HandleBlock},
        {NetMsgType::CMPCTBLOCK, Stage::Established, &Self::HandleCompactBlock},
        {NetMsgType::BLOCKTXN, Stage::Established, &Self::HandleBlockTransactions},
        {NetMsgType::GETHEADERS, Stage::Established, &Self::HandleGetHeaders},
        {NetMsgType::GETBLOCKS, Stage::Established, &Self::HandleGetBlocks},
        {NetMsgType::GETBLOCKTXN, Stage::Established, &Self::HandleGetBlockTransactions},
        {NetMsgType::ADDR, Stage::Established, &Self::HandleAddr},
        {NetMsgType::ADDRV2, Stage::Established, &Self::HandleAddr},
        {NetMsgType::GETADDR, Stage::Established, &Self::HandleGetAddr},
        {NetMsgType::PING, Stage::Established, &Self::HandlePing},
        {NetMsgType::MEMPOOL, Stage::Established, &Self::HandleMempool},
        {NetMsgType::FEEFILTER, Stage::Established, &Self::HandleFeeFilter},
        {NetMsgType::FILTERLOAD, Stage::Established, &Self::HandleFilterLoad},
        {NetMsgType::FILTERADD, Stage::Established, &Self::HandleFilterAdd},
        {NetMsgType::FILTERCLEAR, Stage::Established, &Self::HandleFilterClear},
        {NetMsgType::GETCFILTERS, Stage::Established, &Self::ProcessGetCFilters},
        {NetMsgType::GETCFHEADERS, Stage::Established, &Self::ProcessGetCFHeaders},
        {NetMsgType::GETCFCHECKPT, Stage::Established, &Self::ProcessGetCFCheckPt},
    };
    const MessageRoute* const route{std::ranges::find(ROUTES, type, &MessageRoute::type)};
    return route == std::end(ROUTES) ? nullptr : route;
}

void PeerManagerImpl::MessageReceived(const CNode& node, CNetMessage& message)
{
    m_payload_bytes += message.m_payload.size();
    // Before the handshake a "block" is ignored unread, and it stays so.
    if (message.m_type != NetMsgType::BLOCK || !node.m_handshake_done || node.IsPrivateBroadcast()) return;
    // Work on the payload can start while the message still waits its turn. `ProcessMessages`
    // collects the payload through `Finish` before it captures or handles the message.
    message.m_work = m_block_preparer->Start(message.m_payload);
}

// True asks for another call without waiting, false says that there is nothing to do for now. A
// pass serves queued requests first, then orphans. It takes one new message at most, and only if
// no orphan was settled, no request is left and sending is not paused.
bool PeerManagerImpl::ProcessMessages(CNode& node, std::atomic<bool>& interrupt)
{
    const PeerRef peer{GetPeerRef(node.m_id)};
    // On a connection that we opened, our "version" has to go out before any answer does.
    if (!peer || (!node.IsInbound() && !peer->m_version_sent)) return false;

    WITH_LOCK(peer->m_getdata_mutex, ServeGetDataQueue(node, *peer, interrupt));
    const bool settled_orphan{ProcessOrphanTx(*peer)};
    if (node.m_disconnect) return false;
    // Waiting for the queue to drain keeps the answers in order, and the queue bounded.
    if (settled_orphan || HasQueuedRequests(*peer)) return true;
    // Handling a new message could add answers to those that the peer is already slow to take, so
    // it stays queued until the pause is lifted.
    if (node.m_pause_send) return false;

    auto next{node.TakeNextMessage()};
    if (!next) return false;
    auto& [received, more_waiting]{*next};
    // Messages other than blocks have no work attached, nor has a block that came in before the
    // handshake was done. Their payload is used as it arrived.
    if (received.m_work) received.m_payload = received.m_work->Finish();
    m_payload_bytes += received.m_payload.size();
    if (m_config.capture_all_messages) {
        CaptureMessage(node.m_addr, received.m_type, received.m_payload, /*is_incoming=*/true);
    }

    // Reading a malformed payload throws. The exception stops here, so a bad message is logged and
    // dropped, and the peer's later messages are still processed.
    try {
        ReceivedMessage message{received.m_type, received.m_payload, received.m_receive_time, interrupt,
                                received.m_work.get()};
        ProcessMessage(node, *peer, message);
        // Handling the message may have queued requests or supplied the parent of an orphan. Both
        // are checked afresh, so that such work does not wait for the peer to send something else.
        return !interrupt && (more_waiting || HasQueuedRequests(*peer) || HasOrphanWork(*peer));
    } catch (const std::exception& error) {
        LogDebug(QZLog::NET, "%s(%s, %u bytes): Exception '%s' (%s) caught\n", __func__,
                 SanitizeString(received.m_type), received.m_payload_size, error.what(), typeid(error).name());
    } catch (...) {
        LogDebug(QZLog::NET, "%s(%s, %u bytes): Unknown exception caught\n", __func__, SanitizeString(received.m_type),
                 received.m_payload_size);
    }
    return more_waiting;
}

void PeerManagerImpl::ProcessMessage(CNode& node, Peer& peer, ReceivedMessage& message)
{
    LogDebug(QZLog::NET, "received: %s (%u bytes) peer=%d\n", SanitizeString(message.type), message.payload.size(),
             node.m_id);

    const MessageRoute* const route{FindRoute(message.type)};
    // An unknown type is held to the strictest stage. Before the handshake it is therefore logged
    // as premature, and on a private-broadcast connection as ignored; only on other established
    // connections is it reported as unknown.
    if (!HasReached(node, route ? route->stage : Stage::Established, message.type)) return;
    if (!route) {
        LogDebug(QZLog::NET, "Unknown message type \"%s\" from peer=%d", SanitizeString(message.type), node.m_id);
        return;
    }
    (this->*route->handler)(node, peer, message);
}

bool PeerManagerImpl::HasOrphanWork(const Peer& peer)
{
    LOCK(m_download_mutex);
    return m_tx_downloads->HasOrphanWork(peer.m_id);
}

bool PeerManagerImpl::ProcessOrphanTx(Peer& peer)
{
    // Most passes find nothing, and need not wait for `cs_main` to learn that.
    if (!HasOrphanWork(peer)) return false;

    // `HasOrphanWork` has released its lock, so the work may be gone by now; the loop then gets a
    // null orphan at once and the method returns false. `cs_main` is taken ahead of
    // `m_download_mutex`.
    LOCK2(cs_main, m_download_mutex);
    // Orphans that still lack inputs are passed over, and the first one accepted or refused ends
    // the call. If the first still misses a parent and the second is valid, one call skips the
    // first, accepts the second and returns true, leaving any others for a later pass.
    while (const CTransactionRef orphan{m_tx_downloads->TakeOrphanToReconsider(peer.m_id)}) {
        const MempoolAcceptResult result{m_chainstates.ProcessTransaction(orphan)};
        if (result.m_result_type == MempoolAcceptResult::ResultType::VALID) {
            LogDebug(QZLog::TXPACKAGES, "   accepted orphan tx %s (wtxid=%s)\n", orphan->GetHash().ToString(),
                     orphan->GetWitnessHash().ToString());
            ProcessValidTx(peer.m_id, orphan, result.m_replaced_transactions);
            return true;
        }

        const TxValidationState& state{result.m_state};
        const TxValidationResult reason{state.GetResult()};
        if (reason == TxValidationResult::TX_MISSING_INPUTS) continue;

        LogDebug(QZLog::TXPACKAGES, "   invalid orphan tx %s (wtxid=%s) from peer=%d. %s\n",
                 orphan->GetHash().ToString(), orphan->GetWitnessHash().ToString(), peer.m_id, state.ToString());
        // An unset result or a missing mempool says nothing about the transaction itself, so it is
        // not passed on as invalid. The orphan still counts as settled, and the call returns true.
        if (state.IsInvalid() && reason != TxValidationResult::TX_RESULT_UNSET &&
            reason != TxValidationResult::TX_NO_MEMPOOL) {
            ProcessInvalidTx(peer.m_id, orphan, state, /*first_time_failure=*/false);
        }
        return true;
    }
    return false;
}
