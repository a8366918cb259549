// How we tell peers of transactions. Each passes through the node's rate-limited backlogs into the queues of the peers,
// which are emptied at random moments so that the timing does not show where it came from.

#include "mempool/mempool.h"
#include "peer/bloom.h"
#include "peer/peer_manager_impl.h"
#include "peer/send_rate.h"
#include "util/scheduler.h"

namespace {

constexpr auto BACKLOG_INTERVAL{100ms};
// This and the next are averages of random draws, not fixed gaps: a single wait may be far shorter
// or longer.
constexpr auto OUTBOUND_TRICKLE_INTERVAL{2s};
constexpr auto INBOUND_TRICKLE_INTERVAL{5s};
constexpr auto REBROADCAST_INTERVAL{10min};
constexpr std::chrono::milliseconds REBROADCAST_JITTER{5min};

/// False if the peer takes no announcements, or does not yet.
bool QueueForPeer(const Peer& peer, std::span<const Wtxid> batch)
{
    PeerTxRelay* const relay{peer.RelayState()};
    if (!relay) return false;
    LOCK(relay->m_inventory_mutex);
    // A queue that filled during the handshake would let a peer time an arrival by when it sends "verack".
    if (relay->m_inv_next_time == 0s) return false;
    relay->m_inventory_pending.insert(relay->m_inventory_pending.end(), batch.begin(), batch.end());
    return true;
}

/// Takes the queued transactions that meet the peer's fee filter or, if it has asked, all such in the mempool.
std::vector<CTransactionRef> TakeCandidates(PeerTxRelay& relay, const CTxMemPool& pool)
    EXCLUSIVE_LOCKS_REQUIRED(relay.m_inventory_mutex)
{
    std::vector<Wtxid>& queue{relay.m_inventory_pending};
    if (!relay.m_mempool_requested && queue.empty()) return {};
    // This must come before clear(), after which the size would tell nothing. A queue of 100 in
    // room for 300 is shrunk, in room for 200 it is not.
    if (queue.capacity() > 2 * queue.size()) queue.shrink_to_fit();

    // The entries are iterators into the mempool, so the lock is held until shared pointers have
    // been taken from them. The sequence number read under it matches the same state of the pool.
    LOCK(pool.cs);
    const auto entries{relay.m_mempool_requested ? pool.EntriesInMiningOrder()
                                                 : pool.GatherForRelay(queue, queue.size())};
    queue.clear();
    relay.m_mempool_requested = false;
    relay.m_mempool_sequence_at_inv = pool.SequenceNumber();

    const CFeeRate fee_filter{relay.m_peer_min_feerate.load()};
    std::vector<CTransactionRef> candidates;
    candidates.reserve(entries.size());
    for (const CTxMemPool::txiter entry : entries) {
        // A fee equal to what the filter asks for this size passes. What falls short is gone from
        // this peer's queue, which has already been cleared.
        if (entry->GetFee() >= fee_filter.GetFee(entry->GetTxSize())) candidates.push_back(entry->GetSharedTx());
    }
    return candidates;
}

} // namespace

void PeerManagerImpl::AnnounceTransaction(const Wtxid& wtxid)
{
    {
        // Released before ProcessInvBacklog, which takes this mutex itself.
        LOCK(m_send_rate_mutex);
        m_send_rate->inbound.pending.push_back(wtxid);
        m_send_rate->outbound.pending.push_back(wtxid);
    }
    ProcessInvBacklog(NodeClock::now(), /*force=*/true);
}

void PeerManagerImpl::ProcessInvBacklog(NodeClock::time_point now, bool force)
{
    LOCK(m_send_rate_mutex);
    // A forced call passes at any time, and also moves the next unforced one to 100 ms from now.
    if (!force && now <= m_send_rate->next_processing) return;
    m_send_rate->next_processing = now + BACKLOG_INTERVAL;
    m_send_rate->Advance(now);

    TxBacklog& inbound{m_send_rate->inbound};
    TxBacklog& outbound{m_send_rate->outbound};
    // Checked before the mempool lock is taken, so that idle rounds do not contend for it.
    if (!inbound.MaySend() && !outbound.MaySend()) return;

    std::vector<Wtxid> inbound_batch;
    std::vector<Wtxid> outbound_batch;
    {
        // This lock must be gone before QueueForPeer takes m_inventory_mutex. TakeCandidates locks
        // that one first and the mempool second, so holding them here in the opposite order could
        // deadlock.
        LOCK(m_pool.cs);
        if (inbound.MaySend()) inbound_batch = inbound.DrainSendBucket(m_pool);
        if (outbound.MaySend()) outbound_batch = outbound.DrainSendBucket(m_pool);
    }
    if (inbound_batch.empty() && outbound_batch.empty()) return;

    bool have_inbound{false};
    bool have_outbound{false};
    for (const PeerRef& peer : AllPeers()) {
        // QueueForPeer succeeds even with an empty batch, so the flags tell whether a direction
        // has a peer that is ready, not whether anything was queued.
        if (!QueueForPeer(*peer, peer->m_inbound ? inbound_batch : outbound_batch)) continue;
        (peer->m_inbound ? have_inbound : have_outbound) = true;
    }
    // With nobody ready in a direction, what still waits there is dropped instead of growing until
    // a peer turns up.
    if (!have_inbound) inbound.pending.clear();
    if (!have_outbound) outbound.pending.clear();
}

std::vector<PeerRef> PeerManagerImpl::AllPeers() const
{
    LOCK(m_peers_mutex);
    std::vector<PeerRef> peers;
    peers.reserve(m_peers.size());
    for (const auto& [id, peer] : m_peers)
        peers.push_back(peer);
    return peers;
}

void PeerManagerImpl::FillSendRateStatus(PeerManagerStatus& status) const
{
    // One lock covers all the figures, so they belong to the same moment. The tokens are as of the
    // last Advance, since nothing is refilled here.
    LOCK(m_send_rate_mutex);
    status.inbound_backlog = m_send_rate->inbound.pending.size();
    status.inbound_count_tokens = m_send_rate->inbound.count.tokens;
    status.inbound_size_tokens = m_send_rate->inbound.size.tokens;
    status.outbound_backlog = m_send_rate->outbound.pending.size();
    status.outbound_count_tokens = m_send_rate->outbound.count.tokens;
    status.outbound_size_tokens = m_send_rate->outbound.size.tokens;
}

PeerManagerImpl::Microseconds PeerManagerImpl::NextTrickleTime(const CNode& node, Microseconds now)
{
    if (!node.IsInbound()) return now + m_random.DrawExponentialDuration(OUTBOUND_TRICKLE_INTERVAL);

    // Inbound peers with the same key share one time, so opening more connections gives no further
    // draws to time a transaction by. If the shared time is 13 s, a call at 11 s returns 13 s, and
    // the first call after 13 s draws anew.
    Microseconds& shared{m_inbound_inv_schedule[node.m_network_key]};
    if (shared < now) shared = now + m_random.DrawExponentialDuration(INBOUND_TRICKLE_INTERVAL);
    return shared;
}

void PeerManagerImpl::AnnounceTransactionsTo(CNode& node, Peer& peer, InventoryBatch& inventory, Microseconds now)
{
    PeerTxRelay* const relay{peer.RelayState()};
    if (!relay) return;

    LOCK(relay->m_inventory_mutex);
    // A time still at zero counts as due, and setting it here is what lets QueueForPeer accept
    // batches from then on. A peer with NoBan goes on even when its time has not come.
    if (relay->m_inv_next_time < now) {
        relay->m_inv_next_time = NextTrickleTime(node, now);
    } else if (!node.HasPermission(NetPermissionFlags::NoBan)) {
        return;
    }
    if (!peer.WantsTransactions()) relay->m_inventory_pending.clear();

    // The answer to "mempool" is complete, even with what the peer has been told before.
    const bool repeat_known{relay->m_mempool_requested};
    // This resets m_mempool_requested, which is why repeat_known is read beforehand.
    const std::vector<CTransactionRef> candidates{TakeCandidates(*relay, m_pool)};
    if (candidates.empty()) return;

    LOCK(relay->m_filter_mutex);
    inventory.Reserve(candidates.size());
    for (const CTransactionRef& tx : candidates) {
        const CInv entry{peer.TxAnnouncement(*tx)};
        if (!repeat_known && relay->m_inventory_known.contains(entry.hash)) continue;
        if (relay->m_bloom && !relay->m_bloom->IsRelevantAndUpdate(*tx)) continue;
        inventory.Add(entry);
        relay->m_inventory_known.insert(entry.hash);
    }
}

void PeerManagerImpl::ReattemptInitialBroadcast(CScheduler& scheduler)
{
    for (const Txid& txid : m_pool.GetUnbroadcastSet()) {
        if (const CTransactionRef tx{m_pool.get(txid)}) {
            AnnounceTransaction(tx->GetWitnessHash());
        } else {
            // The transaction has left the mempool, so there is nothing to announce, and keeping
            // the id would only repeat this lookup in each round.
            m_pool.RemoveUnbroadcastTx(txid, /*before_sent=*/true);
        }
    }
    // Each round schedules the next, so a single call to ScheduleInitialBroadcast keeps them
    // going.
    ScheduleInitialBroadcast(scheduler);
}

// Rounds are 10 to 15 minutes apart, with a new draw each time. The task refers to this object and
// to the scheduler, so both must still exist when it runs.
void PeerManagerImpl::ScheduleInitialBroadcast(CScheduler& scheduler)
{
    // A fixed rhythm would tell this node's connections from those of others.
    scheduler.scheduleAfter([this, &scheduler] { ReattemptInitialBroadcast(scheduler); },
                            REBROADCAST_INTERVAL + FastRandomContext{}.UniformBelow(REBROADCAST_JITTER));
}
