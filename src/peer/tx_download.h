#pragma once

#include "mempool/packages.h"
#include "net/node_id.h"
#include "net/rolling_bloom_filter.h"
#include "peer/orphanage.h"
#include "peer/tx_request.h"
#include "primitives/transaction.h"
#include "util/random.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

class CBlock;
class CTxMemPool;

namespace node {

/// The most announcements that we track for a peer without the relay permission.
inline constexpr size_t MAX_PEER_TX_ANNOUNCEMENTS{5000};

struct TxDownloadParams {
    /// Must outlive the manager.
    const CTxMemPool& m_pool;
    /// For tests: make the same random choices on every run.
    bool m_deterministic{false};
};

struct PeerDownloadTraits {
    bool m_is_preferred{false};
    bool m_has_relay_permission{false};
    bool m_uses_wtxid_relay{false};
};

/// A parent that pays too little alone, and a child that may pay for both.
struct PackageToValidate {
    PackageToValidate(const CTransactionRef& parent, const CTransactionRef& child, NodeId parent_sender,
                      NodeId child_sender)
        : m_package_txs{parent, child}, m_sender_ids{parent_sender, child_sender}
    {}

    std::string ToString() const;

    Package m_package_txs;
    std::vector<NodeId> m_sender_ids;
};

/// What is left for the caller to do about a rejected transaction.
struct RejectedTxTodo {
    /// Keep it in case a compact block names it.
    bool m_add_to_extra_txns{false};
    /// The sender evidently has these.
    std::vector<Txid> m_missing_parents{};
    std::optional<PackageToValidate> m_package{};
};

/// Decides which transactions to fetch, from whom and when, and which of those that arrive are worth validating.
///
/// It remembers what was rejected or confirmed lately, keeps orphans and fetches their parents, and pairs a parent that
/// pays too little with a child from the same peer. It neither sends nor validates: it tells the caller what to do, and
/// is told the outcome. Not thread-safe. It takes the mempool's lock.
class TxDownloadManager
{
public:
    using Time = std::chrono::microseconds;

    explicit TxDownloadManager(const TxDownloadParams& params);

    /// A peer's announcements count from now on. A second call changes nothing.
    void PeerConnected(NodeId peer, const PeerDownloadTraits& traits);
    void PeerDisconnected(NodeId peer);
    /// These two stop the process if anything is left of the peer, or of any peer.
    void VerifyPeerEmpty(NodeId peer) const;
    void VerifyEmpty() const;

    /// Returns whether we know the transaction already.
    bool ReceivedTxAnnouncement(NodeId peer, const GenTxid& id, Time now);
    /// What to ask the peer for. The caller must do so: these count as requested.
    std::vector<GenTxid> GetRequestsToSend(NodeId peer, Time now);
    void ReceivedNotFoundReply(NodeId peer, std::span<const GenTxid> ids);

    /// Whether to offer `tx` to the mempool and, if not, perhaps a package to offer in its place.
    std::pair<bool, std::optional<PackageToValidate>> ReceivedTx(NodeId peer, const CTransactionRef& tx);
    void TxAcceptedByMempool(const CTransactionRef& tx);
    /// `first_time_failure` is false for an orphan that was retried, and for a member of a package.
    RejectedTxTodo MempoolRejectedTx(const CTransactionRef& tx, const TxValidationState& state, NodeId peer,
                                     bool first_time_failure);
    void RecordRejectedPackage(const Package& package);

    /// Whether it is in the mempool or the orphanage, or was confirmed or rejected lately. A rejection that a child
    /// might overcome counts only with `include_reconsiderable`. Errs towards yes, about once in a million.
    bool IsKnownTx(const GenTxid& id, bool include_reconsiderable) const;

    bool HasOrphanWork(NodeId peer) const { return m_orphanage.HasTxToReconsider(peer); }
    /// Null if none of the peer's orphans is worth another try.
    CTransactionRef TakeOrphanToReconsider(NodeId peer) { return m_orphanage.TakeTxToReconsider(peer); }
    std::vector<OrphanEntry> ListOrphans() const { return m_orphanage.ListOrphans(); }

    /// Forgets the rejections, since any of them may have depended on the old tip.
    void OnActiveTipChange();
    void OnBlockConnected(const std::shared_ptr<const CBlock>& block);
    void OnBlockDisconnected();

private:
    /// A rolling filter of hashes that takes no memory until it holds one.
    class RecentHashes
    {
    public:
        explicit RecentHashes(uint32_t capacity) : m_capacity{capacity} {}

        void Insert(const uint256& hash);
        bool Contains(const uint256& hash) const { return m_filter && m_filter->contains(hash); }
        void Reset();

    private:
        const uint32_t m_capacity;
        std::optional<CRollingBloomFilter> m_filter;
    };

    /// Has the tracker schedule all of `ids` for the peer, or none if the peer is unknown or would have too many.
    bool TrackAnnouncements(NodeId peer, std::span<const GenTxid> ids, Time now);
    Time RequestDelay(NodeId peer, const PeerDownloadTraits& traits, const GenTxid& id) const;
    /// Stops asking for `tx` by either of its ids.
    void ForgetRequests(const CTransaction& tx);

    std::vector<Txid> WithoutKnown(std::vector<Txid> txids) const;
    bool HasRejectedParents(std::span<const Txid> parents) const;
    /// Asks the peer for the parents of an orphan, and returns whether it should now count as an announcer.
    bool MaybeAddOrphanResolutionCandidate(std::span<const Txid> parents, const Wtxid& wtxid, NodeId peer, Time now);
    RejectedTxTodo HandleMissingInputs(const CTransactionRef& tx, NodeId peer);
    void StoreOrphan(const CTransactionRef& tx, std::span<const Txid> parents, NodeId sender);
    void RememberRejection(const CTransaction& tx, TxValidationResult reason);
    std::optional<PackageToValidate> FindParentChildPackage(const CTransactionRef& parent, NodeId peer) const;

    const CTxMemPool& m_pool;
    FastRandomContext m_random;
    TxOrphanage m_orphanage;
    TxRequestTracker m_txrequest;

    /// Witness hashes, and a txid only where no other witness could mend the transaction.
    RecentHashes m_rejected_filter{120'000};
    /// The witness hashes of transactions that pay too little, and the hashes of failed packages.
    RecentHashes m_reconsiderable_rejected_filter{120'000};
    /// Both ids of the transactions of the last blocks, which slower peers are still announcing.
    RecentHashes m_confirmed_filter{48'000};

    std::map<NodeId, PeerDownloadTraits> m_peer_traits;
    uint32_t m_num_wtxid_peers{0};
};

} // namespace node
