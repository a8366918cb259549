// Keeps our tree of headers in step with the peers'.

#include "peer/peer_manager_impl.h"
#include "validation/header_checks.h"

#include <algorithm>

namespace {

/// The initial download of headers may take this long, and a little more for each header that we expect.
constexpr std::chrono::microseconds HEADERS_TIMEOUT_BASE{15min};
constexpr std::chrono::microseconds HEADERS_TIMEOUT_PER_HEADER{1ms};
// Marks a peer whose headers sync needs no more watching. EnforceHeadersDeadline returns at once
// when it finds this value.
constexpr auto NO_HEADERS_DEADLINE{std::chrono::microseconds::max()};
/// With a best header younger than this, the headers count as synchronised.
constexpr auto RECENT_HEADER_AGE{24h};
constexpr int MAX_PROTECTED_OUTBOUND_PEERS{4};

NodeClock::duration AgeOf(const CBlockIndex& header)
{
    // Negative if the header's time is ahead of our clock, and such a header then counts as
    // recent.
    return NodeClock::now() - NodeSeconds{std::chrono::seconds{header.GetBlockTime()}};
}

bool AreContinuous(std::span<const CBlockHeader> headers)
{
    // Looks for the first neighbouring pair in which the second header does not name the first as
    // its parent. An empty or single-header span has no pairs and counts as continuous.
    const auto is_gap{[](const CBlockHeader& a, const CBlockHeader& b) { return b.hashPrevBlock != a.GetHash(); }};
    return std::ranges::adjacent_find(headers, is_gap) == headers.end();
}

/// The size of `headers`, counted no further than the first that takes it above `limit`.
uint64_t SizeUpTo(std::span<const CBlockHeader> headers, uint64_t limit)
{
    // With a limit of 100 and headers of 40, 50, 60 and 70 bytes the sum goes 40, 90, 150 and
    // stops there. The result tells whether the limit is passed, but is not the full size once it
    // is.
    uint64_t size{0};
    for (const CBlockHeader& header : headers) {
        size += GetSerializeSize(header);
        if (size > limit) break;
    }
    return size;
}

/// Whether `entry` leads to our best header or to our tip, so that it has shown its work before.
bool IsOnBestChain(const CBlockIndex* entry, const ChainstateManager& chainstates) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    // Null when the header is not in our tree yet, so a new header never counts as having shown
    // its work.
    if (!entry) return false;
    const CBlockIndex* const best{chainstates.m_best_header};
    return (best && best->GetAncestor(entry->nHeight) == entry) || chainstates.ActiveChain().Contains(entry);
}

} // namespace

void PeerManagerImpl::HandleHeaders(CNode& node, Peer& peer, ReceivedMessage& message)
{
    if (m_chainstates.m_blockman.IsLoadingBlocks()) {
        LogDebug(QZLog::NET, "Unexpected headers message received from peer %d", node.m_id);
        return;
    }

    // The count comes from the peer, so it is checked before the vector is sized by it. Otherwise
    // a few bytes could make us allocate a huge amount.
    const uint64_t count{ReadCompactSize(message.payload)};
    if (count > m_config.headers_max_count) return Misbehaving(peer, strprintf("headers message size = %u", count));
    std::vector<CBlockHeader> headers(count);
    for (CBlockHeader& header : headers) {
        message.payload >> header;
        // The transaction count, which should be zero.
        ReadCompactSize(message.payload);
    }

    ProcessHeadersMessage(node, peer, std::move(headers), /*via_compact_block=*/false);
    ReportPresyncProgress();
}

void PeerManagerImpl::ProcessHeadersMessage(CNode& node, Peer& peer, std::vector<CBlockHeader>&& headers,
                                            bool via_compact_block)
{
    // An empty reply means that the peer has nothing more for us. The low-work sync ends, and
    // clearing the time of the last request lets the next getheaders go out without a wait.
    if (headers.empty()) {
        WITH_LOCK(peer.m_low_work_sync_mutex, EndLowWorkSync(peer));
        peer.m_getheaders_last_sent = {};
        return;
    }
    if (!CheckHeadersBatch(node, peer, headers)) return;

    // A low-work sync replaces the batch, and these describe the message.
    const bool full_by_count{headers.size() == m_config.headers_max_count};
    const bool may_continue{HeadersReplyMayContinue(node, headers)};

    bool work_shown;
    bool sync_continues;
    {
        LOCK(peer.m_low_work_sync_mutex);
        work_shown = IsContinuationOfLowWorkHeadersSync(peer, node, headers);
        sync_continues = peer.m_low_work_sync != nullptr;
    }
    // The low-work sync may take the whole batch and release nothing yet, which leaves nothing to
    // store.
    if (headers.empty()) return;

    const CBlockIndex* const chain_start{WITH_LOCK(cs_main, return LookupBlock(headers.front().hashPrevBlock))};
    if (!chain_start) return HandleUnconnectingHeaders(node, peer, headers);
    // Cleared after the check for a known parent, so headers that do not connect leave the wait in
    // force and cannot draw a getheaders each.
    peer.m_getheaders_last_sent = {};

    // Must be looked up before StoreHeaders, which adds the header to the tree. Null here is what
    // later tells that the peer brought something new.
    const CBlockIndex* const known_last{WITH_LOCK(cs_main, return LookupBlock(headers.back().GetHash()))};
    work_shown = work_shown || node.HasPermission(NetPermissionFlags::NoBan) ||
                 WITH_LOCK(cs_main, return IsOnBestChain(known_last, m_chainstates));
    // The last gate before storage. StoreHeaders declares the work as proven, so a batch must not
    // reach it unless its work was shown above or this call declined to take it over.
    if (!work_shown && TryLowWorkHeadersSync(peer, node, *chain_start, headers)) return;

    const CBlockIndex* const last{StoreHeaders(node, headers, via_compact_block)};
    if (!last) return;
    const bool received_new_header{known_last == nullptr};
    if (received_new_header) LogBlockHeader(*last, node, /*via_compact_block=*/false);

    // The sending call stands last, so nothing is requested when the reply was not full or while a
    // low-work sync is still running.
    if (may_continue && !sync_continues && SendGetHeadersIfDue(node, GetLocator(last), peer)) {
        LogDebug(QZLog::NET, "more getheaders (%d) to end to peer=%d", last->nHeight, node.m_id);
    }

    LOCK(cs_main);
    // What a low-work sync releases along the way still lacks the work that the peer has already shown.
    UpdatePeerStateForReceivedHeaders(node, *last, received_new_header, full_by_count || sync_continues);
    HeadersDirectFetchBlocks(node, peer, *last);
}

bool PeerManagerImpl::CheckHeadersBatch(const CNode& node, Peer& peer, std::span<const CBlockHeader> headers)
{
    if (!CheckHeadersProofOfWork(headers, m_params.GetConsensus())) {
        Misbehaving(peer, "header with invalid proof of work");
        return false;
    }
    // The caller looks up just the parent of the first header and the hash of the last, which can
    // speak for the whole batch only if it is one unbroken chain.
    if (!AreContinuous(headers)) {
        Misbehaving(peer, "non-continuous headers sequence");
        return false;
    }
    if (node.m_version < HEADERS_SIZE_LIMIT_VERSION) return true;

    // A batch of exactly the limit passes. For a larger one the reported size is the sum at which
    // counting stopped.
    const uint64_t size{SizeUpTo(headers, m_config.headers_hard_byte_limit)};
    if (size > m_config.headers_hard_byte_limit) {
        Misbehaving(peer, strprintf("headers message size = %u", size));
        return false;
    }
    return true;
}

const CBlockIndex* PeerManagerImpl::StoreHeaders(const CNode& node, std::span<const CBlockHeader> headers,
                                                 bool via_compact_block)
{
    BlockValidationState state;
    const CBlockIndex* last{nullptr};
    // Every header handed over here is treated as having enough work behind it, so callers must
    // have settled that question already.
    if (m_chainstates.ProcessNewBlockHeaders(headers, /*min_work_proven=*/true, state, &last)) return last;
    // A failure without an invalid header is no fault of the peer's, so it is not punished. The
    // null result makes the caller stop.
    if (!state.IsInvalid()) return nullptr;

    if (!node.IsInbound() && state.GetResult() == BlockValidationResult::BLOCK_CACHED_INVALID) {
        LogWarning("%s (received from peer=%i). If this happens with all peers, consider database corruption (that "
                   "-reindex may fix) or a potential consensus incompatibility.",
                   state.ToString(), node.m_id);
    }
    MaybePunishNodeForBlock(node.m_id, state, via_compact_block, "invalid header received");
    return nullptr;
}

bool PeerManagerImpl::HeadersReplyMayContinue(const CNode& node, std::span<const CBlockHeader> headers) const
{
    // A reply can be full in two ways: by its number of headers or, from peers new enough to know
    // the size limit, by its bytes. A short but heavy reply may thus still have more behind it.
    if (headers.size() == m_config.headers_max_count) return true;
    return node.m_version >= HEADERS_SIZE_LIMIT_VERSION &&
           SizeUpTo(headers, m_config.headers_target_bytes) >= m_config.headers_target_bytes;
}

void PeerManagerImpl::HandleUnconnectingHeaders(CNode& node, Peer& peer, std::span<const CBlockHeader> headers)
{
    LOCK(cs_main);
    const CBlockIndex* const best{m_chainstates.m_best_header};
    // The locator starts at our best header, so that the answer can join the chain we have to the
    // headers that did not connect.
    if (SendGetHeadersIfDue(node, GetLocator(best), peer)) {
        LogDebug(QZLog::NET, "received header %s: missing prev block %s, sending getheaders (%d) to end (peer=%d)",
                 headers.front().GetHash().ToString(), headers.front().hashPrevBlock.ToString(), best->nHeight,
                 node.m_id);
    }
    // Whoever fills the gap, this peer can then be asked for the blocks.
    NoteAnnouncedBlock(node.m_id, headers.back().GetHash());
}

void PeerManagerImpl::UpdatePeerStateForReceivedHeaders(CNode& node, const CBlockIndex& last, bool received_new_header,
                                                        bool may_have_more_headers)
{
    NoteAnnouncedBlock(node.m_id, last.GetBlockHash());
    PeerSyncState& state{StateOf(node.m_id)};
    const arith_uint256& tip_work{m_chainstates.ActiveChain().Tip()->nChainWork};
    // A header that we already had does not renew the time, nor does a new one on a chain with no
    // more work than our tip.
    if (received_new_header && last.nChainWork > tip_work) state.m_last_block_announce = GetTimeSeconds();

    const CBlockIndex* const best{state.m_best_known_block};
    if (!best) return;

    // Judged only once the peer has no more headers to give, for until then its chain may still
    // grow past the minimum. Inbound and manual peers are not dropped here.
    if (m_chainstates.IsInitialBlockDownload() && !may_have_more_headers &&
        best->nChainWork < m_chainstates.MinimumChainWork() &&
        (node.IsFullRelayOutbound() || node.IsBlockRelayOnly())) {
        LogInfo("outbound peer headers chain has insufficient work, %s", node.DisconnectMessage());
        node.m_disconnect = true;
    }

    // A few good peers are kept whatever happens, so that a fault of our own cannot make us drop them all.
    if (!node.m_disconnect && node.IsFullRelayOutbound() && !state.m_chain_sync.m_protected &&
        best->nChainWork >= tip_work && m_outbound_peers_with_protect_from_disconnect < MAX_PROTECTED_OUTBOUND_PEERS) {
        LogDebug(QZLog::NET, "Protecting outbound peer=%d from eviction", node.m_id);
        // The flag and the counter go up together, and ForgetSyncState takes them off together.
        // With four peers protected, a fifth gets no protection until one of them leaves.
        state.m_chain_sync.m_protected = true;
        ++m_outbound_peers_with_protect_from_disconnect;
    }
}

bool PeerManagerImpl::SendGetHeadersIfDue(CNode& node, const CBlockLocator& locator, Peer& peer)
{
    const NodeClock::time_point now{NodeClock::now()};
    // A time that was reset lies far enough back to pass at once, so an answered request does not
    // hold up the next one. An unanswered one blocks repeats until the response time has gone by.
    if (now - peer.m_getheaders_last_sent <= HEADERS_RESPONSE_TIME) return false;
    Send(node, NetMsgType::GETHEADERS, locator, /*stop_hash=*/uint256{});
    peer.m_getheaders_last_sent = now;
    return true;
}

void PeerManagerImpl::LogBlockHeader(const CBlockIndex& entry, const CNode& node, bool via_compact_block) const
{
    const auto describe{[&] {
        return strprintf("Saw new %sheader hash=%s height=%d %s", via_compact_block ? "cmpctblock " : "",
                         entry.GetBlockHash().ToString(), entry.nHeight, node.PeerLogLabel());
    }};
    // The initial download brings so many new headers that a line for each would swamp the
    // ordinary log.
    if (m_chainstates.IsInitialBlockDownload()) {
        LogDebug(QZLog::VALIDATION, "%s", describe());
    } else {
        LogInfo("%s", describe());
    }
}

void PeerManagerImpl::MaybeStartHeadersSync(CNode& node, Peer& peer, PeerSyncState& state, bool download_candidate,
                                            Microseconds now)
{
    if (state.m_headers_sync_started || !peer.ServesBlocks() || m_chainstates.m_blockman.IsLoadingBlocks()) return;

    // Until we are near the tip, one peer is enough.
    const CBlockIndex& best{*m_chainstates.m_best_header};
    const NodeClock::duration age{AgeOf(best)};
    // With a best header 30 hours old and one peer already syncing, all others wait. With one 2
    // hours old, any peer that serves blocks may be asked as well.
    if (age >= RECENT_HEADER_AGE && (m_headers_sync_peers > 0 || !download_candidate)) return;

    // From one block back, so that even a peer with nothing new answers, and we learn its best block.
    const CBlockIndex& start{best.pprev ? *best.pprev : best};
    // If a request went out too recently, nothing is marked as started, and a later call can try
    // again.
    if (!SendGetHeadersIfDue(node, GetLocator(&start), peer)) return;
    LogDebug(QZLog::NET, "initial getheaders (%d) to peer=%d", start.nHeight, node.m_id);

    state.m_headers_sync_started = true;
    ++m_headers_sync_peers;
    // Were the block spacing 600 seconds, a best header 6,000,000 seconds old would mean about
    // 10,000 headers to come, which adds 10 seconds to the 15 minutes.
    peer.m_headers_deadline = now + HEADERS_TIMEOUT_BASE +
                              HEADERS_TIMEOUT_PER_HEADER * Ticks<std::chrono::seconds>(age) / TargetSpacing().count();
}

bool PeerManagerImpl::EnforceHeadersDeadline(CNode& node, Peer& peer, PeerSyncState& state, Microseconds now)
{
    if (!state.m_headers_sync_started || peer.m_headers_deadline == NO_HEADERS_DEADLINE) return false;
    if (AgeOf(*m_chainstates.m_best_header) < RECENT_HEADER_AGE) {
        peer.m_headers_deadline = NO_HEADERS_DEADLINE;
        return false;
    }

    // Leaves this peer out of the count: if it is the one preferred peer, 1 - 1 gives 0, and
    // nobody could take over.
    const bool has_substitute{m_num_preferred_download_peers - state.m_preferred_download >= 1};
    // Dropping the peer helps only if the sync hangs on it alone and another can replace it. If
    // not, the deadline may pass without effect.
    if (now <= peer.m_headers_deadline || m_headers_sync_peers != 1 || !has_substitute) return false;

    if (!node.HasPermission(NetPermissionFlags::NoBan)) {
        LogInfo("Timeout downloading headers, %s", node.DisconnectMessage());
        node.m_disconnect = true;
        return true;
    }
    LogInfo("Timeout downloading headers from noban peer, not %s", node.DisconnectMessage());
    // Gives up the place as sync peer without disconnecting. The count falls from 1 to 0, which
    // lets MaybeStartHeadersSync choose again.
    state.m_headers_sync_started = false;
    --m_headers_sync_peers;
    peer.m_headers_deadline = 0us;
    return false;
}

void PeerManagerImpl::MaybeSendSendHeaders(CNode& node, Peer& peer)
{
    if (peer.m_sendheaders_sent || node.m_common_version < SENDHEADERS_VERSION) return;

    // An announcement in the middle of a low-work sync would look like a break in the chain, and end it.
    LOCK(cs_main);
    const CBlockIndex* const best{StateOf(node.m_id).m_best_known_block};
    // A chain with exactly the minimum work still waits. The sent flag stays unset, so a later
    // call looks again.
    if (!best || best->nChainWork <= m_chainstates.MinimumChainWork()) return;
    Send(node, NetMsgType::SENDHEADERS);
    peer.m_sendheaders_sent = true;
}
