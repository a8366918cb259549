#pragma once

#include "net/node_id.h"
#include "primitives/hashers.h"
#include "primitives/transaction.h"
#include "util/fee_frac.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

class CBlock;
class FastRandomContext;

namespace node {

inline constexpr uint32_t DEFAULT_ORPHANAGE_LATENCY_LIMIT{3000};
inline constexpr int64_t DEFAULT_ORPHANAGE_PEER_USAGE{404'000};

struct OrphanEntry {
    CTransactionRef m_transaction;
    std::set<NodeId> m_announcers;
};

/// Transactions whose parents we lack, each with the peers that have announced it.
///
/// Two things are limited: usage, which is weight, and a latency score, which stands for the work of removing an
/// orphan. Both limits are shared equally among the peers that have announcements. A peer may exceed its share while
/// there is room; when there is none, the peer that exceeds it most loses its oldest announcements. So a flood from one
/// peer cannot displace the orphans of another. Any change may evict, even the announcement that it adds.
///
/// An orphan whose parent has arrived goes into the work set of one announcer, to be retried in that peer's turn.
/// Not thread-safe.
class TxOrphanage
{
public:
    /// Both limits must be positive, and fit 31 bits.
    explicit TxOrphanage(uint32_t global_latency_limit = DEFAULT_ORPHANAGE_LATENCY_LIMIT,
                         int64_t peer_usage_reserve = DEFAULT_ORPHANAGE_PEER_USAGE);

    /// Returns whether the orphan is new. One that is too heavy to be standard is refused.
    bool AddTx(const CTransactionRef& tx, NodeId peer);
    /// False if there is no such orphan, or the peer has announced it before.
    bool AddAnnouncer(const Wtxid& wtxid, NodeId peer);

    /// Returns whether there was such an orphan.
    bool RemoveTx(const Wtxid& wtxid);
    /// Orphans that another peer has announced too remain.
    void EraseForPeer(NodeId peer);
    /// Removes the orphans that the block confirms or conflicts with.
    void EraseForBlock(const CBlock& block);

    /// Null if absent.
    CTransactionRef LookupTx(const Wtxid& wtxid) const;
    bool ContainsTx(const Wtxid& wtxid) const { return m_orphans.contains(wtxid); }
    bool ContainsTxFromPeer(const Wtxid& wtxid, NodeId peer) const;
    /// The peer's orphans that spend `parent`: those in its work set first, and newer ones before older ones.
    std::vector<CTransactionRef> ChildrenFromPeer(const CTransactionRef& parent, NodeId peer) const;
    /// By ascending witness hash.
    std::vector<OrphanEntry> ListOrphans() const;

    /// Gives each orphan that spends `tx`, and is in no work set, to a random one of its announcers.
    std::vector<std::pair<Wtxid, NodeId>> AddChildrenToWorkSet(const CTransaction& tx, FastRandomContext& random);
    bool HasTxToReconsider(NodeId peer) const;
    /// Takes the oldest orphan out of the peer's work set, though not out of the orphanage. Null if there is none.
    CTransactionRef TakeTxToReconsider(NodeId peer);

    size_t CountUniqueOrphans() const { return m_orphans.size(); }
    uint32_t AnnouncementCount() const { return m_announcement_count; }
    /// These two count the transaction of an orphan once, however many have announced it.
    int64_t TotalOrphanUsage() const { return m_unique_orphan_usage; }
    uint32_t CurrentLatencyScore() const { return m_unique_rounded_input_scores + m_announcement_count; }

    /// A peer is charged in full for everything that it has announced.
    int64_t UsageByPeer(NodeId peer) const { return InfoOf(peer).m_usage; }
    uint32_t LatencyScoreOfPeer(NodeId peer) const { return InfoOf(peer).m_latency_score; }
    size_t AnnouncementCountOfPeer(NodeId peer) const { return InfoOf(peer).m_announcements.size(); }

    uint32_t GlobalLatencyScoreLimit() const { return m_global_latency_limit; }
    /// At least 1.
    uint32_t PeerLatencyScoreLimit() const;
    int64_t GlobalUsageLimit() const;
    int64_t PeerUsageReserve() const { return m_peer_usage_reserve; }

    /// For tests: recomputes every index and total, and stops the process if one is wrong.
    void CheckConsistency() const;

private:
    /// Where an announcement stands among those of its peer. The first is evicted first.
    struct Place {
        bool in_workset;
        uint64_t sequence;

        auto operator<=>(const Place&) const = default;
    };

    struct Orphan {
        CTransactionRef tx;
        int64_t weight;
        /// The sequence number of each announcement. Never empty.
        std::map<NodeId, uint64_t> announcers{};
        /// The announcer whose work set it is in.
        std::optional<NodeId> worker{};

        uint32_t InputScore() const;
        Place PlaceAt(NodeId peer) const { return {worker == peer, announcers.at(peer)}; }
    };

    struct PeerOrphanageInfo {
        int64_t m_usage{0};
        uint32_t m_latency_score{0};
        std::map<Place, Orphan*> m_announcements;

        void Add(Orphan& orphan, NodeId peer);
        bool operator==(const PeerOrphanageInfo&) const = default;
    };

    const PeerOrphanageInfo& InfoOf(NodeId peer) const;
    size_t SharingPeers() const;

    void IndexOrphan(const Orphan& orphan);
    void EraseOrphan(const Orphan& orphan);
    bool RecordAnnouncement(Orphan& orphan, NodeId peer);
    /// The orphan goes with its last announcement, and the peer's record with the peer's last.
    void RemoveAnnouncement(Orphan& orphan, NodeId peer);
    void RemoveOldestAnnouncement(NodeId peer);
    bool EraseTxInternal(const Wtxid& wtxid);
    void SetInWorkSet(Orphan& orphan, NodeId peer, bool in_workset);

    bool NeedsTrim() const;
    /// The larger of the fractions that the peer takes of its two shares.
    ByRatioThenSize OveruseScore(NodeId peer, uint32_t latency_share) const;
    void LimitOrphans();
    /// Evicts until there is room or the peer's score is down to `threshold`, and returns how many announcements went.
    size_t TrimPeer(NodeId peer, uint32_t latency_share, const ByRatioThenSize& threshold);

    const uint32_t m_global_latency_limit;
    const int64_t m_peer_usage_reserve;

    std::map<Wtxid, Orphan> m_orphans;
    std::unordered_map<COutPoint, std::set<Wtxid>, SaltedOutpointHasher> m_outpoint_to_orphan_wtxids;
    /// Exactly the peers that have an announcement.
    std::unordered_map<NodeId, PeerOrphanageInfo> m_peer_orphanage_info;

    uint64_t m_next_sequence{0};
    uint32_t m_announcement_count{0};
    int64_t m_unique_orphan_usage{0};
    uint32_t m_unique_rounded_input_scores{0};
};

} // namespace node
