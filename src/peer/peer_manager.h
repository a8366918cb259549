#pragma once

#include "common/transaction_error.h"
#include "net/net_events.h"
#include "net/node_id.h"
#include "netbase/protocol.h"
#include "peer/options.h"
#include "primitives/transaction.h"
#include "util/amount.h"
#include "util/expected.h"
#include "util/time.h"
#include "validation/signals.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AddrMan;
class BanMan;
class CConnman;
class ChainstateManager;
class CScheduler;
class CTxMemPool;
struct PrivateBroadcastTxInfo;

namespace node {
class Warnings;
struct OrphanEntry;
} // namespace node

/// What the protocol knows of one peer. A height is -1 where there is no such block.
struct PeerStateStats {
    int sync_height{-1};
    int common_height{-1};
    /// How long the outstanding ping has waited; zero without one.
    NodeClock::duration ping_wait{0};
    /// Oldest request first.
    std::vector<int> heights_in_flight;
    bool relay_txs{false};
    int inv_to_send{0};
    uint64_t last_inv_sequence{0};
    CAmount min_fee_filter{0};
    uint64_t addr_processed{0};
    uint64_t addr_rate_limited{0};
    bool addr_relay_enabled{false};
    ServiceFlags their_services{NODE_NONE};
    int presync_height{-1};
    std::chrono::seconds time_offset{0};
};

struct PeerManagerStatus {
    std::chrono::seconds median_outbound_time_offset{0};
    bool ignores_incoming_txs{false};
    bool private_broadcast{false};
    int tx_send_rate{0};
    // The transactions that wait to be announced in each direction, and what the rate limits still allow.
    size_t inbound_backlog{0};
    double inbound_count_tokens{0};
    double inbound_size_tokens{0};
    size_t outbound_backlog{0};
    double outbound_count_tokens{0};
    double outbound_size_tokens{0};
};

/// Speaks the peer-to-peer protocol: it answers what peers send, fetches blocks and transactions, and announces ours.
///
/// The owner registers it with the validation signals and hands it to the connection manager before the first
/// connection, and undoes both, and stops the scheduler, before destroying it. Any thread may call the members below.
class PeerManager : public CValidationInterface, public NetEventsInterface
{
public:
    /// `bans` may be null. All the objects given must outlive the manager.
    static std::unique_ptr<PeerManager> Create(CConnman& connections, AddrMan& addresses, BanMan* bans,
                                               ChainstateManager& chainstates, CTxMemPool& pool,
                                               node::Warnings& warnings, const PeerManagerOptions& options);
    virtual ~PeerManager() = default;

    /// Asks one peer for a block, and forgets earlier requests for it. The error is a text for the user.
    virtual util::Expected<void, std::string> FetchBlock(NodeId peer_id, const CBlockIndex& block) = 0;

    /// Starts the stale-tip check and the rebroadcasts. Call it once.
    virtual void StartScheduledTasks(CScheduler& scheduler) = 0;

    /// False for an unknown peer.
    virtual bool FillPeerStateStats(NodeId peer_id, PeerStateStats& stats) const = 0;
    virtual std::vector<node::OrphanEntry> ListOrphanTransactions() = 0;
    virtual PeerManagerStatus GetManagerStatus() const = 0;

    virtual std::vector<PrivateBroadcastTxInfo> ListPrivateBroadcasts() const = 0;
    /// Withdraws and returns the queued transactions that have `id` as their txid or witness hash.
    virtual std::vector<CTransactionRef> CancelPrivateBroadcast(const uint256& id) = 0;

    /// Queues a transaction of the mempool for announcement to all peers.
    virtual void AnnounceTransaction(const Wtxid& wtxid) = 0;
    /// Queues a transaction to be sent over short-lived anonymous connections.
    virtual node::TransactionError InitiateTxBroadcastPrivate(const CTransactionRef& tx) = 0;

    virtual void QueuePingsForAll() = 0;

    /// Notes our best block, which "version" messages report. Call it at start-up; later tips arrive as events.
    virtual void RecordBestBlock(int height, std::chrono::seconds time) = 0;

    /// For tests: marks a peer, which must exist, as misbehaving.
    virtual void UnitTestMisbehaving(NodeId peer_id) = 0;

    /// Drops surplus outbound peers, and asks for one more while our tip seems stale.
    virtual void CheckForStaleTipAndEvictPeers() = 0;

    /// Sets when a peer last announced a new block, in seconds since the epoch.
    virtual void RecordBlockAnnounceTime(NodeId peer_id, int64_t time) = 0;

    /// What an outbound peer that offers `services` has to offer. Recent blocks suffice while we are near the tip.
    virtual ServiceFlags DesiredServicesFor(ServiceFlags services) const = 0;
};
