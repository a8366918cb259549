// The books of block download: which blocks each peer has, and which it has been asked for.

#include "peer/peer_manager_impl.h"

#include <algorithm>

namespace {

/// False if the work of `entry`, which may be null, is unknown.
bool RaiseBestKnownBlock(PeerSyncState& state, const CBlockIndex* entry)
{
    // Both cases count as unknown, and the false tells the callers to keep the hash and look it up
    // again later.
    if (!entry || entry->nChainWork == 0) return false;
    // On equal work the later announcement wins.
    if (!state.m_best_known_block || entry->nChainWork >= state.m_best_known_block->nChainWork) {
        state.m_best_known_block = entry;
    }
    return true;
}

} // namespace

void PeerManagerImpl::ResolveUnknownAnnouncement(PeerSyncState& state)
{
    uint256& hash{state.m_unknown_announced_hash};
    if (!hash.IsNull() && RaiseBestKnownBlock(state, LookupBlock(hash))) hash.SetNull();
}

void PeerManagerImpl::NoteAnnouncedBlock(NodeId id, const uint256& hash)
{
    PeerSyncState& state{StateOf(id)};
    // There is room for one unknown hash per peer, so the older one gets its last lookup here,
    // before the new one may overwrite it.
    ResolveUnknownAnnouncement(state);
    if (!RaiseBestKnownBlock(state, LookupBlock(hash))) state.m_unknown_announced_hash = hash;
}

bool PeerManagerImpl::IsBlockRequested(const uint256& hash) const
{
    return mapBlocksInFlight.contains(hash);
}

bool PeerManagerImpl::HasOutboundRequestFor(const uint256& hash) const
{
    for (auto [request, end]{mapBlocksInFlight.equal_range(hash)}; request != end; ++request) {
        const PeerRef peer{GetPeerRef(request->second.first)};
        if (peer && !peer->m_inbound) return true;
    }
    return false;
}

PeerManagerImpl::BlockRequests PeerManagerImpl::RequestsFor(const uint256& hash, NodeId id) const
{
    BlockRequests requests;
    for (auto [request, end]{mapBlocksInFlight.equal_range(hash)}; request != end; ++request) {
        // With requests held by peers 7 and then 3, asking for peer 3 gives a count of 2, `first`
        // false and `own` pointing at its entry. That pointer holds only until the entry is
        // removed.
        const auto& [holder, position]{request->second};
        if (holder == id) requests.own = &*position;
        if (++requests.count == 1) requests.first = holder == id;
    }
    return requests;
}

BlockInFlight& PeerManagerImpl::MarkBlockInFlight(NodeId id, const CBlockIndex& block)
{
    const uint256 hash{block.GetBlockHash()};
    // A peer has at most one entry per block, though several peers may each have one for the same
    // block.
    if (BlockInFlight* const existing{RequestsFor(hash, id).own}) return *existing;

    PeerSyncState& state{StateOf(id)};
    // Tested before the insertion, since only the step from none to one counts the peer as
    // downloading. `RemoveBlockRequest` undoes this on the step back to none.
    if (state.m_blocks_in_flight.empty()) {
        state.m_download_start = NowMicroseconds();
        ++m_peers_downloading_from;
    }
    const auto position{state.m_blocks_in_flight.insert(state.m_blocks_in_flight.end(), {&block, nullptr})};
    mapBlocksInFlight.emplace(hash, std::pair{id, position});
    return *position;
}

void PeerManagerImpl::RemoveBlockRequest(const uint256& hash, std::optional<NodeId> from)
{
    for (auto [request, end]{mapBlocksInFlight.equal_range(hash)}; request != end;) {
        const auto [holder, position]{request->second};
        if (from && *from != holder) {
            ++request;
            continue;
        }

        PeerSyncState& state{StateOf(holder)};
        // The download clock times the front block. If A and B are requested at 0 s and A leaves
        // at 40 s, B's time runs from 40 s; if B leaves first, A's clock is untouched.
        if (position == state.m_blocks_in_flight.begin()) {
            state.m_download_start = std::max(state.m_download_start, NowMicroseconds());
        }
        state.m_blocks_in_flight.erase(position);
        if (state.m_blocks_in_flight.empty()) --m_peers_downloading_from;
        // A removed request ends the stall whoever delivered the block, so the peer is not dropped
        // for a block no longer awaited from it.
        state.m_stall_start = 0us;
        request = mapBlocksInFlight.erase(request);
    }
}
