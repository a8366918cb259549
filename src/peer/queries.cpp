// What the peer manager tells the rest of the node, and the small questions that its handlers share.

#include "peer/orphanage.h"
#include "peer/peer_manager_impl.h"
#include "peer/time_offsets.h"
#include "peer/tx_download.h"
#include "validation/block_rules.h"
#include "validation/headers_presync.h"

#include <algorithm>
#include <cassert>

namespace {

/// A peer that keeps only recent blocks is of use while our tip is fewer blocks behind than this.
constexpr int64_t LIMITED_PEER_MAX_LAG{144};
/// The tip is recent while it is younger than this many block intervals.
constexpr int RECENT_TIP_SPACINGS{20};
/// A fork is worth storing if it comes within this many blocks' work of our tip.
constexpr uint32_t NEAR_TIP_BLOCKS{144};
constexpr int64_t STALE_RELAY_AGE_LIMIT{Ticks<std::chrono::seconds>(30 * 24h)};

// A missing block gives -1, which cannot be taken for the genesis block at height 0.
int HeightOf(const CBlockIndex* block)
{
    return block ? block->nHeight : -1;
}

void FillRelayStats(const PeerTxRelay* relay, PeerStateStats& stats)
{
    // Without relay state there is no mutex or queue to read. The peer then counts as wanting no
    // transactions, and last_inv_sequence keeps the value that the caller gave it.
    if (!relay) {
        stats.relay_txs = false;
        stats.min_fee_filter = 0;
        stats.inv_to_send = 0;
        return;
    }
    stats.relay_txs = WITH_LOCK(relay->m_filter_mutex, return relay->m_relay_wanted);
    stats.min_fee_filter = relay->m_peer_min_feerate;
    LOCK(relay->m_inventory_mutex);
    stats.inv_to_send = static_cast<int>(relay->m_inventory_pending.size());
    stats.last_inv_sequence = relay->m_mempool_sequence_at_inv;
}

NodeClock::duration PingWait(const Peer& peer)
{
    const NodeClock::time_point started{peer.m_ping_started.load()};
    // A nonce of 0 means that no ping awaits its answer, and a start at or before the epoch that
    // no time has been recorded. Either way there is no wait to report.
    if (peer.m_ping_nonce == 0 || started <= NodeClock::time_point{}) return 0s;
    return NodeClock::now() - started;
}

} // namespace

// DesiredServicesFor estimates our lag from the time stored here, so this has to be called
// whenever the tip changes.
void PeerManagerImpl::RecordBestBlock(int height, std::chrono::seconds time)
{
    m_tip_height = height;
    m_tip_time = time;
}

void PeerManagerImpl::RecordBlockAnnounceTime(NodeId peer_id, int64_t time)
{
    LOCK(cs_main);
    if (PeerSyncState* const state{State(peer_id)}) state->m_last_block_announce = time;
}

// Collects in two stages, and cs_main is released before the peer itself is looked up. The peer
// can go away in between; the result is then false although stats is partly filled, so read it
// only on true. Heights in flight are appended, so pass a fresh object.
bool PeerManagerImpl::FillPeerStateStats(NodeId peer_id, PeerStateStats& stats) const
{
    {
        LOCK(cs_main);
        const auto found{m_sync_states.find(peer_id)};
        if (found == m_sync_states.end()) return false;
        const PeerSyncState& state{found->second};
        stats.sync_height = HeightOf(state.m_best_known_block);
        stats.common_height = HeightOf(state.m_last_common_block);
        for (const BlockInFlight& request : state.m_blocks_in_flight)
            stats.heights_in_flight.push_back(request.block->nHeight);
    }

    const PeerRef peer{GetPeerRef(peer_id)};
    if (!peer) return false;
    stats.their_services = peer->m_remote_services;
    stats.ping_wait = PingWait(*peer);
    FillRelayStats(peer->RelayState(), stats);
    stats.addr_processed = peer->m_addr_processed_count;
    stats.addr_rate_limited = peer->m_addr_rate_limited_count;
    stats.addr_relay_enabled = peer->m_addr_relay_on;
    stats.time_offset = peer->m_clock_offset;

    LOCK(peer->m_low_work_sync_mutex);
    // Without a low-work headers sync, presync_height keeps the value it came with.
    if (peer->m_low_work_sync) stats.presync_height = static_cast<int>(peer->m_low_work_sync->GetPresyncHeight());
    return true;
}

std::vector<node::OrphanEntry> PeerManagerImpl::ListOrphanTransactions()
{
    LOCK(m_download_mutex);
    return m_tx_downloads->ListOrphans();
}

PeerManagerStatus PeerManagerImpl::GetManagerStatus() const
{
    PeerManagerStatus status{.median_outbound_time_offset = m_outbound_offsets->MedianOffset(),
                             .ignores_incoming_txs = m_config.blocks_only,
                             .private_broadcast = m_config.use_private_broadcast,
                             .tx_send_rate = m_config.tx_send_rate};
    FillSendRateStatus(status);
    return status;
}

ServiceFlags PeerManagerImpl::DesiredServicesFor(ServiceFlags services) const
{
    // The lag is estimated from the clock, not from headers. With a spacing of 600 seconds, a tip
    // 23 hours old is 138 blocks behind, and a peer with recent blocks suffices; at 24 hours it is
    // 144, and a full NODE_NETWORK peer is wanted.
    const int64_t blocks_behind{(NowSeconds().time_since_epoch() - m_tip_time.load()) / TargetSpacing()};
    const bool limited_suffices{(services & NODE_NETWORK_LIMITED) && blocks_behind < LIMITED_PEER_MAX_LAG};
    return static_cast<ServiceFlags>((limited_suffices ? NODE_NETWORK_LIMITED : NODE_NETWORK) | NODE_WITNESS);
}

bool PeerManagerImpl::HasAllDesirableServiceFlags(ServiceFlags services) const
{
    // Leaves the bits that are wanted but not offered. If NODE_NETWORK and NODE_WITNESS are wanted
    // and only the first is offered, the second remains and the answer is no.
    return (DesiredServicesFor(services) & ~services) == 0;
}

PeerRef PeerManagerImpl::GetPeerRef(NodeId id) const
{
    LOCK(m_peers_mutex);
    const auto found{m_peers.find(id)};
    return found == m_peers.end() ? nullptr : found->second;
}

PeerSyncState* PeerManagerImpl::State(NodeId id)
{
    const auto found{m_sync_states.find(id)};
    return found == m_sync_states.end() ? nullptr : &found->second;
}

// For callers that know the peer to have a sync state; an unknown id is a programming error and
// stops at the assertion. Use State where the peer may be gone.
PeerSyncState& PeerManagerImpl::StateOf(NodeId id)
{
    PeerSyncState* const state{State(id)};
    assert(state != nullptr);
    return *state;
}

const CBlockIndex* PeerManagerImpl::LookupBlock(const uint256& hash) const
{
    return m_chainstates.m_blockman.LookupBlockIndex(hash);
}

// The lock covers only the copying of the pointer. The caller's copy keeps that block alive even
// if a newer one takes its place.
std::shared_ptr<const PeerManagerImpl::RecentBlock> PeerManagerImpl::MostRecentBlock() const
{
    LOCK(m_recent_block_mutex);
    return m_recent_block;
}

std::chrono::seconds PeerManagerImpl::TargetSpacing() const
{
    return std::chrono::seconds{m_params.GetConsensus().nPowTargetSpacing};
}

bool PeerManagerImpl::SegwitActiveAt(const CBlockIndex& block) const
{
    return BuriedDeploymentActiveAt(block, m_params.GetConsensus(), Consensus::DEPLOYMENT_SEGWIT);
}

// Needs an active tip, which is dereferenced without a test. With a spacing of 600 seconds the tip
// is recent for 200 minutes.
bool PeerManagerImpl::TipIsRecent() const
{
    const NodeSeconds tip_time{std::chrono::seconds{m_chainstates.ActiveChain().Tip()->GetBlockTime()}};
    return tip_time > NodeClock::now() - RECENT_TIP_SPACINGS * TargetSpacing();
}

// A block on the active chain may be served at any age. One off it must have passed script
// validation and be less than 30 days behind the best header, both by its timestamp and by the
// time that the difference in work would take to mine, because a timestamp alone says little about
// work.
bool PeerManagerImpl::MayServeBlock(const CBlockIndex& block) const
{
    if (m_chainstates.ActiveChain().Contains(&block)) return true;
    const CBlockIndex* const best{m_chainstates.m_best_header};
    return block.IsValid(BLOCK_VALID_SCRIPTS) && best &&
           best->GetBlockTime() - block.GetBlockTime() < STALE_RELAY_AGE_LIMIT &&
           GetBlockProofEquivalentTime(*best, block, *best, m_params.GetConsensus()) < STALE_RELAY_AGE_LIMIT;
}

// The relay permission lifts only the refusal that comes from blocks-only mode; feeler and
// block-relay-only connections are refused with or without it.
bool PeerManagerImpl::RefusesTxsFrom(const CNode& node) const
{
    return node.IsFeeler() || node.IsBlockRelayOnly() ||
           (m_config.blocks_only && !node.HasPermission(NetPermissionFlags::Relay));
}

arith_uint256 PeerManagerImpl::NearTipWorkThreshold() const
{
    LOCK(cs_main);
    arith_uint256 near_tip_work{0};
    if (const CBlockIndex* const tip{m_chainstates.ActiveChain().Tip()}) {
        const arith_uint256 margin{GetBlockProof(*tip) * NEAR_TIP_BLOCKS};
        // The values are unsigned, so the margin is limited to the work there is. On a short chain
        // with 100 blocks' work at the tip's difficulty, subtracting 144 would wrap to a huge
        // number; this gives 0, and the minimum chain work decides.
        near_tip_work = tip->nChainWork - std::min(margin, tip->nChainWork);
    }
    return std::max(near_tip_work, m_chainstates.MinimumChainWork());
}

void PeerManagerImpl::RememberExtraTx(const CTransactionRef& tx)
{
    // Also keeps the modulo below from dividing by zero.
    if (m_config.extra_txs_kept == 0) return;
    if (m_extra_txs.size() < m_config.extra_txs_kept) m_extra_txs.emplace_back();
    // The vector grows to its limit and then serves as a ring. With 3 kept, the first transactions
    // fill slots 0, 1 and 2, and the fourth overwrites slot 0, the oldest.
    m_extra_txs[m_extra_txs_next] = {tx->GetWitnessHash(), tx};
    m_extra_txs_next = (m_extra_txs_next + 1) % m_config.extra_txs_kept;
}
