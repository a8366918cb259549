/*
 * Follows each transaction from its announcement to its outcome. Unknown ids go to the request
 * tracker with a delay that depends on the peer, GetRequestsToSend turns them into requests, and
 * ReceivedTx judges what arrives. The caller then reports the verdict of the mempool through
 * TxAcceptedByMempool or MempoolRejectedTx, which bring the filters, the orphanage and the tracker
 * into line. IsKnownTx consults those filters, the orphanage and the mempool, and so keeps the
 * same transaction from being fetched again. Blocks and tip changes feed or empty the filters.
 */
#include "peer/tx_download.h"

#include "consensus/validation_state.h"
#include "logging/log.h"
#include "mempool/mempool.h"
#include "primitives/block.h"
#include "util/format.h"
#include "util/time.h"

#include <algorithm>
#include <cassert>

namespace node {
namespace {

constexpr double FILTER_ERROR_RATE{0.000'001};

/// Gives the peers that we chose a head start over those that chose us.
constexpr auto NON_PREFERRED_DELAY{2s};
/// Gives the peers that announce witness hashes a head start, since a txid may bring a witness that we have refused.
constexpr auto TXID_DELAY{2s};
constexpr auto OVERLOADED_DELAY{2s};
/// A peer with this many requests outstanding counts as overloaded.
constexpr size_t OVERLOAD_THRESHOLD{100};
constexpr auto REQUEST_TIMEOUT{60s};

std::vector<Txid> UniqueParentTxids(const CTransaction& tx)
{
    std::vector<Txid> parents;
    parents.reserve(tx.vin.size());
    for (const CTxIn& input : tx.vin)
        parents.push_back(input.prevout.hash);
    // std::unique removes only neighbours, hence the sort. HasRejectedParents relies on the
    // result: a parent with two spent outputs would otherwise count as two that pay too little.
    std::ranges::sort(parents);
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
    return parents;
}

const char* KindOf(const GenTxid& id)
{
    return id.IsWtxid() ? "wtx" : "tx";
}

} // namespace

std::string PackageToValidate::ToString() const
{
    const CTransaction& parent{*m_package_txs.front()};
    const CTransaction& child{*m_package_txs.back()};
    return strprintf("parent %s (wtxid=%s, sender=%d) + child %s (wtxid=%s, sender=%d)", parent.GetHash().ToString(),
                     parent.GetWitnessHash().ToString(), m_sender_ids.front(), child.GetHash().ToString(),
                     child.GetWitnessHash().ToString(), m_sender_ids.back());
}

void TxDownloadManager::RecentHashes::Insert(const uint256& hash)
{
    if (!m_filter) m_filter.emplace(m_capacity, FILTER_ERROR_RATE);
    m_filter->insert(hash);
}

void TxDownloadManager::RecentHashes::Reset()
{
    // The filter is emptied but not destroyed, so its memory stays in use once it has been
    // allocated.
    if (m_filter) m_filter->reset();
}

TxDownloadManager::TxDownloadManager(const TxDownloadParams& params)
    : m_pool{params.m_pool}, m_random{params.m_deterministic}, m_txrequest{params.m_deterministic}
{}

void TxDownloadManager::PeerConnected(NodeId peer, const PeerDownloadTraits& traits)
{
    // The count rises only if the entry is new. A repeated call would otherwise add what
    // PeerDisconnected subtracts just once.
    if (m_peer_traits.emplace(peer, traits).second) m_num_wtxid_peers += traits.m_uses_wtxid_relay;
}

void TxDownloadManager::PeerDisconnected(NodeId peer)
{
    m_orphanage.EraseForPeer(peer);
    m_txrequest.RemovePeer(peer);
    // For an unknown peer extract() gives an empty handle, and the count stays as it is.
    if (const auto traits{m_peer_traits.extract(peer)}) m_num_wtxid_peers -= traits.mapped().m_uses_wtxid_relay;
}

void TxDownloadManager::VerifyPeerEmpty(NodeId peer) const
{
    assert(m_txrequest.Count(peer) == 0);
    assert(m_orphanage.UsageByPeer(peer) == 0);
}

void TxDownloadManager::VerifyEmpty() const
{
    assert(m_orphanage.TotalOrphanUsage() == 0);
    assert(m_orphanage.CountUniqueOrphans() == 0);
    assert(m_txrequest.Size() == 0);
    assert(m_num_wtxid_peers == 0);
}

// The filters hold bare hashes, so a txid matches a rejection only where the txid itself was
// stored, as RememberRejection and HandleMissingInputs do in certain cases.
bool TxDownloadManager::IsKnownTx(const GenTxid& id, bool include_reconsiderable) const
{
    // A txid finds only an orphan without a witness. One with a bad witness must not keep us from fetching the real
    // one.
    const uint256& hash{id.ToUint256()};
    return m_orphanage.ContainsTx(Wtxid::FromUint256(hash)) ||
           (include_reconsiderable && m_reconsiderable_rejected_filter.Contains(hash)) ||
           m_confirmed_filter.Contains(hash) || m_rejected_filter.Contains(hash) ||
           id.Visit([this](const auto& typed_id) { return m_pool.exists(typed_id); });
}

std::vector<Txid> TxDownloadManager::WithoutKnown(std::vector<Txid> txids) const
{
    // A parent that paid too little is wanted again, now that there is a child to pay for it.
    std::erase_if(txids, [this](const Txid& txid) { return IsKnownTx(txid, /*include_reconsiderable=*/false); });
    return txids;
}

bool TxDownloadManager::ReceivedTxAnnouncement(NodeId peer, const GenTxid& id, Time now)
{
    const Wtxid wtxid{Wtxid::FromUint256(id.ToUint256())};
    // We hold this orphan already, so the announcement serves only to find another peer to ask for
    // its parents. If none of them is missing any more, the peer is not added.
    if (const CTransactionRef orphan{id.IsWtxid() ? m_orphanage.LookupTx(wtxid) : nullptr}) {
        const std::vector<Txid> parents{WithoutKnown(UniqueParentTxids(*orphan))};
        if (!parents.empty() && MaybeAddOrphanResolutionCandidate(parents, wtxid, peer, now)) {
            m_orphanage.AddAnnouncer(wtxid, peer);
        }
        return true;
    }

    // A transaction that paid too little would fail again on its own, so a plain announcement does
    // not get it fetched. Parents of orphans skip this check by going straight to
    // TrackAnnouncements.
    if (IsKnownTx(id, /*include_reconsiderable=*/true)) return true;
    TrackAnnouncements(peer, {&id, 1}, now);
    return false;
}

bool TxDownloadManager::TrackAnnouncements(NodeId peer, std::span<const GenTxid> ids, Time now)
{
    const auto known_peer{m_peer_traits.find(peer)};
    if (known_peer == m_peer_traits.end()) return false;
    const PeerDownloadTraits& traits{known_peer->second};
    // The ids are taken together or not at all. With 4999 tracked, one more fits, but an orphan
    // with two missing parents is refused, since 5001 is over the limit.
    if (!traits.m_has_relay_permission && m_txrequest.Count(peer) + ids.size() > MAX_PEER_TX_ANNOUNCEMENTS) {
        return false;
    }

    for (const GenTxid& id : ids)
        m_txrequest.AddAnnouncement(peer, id, traits.m_is_preferred, now + RequestDelay(peer, traits, id));
    return true;
}

TxDownloadManager::Time TxDownloadManager::RequestDelay(NodeId peer, const PeerDownloadTraits& traits,
                                                        const GenTxid& id) const
{
    // The delays add up. A txid from a non-preferred peer with 100 requests outstanding waits 6 s
    // if some peer uses witness hashes; a witness hash from a preferred peer with 99 waits not at
    // all.
    Time delay{0};
    if (!traits.m_is_preferred) delay += NON_PREFERRED_DELAY;
    if (!id.IsWtxid() && m_num_wtxid_peers > 0) delay += TXID_DELAY;
    if (!traits.m_has_relay_permission && m_txrequest.CountRequested(peer) >= OVERLOAD_THRESHOLD) {
        delay += OVERLOADED_DELAY;
    }
    return delay;
}

bool TxDownloadManager::MaybeAddOrphanResolutionCandidate(std::span<const Txid> parents, const Wtxid& wtxid,
                                                          NodeId peer, Time now)
{
    // Stops a peer that repeats its announcement of an orphan from having the parents scheduled
    // again.
    if (m_orphanage.ContainsTxFromPeer(wtxid, peer)) return false;
    // Whoever has the child has its parents, and is treated as having announced them.
    if (!TrackAnnouncements(peer, std::vector<GenTxid>(parents.begin(), parents.end()), now)) return false;
    LogDebug(QZLog::TXPACKAGES, "added peer=%d as a candidate for resolving orphan %s\n", peer, wtxid.ToString());
    return true;
}

std::vector<GenTxid> TxDownloadManager::GetRequestsToSend(NodeId peer, Time now)
{
    TxRequestTracker::ExpiredRequests expired;
    const std::vector<GenTxid> requestable{m_txrequest.ListRequestable(peer, now, &expired)};
    // These may belong to peers other than the one being served, and are only logged here.
    for (const auto& [silent_peer, id] : expired) {
        LogDebug(QZLog::NET, "timeout of inflight %s %s from peer=%d\n", KindOf(id), id.ToUint256().ToString(),
                 silent_peer);
    }

    std::vector<GenTxid> requests;
    for (const GenTxid& id : requestable) {
        // An id may have become known while it waited, through another peer or a block. Rejections
        // for paying too little are left out, or the parent of an orphan could never be asked for
        // again.
        if (IsKnownTx(id, /*include_reconsiderable=*/false)) {
            m_txrequest.ForgetHash(id.ToUint256());
            continue;
        }
        LogDebug(QZLog::NET, "Requesting %s %s peer=%d\n", KindOf(id), id.ToUint256().ToString(), peer);
        requests.push_back(id);
        m_txrequest.MarkRequested(peer, id.ToUint256(), now + REQUEST_TIMEOUT);
    }
    return requests;
}

void TxDownloadManager::ReceivedNotFoundReply(NodeId peer, std::span<const GenTxid> ids)
{
    // A "notfound" counts as a response, so the request need not run into its timeout.
    for (const GenTxid& id : ids)
        m_txrequest.MarkResponded(peer, id.ToUint256());
}

void TxDownloadManager::ForgetRequests(const CTransaction& tx)
{
    m_txrequest.ForgetHash(tx.GetHash().ToUint256());
    m_txrequest.ForgetHash(tx.GetWitnessHash().ToUint256());
}

std::pair<bool, std::optional<PackageToValidate>> TxDownloadManager::ReceivedTx(NodeId peer, const CTransactionRef& tx)
{
    const Wtxid& wtxid{tx->GetWitnessHash()};
    // The peer may have been asked by either id, so the response is noted under both. Without a
    // witness they are the same hash.
    m_txrequest.MarkResponded(peer, tx->GetHash().ToUint256());
    if (tx->HasWitness()) m_txrequest.MarkResponded(peer, wtxid.ToUint256());

    // Only the witness hash is looked up, since a transaction with the same txid but another
    // witness may still be valid.
    if (IsKnownTx(wtxid, /*include_reconsiderable=*/false)) return {false, std::nullopt};
    // One that has paid too little before is not validated alone again. Its only chance here is a
    // child that the same peer has already sent.
    if (!m_reconsiderable_rejected_filter.Contains(wtxid.ToUint256())) return {true, std::nullopt};

    LogDebug(QZLog::TXPACKAGES, "found tx %s (wtxid=%s) in reconsiderable rejects, looking for child in orphanage\n",
             tx->GetHash().ToString(), wtxid.ToString());
    return {false, FindParentChildPackage(tx, peer)};
}

std::optional<PackageToValidate> TxDownloadManager::FindParentChildPackage(const CTransactionRef& parent,
                                                                           NodeId peer) const
{
    // Only this peer's orphans are tried, or another could crowd out the real child with worthless ones.
    for (const CTransactionRef& child : m_orphanage.ChildrenFromPeer(parent, peer)) {
        // A pair noted by RecordRejectedPackage is passed over, so that the next child gets its
        // turn. The child's txid is in the other filter if, for example, it had rejected parents.
        if (!m_reconsiderable_rejected_filter.Contains(ComputePackageHash({parent, child})) &&
            !m_rejected_filter.Contains(child->GetHash().ToUint256())) {
            return PackageToValidate{parent, child, peer, peer};
        }
    }
    return std::nullopt;
}

void TxDownloadManager::TxAcceptedByMempool(const CTransactionRef& tx)
{
    ForgetRequests(*tx);
    // Orphans that waited for this transaction may now be valid, and TakeOrphanToReconsider will
    // hand them out. The transaction may have been an orphan itself, so it is then removed.
    m_orphanage.AddChildrenToWorkSet(*tx, m_random);
    m_orphanage.RemoveTx(tx->GetWitnessHash());
}

RejectedTxTodo TxDownloadManager::MempoolRejectedTx(const CTransactionRef& tx, const TxValidationState& state,
                                                    NodeId peer, bool first_time_failure)
{
    const TxValidationResult reason{state.GetResult()};
    RejectedTxTodo todo{.m_add_to_extra_txns = first_time_failure};
    if (reason == TxValidationResult::TX_MISSING_INPUTS) {
        // An orphan that was retried and still lacks inputs stays where it is, and its parents are
        // not scheduled again from here.
        if (!first_time_failure || m_rejected_filter.Contains(tx->GetWitnessHash().ToUint256())) return todo;
        return HandleMissingInputs(tx, peer);
    }

    if (reason == TxValidationResult::TX_WITNESS_STRIPPED) {
        // Its witness hash is its txid, so remembering that would shut out the whole transaction too.
        todo.m_add_to_extra_txns = false;
    } else {
        RememberRejection(*tx, reason);
    }
    // For a member of a package `first_time_failure` is false, so a failed package does not lead
    // straight on to another.
    if (reason == TxValidationResult::TX_RECONSIDERABLE && first_time_failure) {
        LogDebug(QZLog::TXPACKAGES, "tx %s (wtxid=%s) failed but reconsiderable, looking for child in orphanage\n",
                 tx->GetHash().ToString(), tx->GetWitnessHash().ToString());
        todo.m_package = FindParentChildPackage(tx, peer);
    }
    if (m_orphanage.RemoveTx(tx->GetWitnessHash())) {
        LogDebug(QZLog::TXPACKAGES, "   removed orphan tx %s (wtxid=%s)\n", tx->GetHash().ToString(),
                 tx->GetWitnessHash().ToString());
    }
    return todo;
}

void TxDownloadManager::RememberRejection(const CTransaction& tx, TxValidationResult reason)
{
    const uint256& wtxid{tx.GetWitnessHash().ToUint256()};
    (reason == TxValidationResult::TX_RECONSIDERABLE ? m_reconsiderable_rejected_filter : m_rejected_filter)
        .Insert(wtxid);
    // A request by txid is left standing, because it may bring the same transaction with a valid
    // witness.
    m_txrequest.ForgetHash(wtxid);

    // The txid alone fixes which outputs are spent, so no other witness would fare better.
    if (reason == TxValidationResult::TX_INPUTS_NOT_STANDARD && tx.HasWitness()) {
        m_rejected_filter.Insert(tx.GetHash().ToUint256());
        m_txrequest.ForgetHash(tx.GetHash().ToUint256());
    }
}

RejectedTxTodo TxDownloadManager::HandleMissingInputs(const CTransactionRef& tx, NodeId peer)
{
    RejectedTxTodo todo{.m_add_to_extra_txns = true};
    std::vector<Txid> parents{UniqueParentTxids(*tx)};
    // This needs the full list of parents, before WithoutKnown takes out those that were rejected.
    if (HasRejectedParents(parents)) {
        LogDebug(QZLog::MEMPOOL, "not keeping orphan with rejected parents %s (wtxid=%s)\n", tx->GetHash().ToString(),
                 tx->GetWitnessHash().ToString());
        // The txid is stored as well, since the inputs, and with them the rejected parents, are
        // the same whatever the witness.
        m_rejected_filter.Insert(tx->GetHash().ToUint256());
        m_rejected_filter.Insert(tx->GetWitnessHash().ToUint256());
    } else {
        todo.m_missing_parents = WithoutKnown(std::move(parents));
        // Must be asked before StoreOrphan, which may add the transaction. A first arrival gives
        // true, and a repeat of an orphan we hold gives false.
        todo.m_add_to_extra_txns = !m_orphanage.ContainsTx(tx->GetWitnessHash());
        StoreOrphan(tx, todo.m_missing_parents, peer);
    }
    // Must follow StoreOrphan, which reads from the tracker who else announced the transaction.
    // Forgetting it first would lose those peers as sources for the parents.
    ForgetRequests(*tx);
    return todo;
}

bool TxDownloadManager::HasRejectedParents(std::span<const Txid> parents) const
{
    // A package has room for one parent that pays too little.
    int underpaying{0};
    for (const Txid& parent : parents) {
        if (m_rejected_filter.Contains(parent.ToUint256())) return true;
        // Adds one or zero. A parent that has since entered the mempool needs no help, so of two
        // that once paid too little, with one now in the pool, only the other counts and the
        // orphan is kept.
        underpaying += m_reconsiderable_rejected_filter.Contains(parent.ToUint256()) && !m_pool.exists(parent);
        if (underpaying > 1) return true;
    }
    return false;
}

void TxDownloadManager::StoreOrphan(const CTransactionRef& tx, std::span<const Txid> parents, NodeId sender)
{
    // The sender comes first, followed by the peers that announced the transaction under either
    // id.
    std::vector<NodeId> candidates{sender};
    m_txrequest.ListCandidatePeers(tx->GetHash().ToUint256(), candidates);
    if (tx->HasWitness()) m_txrequest.ListCandidatePeers(tx->GetWitnessHash().ToUint256(), candidates);

    const Time now{TicksSinceEpoch<Time>(NodeClock::now())};
    for (const NodeId peer : candidates) {
        // The orphan is stored only for peers that could be given its parents, and not at all if
        // none could. A peer listed twice is turned away the second time, since the orphan is by
        // then held from it.
        if (MaybeAddOrphanResolutionCandidate(parents, tx->GetWitnessHash(), peer, now)) m_orphanage.AddTx(tx, peer);
    }
}

void TxDownloadManager::RecordRejectedPackage(const Package& package)
{
    // Only the combination is remembered, so either member may still be tried with another
    // partner.
    m_reconsiderable_rejected_filter.Insert(ComputePackageHash(package));
}

void TxDownloadManager::OnActiveTipChange()
{
    // m_confirmed_filter is kept, since a new tip does not undo earlier confirmations;
    // OnBlockDisconnected deals with that case.
    m_rejected_filter.Reset();
    m_reconsiderable_rejected_filter.Reset();
}

void TxDownloadManager::OnBlockConnected(const std::shared_ptr<const CBlock>& block)
{
    // Done first, so that orphans which the block makes obsolete are not put up for another try in
    // the loop below.
    m_orphanage.EraseForBlock(*block);
    for (const CTransactionRef& tx : block->vtx) {
        m_orphanage.AddChildrenToWorkSet(*tx, m_random);
        m_confirmed_filter.Insert(tx->GetHash().ToUint256());
        if (tx->HasWitness()) m_confirmed_filter.Insert(tx->GetWitnessHash().ToUint256());
        ForgetRequests(*tx);
    }
}

void TxDownloadManager::OnBlockDisconnected()
{
    // Transactions of the lost block must be fetchable again. A rolling filter cannot drop single
    // hashes, so all of them go.
    m_confirmed_filter.Reset();
}

} // namespace node
