#include "peer/tx_request.h"

#include "crypto/siphash.h"
#include "util/salted_hasher.h"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

namespace {

using Time = TxRequestTracker::Time;

/// The announcements of one hash are sorted in this order. At most one is `CANDIDATE_BEST` or `REQUESTED`, and while
/// any is `CANDIDATE_READY` there is one.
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

struct Announcement {
    const GenTxid m_gtxid;
    const NodeId m_peer;
    /// The order of arrival.
    const uint64_t m_seq;
    const uint64_t m_priority;
    /// From when it may be requested or, once it has been, when the request expires.
    Time m_time;
    State m_state{State::CANDIDATE_DELAYED};
    /// The order of the changes of state, which settles ties in the indexes.
    uint64_t m_change{0};

    const uint256& Hash() const { return m_gtxid.ToUint256(); }
    bool IsSelected() const { return m_state == State::CANDIDATE_BEST || m_state == State::REQUESTED; }
    bool IsSelectable() const { return m_state == State::CANDIDATE_READY || m_state == State::CANDIDATE_BEST; }
    bool IsWaiting() const { return m_state == State::CANDIDATE_DELAYED || m_state == State::REQUESTED; }
};

/// Puts the best ready announcement of a hash just before the selected one.
struct ByTxHash {
    using is_transparent = void;
    using Key = std::tuple<const uint256&, State, uint64_t, uint64_t>;

    static const Key& KeyOf(const Key& key) { return key; }
    static Key KeyOf(const Announcement* a)
    {
        return {a->Hash(), a->m_state, a->m_state == State::CANDIDATE_READY ? a->m_priority : 0, a->m_change};
    }

    bool operator()(const auto& a, const auto& b) const { return KeyOf(a) < KeyOf(b); }
};

struct ByTime {
    bool operator()(const Announcement* a, const Announcement* b) const
    {
        return std::tie(a->m_time, a->m_change) < std::tie(b->m_time, b->m_change);
    }
};

struct PeerCounts {
    size_t m_announced{0};
    size_t m_completed{0};
    size_t m_requested{0};
    /// Its `CANDIDATE_BEST` announcements, by order of arrival.
    std::map<uint64_t, const Announcement*> m_best;

    void Add(const Announcement& a)
    {
        ++m_announced;
        m_completed += a.m_state == State::COMPLETED;
        m_requested += a.m_state == State::REQUESTED;
        if (a.m_state == State::CANDIDATE_BEST) m_best.emplace(a.m_seq, &a);
    }

    void Remove(const Announcement& a)
    {
        --m_announced;
        m_completed -= a.m_state == State::COMPLETED;
        m_requested -= a.m_state == State::REQUESTED;
        m_best.erase(a.m_seq);
    }

    bool operator==(const PeerCounts&) const = default;
};

} // namespace

/// Every announcement, the indexes over them, and the changes of state that keep the selection of each hash right.
class TxRequestTracker::Announcements
{
public:
    explicit Announcements(bool deterministic)
        : m_hasher{deterministic ? 0 : DrawHasherSalt(), deterministic ? 0 : DrawHasherSalt()}
    {}

    uint64_t Priority(const uint256& hash, NodeId peer, bool preferred) const
    {
        const uint64_t rank{CSipHasher{m_hasher}.Write(hash).Write(static_cast<uint64_t>(peer)).Finalize()};
        return uint64_t{preferred} << 63 | rank >> 1;
    }

    size_t Size() const { return m_by_peer.size(); }

    const PeerCounts& CountsOf(NodeId peer) const
    {
        static const PeerCounts nothing;
        const auto counts{m_peerinfo.find(peer)};
        return counts == m_peerinfo.end() ? nothing : counts->second;
    }

    Announcement* Find(NodeId peer, const uint256& hash)
    {
        const auto position{m_by_peer.find({peer, hash})};
        return position == m_by_peer.end() ? nullptr : &position->second;
    }

    Announcement* FirstOfPeer(NodeId peer)
    {
        const auto position{m_by_peer.lower_bound({peer, uint256{}})};
        return position != m_by_peer.end() && position->second.m_peer == peer ? &position->second : nullptr;
    }

    /// The announcements of the hash that are not completed.
    std::vector<NodeId> CandidatePeers(const uint256& hash) const
    {
        std::vector<NodeId> peers;
        std::transform(LowerBound(hash, State::CANDIDATE_DELAYED), LowerBound(hash, State::COMPLETED),
                       std::back_inserter(peers), [](const Announcement* a) { return a->m_peer; });
        return peers;
    }

    void Add(NodeId peer, const GenTxid& id, bool preferred, Time request_time)
    {
        const uint256& hash{id.ToUint256()};
        const auto [position, added]{m_by_peer.try_emplace(
            {peer, hash}, Announcement{id, peer, m_changes, Priority(hash, peer, preferred), request_time})};
        if (added) Link(position->second);
    }

    void Erase(Announcement& a)
    {
        Unlink(a);
        if (CountsOf(a.m_peer).m_announced == 0) m_peerinfo.erase(a.m_peer);
        m_by_peer.erase({a.m_peer, a.Hash()});
    }

    /// By value, since the caller may have it from an announcement.
    void EraseHash(uint256 hash)
    {
        for (auto next{LowerBound(hash, State::CANDIDATE_DELAYED)}; next != m_by_hash.end() && (*next)->Hash() == hash;)
            Erase(**next++);
    }

    /// Returns whether the announcement still exists: the last one of a hash to complete takes them all with it.
    bool Complete(Announcement& a)
    {
        if (a.m_state == State::COMPLETED) return true;
        if (std::next(LowerBound(a.Hash(), State::CANDIDATE_DELAYED)) == LowerBound(a.Hash(), State::COMPLETED)) {
            EraseHash(a.Hash());
            return false;
        }
        StandDown(a, State::COMPLETED);
        return true;
    }

    void Request(Announcement& a, Time expiry)
    {
        if (a.m_state == State::REQUESTED || a.m_state == State::COMPLETED) return;
        if (Announcement* const rival{Selected(a.Hash())}; rival && rival != &a) {
            SetState(*rival, rival->m_state == State::REQUESTED ? State::COMPLETED : State::CANDIDATE_READY);
        }
        Unlink(a);
        a.m_state = State::REQUESTED;
        a.m_time = expiry;
        Link(a);
    }

    void AdvanceTo(Time now, ExpiredRequests* expired)
    {
        while (!m_waiting.empty() && (*m_waiting.begin())->m_time <= now) {
            Announcement& due{**m_waiting.begin()};
            if (due.m_state == State::CANDIDATE_DELAYED) {
                MakeReady(due);
                continue;
            }
            if (expired) expired->emplace_back(due.m_peer, due.m_gtxid);
            Complete(due);
        }
        // The clock may have gone backwards.
        while (!m_selectable.empty() && (*m_selectable.rbegin())->m_time > now)
            StandDown(**m_selectable.rbegin(), State::CANDIDATE_DELAYED);
    }

    void CheckConsistency() const
    {
        std::unordered_map<NodeId, PeerCounts> counts;
        size_t timed{0};
        for (const auto& [key, a] : m_by_peer) {
            counts[a.m_peer].Add(a);
            timed += a.m_state != State::COMPLETED;
            assert(!CandidatePeers(a.Hash()).empty());

            const Announcement* const selected{Selected(a.Hash())};
            if (a.IsSelected()) assert(selected == &a);
            if (a.m_state != State::CANDIDATE_READY) continue;
            assert(selected && (selected->m_state == State::REQUESTED || selected->m_priority >= a.m_priority));
        }
        assert(counts == m_peerinfo);
        assert(m_by_hash.size() == Size() && m_waiting.size() + m_selectable.size() == timed);
    }

    void CheckTimes(Time now) const
    {
        for (const auto& [key, a] : m_by_peer) {
            if (a.IsWaiting()) assert(a.m_time > now);
            if (a.IsSelectable()) assert(a.m_time <= now);
        }
    }

private:
    using HashIndex = std::set<Announcement*, ByTxHash>;

    /// An announcement's time and state may change only between `Unlink` and `Link`.
    void Link(Announcement& a)
    {
        a.m_change = m_changes++;
        m_by_hash.insert(&a);
        if (a.IsWaiting()) m_waiting.insert(&a);
        if (a.IsSelectable()) m_selectable.insert(&a);
        m_peerinfo[a.m_peer].Add(a);
    }

    void Unlink(Announcement& a)
    {
        m_by_hash.erase(&a);
        if (a.IsWaiting()) m_waiting.erase(&a);
        if (a.IsSelectable()) m_selectable.erase(&a);
        m_peerinfo.at(a.m_peer).Remove(a);
    }

    void SetState(Announcement& a, State state)
    {
        Unlink(a);
        a.m_state = state;
        Link(a);
    }

    HashIndex::const_iterator LowerBound(const uint256& hash, State state) const
    {
        return m_by_hash.lower_bound(ByTxHash::Key{hash, state, 0, 0});
    }

    Announcement* Selected(const uint256& hash) const
    {
        const auto position{LowerBound(hash, State::CANDIDATE_BEST)};
        if (position == m_by_hash.end()) return nullptr;
        return (*position)->Hash() == hash && (*position)->IsSelected() ? *position : nullptr;
    }

    Announcement* BestReady(const uint256& hash) const
    {
        const auto after{LowerBound(hash, State::CANDIDATE_BEST)};
        if (after == m_by_hash.begin()) return nullptr;
        Announcement* const last{*std::prev(after)};
        return last->Hash() == hash && last->m_state == State::CANDIDATE_READY ? last : nullptr;
    }

    /// The announcement's time has come. It displaces a worse candidate, but never a request.
    void MakeReady(Announcement& a)
    {
        if (Announcement* const rival{Selected(a.Hash())}) {
            if (rival->m_state == State::REQUESTED || rival->m_priority >= a.m_priority) {
                return SetState(a, State::CANDIDATE_READY);
            }
            SetState(*rival, State::CANDIDATE_READY);
        }
        SetState(a, State::CANDIDATE_BEST);
    }

    /// Takes the announcement out of the running, and selects the next best if it was the selected one.
    void StandDown(Announcement& a, State state)
    {
        if (Announcement* const heir{a.IsSelected() ? BestReady(a.Hash()) : nullptr}) {
            SetState(*heir, State::CANDIDATE_BEST);
        }
        SetState(a, state);
    }

    const CSipHasher m_hasher;
    uint64_t m_changes{0};

    std::map<std::pair<NodeId, uint256>, Announcement> m_by_peer;
    HashIndex m_by_hash;
    std::set<Announcement*, ByTime> m_waiting;
    std::set<Announcement*, ByTime> m_selectable;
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
    if (expired) expired->clear();
    m_announcements->AdvanceTo(now, expired);

    std::vector<GenTxid> ids;
    for (const auto& [sequence, best] : m_announcements->CountsOf(peer).m_best)
        ids.push_back(best->m_gtxid);
    return ids;
}

void TxRequestTracker::MarkRequested(NodeId peer, const uint256& hash, Time expiry)
{
    if (Announcement* const a{m_announcements->Find(peer, hash)}) m_announcements->Request(*a, expiry);
}

void TxRequestTracker::MarkResponded(NodeId peer, const uint256& hash)
{
    if (Announcement* const a{m_announcements->Find(peer, hash)}) m_announcements->Complete(*a);
}

void TxRequestTracker::ForgetHash(const uint256& hash)
{
    m_announcements->EraseHash(hash);
}

void TxRequestTracker::RemovePeer(NodeId peer)
{
    // Completing each one first hands its hash on to the next peer.
    while (Announcement* const a{m_announcements->FirstOfPeer(peer)}) {
        if (m_announcements->Complete(*a)) m_announcements->Erase(*a);
    }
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
    std::ranges::copy(m_announcements->CandidatePeers(hash), std::back_inserter(peers));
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
