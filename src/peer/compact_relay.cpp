// The receiving side of compact block relay.

#include "peer/peer_manager_impl.h"

#include <algorithm>
#include <optional>
#include <span>

namespace {

// Limits `m_hb_compact_peers`, whose front is the next to be displaced and whose back is the
// latest peer chosen.
constexpr size_t MAX_HIGH_BANDWIDTH_PEERS{3};
/// The last of these is kept for an outbound peer.
constexpr size_t MAX_DOWNLOADS_PER_BLOCK{3};
/// Our mempool says little about blocks further ahead of the tip.
constexpr int MAX_COMPACT_BLOCK_LEAD{2};

} // namespace

/// What is left to do about a compact block once `cs_main` has been released.
enum class PeerManagerImpl::CompactBlockOutcome {
    // Also returned when a follow-up message has already been sent or the request has been dropped
    // under the lock.
    Nothing,
    /// The peer's request has all its transactions, and only needs filling.
    Complete,
    /// It is too far ahead to be more than an announcement.
    HeaderOnly,
    /// The block has been rebuilt without a request.
    Reconstructed,
};

void PeerManagerImpl::MaybeSetPeerAsAnnouncingHeaderAndIDs(NodeId id)
{
    const PeerSyncState* const state{State(id)};
    if (m_config.blocks_only || !state || !state->m_sends_compact) return;

    std::list<NodeId>& peers{m_hb_compact_peers};
    if (const auto found{std::ranges::find(peers, id)}; found != peers.end()) {
        // The peer is in high-bandwidth mode already, so it only moves to the back, furthest from
        // being displaced, and no message is sent.
        peers.splice(peers.end(), peers, found);
        return;
    }

    // Inbound peers, which an attacker can supply at will, never displace the last outbound one.
    const auto is_outbound{[this](NodeId other) {
        const PeerRef peer{GetPeerRef(other)};
        return peer && !peer->m_inbound;
    }};
    if (peers.size() >= MAX_HIGH_BANDWIDTH_PEERS && !is_outbound(id) && is_outbound(peers.front()) &&
        std::ranges::count_if(peers, is_outbound) == 1) {
        // Suppose the list is outbound A, inbound B, inbound C, and inbound D arrives. The swap
        // gives B, A, C, so that B is the one dropped below and A, C, D remain. The size check
        // guarantees that there is a second element to swap with.
        std::iter_swap(peers.begin(), std::next(peers.begin()));
    }

    // The list changes only once the new peer has been switched on. Otherwise a failure here would
    // cost an existing peer its place for nothing.
    if (!SetHighBandwidth(id, true)) return;
    peers.push_back(id);
    if (peers.size() > MAX_HIGH_BANDWIDTH_PEERS) {
        SetHighBandwidth(peers.front(), false);
        peers.pop_front();
    }
}

// Keeps `m_hb_to` in step with what the peer has been told. `WorkOnCompactBlock` reads that flag
// to decide whether an unrequested compact block is welcome.
bool PeerManagerImpl::SetHighBandwidth(NodeId id, bool wanted)
{
    return m_connections.ApplyToNode(id, [&](CNode& node) {
        node.m_hb_to = wanted;
        Send(node, NetMsgType::SENDCMPCT, wanted, COMPACT_BLOCK_ENCODING);
        return true;
    });
}

// Parses the message, accepts its header, and decides under `cs_main` what to do with the block.
// The outcome is carried out after the lock is released. `ProcessCompactBlockTxns` therefore looks
// the request up again instead of relying on what was found here.
void PeerManagerImpl::HandleCompactBlock(CNode& node, Peer& peer, ReceivedMessage& message)
{
    if (!ExpectsCompactBlocksFrom(node)) return;
    CBlockHeaderAndShortTxIDs compact;
    if (compact.ReadWithinLimits(std::span{message.payload.data(), message.payload.size()}) != READ_OK) {
        // No block within the limits has these transactions. The rest is unread, and the header is not held against
        // the block, which another peer may bring. As for a compact block whose block fails its checks, the sender is
        // not punished.
        LogDebug(QZLog::CMPCTBLOCK, "%s sent us a compact block larger than a block may be", node.PeerLogLabel());
        // The hashed header fields are whole even after a refused read, so the hash still
        // identifies the request to give up.
        WITH_LOCK(cs_main, RemoveBlockRequest(compact.m_header.GetHash(), node.m_id));
        return;
    }
    const CBlockIndex* const entry{AcceptCompactHeader(node, peer, compact.m_header)};
    if (!entry) return;

    const auto block{std::make_shared<CBlock>()};
    switch (WITH_LOCK(cs_main, return WorkOnCompactBlock(node, peer, compact, *entry, *block))) {
    case CompactBlockOutcome::Nothing: return;
    case CompactBlockOutcome::Complete:
        // An empty list of transactions sends this down the same path as a "blocktxn" answer,
        // where `FillBlock` finds every slot taken.
        return ProcessCompactBlockTxns(node, peer, {entry->GetBlockHash(), {}}, READ_OK);
    case CompactBlockOutcome::HeaderOnly:
        return ProcessHeadersMessage(node, peer, {compact.m_header}, /*via_compact_block=*/true);
    case CompactBlockOutcome::Reconstructed: return SubmitUnrequestedReconstruction(node, block, *entry);
    }
}

// A refusal is only logged, and the message is dropped without a penalty.
bool PeerManagerImpl::ExpectsCompactBlocksFrom(const CNode& node)
{
    if (m_chainstates.m_blockman.IsLoadingBlocks()) {
        LogDebug(QZLog::CMPCTBLOCK, "%s sent us a compact block even though we are still loading blocks!",
                 node.PeerLogLabel());
        return false;
    }
    if (m_config.blocks_only) {
        LogDebug(QZLog::CMPCTBLOCK, "%s sent us a compact block even though we are blocksonly!", node.PeerLogLabel());
        return false;
    }
    if (!WITH_LOCK(cs_main, return StateOf(node.m_id).m_sends_compact)) {
        LogDebug(QZLog::CMPCTBLOCK, "%s sent us a compact block despite never having sent us a SENDCMPCT!",
                 node.PeerLogLabel());
        return false;
    }
    return true;
}

// Returns the index entry of the header, or null if the block deserves no more work. The lock is
// released around `ProcessNewBlockHeaders` and taken again for the notes about the peer.
const CBlockIndex* PeerManagerImpl::AcceptCompactHeader(CNode& node, Peer& peer, const CBlockHeader& header)
{
    bool received_new_header;
    {
        LOCK(cs_main);
        const CBlockIndex* const parent{LookupBlock(header.hashPrevBlock)};
        if (!parent) {
            if (!m_chainstates.IsInitialBlockDownload()) {
                // Without the parent the header cannot be connected, so the headers in between are
                // asked for, starting from our best one. The compact block itself is dropped.
                SendGetHeadersIfDue(node, GetLocator(m_chainstates.m_best_header), peer);
            }
            return nullptr;
        }
        // Adds the work that the header claims to that of its parent, before anything is stored.
        // This check is what entitles the call below to pass `min_work_proven` as true.
        if (parent->nChainWork + GetBitsProof(header.nBits) < NearTipWorkThreshold()) {
            LogDebug(QZLog::NET, "Ignoring low-work compact block from peer %d", node.m_id);
            return nullptr;
        }
        // Must be looked up before `ProcessNewBlockHeaders`, after which the header would be known
        // in any case.
        received_new_header = LookupBlock(header.GetHash()) == nullptr;
    }

    BlockValidationState state;
    const CBlockIndex* entry{nullptr};
    if (!m_chainstates.ProcessNewBlockHeaders({&header, 1}, /*min_work_proven=*/true, state, &entry)) {
        // A failure that does not mark the header invalid is not held against the peer.
        if (state.IsInvalid()) {
            MaybePunishNodeForBlock(node.m_id, state, /*via_compact_block=*/true, "invalid header via cmpctblock");
        }
        return nullptr;
    }
    if (received_new_header) LogBlockHeader(*entry, node, /*via_compact_block=*/true);

    LOCK(cs_main);
    NoteAnnouncedBlock(node.m_id, entry->GetBlockHash());
    // Only a header that is new to us and has more work than our tip counts as a fresh
    // announcement, so repeating old ones does not renew the peer's time.
    if (received_new_header && entry->nChainWork > m_chainstates.ActiveChain().Tip()->nChainWork) {
        StateOf(node.m_id).m_last_block_announce = GetTimeSeconds();
    }
    return entry;
}

// Runs under `cs_main` and goes from cheap refusals to costly work. `block` is filled only when
// the result is Reconstructed.
PeerManagerImpl::CompactBlockOutcome PeerManagerImpl::WorkOnCompactBlock(CNode& node, Peer& peer,
                                                                         const CBlockHeaderAndShortTxIDs& compact,
                                                                         const CBlockIndex& entry, CBlock& block)
{
    using enum CompactBlockOutcome;
    if (entry.nStatus & BLOCK_HAVE_DATA) return Nothing;

    const uint256 hash{entry.GetBlockHash()};
    const BlockRequests requests{RequestsFor(hash, node.m_id)};
    if (!requests.own && !node.m_hb_to) {
        LogDebug(QZLog::CMPCTBLOCK, "%s, not marked as high-bandwidth, sent us an unsolicited compact block!",
                 node.PeerLogLabel());
        return Nothing;
    }

    const CBlockIndex& tip{*m_chainstates.ActiveChain().Tip()};
    // A non-zero `nTx` means that the block's transactions were here once. As its data is absent
    // at this point, it has been pruned since and is not wanted again.
    const bool outdated{entry.nChainWork <= tip.nChainWork || entry.nTx != 0};
    // With the tip at height 100, a block at 102 is still worked on and one at 103 is too far
    // ahead.
    const bool far_ahead{entry.nHeight > tip.nHeight + MAX_COMPACT_BLOCK_LEAD};
    // We asked this peer for the block, so the request must not be left hanging. It becomes one
    // for the full block, as the mempool would help little here.
    if (requests.own && (outdated || far_ahead)) {
        RequestFullBlock(node, peer, hash);
        return Nothing;
    }
    // Without a request from anyone, a tip that is not recent makes an unsolicited block not worth
    // the work.
    if (outdated || (requests.count == 0 && !TipIsRecent())) return Nothing;
    if (far_ahead) return HeaderOnly;

    const bool has_room{requests.count < MAX_DOWNLOADS_PER_BLOCK &&
                        StateOf(node.m_id).m_blocks_in_flight.size() < MAX_BLOCKS_IN_FLIGHT_PER_PEER};
    // An existing request of this peer skips the limits, since it takes up no further slot.
    if (requests.own || has_room) return StartReconstruction(node, peer, compact, entry, requests);

    // There is no room for another round trip, but we may not need one.
    PartiallyDownloadedBlock attempt{&m_pool};
    // No request is registered for this attempt. With nothing passed as missing, `FillBlock`
    // succeeds only if each position was prefilled or found, and a failure of any kind is dropped
    // without blaming the peer.
    const bool rebuilt{attempt.InitData(compact, m_extra_txs) == READ_OK &&
                       attempt.FillBlock(block, {}, SegwitActiveAt(entry)) == READ_OK};
    return rebuilt ? Reconstructed : Nothing;
}

PeerManagerImpl::CompactBlockOutcome PeerManagerImpl::StartReconstruction(CNode& node, Peer& peer,
                                                                          const CBlockHeaderAndShortTxIDs& compact,
                                                                          const CBlockIndex& entry,
                                                                          const BlockRequests& requests)
{
    using enum CompactBlockOutcome;
    const uint256 hash{entry.GetBlockHash()};
    // A reference into the request itself, so it must not be used after `RemoveBlockRequest`.
    // `requests` was taken before this call and describes the state without the new entry.
    std::unique_ptr<PartiallyDownloadedBlock>& partial{MarkBlockInFlight(node.m_id, entry).partial};
    if (partial) {
        LogDebug(QZLog::NET, "Peer sent us compact block we were already syncing!");
        return Nothing;
    }

    partial = std::make_unique<PartiallyDownloadedBlock>(&m_pool);
    const ReadStatus status{partial->InitData(compact, m_extra_txs)};
    // Colliding short ids are no fault of the sender. The peer first in line is asked for the full
    // block; any other just loses its request below, and the earlier download goes on.
    if (status == READ_FAILED && requests.first) {
        RequestFullBlock(node, peer, hash);
        return Nothing;
    }
    if (status != READ_OK) {
        RemoveBlockRequest(hash, node.m_id);
        if (status == READ_INVALID) Misbehaving(peer, "invalid compact block");
        return Nothing;
    }

    const BlockTransactionsRequest request{hash, partial->MissingPositions()};
    if (request.m_indexes.empty()) return Complete;

    // The last slot stays free for an outbound peer: with two requests already there, an inbound
    // peer gets the third only if an outbound one is among those asked. With none or one there, it
    // may go ahead.
    const bool may_take_slot{!node.IsInbound() || HasOutboundRequestFor(hash) ||
                             requests.count < MAX_DOWNLOADS_PER_BLOCK - 1};
    if (requests.first || (node.m_hb_to && may_take_slot)) {
        Send(node, NetMsgType::GETBLOCKTXN, request);
    } else {
        // The request was entered above before it was clear whether a round trip was allowed, so
        // it has to be taken back.
        RemoveBlockRequest(hash, node.m_id);
    }
    return Nothing;
}

void PeerManagerImpl::SubmitUnrequestedReconstruction(CNode& node, const std::shared_ptr<const CBlock>& block,
                                                      const CBlockIndex& entry)
{
    const uint256 hash{entry.GetBlockHash()};
    SubmitReceivedBlock(node, block, /*full_block=*/false, /*force_processing=*/true, /*min_work_proven=*/true);

    LOCK(cs_main);
    // Passing no peer drops the requests made to others as well. That waits until the transactions
    // have proved valid, since a bad reconstruction must not cancel downloads that could still
    // bring the block.
    if (entry.IsValid(BLOCK_VALID_TRANSACTIONS)) RemoveBlockRequest(hash, std::nullopt);
}

void PeerManagerImpl::HandleBlockTransactions(CNode& node, Peer& peer, ReceivedMessage& message)
{
    if (m_chainstates.m_blockman.IsLoadingBlocks()) {
        LogDebug(QZLog::NET, "Unexpected blocktxn message received from peer %d", node.m_id);
        return;
    }
    BlockTransactions transactions;
    // Bound before the hash is read, so it has a meaning only after the next line. That line takes
    // just the hash from the payload and leaves the transactions for later.
    const uint256& hash{transactions.m_block_hash};
    message.payload >> transactions.m_block_hash;
    std::optional<MissingRoom> room;
    {
        LOCK(cs_main);
        const PartiallyDownloadedBlock* const partial{AwaitedReconstruction(node, peer, RequestsFor(hash, node.m_id))};
        if (!partial) return;
        // The room is copied out so that parsing can run without `cs_main`. The pointer must not
        // leave this scope, because the request may be gone once the lock is released.
        room = partial->Room();
    }
    // The transactions are read only once they are awaited, and no further than the block that they complete can hold.
    // As many as the block lacks but more than it holds would fail to fill it, and go the way of any fill that fails.
    const ReadStatus read{
        ReadMissingTransactions(std::span{message.payload.data(), message.payload.size()}, *room, transactions.m_txn)};
    // Only READ_INVALID ends here. READ_FAILED goes on with the empty list, and
    // `FinishReconstruction` then spends the attempt.
    if (read == READ_INVALID) {
        LOCK(cs_main);
        return RefuseBlockTransactions(peer, hash);
    }
    ProcessCompactBlockTxns(node, peer, transactions, read);
}

void PeerManagerImpl::ProcessCompactBlockTxns(CNode& node, Peer& peer, const BlockTransactions& transactions,
                                              ReadStatus read)
{
    const auto block{std::make_shared<CBlock>()};
    if (!WITH_LOCK(cs_main, return FinishReconstruction(node, peer, transactions, read, *block))) return;
    // Its work was checked when its header arrived.
    SubmitReceivedBlock(node, block, /*full_block=*/false, /*force_processing=*/true, /*min_work_proven=*/true);
}

// Gives the reconstruction that waits for this peer's transactions, or null if there is none. A
// null result may have side effects: a spent reconstruction means that the peer answered twice,
// which costs it the request and a penalty.
PartiallyDownloadedBlock* PeerManagerImpl::AwaitedReconstruction(const CNode& node, Peer& peer,
                                                                 const BlockRequests& requests)
{
    if (!requests.own || !requests.own->partial) {
        LogDebug(QZLog::NET, "Peer %d sent us block transactions for block we weren't expecting", node.m_id);
        return nullptr;
    }
    PartiallyDownloadedBlock& partial{*requests.own->partial};
    if (!partial.HasHeader()) {
        RemoveBlockRequest(requests.own->block->GetBlockHash(), node.m_id);
        Misbehaving(peer, "previous compact block reconstruction attempt failed");
        LogDebug(QZLog::NET, "Peer %d sent compact block transactions multiple times", node.m_id);
        return nullptr;
    }
    return &partial;
}

void PeerManagerImpl::RefuseBlockTransactions(Peer& peer, const uint256& hash)
{
    RemoveBlockRequest(hash, peer.m_id);
    Misbehaving(peer, "invalid compact block/non-matching block transactions");
}

// True only if `block` is complete and should be submitted. The request is looked up afresh, since
// the lock may have been released since the message arrived.
bool PeerManagerImpl::FinishReconstruction(CNode& node, Peer& peer, const BlockTransactions& transactions,
                                           ReadStatus read, CBlock& block)
{
    const uint256& hash{transactions.m_block_hash};
    const BlockRequests requests{RequestsFor(hash, node.m_id)};
    PartiallyDownloadedBlock* const partial{AwaitedReconstruction(node, peer, requests)};
    if (!partial) return false;

    // `Abandon` gives the same result as a fill whose check fails, so both kinds of failure share
    // the handling below.
    const ReadStatus status{read == READ_OK
                                ? partial->FillBlock(block, transactions.m_txn, SegwitActiveAt(*requests.own->block))
                                : partial->Abandon()};
    if (status == READ_FAILED && requests.first) {
        // The spent state stays with the request, so that the peer gets no second try at this block.
        RequestFullBlock(node, peer, hash);
        return false;
    }

    if (status == READ_INVALID) {
        RefuseBlockTransactions(peer, hash);
        return false;
    }
    // Frees the request, and the reconstruction with it, after success and after a failure where
    // another peer was asked first. `partial` is not to be used from here on, while `hash` belongs
    // to `transactions` and stays valid.
    RemoveBlockRequest(hash, node.m_id);
    if (status == READ_FAILED) {
        LogDebug(QZLog::NET,
                 "Peer %d sent us a compact block but it failed to reconstruct, waiting on first download to complete",
                 node.m_id);
    }
    return status == READ_OK;
}
