// What becomes of a peer that breaks the rules.

#include "net/ban_manager.h"
#include "netbase/subnet.h"
#include "peer/peer_manager_impl.h"

#include <utility>

namespace {

bool IsSendersFault(BlockValidationResult result, bool via_compact_block, bool inbound)
{
    switch (result) {
    case BlockValidationResult::BLOCK_CONSENSUS:
    case BlockValidationResult::BLOCK_MUTATED:
        // A compact block may be passed on as soon as its header is valid.
        return !via_compact_block;
    case BlockValidationResult::BLOCK_CACHED_INVALID:
        // An outbound slot is wasted on a peer that follows an invalid chain; an inbound peer may merely be outdated.
        return !via_compact_block && !inbound;
    case BlockValidationResult::BLOCK_INVALID_HEADER:
    case BlockValidationResult::BLOCK_MISSING_PREV:
    case BlockValidationResult::BLOCK_INVALID_PREV: return true;
    case BlockValidationResult::BLOCK_RESULT_UNSET:
    case BlockValidationResult::BLOCK_TIME_FUTURE:
    case BlockValidationResult::BLOCK_HEADER_LOW_WORK: break;
    }
    return false;
}

} // namespace

void PeerManagerImpl::Misbehaving(Peer& peer, const std::string& reason)
{
    LOCK(peer.m_discourage_mutex);
    peer.m_discourage_pending = true;
    LogDebug(QZLog::NET, "Misbehaving: peer=%d%s\n", peer.m_id, reason.empty() ? "" : ": " + reason);
}

void PeerManagerImpl::UnitTestMisbehaving(NodeId peer_id)
{
    Misbehaving(*Assert(GetPeerRef(peer_id)), "");
}

void PeerManagerImpl::MaybePunishNodeForBlock(NodeId id, const BlockValidationState& state, bool via_compact_block,
                                              const std::string& reason)
{
    const PeerRef peer{GetPeerRef(id)};
    if (IsSendersFault(state.GetResult(), via_compact_block, /*inbound=*/!peer || peer->m_inbound)) {
        if (peer) Misbehaving(*peer, reason);
    } else if (!reason.empty()) {
        LogDebug(QZLog::NET, "peer=%d: %s\n", id, reason);
    }
}

bool PeerManagerImpl::MaybeDiscourageAndDisconnect(CNode& node, Peer& peer)
{
    if (!WITH_LOCK(peer.m_discourage_mutex, return std::exchange(peer.m_discourage_pending, false))) return false;

    if (node.HasPermission(NetPermissionFlags::NoBan)) {
        LogWarning("Not punishing noban peer %d!", peer.m_id);
        return false;
    }
    if (node.IsManual()) {
        LogWarning("Not punishing manually connected peer %d!", peer.m_id);
        return false;
    }

    if (node.IsPrivateBroadcast()) {
        // Dropping our other connections to this address would link them to the broadcast.
        LogDebug(QZLog::PRIVATEBROADCAST, "Disconnecting misbehaving private broadcast peer=%d", peer.m_id);
    } else if (node.m_addr.IsLocal()) {
        // Every peer that comes through a local proxy shares this address.
        LogDebug(QZLog::NET, "Warning: disconnecting but not discouraging %s peer %d!\n",
                 node.m_onion_inbound ? "inbound onion" : "local", peer.m_id);
    } else {
        LogDebug(QZLog::NET, "Disconnecting and discouraging peer %d!\n", peer.m_id);
        if (m_bans) m_bans->MarkDiscouraged(node.m_addr);
        m_connections.DisconnectNode(CSubNet{node.m_addr}, /*include_private_broadcast=*/false);
    }
    node.m_disconnect = true;
    return true;
}
