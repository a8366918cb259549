#include "peer/tx_request.h"

#include "crypto/siphash.h"
#include "util/salted_hasher.h"

#include <boost/multi_index/indexed_by.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include <algorithm>
#include <cassert>
#include <iterator>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace {

using Time = TxRequestTracker::Time;

/// The announcements of one hash are sorted in this order, and the numbers matter: at most one is `CANDIDATE_BEST` or
/// `REQUESTED`, and while any is `CANDIDATE_READY` there is one.
enum class State : uint8_t {
    /// Its time has not come.
    CANDIDATE_DELAYED,
    /// Its time has come, but another peer goes first.
    CANDIDATE_READY,
    /// The next to be requested.
    CANDIDATE_BEST,
    REQUESTED,
    /// It has had its turn, and is kept so that announcing again does not give the peer another.
    COMPLETED,
};

/// One peer's announcement of one hash. The record and its places in the three indexes take a single allocation.
struct Announcement {
    const GenTxid m_gtxid;
    /// From when it may be requested or, once it has been, when the request expires.
    Time m_time;
    const NodeId m_peer;
    /// The order of arrival.
    const uint64_t m_sequence : 59;
    const uint64_t m_preferred : 1;
    uint64_t m_state : 3;

    Announcement(const GenTxid& id, Time time, NodeId peer, uint64_t sequence, bool preferred)
        : m_gtxid{id},
          m_time{time},
          m_peer{peer},
          m_sequence{sequence},
          m_preferred{preferred},
          m_state{static_cast<uint64_t>(State::CANDIDATE_DELAYED)}
    {}

    const uint256& Hash() const { return m_gtxid.ToUint256(); }
    State GetState() const { return static_cast<State>(m_state); }
    void SetState(State state) { m_state = static_cast<uint64_t>(state); }

    bool IsSelected() const { return GetState() == State::CANDIDATE_BEST || GetState() == State::REQUESTED; }
    bool IsSelectable() const { return GetState() == State::CANDIDATE_READY || GetState() == State::CANDIDATE_BEST; }
    bool IsWaiting() const { return GetState() == State::CANDIDATE_DELAYED || GetState() == State::REQUESTED; }
};

/// Ranks the announcers of a hash in an order that no peer can predict, preferred ones first.
class PriorityComputer
{
public:
    explicit PriorityComputer(bool deterministic)
        : m_hasher{deterministic ? 0 : DrawHasherSalt(), deterministic ? 0 : DrawHasherSalt()}
    {}

    uint64_t operator()(const uint256& hash, NodeId peer, bool preferred) const
    {
        const uint64_t rank{CSipHasher{m_hasher}.Write(hash).Write(static_cast<uint64_t>(peer)).Finalize()};
        return uint64_t{preferred} << 63 | rank >> 1;
    }

    uint64_t operator()(const Announcement& a) const { return (*this)(a.Hash(), a.m_peer, a.m_preferred); }

private:
    CSipHasher m_hasher;
};

struct ByPeer;
/// A peer's announcements, those that are not `CANDIDATE_BEST` before those that are.
using ByPeerKey = std::tuple<NodeId, bool, const uint256&>;
struct ByPeerKeyOf {
    using result_type = ByPeerKey;
    result_type operator()(const Announcement& a) const
    {
        return {a.m_peer, a.GetState() == State::CANDIDATE_BEST, a.Hash()};
    }
};

struct ByTxHash;
/// The ready announcements of a hash are ranked, so that the best of them lies just before the selected one.
using ByTxHashKey = std::tuple<const uint256&, State, uint64_t>;
class ByTxHashKeyOf
{
public:
    using result_type = ByTxHashKey;
    explicit ByTxHashKeyOf(const PriorityComputer& priority) : m_priority{&priority} {}

    result_type operator()(const Announcement& a) const
    {
        return {a.Hash(), a.GetState(), a.GetState() == State::CANDIDATE_READY ? (*m_priority)(a) : 0};
    }

private:
    const PriorityComputer* m_priority;
};

struct ByTime;
/// Those waiting for their time to come come first, then the completed ones, then the selectable ones.
using ByTimeKey = std::pair<int, Time>;
struct ByTimeKeyOf {
    using result_type = ByTimeKey;
    result_type operator()(const Announcement& a) const
    {
        const int wait_class{a.IsWaiting() ? 0 : a.GetState() == State::COMPLETED ? 1 : 2};
        return {wait_class, a.m_time};
    }
};

namespace bmi = boost::multi_index;
using Index =
    bmi::multi_index_container<Announcement, bmi::indexed_by<bmi::ordered_unique<bmi::tag<ByPeer>, ByPeerKeyOf>,
                                                             bmi::ordered_non_unique<bmi::tag<ByTxHash>, ByTxHashKeyOf>,
                                                             bmi::ordered_non_unique<bmi::tag<ByTime>, ByTimeKeyOf>>>;

template <typename Tag>
using Iter = typename Index::index<Tag>::type::iterator;

struct PeerCounts {
    size_t m_announced{0};
    size_t m_completed{0};
    size_t m_requested{0};

    bool operator==(const PeerCounts&) const = default;
};

std::unordered_map<NodeId, PeerCounts> RecomputePeerInfo(const Index& index)
{
    std::unordered_map<NodeId, PeerCounts> counts;
    for (const Announcement& a : index) {
        PeerCounts& peer{counts[a.m_peer]};
        ++peer.m_announced;
        peer.m_completed += a.GetState() == State::COMPLETED;
        peer.m_requested += a.GetState() == State::REQUESTED;
    }
    return counts;
}

/// What the consistency check learns about one hash.
struct HashSummary {
    size_t m_candidate_delayed{0};
    size_t m_candidate_ready{0};
    size_t m_candidate_best{0};
    size_t m_requested{0};
    uint64_t m_priority_candidate_best{std::numeric_limits<uint64_t>::max()};
    uint64_t m_priority_best_candidate_ready{0};
    std::vector<NodeId> m_peers;
};

} // namespace

/// Every announcement, the indexes over them, and the changes of state that keep the selection of each hash right.
class TxRequestTracker::Announcements
{
public:
    explicit Announcements(bool deterministic)
        : m_priority{deterministic},
          m_index{boost::make_tuple(boost::make_tuple(ByPeerKeyOf{}, std::less<ByPeerKey>{}),
                                    boost::make_tuple(ByTxHashKeyOf{m_priority}, std::less<ByTxHashKey>{}),
                                    boost::make_tuple(ByTimeKeyOf{}, std::less<ByTimeKey>{}))}
    {}

    uint64_t Priority(const uint256& hash, NodeId peer, bool preferred) const
    {
        return m_priority(hash, peer, preferred);
    }

    size_t Size() const { return m_index.size(); }

    const PeerCounts& CountsOf(NodeId peer) const
    {
        static const PeerCounts nothing;
        const auto counts{m_peerinfo.find(peer)};
        return counts == m_peerinfo.end() ? nothing : counts->second;
    }

    void Add(NodeId peer, const GenTxid& id, bool preferred, Time request_time)
    {
        const uint256& hash{id.ToUint256()};
        auto& by_peer{m_index.get<ByPeer>()};
        if (by_peer.count(ByPeerKey{peer, true, hash})) return;
        // Refused when the peer has announced the hash before, whatever has become of that.
        if (!by_peer.emplace(id, request_time, peer, m_sequence, preferred).second) return;
        ++m_peerinfo[peer].m_announced;
        ++m_sequence;
    }

    std::vector<GenTxid> Best(NodeId peer) const
    {
        std::vector<const Announcement*> best;
        const auto& by_peer{m_index.get<ByPeer>()};
        for (auto it{by_peer.lower_bound(ByPeerKey{peer, true, uint256::ZERO})};
             it != by_peer.end() && it->m_peer == peer && it->GetState() == State::CANDIDATE_BEST; ++it) {
            best.push_back(&*it);
        }
        std::ranges::sort(best, {}, [](const Announcement* a) { return a->m_sequence; });

        std::vector<GenTxid> ids;
        ids.reserve(best.size());
        for (const Announcement* a : best)
            ids.push_back(a->m_gtxid);
        return ids;
    }

    void AdvanceTo(Time now, ExpiredRequests* expired)
    {
        if (expired) expired->clear();
        auto& by_time{m_index.get<ByTime>()};
        while (!by_time.empty()) {
            const auto first{by_time.begin()};
            if (first->m_time > now || !first->IsWaiting()) break;
            if (first->GetState() == State::CANDIDATE_DELAYED) {
                MakeReady(m_index.project<ByTxHash>(first));
            } else {
                if (expired) expired->emplace_back(first->m_peer, first->m_gtxid);
                Complete(m_index.project<ByTxHash>(first));
            }
        }
        // The clock may have gone backwards.
        while (!by_time.empty()) {
            const auto last{std::prev(by_time.end())};
            if (!last->IsSelectable() || last->m_time <= now) break;
            StandDown(m_index.project<ByTxHash>(last), State::CANDIDATE_DELAYED);
        }
    }

    void Request(NodeId peer, const uint256& hash, Time expiry)
    {
        auto& by_peer{m_index.get<ByPeer>()};
        auto it{by_peer.find(ByPeerKey{peer, true, hash})};
        if (it == by_peer.end()) {
            it = by_peer.find(ByPeerKey{peer, false, hash});
            if (it == by_peer.end()) return;
            if (it->GetState() != State::CANDIDATE_DELAYED && it->GetState() != State::CANDIDATE_READY) return;

            // Another peer's announcement may be selected, and at most one can be.
            auto& by_hash{m_index.get<ByTxHash>()};
            const auto rival{by_hash.lower_bound(ByTxHashKey{hash, State::CANDIDATE_BEST, 0})};
            if (rival != by_hash.end() && rival->Hash() == hash) {
                if (rival->GetState() == State::CANDIDATE_BEST)
                    SetState(rival, State::CANDIDATE_READY);
                else if (rival->GetState() == State::REQUESTED)
                    SetState(rival, State::COMPLETED);
            }
        }
        Modify(m_index.project<ByTxHash>(it), [expiry](Announcement& a) {
            a.SetState(State::REQUESTED);
            a.m_time = expiry;
        });
    }

    void Respond(NodeId peer, const uint256& hash)
    {
        auto& by_peer{m_index.get<ByPeer>()};
        auto it{by_peer.find(ByPeerKey{peer, false, hash})};
        if (it == by_peer.end()) it = by_peer.find(ByPeerKey{peer, true, hash});
        if (it != by_peer.end()) Complete(m_index.project<ByTxHash>(it));
    }

    void RemovePeer(NodeId peer)
    {
        auto& by_peer{m_index.get<ByPeer>()};
        auto it{by_peer.lower_bound(ByPeerKey{peer, false, uint256::ZERO})};
        while (it != by_peer.end() && it->m_peer == peer) {
            // Completing it may remove other peers' announcements of its hash, but none of this peer's.
            auto next{std::next(it)};
            if (next != by_peer.end() && next->m_peer != peer) next = by_peer.end();
            // Completing it first hands its hash on to the next peer.
            const auto position{m_index.project<ByTxHash>(it)};
            if (Complete(position)) Erase(position);
            it = next;
        }
    }

    /// By value, since the caller may have it from an announcement.
    void ForgetHash(uint256 hash)
    {
        auto& by_hash{m_index.get<ByTxHash>()};
        auto it{by_hash.lower_bound(ByTxHashKey{hash, State::CANDIDATE_DELAYED, 0})};
        while (it != by_hash.end() && it->Hash() == hash)
            it = Erase(it);
    }

    void CandidatePeers(const uint256& hash, std::vector<NodeId>& peers) const
    {
        const auto& by_hash{m_index.get<ByTxHash>()};
        for (auto it{by_hash.lower_bound(ByTxHashKey{hash, State::CANDIDATE_DELAYED, 0})};
             it != by_hash.end() && it->Hash() == hash && it->GetState() != State::COMPLETED; ++it) {
            peers.push_back(it->m_peer);
        }
    }

    void CheckConsistency() const
    {
        assert(m_peerinfo == RecomputePeerInfo(m_index));

        std::map<uint256, HashSummary> summaries;
        for (const Announcement& a : m_index) {
            HashSummary& info{summaries[a.Hash()]};
            info.m_candidate_delayed += a.GetState() == State::CANDIDATE_DELAYED;
            info.m_candidate_ready += a.GetState() == State::CANDIDATE_READY;
            info.m_candidate_best += a.GetState() == State::CANDIDATE_BEST;
            info.m_requested += a.GetState() == State::REQUESTED;
            if (a.GetState() == State::CANDIDATE_BEST) info.m_priority_candidate_best = m_priority(a);
            if (a.GetState() == State::CANDIDATE_READY) {
                info.m_priority_best_candidate_ready = std::max(info.m_priority_best_candidate_ready, m_priority(a));
            }
            info.m_peers.push_back(a.m_peer);
        }

        for (auto& [hash, info] : summaries) {
            // A hash whose every announcement has completed is gone.
            assert(info.m_candidate_delayed + info.m_candidate_ready + info.m_candidate_best + info.m_requested > 0);
            assert(info.m_candidate_best + info.m_requested <= 1);
            if (info.m_candidate_ready > 0) {
                assert(info.m_candidate_best + info.m_requested == 1);
                if (info.m_candidate_best > 0) {
                    assert(info.m_priority_candidate_best >= info.m_priority_best_candidate_ready);
                }
            }
            std::ranges::sort(info.m_peers);
            assert(std::adjacent_find(info.m_peers.begin(), info.m_peers.end()) == info.m_peers.end());
        }
    }

    void CheckTimes(Time now) const
    {
        for (const Announcement& a : m_index) {
            if (a.IsWaiting()) assert(a.m_time > now);
            if (a.IsSelectable()) assert(a.m_time <= now);
        }
    }

private:
    /// Keeps the peer's counters right across a change of the announcement.
    void Modify(Iter<ByTxHash> it, auto change)
    {
        PeerCounts& counts{m_peerinfo.at(it->m_peer)};
        counts.m_completed -= it->GetState() == State::COMPLETED;
        counts.m_requested -= it->GetState() == State::REQUESTED;
        m_index.get<ByTxHash>().modify(it, change);
        counts.m_completed += it->GetState() == State::COMPLETED;
        counts.m_requested += it->GetState() == State::REQUESTED;
    }

    void SetState(Iter<ByTxHash> it, State state)
    {
        Modify(it, [state](Announcement& a) { a.SetState(state); });
    }

    /// Returns the announcement after it.
    Iter<ByTxHash> Erase(Iter<ByTxHash> it)
    {
        const auto counts{m_peerinfo.find(it->m_peer)};
        counts->second.m_completed -= it->GetState() == State::COMPLETED;
        counts->second.m_requested -= it->GetState() == State::REQUESTED;
        if (--counts->second.m_announced == 0) m_peerinfo.erase(counts);
        return m_index.get<ByTxHash>().erase(it);
    }

    /// The announcement's time has come. It displaces a worse candidate, but never a request.
    void MakeReady(Iter<ByTxHash> it)
    {
        auto& by_hash{m_index.get<ByTxHash>()};
        SetState(it, State::CANDIDATE_READY);
        const auto next{std::next(it)};
        if (next == by_hash.end() || next->Hash() != it->Hash() || next->GetState() == State::COMPLETED) {
            SetState(it, State::CANDIDATE_BEST);
        } else if (next->GetState() == State::CANDIDATE_BEST && m_priority(*it) > m_priority(*next)) {
            SetState(next, State::CANDIDATE_READY);
            SetState(it, State::CANDIDATE_BEST);
        }
    }

    /// Takes the announcement out of the running, and selects the best ready one if it was the selected one.
    void StandDown(Iter<ByTxHash> it, State state)
    {
        auto& by_hash{m_index.get<ByTxHash>()};
        if (it->IsSelected() && it != by_hash.begin()) {
            const auto heir{std::prev(it)};
            if (heir->Hash() == it->Hash() && heir->GetState() == State::CANDIDATE_READY) {
                SetState(heir, State::CANDIDATE_BEST);
            }
        }
        SetState(it, state);
    }

    /// Returns whether the announcement still exists: the last one of a hash to complete takes them all with it.
    bool Complete(Iter<ByTxHash> it)
    {
        if (it->GetState() == State::COMPLETED) return true;

        auto& by_hash{m_index.get<ByTxHash>()};
        const auto next{std::next(it)};
        const bool first{it == by_hash.begin() || std::prev(it)->Hash() != it->Hash()};
        const bool last_open{next == by_hash.end() || next->Hash() != it->Hash() ||
                             next->GetState() == State::COMPLETED};
        if (first && last_open) {
            const uint256 hash{it->Hash()};
            do {
                it = Erase(it);
            } while (it != by_hash.end() && it->Hash() == hash);
            return false;
        }
        StandDown(it, State::COMPLETED);
        return true;
    }

    const PriorityComputer m_priority;
    uint64_t m_sequence{0};
    Index m_index;
    /// Exactly the peers that have an announcement.
    std::unordered_map<NodeId, PeerCounts> m_peerinfo;
};

TxRequestTracker::TxRequestTracker(bool deterministic) : m_announcements{std::make_unique<Announcements>(deterministic)}
{}

TxRequestTracker::~TxRequestTracker() = default;

void TxRequestTracker::AddAnnouncement(NodeId peer, const GenTxid& id, bool preferred, Time request_time)
{
    m_announcements->Add(peer, id, preferred, request_time);
}

std::vector<GenTxid> TxRequestTracker::ListRequestable(NodeId peer, Time now, ExpiredRequests* expired)
{
    m_announcements->AdvanceTo(now, expired);
    return m_announcements->Best(peer);
}

void TxRequestTracker::MarkRequested(NodeId peer, const uint256& hash, Time expiry)
{
    m_announcements->Request(peer, hash, expiry);
}

void TxRequestTracker::MarkResponded(NodeId peer, const uint256& hash)
{
    m_announcements->Respond(peer, hash);
}

void TxRequestTracker::ForgetHash(const uint256& hash)
{
    m_announcements->ForgetHash(hash);
}

void TxRequestTracker::RemovePeer(NodeId peer)
{
    m_announcements->RemovePeer(peer);
}

size_t TxRequestTracker::Count(NodeId peer) const
{
    return m_announcements->CountsOf(peer).m_announced;
}

size_t TxRequestTracker::CountRequested(NodeId peer) const
{
    return m_announcements->CountsOf(peer).m_requested;
}

size_t TxRequestTracker::CountCandidates(NodeId peer) const
{
    const PeerCounts& counts{m_announcements->CountsOf(peer)};
    return counts.m_announced - counts.m_completed - counts.m_requested;
}

size_t TxRequestTracker::Size() const
{
    return m_announcements->Size();
}

void TxRequestTracker::ListCandidatePeers(const uint256& hash, std::vector<NodeId>& peers) const
{
    m_announcements->CandidatePeers(hash, peers);
}

uint64_t TxRequestTracker::Priority(const uint256& hash, NodeId peer, bool preferred) const
{
    return m_announcements->Priority(hash, peer, preferred);
}

void TxRequestTracker::CheckConsistency() const
{
    m_announcements->CheckConsistency();
}

void TxRequestTracker::CheckTimes(Time now) const
{
    m_announcements->CheckTimes(now);
}
