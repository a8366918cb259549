#pragma once

// What the peer manager remembers about each peer.

#include "net/node_id.h"
#include "net/rolling_bloom_filter.h"
#include "netbase/protocol.h"
#include "peer/compact_block.h"
#include "util/amount.h"
#include "util/sync.h"
#include "util/time.h"
#include "util/uint256.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <vector>

class CBlockIndex;
class CBloomFilter;
class HeadersSyncState;

/// The state of transaction relay with one peer.
struct PeerTxRelay {
    static constexpr unsigned int KNOWN_INVENTORY_SIZE{50'000};
    static constexpr double KNOWN_INVENTORY_ERROR_RATE{0.000'001};

    PeerTxRelay();
    ~PeerTxRelay();

    /// Taken after `m_inventory_mutex`.
    mutable RecursiveMutex m_filter_mutex;
    /// The peer wants to hear of transactions.
    bool m_relay_wanted GUARDED_BY(m_filter_mutex){false};
    std::unique_ptr<CBloomFilter> m_bloom GUARDED_BY(m_filter_mutex);

    mutable RecursiveMutex m_inventory_mutex;
    /// The transactions that the peer has, by either kind of id.
    CRollingBloomFilter m_inventory_known GUARDED_BY(m_inventory_mutex){KNOWN_INVENTORY_SIZE,
                                                                        KNOWN_INVENTORY_ERROR_RATE};
    /// Still to be announced. It may hold duplicates.
    std::vector<Wtxid> m_inventory_pending GUARDED_BY(m_inventory_mutex);
    bool m_mempool_requested GUARDED_BY(m_inventory_mutex){false};
    /// Zero until the handshake is complete.
    std::chrono::microseconds m_inv_next_time GUARDED_BY(m_inventory_mutex){0};
    /// The peer may fetch only what entered the mempool before this, so that it cannot probe for fresh arrivals.
    uint64_t m_mempool_sequence_at_inv GUARDED_BY(m_inventory_mutex){1};

    /// From its last "feefilter", per 1000 virtual bytes.
    std::atomic<CAmount> m_peer_min_feerate{0};
};

/// The state of a peer that `cs_main` does not guard. A member that is neither constant, atomic nor guarded belongs to
/// the message thread. Times in microseconds count from the epoch.
struct Peer {
    Peer(NodeId id, ServiceFlags local_services, bool inbound);
    ~Peer();

    /// Call it once, during the handshake.
    PeerTxRelay& CreateRelayState() LOCKS_EXCLUDED(m_relay_state_mutex);
    /// Null if no transactions are relayed to the peer. The record lives as long as the peer.
    PeerTxRelay* RelayState() const LOCKS_EXCLUDED(m_relay_state_mutex);

    /// Whether it has relay state, and has not turned announcements off.
    bool WantsTransactions() const LOCKS_EXCLUDED(m_relay_state_mutex);

    /// Notes that the peer has the transaction with this txid or witness hash.
    void MarkTxKnown(const uint256& id) LOCKS_EXCLUDED(m_relay_state_mutex);
    /// Notes that the peer has the address, and returns whether we knew that. Address relay must be on.
    bool MarkAddrKnown(const CService& address);

    bool ServesBlocks() const { return (m_remote_services & (NODE_NETWORK | NODE_NETWORK_LIMITED)) != 0; }
    bool ServesRecentBlocksOnly() const { return ServesBlocks() && !(m_remote_services & NODE_NETWORK); }
    bool ServesWitnesses() const { return (m_remote_services & NODE_WITNESS) != 0; }
    /// The entry by which to ask this peer for a full block.
    CInv BlockRequest(const uint256& hash) const { return {ServesWitnesses() ? INV_WITNESS_BLOCK : INV_BLOCK, hash}; }
    /// The entry by which a transaction is announced to this peer.
    CInv TxAnnouncement(const CTransaction& tx) const
    {
        return m_relays_by_wtxid ? CInv{INV_WTX, tx.GetWitnessHash().ToUint256()}
                                 : CInv{INV_TX, tx.GetHash().ToUint256()};
    }

    const NodeId m_id;
    /// What we offer this peer.
    const ServiceFlags m_local_services;
    std::atomic<ServiceFlags> m_remote_services{NODE_NONE};
    const bool m_inbound;

    Mutex m_discourage_mutex;
    /// The peer has misbehaved, and its next send cycle will deal with it.
    bool m_discourage_pending GUARDED_BY(m_discourage_mutex){false};

    Mutex m_block_announce_mutex;
    std::vector<uint256> m_block_invs_pending GUARDED_BY(m_block_announce_mutex);
    /// New blocks of our chain, oldest first, to be announced in whichever form suits.
    std::vector<uint256> m_block_headers_pending GUARDED_BY(m_block_announce_mutex);
    /// The last block of a "getblocks" answer that was cut short. Serving it prompts the peer to ask for more.
    uint256 m_inv_continuation_hash GUARDED_BY(m_block_announce_mutex);

    bool m_version_sent{false};

    /// Zero while no ping is outstanding.
    std::atomic<uint64_t> m_ping_nonce{0};
    std::atomic<NodeClock::time_point> m_ping_started{};
    std::atomic<bool> m_ping_requested{false};

    std::atomic<bool> m_relays_by_wtxid{false};
    CAmount m_feefilter_last_sent{0};
    std::chrono::microseconds m_feefilter_next_time{0};

    std::vector<CAddress> m_addr_send_queue;
    /// Exists exactly while `m_addr_relay_on` is set.
    std::unique_ptr<CRollingBloomFilter> m_addr_known;
    std::atomic<bool> m_addr_relay_on{false};
    /// We have asked for addresses, and the answer is not complete.
    bool m_getaddr_outstanding{false};
    Mutex m_addr_timer_mutex;
    std::chrono::microseconds m_addr_next_send GUARDED_BY(m_addr_timer_mutex){0};
    std::chrono::microseconds m_local_addr_next_send GUARDED_BY(m_addr_timer_mutex){0};
    std::atomic<bool> m_prefers_addrv2{false};
    bool m_getaddr_answered{false};
    /// How many more addresses we will take from the peer.
    double m_addr_tokens{1.0};
    NodeClock::time_point m_addr_tokens_updated{NodeClock::now()};
    std::atomic<uint64_t> m_addr_rate_limited_count{0};
    std::atomic<uint64_t> m_addr_processed_count{0};

    /// A block that it announced has made us ask for headers before the sync with it had started.
    bool m_inv_getheaders_sent{false};

    /// Held while the queue is served, and so taken before `cs_main`.
    Mutex m_getdata_mutex;
    std::deque<CInv> m_getdata_queue GUARDED_BY(m_getdata_mutex);

    /// The epoch while no "getheaders" is outstanding.
    NodeClock::time_point m_getheaders_last_sent{};
    Mutex m_low_work_sync_mutex;
    /// Follows a chain of headers that has yet to show enough work to be stored.
    std::unique_ptr<HeadersSyncState> m_low_work_sync GUARDED_BY(m_low_work_sync_mutex);
    std::atomic<bool> m_sendheaders_sent{false};
    /// When the initial download of headers must be over; the largest value once it is.
    std::chrono::microseconds m_headers_deadline{0};
    bool m_announce_by_headers{false};

    /// Its clock minus ours.
    std::atomic<std::chrono::seconds> m_clock_offset{0s};

private:
    mutable Mutex m_relay_state_mutex;
    std::unique_ptr<PeerTxRelay> m_relay_state GUARDED_BY(m_relay_state_mutex);
};

using PeerRef = std::shared_ptr<Peer>;

/// A block that we have asked a peer for.
struct BlockInFlight {
    const CBlockIndex* block;
    /// Set once the peer has sent it as a compact block.
    std::unique_ptr<PartiallyDownloadedBlock> partial;
};

/// The state of a peer that refers to the block index, and so is guarded by `cs_main`.
struct PeerSyncState {
    /// An outbound peer has a while to show a chain as good as ours.
    struct ChainSync {
        /// Zero while the peer is not behind.
        std::chrono::seconds m_deadline{0};
        /// Our tip when the deadline was set.
        const CBlockIndex* m_work_header{nullptr};
        bool m_getheaders_sent{false};
        /// Exempt from this test, and from eviction as a surplus peer.
        bool m_protected{false};
    };

    /// Whether the peer has shown, or has been sent, the header of `block` or of a descendant.
    bool PeerKnowsHeader(const CBlockIndex& block) const;

    const CBlockIndex* m_best_known_block{nullptr};
    /// The last block that it announced and that was not in our index.
    uint256 m_unknown_announced_hash;
    /// The last block of its chain that we have in full.
    const CBlockIndex* m_last_common_block{nullptr};
    const CBlockIndex* m_best_header_announced{nullptr};
    bool m_headers_sync_started{false};
    /// Since when it has held back the download window; zero if it does not.
    std::chrono::microseconds m_stall_start{0};
    /// Oldest request first.
    std::list<BlockInFlight> m_blocks_in_flight;
    /// When the first of them reached the front.
    std::chrono::microseconds m_download_start{0};
    bool m_preferred_download{false};
    /// It wants new blocks as compact blocks, unasked.
    bool m_wants_hb_compact{false};
    /// It answers requests for compact blocks.
    bool m_sends_compact{false};
    ChainSync m_chain_sync;
    /// In seconds since the epoch.
    int64_t m_last_block_announce{0};
};
