// The making of the peer manager, and the coming and going of peers.

#include "fees/fee_filter.h"
#include "net/addrman/addrman.h"
#include "peer/block_preparation.h"
#include "peer/peer_manager_impl.h"
#include "peer/private_broadcast.h"
#include "peer/reconciliation.h"
#include "peer/send_rate.h"
#include "peer/time_offsets.h"
#include "peer/tx_download.h"
#include "platform/memory.h"
#include "policy/policy.h"
#include "util/scheduler.h"

#include <cassert>

namespace {

constexpr auto EXTRA_PEER_CHECK_INTERVAL{45s};
constexpr auto FREED_MEMORY_CHECK_INTERVAL{5s};
/// Payloads of more than this in one interval keep the memory that they took for the next ones.
constexpr uint64_t FREED_MEMORY_PAYLOAD_BYTES{4'000'000};

} // namespace

std::unique_ptr<PeerManager> PeerManager::Create(CConnman& connections, AddrMan& addresses, BanMan* bans,
                                                 ChainstateManager& chainstates, CTxMemPool& pool,
                                                 node::Warnings& warnings, const PeerManagerOptions& options)
{
    return std::make_unique<PeerManagerImpl>(connections, addresses, bans, chainstates, pool, warnings, options);
}

// The reconciliation tracker stays null unless the option is on, so each use of it must test the
// pointer first.
PeerManagerImpl::PeerManagerImpl(CConnman& connections, AddrMan& addresses, BanMan* bans,
                                 ChainstateManager& chainstates, CTxMemPool& pool, node::Warnings& warnings,
                                 const PeerManagerOptions& options)
    : m_random{options.fixed_randomness},
      m_feefilter_rounding{std::make_unique<FeeFilterQuantizer>(CFeeRate{DEFAULT_MIN_RELAY_FEE}, m_random)},
      m_params{chainstates.GetParams()},
      m_connections{connections},
      m_addresses{addresses},
      m_bans{bans},
      m_chainstates{chainstates},
      m_pool{pool},
      m_config{options},
      m_tx_downloads{std::make_unique<node::TxDownloadManager>(node::TxDownloadParams{pool, options.fixed_randomness})},
      m_reconciliation{options.tx_reconciliation ? std::make_unique<TxReconciliationTracker>(TX_RECONCILIATION_VERSION)
                                                 : nullptr},
      m_outbound_offsets{std::make_unique<TimeOffsets>(warnings)},
      m_private_broadcast{std::make_unique<PrivateBroadcast>()},
      m_block_preparer{std::make_unique<BlockPreparer>()},
      m_send_rate{std::make_unique<TxSendRateState>(options.tx_send_rate)}
{}

// Defined here, where the includes have made the held types complete. A unique_ptr cannot delete a
// type that is merely declared.
PeerManagerImpl::~PeerManagerImpl() = default;

// The tasks capture this object by pointer, so it must outlive their last run on the scheduler.
void PeerManagerImpl::StartScheduledTasks(CScheduler& scheduler)
{
    scheduler.scheduleEvery([this] { CheckForStaleTipAndEvictPeers(); }, EXTRA_PEER_CHECK_INTERVAL);
    scheduler.scheduleEvery([this] { ReleaseFreedMemory(); }, FREED_MEMORY_CHECK_INTERVAL);
    ScheduleInitialBroadcast(scheduler);
    if (m_config.use_private_broadcast) {
        // The delay of zero still puts the first attempt on the scheduler instead of running it
        // inside this call. The scheduler is captured by reference.
        scheduler.scheduleAfter([this, &scheduler] { ReattemptPrivateBroadcast(scheduler); }, 0ms);
    }
}

void PeerManagerImpl::InitializeNode(const CNode& node, ServiceFlags local_services)
{
    // FinalizeNode relies on both the sync state made here and the Peer added below, so every peer
    // must pass through this method first.
    WITH_LOCK(cs_main, m_sync_states.try_emplace(node.m_id));
    WITH_LOCK(m_download_mutex, m_tx_downloads->VerifyPeerEmpty(node.m_id));

    if (node.HasPermission(NetPermissionFlags::BloomFilter)) {
        // Changes this peer's copy alone. PushNodeVersion announces the result, and SetUpTxRelay
        // goes by it when the peer declines relay.
        local_services = static_cast<ServiceFlags>(local_services | NODE_BLOOM);
    }
    auto peer{std::make_shared<Peer>(node.m_id, local_services, node.IsInbound())};
    LOCK(m_peers_mutex);
    m_peers.try_emplace(node.m_id, std::move(peer));
}

void PeerManagerImpl::FinalizeNode(const CNode& node)
{
    const NodeId id{node.m_id};
    {
        LOCK(cs_main);
        // This reference keeps the Peer alive after it leaves the map, so its flags can still be
        // read for the counters.
        const PeerRef peer{GetPeerRef(id)};
        assert(peer != nullptr);
        WITH_LOCK(m_peers_mutex, m_peers.erase(id));
        // Subtracts 1 or 0, which takes back this peer's share of the count.
        m_wtxid_relay_peers -= peer->m_relays_by_wtxid;
        assert(m_wtxid_relay_peers >= 0);

        WITH_LOCK(m_download_mutex, m_tx_downloads->PeerDisconnected(id));
        if (m_reconciliation) m_reconciliation->ForgetPeer(id);
        ForgetSyncState(id);
        // Must come after ForgetSyncState, which erases the entry. When the last peer has gone,
        // all shared counters should be back at zero.
        if (m_sync_states.empty()) VerifyNoPeerStateLeft();
    }

    // The addresses that we gossip carry this time, which must not give away the connections that we keep quiet.
    if (node.m_handshake_done && !node.IsInbound() && !node.IsBlockRelayOnly() && !node.IsPrivateBroadcast()) {
        m_addresses.MarkConnected(node.m_addr);
    }
    WITH_LOCK(m_presync_mutex, m_presync_stats.erase(id));
    if (node.IsPrivateBroadcast()) FinishPrivateBroadcast(node);
    LogDebug(QZLog::NET, "Cleared nodestate for peer=%d\n", id);
}

void PeerManagerImpl::ForgetSyncState(NodeId id)
{
    const PeerSyncState& state{StateOf(id)};
    // Relies on RemoveBlockRequest to take the entry off this list, or the loop would not end. It
    // runs before the erase below, while the state still exists.
    while (!state.m_blocks_in_flight.empty())
        RemoveBlockRequest(state.m_blocks_in_flight.front().block->GetBlockHash(), id);

    // Each flag gives back what it added when it was set. A flag changed without its counter would
    // leave a remainder that outlives the peer.
    m_headers_sync_peers -= state.m_headers_sync_started;
    m_num_preferred_download_peers -= state.m_preferred_download;
    m_outbound_peers_with_protect_from_disconnect -= state.m_chain_sync.m_protected;
    assert(m_peers_downloading_from >= 0);
    assert(m_outbound_peers_with_protect_from_disconnect >= 0);
    m_sync_states.erase(id);
}

// With no peers left, anything other than zero means that some earlier step added without taking
// away. Stopping here shows the mismatch before it can skew the choice of peers.
void PeerManagerImpl::VerifyNoPeerStateLeft()
{
    assert(mapBlocksInFlight.empty());
    assert(m_num_preferred_download_peers == 0);
    assert(m_peers_downloading_from == 0);
    assert(m_outbound_peers_with_protect_from_disconnect == 0);
    assert(m_wtxid_relay_peers == 0);
    LOCK(m_download_mutex);
    m_tx_downloads->VerifyEmpty();
}

void PeerManagerImpl::ReleaseFreedMemory()
{
    // A payload is collected on the socket thread, a block read from it on another and dropped on a third, so what it
    // took lies free in pools that no thread may draw on for long. While payloads keep coming, it is taken again.
    if (m_payload_bytes.exchange(0) > FREED_MEMORY_PAYLOAD_BYTES) {
        // Releasing waits for a quiet interval. With 5 MB, 6 MB and then 1 MB in three intervals,
        // the first two just set the flag and the third releases.
        m_release_due = true;
    } else if (std::exchange(m_release_due, false)) {
        // The exchange clears the flag as it tests it, so further quiet intervals do nothing until
        // a busy one comes again.
        platform::ReleaseFreeMemory();
    }
}
