// Keeps the outbound slots filled with peers that bring us blocks.

#include "peer/peer_manager_impl.h"

#include <utility>

namespace {

// Paces only the stale-tip test; surplus peers are looked for on every call.
constexpr auto STALE_CHECK_INTERVAL{10min};
/// The tip may be stale once it has stood still for this many block intervals.
constexpr int STALE_TIP_SPACINGS{3};
/// A new peer has this long to show its worth.
constexpr auto MINIMUM_CONNECT_TIME{30s};
/// An outbound peer that is behind has this long to reach the tip that we had then.
constexpr auto CHAIN_SYNC_TIMEOUT{20min};

// Equal work is enough, so a peer on a rival tip of the same work counts as level with us. A null
// block, from a peer that has shown none, never has the work.
bool HasWorkOf(const CBlockIndex* block, const CBlockIndex& benchmark)
{
    return block && block->nChainWork >= benchmark.nChainWork;
}

std::string DescribeBlock(const CBlockIndex* block)
{
    return block ? block->GetBlockHash().ToString() : "<none>";
}

int64_t ConnectTime(const CNode& node)
{
    return TicksSinceEpoch<std::chrono::seconds>(node.m_connected);
}

} // namespace

// Surplus peers are dealt with first, on every call, while the request for an extra outbound peer
// is reconsidered below only every 10 minutes. `cs_main` is held to the end, since the helpers
// read the sync states and `mapBlocksInFlight`.
void PeerManagerImpl::CheckForStaleTipAndEvictPeers()
{
    LOCK(cs_main);
    const NodeClock::time_point precise_now{NodeClock::now()};
    const auto now{std::chrono::duration_cast<std::chrono::seconds>(precise_now.time_since_epoch())};
    EvictExtraOutboundPeers(precise_now);

    if (now > m_next_stale_check) {
        // As the last operand, `TipMayBeStale` runs only if the others hold, so the clock that it
        // may start does not begin while blocks are being loaded or the network is off.
        if (!m_chainstates.m_blockman.IsLoadingBlocks() && m_connections.NetworkActive() &&
            m_connections.UsesAddrmanOutgoing() && TipMayBeStale(now)) {
            LogInfo(
                "Potential stale tip detected, will try using extra outbound peer (last tip update: %d seconds ago)",
                (now - m_tip_updated_at.load()).count());
            m_connections.SetTryNewOutboundPeer(true);
        } else if (m_connections.TryNewOutboundPeerFlag()) {
            m_connections.SetTryNewOutboundPeer(false);
        }
        m_next_stale_check = now + STALE_CHECK_INTERVAL;
    }

    if (!m_first_stale_check_done && TipIsRecent()) {
        m_connections.StartExtraBlockRelayPeers();
        m_first_stale_check_done = true;
    }
}

// While no block time is known, the first test takes `now` as the start, and so cannot itself find
// the tip stale. With a target spacing of 600 s, the tip must have stood for more than 3 * 600 =
// 1800 s. A block in flight from any peer rules staleness out, since the tip may be about to move.
bool PeerManagerImpl::TipMayBeStale(std::chrono::seconds now)
{
    if (m_tip_updated_at.load() == 0s) m_tip_updated_at = now;
    return m_tip_updated_at.load() < now - STALE_TIP_SPACINGS * TargetSpacing() && mapBlocksInFlight.empty();
}

void PeerManagerImpl::EvictExtraOutboundPeers(NodeClock::time_point now)
{
    if (m_connections.ExtraBlockRelayCount() > 0) EvictExtraBlockRelayPeer(now);
    if (m_connections.ExtraFullOutboundCount() > 0) EvictExtraFullRelayPeer(now);
}

// Compares the two newest block-relay-only peers, taking a higher id for a later connection. If
// the newest last gave a block at 900 and the other at 700, the other is chosen; on a tie, as when
// neither has given one, the newest is.
void PeerManagerImpl::EvictExtraBlockRelayPeer(NodeClock::time_point now)
{
    struct Candidate {
        NodeId id{-1};
        std::chrono::seconds last_block{0};
    };
    Candidate youngest;
    Candidate second_youngest;
    m_connections.ForEachConnectedPeer([&](const CNode& node) {
        if (!node.IsBlockRelayOnly() || node.m_id < second_youngest.id) return;
        // This overwrites the lower of the two kept. Ids 4, 9, 7 leave 9 and 4 after the second
        // step, and then 7 takes the place of 4.
        second_youngest = {node.m_id, node.m_last_block_time.load()};
        if (second_youngest.id > youngest.id) std::swap(youngest, second_youngest);
    });

    // The newcomer stays only if it has brought a block more recently than the peer that it would replace.
    const NodeId chosen{youngest.last_block > second_youngest.last_block ? second_youngest.id : youngest.id};
    m_connections.ApplyToNode(chosen, [&](CNode& node) {
        AssertLockHeld(cs_main);
        const PeerSyncState* const state{State(node.m_id)};
        // If the chosen peer is spared, no other goes in its stead; the next call chooses afresh.
        if (state && (now - node.m_connected < MINIMUM_CONNECT_TIME || !state->m_blocks_in_flight.empty())) {
            LogDebug(QZLog::NET,
                     "keeping block-relay-only peer=%d chosen for eviction (connect time: %d, blocks_in_flight: %d)",
                     node.m_id, ConnectTime(node), state->m_blocks_in_flight.size());
            return false;
        }
        node.m_disconnect = true;
        LogDebug(QZLog::NET, "disconnecting extra block-relay-only peer=%d (last block received at time %d)", node.m_id,
                 node.m_last_block_time.load().count());
        return true;
    });
}

// Picks the peer whose last block announcement is oldest and, among equals, the highest id: times
// of 500, 0 and 0 for ids 3, 5 and 8 give 8. If every peer is passed over, `worst` stays -1.
void PeerManagerImpl::EvictExtraFullRelayPeer(NodeClock::time_point now)
{
    std::vector<std::pair<NodeId, Network>> full_relay_peers;
    m_connections.ForEachConnectedPeer([&](const CNode& node) {
        if (node.IsFullRelayOutbound()) full_relay_peers.emplace_back(node.m_id, node.m_addr.GetNetwork());
    });

    NodeId worst{-1};
    int64_t oldest_announcement{std::numeric_limits<int64_t>::max()};
    for (const auto& [id, network] : full_relay_peers) {
        const PeerSyncState* const state{State(id)};
        if (!state || state->m_chain_sync.m_protected || !m_connections.HasSeveralOutboundInNetwork(network)) continue;
        const int64_t announcement{state->m_last_block_announce};
        if (announcement < oldest_announcement || (announcement == oldest_announcement && id > worst)) {
            worst = id;
            oldest_announcement = announcement;
        }
    }

    const bool evicted{m_connections.ApplyToNode(worst, [&](CNode& node) {
        AssertLockHeld(cs_main);
        // `StateOf` needs a state that exists: `worst` was picked only with one, and `cs_main` has
        // been held since.
        const size_t in_flight{StateOf(node.m_id).m_blocks_in_flight.size()};
        if (now - node.m_connected <= MINIMUM_CONNECT_TIME || in_flight > 0) {
            LogDebug(QZLog::NET,
                     "keeping outbound peer=%d chosen for eviction (connect time: %d, blocks_in_flight: %d)", node.m_id,
                     ConnectTime(node), in_flight);
            return false;
        }
        LogDebug(QZLog::NET, "disconnecting extra outbound peer=%d (last block announcement received at time %d)",
                 node.m_id, oldest_announcement);
        node.m_disconnect = true;
        return true;
    })};
    // One trial is enough until the next check finds the tip stale again.
    if (evicted) m_connections.SetTryNewOutboundPeer(false);
}

// Each call takes at most one step, so the test advances only through repeated calls. A peer that
// is behind gets 20 minutes to match our tip of that moment, then one "getheaders" and 2 more
// minutes, and is then disconnected.
void PeerManagerImpl::ConsiderEviction(CNode& node, Peer& peer, PeerSyncState& state, std::chrono::seconds now)
{
    PeerSyncState::ChainSync& sync{state.m_chain_sync};
    if (sync.m_protected || !state.m_headers_sync_started) return;
    if (!node.IsFullRelayOutbound() && !node.IsBlockRelayOnly()) return;

    const CBlockIndex* const best{state.m_best_known_block};
    const CBlockIndex* const tip{m_chainstates.ActiveChain().Tip()};
    if (HasWorkOf(best, *tip)) {
        // Drops the benchmark too, so that falling behind later starts a full new period.
        sync = {};
        return;
    }
    // Deadline and benchmark are set together, hence the `Assert` once the deadline is not zero.
    // Reaching the old benchmark counts as progress: if that was height 100 and our tip is now
    // 103, a peer that gets to 101 has another 20 minutes to match 103.
    if (sync.m_deadline == 0s || HasWorkOf(best, *Assert(sync.m_work_header))) {
        sync = {.m_deadline = now + CHAIN_SYNC_TIMEOUT, .m_work_header = tip};
        return;
    }
    if (now <= sync.m_deadline) return;

    if (sync.m_getheaders_sent) {
        LogInfo("Outbound peer has old chain, best known block = %s, %s", DescribeBlock(best),
                node.DisconnectMessage());
        node.m_disconnect = true;
        return;
    }
    // A peer that has the benchmark block will answer with at least its header.
    SendGetHeadersIfDue(node, GetLocator(sync.m_work_header->pprev), peer);
    LogDebug(QZLog::NET,
             "sending getheaders to outbound peer=%d to verify chain work (current best known block:%s, benchmark "
             "blockhash: %s)",
             node.m_id, DescribeBlock(best), DescribeBlock(sync.m_work_header));
    // Set even if `SendGetHeadersIfDue` held the message back, which it does only while an earlier
    // request may still be answered.
    sync.m_getheaders_sent = true;
    sync.m_deadline = now + HEADERS_RESPONSE_TIME;
}
