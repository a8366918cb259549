// What peers tell us of transactions: their announcements, the transactions themselves, and the mempool's verdicts.

#include "mempool/accept.h"
#include "mempool/mempool.h"
#include "peer/peer_manager_impl.h"
#include "peer/private_broadcast.h"
#include "peer/tx_download.h"
#include "primitives/transaction_memory.h"

#include <unordered_set>

namespace {

/// A rejected transaction that takes this much memory is not kept for compact blocks.
constexpr size_t MAX_EXTRA_TX_USAGE{100'000};

void LogInventory(const CInv& entry, bool known, NodeId peer)
{
    LogDebug(QZLog::NET, "got inv: %s %s peer=%d", entry.ToString(), known ? "have" : "new", peer);
}

} // namespace

// Entries are handled in order under both locks. Transactions go to the download manager one by
// one, while blocks are only noted, and at most one request for headers follows the loop.
void PeerManagerImpl::HandleInv(CNode& node, Peer& peer, ReceivedMessage& message)
{
    std::vector<CInv> entries;
    message.payload >> entries;
    if (entries.size() > MAX_INV_SIZE) return Misbehaving(peer, strprintf("inv message size = %u", entries.size()));

    // A peer that relays by wtxid has its `INV_TX` entries skipped, any other its `INV_WTX`
    // entries.
    const InvType unnegotiated_type{peer.m_relays_by_wtxid ? INV_TX : INV_WTX};
    // Two sets, because a transaction without witness data has the same hash as txid and wtxid,
    // and one kind must not hide the other. A repeat within the message is dropped silently.
    std::unordered_set<uint256, SaltedUint256Hasher> seen_txids{0, m_inv_hasher};
    std::unordered_set<uint256, SaltedUint256Hasher> seen_wtxids{0, m_inv_hasher};
    // Points into `entries`, which must therefore stay unchanged until the request after the loop.
    const uint256* last_new_block{nullptr};

    LOCK2(cs_main, m_download_mutex);
    const Microseconds now{NowMicroseconds()};
    for (const CInv& entry : entries) {
        // Leaving here also gives up the request for headers.
        if (message.interrupt) return;
        if (entry.type == unnegotiated_type) continue;

        if (entry.type == INV_BLOCK) {
            if (NoteBlockInv(node, entry)) last_new_block = &entry.hash;
        } else if (!entry.IsGenTxMsg()) {
            LogDebug(QZLog::NET, "Unknown inv type \"%s\" received from peer=%d", entry.ToString(), node.m_id);
        } else if (RefusesTxsFrom(node)) {
            // Entries before this one have already taken effect.
            DisconnectWithReason(node, "transaction (%s) inv sent in violation of protocol, %s", entry.hash.ToString());
            return;
        } else if ((entry.type == INV_WTX ? seen_wtxids : seen_txids).insert(entry.hash).second) {
            NoteTxInv(peer, entry, now);
        }
    }
    // Only the last new block counts: if A and B are new and C is known, the request is made for
    // B.
    if (last_new_block) RequestHeadersForInv(node, peer, *last_new_block);
}

// The announcement is noted even for a known block. The result says whether it is worth asking for
// headers: the block is unknown, not already requested, and we are not loading blocks.
bool PeerManagerImpl::NoteBlockInv(const CNode& node, const CInv& entry)
{
    const bool known{LookupBlock(entry.hash) != nullptr};
    LogInventory(entry, known, node.m_id);
    NoteAnnouncedBlock(node.m_id, entry.hash);
    return !known && !m_chainstates.m_blockman.IsLoadingBlocks() && !IsBlockRequested(entry.hash);
}

void PeerManagerImpl::NoteTxInv(Peer& peer, const CInv& entry, Microseconds now)
{
    // Marked before the check for initial download, so what the peer has is remembered even when
    // the announcement itself is ignored.
    peer.MarkTxKnown(entry.hash);
    if (m_chainstates.IsInitialBlockDownload()) return;
    // The announcement is registered while the arguments are evaluated. `LogInventory` is a plain
    // function, so this happens whether or not the line is logged.
    LogInventory(entry, m_tx_downloads->ReceivedTxAnnouncement(peer.m_id, ToGenTxid(entry), now), peer.m_id);
}

void PeerManagerImpl::RequestHeadersForInv(CNode& node, Peer& peer, const uint256& hash)
{
    // While we sync headers from one peer, each new block lets one more join in, in case the first is no good.
    if (!StateOf(node.m_id).m_headers_sync_started) {
        // Before its sync starts, a peer gets one such request, and a block triggers one peer. If
        // peers 1 and 2 both announce A, only peer 1 is asked; when B follows, peer 2 is asked and
        // peer 1 is not.
        if (peer.m_inv_getheaders_sent || hash == m_inv_headers_trigger_hash) return;
        // Both marks are set before sending, so the turn is used up even if `SendGetHeadersIfDue`
        // sends nothing.
        peer.m_inv_getheaders_sent = true;
        m_inv_headers_trigger_hash = hash;
    }
    const CBlockIndex* const best_header{m_chainstates.m_best_header};
    // The locator starts from our best header, not from the announced block, which we do not have.
    if (SendGetHeadersIfDue(node, GetLocator(best_header), peer)) {
        LogDebug(QZLog::NET, "getheaders (%d) %s to peer=%d", best_header->nHeight, hash.ToString(), node.m_id);
    }
}

void PeerManagerImpl::HandleTx(CNode& node, Peer& peer, ReceivedMessage& message)
{
    if (RefusesTxsFrom(node)) {
        DisconnectWithReason(node, "transaction sent in violation of protocol, %s");
        return;
    }
    // The coins that it spends are probably still unknown to us.
    if (m_chainstates.IsInitialBlockDownload()) return;

    CTransactionRef tx;
    message.payload >> WITH_WITNESS(tx);
    // Marked under the kind of hash this peer announces with, so that it matches the entries made
    // by `NoteTxInv`.
    peer.MarkTxKnown(peer.TxAnnouncement(*tx).hash);
    // Our own transaction coming back is logged and then goes through the same steps as any other.
    if (m_private_broadcast->MarkDone(tx)) {
        LogDebug(QZLog::PRIVATEBROADCAST,
                 "Received our privately broadcast transaction (txid=%s) from the network from %s",
                 tx->GetHash().ToString(), node.PeerLogLabel());
    }

    LOCK2(cs_main, m_download_mutex);
    // `package` may be filled here, or below when a rejection makes a package worth trying; either
    // way it is evaluated at the end under the same locks.
    auto [validate, package]{m_tx_downloads->ReceivedTx(node.m_id, tx)};
    if (validate) {
        package = SubmitReceivedTx(node, tx);
    } else if (node.HasPermission(NetPermissionFlags::ForceRelay)) {
        ForceRelay(node, *tx);
    }
    if (package) EvaluatePackage(*package);
}

// Acceptance yields no package; only an invalid result can, through `ProcessInvalidTx`. The time
// of the last transaction is set here alone, not when one is accepted as part of a package.
std::optional<node::PackageToValidate> PeerManagerImpl::SubmitReceivedTx(CNode& node, const CTransactionRef& tx)
{
    const MempoolAcceptResult result{m_chainstates.ProcessTransaction(tx)};
    if (result.m_result_type == MempoolAcceptResult::ResultType::VALID) {
        ProcessValidTx(node.m_id, tx, result.m_replaced_transactions);
        node.m_last_tx_time = NowSeconds().time_since_epoch();
    }
    if (!result.m_state.IsInvalid()) return std::nullopt;
    return ProcessInvalidTx(node.m_id, tx, result.m_state, /*first_time_failure=*/true);
}

// Reached only when the transaction was not validated this time, so presence in the mempool is
// what permits the announcement.
void PeerManagerImpl::ForceRelay(const CNode& node, const CTransaction& tx)
{
    const std::string txid{tx.GetHash().ToString()};
    const std::string wtxid{tx.GetWitnessHash().ToString()};
    if (!m_pool.exists(tx.GetHash())) {
        LogInfo("Not relaying non-mempool transaction %s (wtxid=%s) from forcerelay peer=%d", txid, wtxid, node.m_id);
        return;
    }
    LogInfo("Force relaying tx %s (wtxid=%s) from peer=%d", txid, wtxid, node.m_id);
    AnnounceTransaction(tx.GetWitnessHash());
}

void PeerManagerImpl::ProcessValidTx(NodeId id, const CTransactionRef& tx, const std::list<CTransactionRef>& replaced)
{
    m_tx_downloads->TxAcceptedByMempool(tx);
    LogDebug(QZLog::MEMPOOL, "AcceptToMemoryPool: peer=%d: accepted %s (wtxid=%s) (poolsz %u txn, %u kB)", id,
             tx->GetHash().ToString(), tx->GetWitnessHash().ToString(), m_pool.size(),
             m_pool.DynamicMemoryUsage() / 1000);
    AnnounceTransaction(tx->GetWitnessHash());
    // Replaced transactions are passed on without the size test that rejected ones face.
    for (const CTransactionRef& replaced_tx : replaced)
        RememberExtraTx(replaced_tx);
}

std::optional<node::PackageToValidate> PeerManagerImpl::ProcessInvalidTx(NodeId id, const CTransactionRef& tx,
                                                                         const TxValidationState& state,
                                                                         bool first_time_failure)
{
    LogDebug(QZLog::MEMPOOLREJ, "%s (wtxid=%s) from peer=%d was not accepted: %s", tx->GetHash().ToString(),
             tx->GetWitnessHash().ToString(), id, state.ToString());

    node::RejectedTxTodo todo{m_tx_downloads->MempoolRejectedTx(tx, state, id, first_time_failure)};
    // The limit is exclusive: 99,999 bytes are kept, 100,000 are not.
    if (todo.m_add_to_extra_txns && TransactionMemoryUsage(*tx) < MAX_EXTRA_TX_USAGE) RememberExtraTx(tx);
    // The sender may be gone by now, in which case only this marking is skipped and the package is
    // still returned.
    if (const PeerRef peer{GetPeerRef(id)}) {
        // A peer that sent the child is taken to have its parents too. They are marked by txid, as
        // that is how the child's inputs name them.
        for (const Txid& parent : todo.m_missing_parents)
            peer->MarkTxKnown(parent.ToUint256());
    }
    // A member is not moved implicitly on return, so without the move the package would be copied.
    return std::move(todo.m_package);
}

void PeerManagerImpl::EvaluatePackage(const node::PackageToValidate& package)
{
    const PackageMempoolAcceptResult result{ProcessNewPackage(m_chainstates.ActiveChainstate(), m_pool,
                                                              package.m_package_txs, /*test_accept=*/false,
                                                              /*client_maxfeerate=*/std::nullopt)};
    LogDebug(QZLog::TXPACKAGES, "package evaluation for %s: %s", package.ToString(),
             result.m_state.IsValid() ? "package accepted" : "package rejected");
    HandlePackageOutcome(package, result);
}

void PeerManagerImpl::HandlePackageOutcome(const node::PackageToValidate& package,
                                           const PackageMempoolAcceptResult& result)
{
    // This records the package as a whole; the loop below still deals with each transaction's own
    // verdict.
    if (result.m_state.IsInvalid()) m_tx_downloads->RecordRejectedPackage(package.m_package_txs);

    // The child first: it must have left the orphanage before its parent's success can put it up for another try.
    for (size_t index{package.m_package_txs.size()}; index-- > 0;) {
        const CTransactionRef& tx{package.m_package_txs[index]};
        // Senders and transactions are matched by index, so the two lists must keep the same order
        // and length.
        const NodeId sender{package.m_sender_ids[index]};
        const auto verdict{result.m_tx_results.find(tx->GetWitnessHash())};
        // A transaction without a verdict is left as it is, neither accepted nor rejected.
        if (verdict == result.m_tx_results.end()) continue;

        const MempoolAcceptResult& outcome{verdict->second};
        switch (outcome.m_result_type) {
        case MempoolAcceptResult::ResultType::VALID: ProcessValidTx(sender, tx, outcome.m_replaced_transactions); break;
        case MempoolAcceptResult::ResultType::INVALID:
        case MempoolAcceptResult::ResultType::DIFFERENT_WITNESS:
            ProcessInvalidTx(sender, tx, outcome.m_state, /*first_time_failure=*/false);
            break;
        // It was in the mempool already, so there is nothing to announce or record.
        case MempoolAcceptResult::ResultType::MEMPOOL_ENTRY: break;
        }
    }
}

// Returns true only if this node itself is to be dropped. Eviction is tried only for an inbound
// node that relays transactions, and if it succeeds this node stays.
bool PeerManagerImpl::MaybeDisconnectForTxRelayCapacity(CNode& node, std::string_view message_type,
                                                        std::optional<NodeId> protected_peer)
{
    if (!node.IsInbound() || !node.m_relays_txs || m_connections.EvictInboundAboveLimit(protected_peer)) return false;
    LogDebug(QZLog::NET,
             "failed to find a tx-relaying eviction candidate - connection dropped after %s message, peer=%d",
             message_type, node.m_id);
    // Only a flag is set, so the caller still runs on with a valid node.
    node.m_disconnect = true;
    return true;
}
