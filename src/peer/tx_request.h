#pragma once

#include "net/node_id.h"
#include "primitives/txid.h"
#include "util/uint256.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

/// Decides which peer to ask for each announced transaction, and when.
///
/// A hash is requested from one peer at a time. Of the announcers whose time has come, a preferred one is chosen before
/// the others, and within each class the order is one that no peer can predict. A request that expires or is answered
/// makes way for the next announcer. No peer is asked twice, until all have had their turn and the hash is forgotten.
///
/// A txid and a witness hash with the same bytes are one hash. Unknown peers and hashes are ignored. Not thread-safe.
class TxRequestTracker
{
public:
    using Time = std::chrono::microseconds;
    using ExpiredRequests = std::vector<std::pair<NodeId, GenTxid>>;

    /// A deterministic tracker ranks the peers alike on every run.
    explicit TxRequestTracker(bool deterministic = false);
    ~TxRequestTracker();

    /// The peer may be asked from `request_time` on. Only its first announcement of a hash counts.
    void AddAnnouncement(NodeId peer, const GenTxid& id, bool preferred, Time request_time);

    /// Moves the clock to `now`, forwards or backwards, and returns what to ask the peer for, in the order of its
    /// announcements. `expired` is replaced by the requests, of any peer, whose time has run out.
    std::vector<GenTxid> ListRequestable(NodeId peer, Time now, ExpiredRequests* expired = nullptr);

    /// The request has been sent. It supersedes one that is outstanding with another peer.
    void MarkRequested(NodeId peer, const uint256& hash, Time expiry);
    /// The peer has sent the transaction, or has said that it does not have it.
    void MarkResponded(NodeId peer, const uint256& hash);

    /// The transaction is no longer wanted from anybody.
    void ForgetHash(const uint256& hash);
    void RemovePeer(NodeId peer);

    /// The peer's announcements: all of them, those awaiting an answer, and those not requested yet.
    size_t Count(NodeId peer) const;
    size_t CountRequested(NodeId peer) const;
    size_t CountCandidates(NodeId peer) const;
    size_t Size() const;

    /// Appends the peers that have announced the hash and may yet deliver it.
    void ListCandidatePeers(const uint256& hash, std::vector<NodeId>& peers) const;

    /// The announcer with the highest is chosen.
    uint64_t Priority(const uint256& hash, NodeId peer, bool preferred) const;

    /// For tests: these stop the process if an invariant is broken. The second follows `ListRequestable` at `now`.
    void CheckConsistency() const;
    void CheckTimes(Time now) const;

private:
    class Announcements;

    const std::unique_ptr<Announcements> m_announcements;
};
