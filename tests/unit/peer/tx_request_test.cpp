/*
 * Drives a TxRequestTracker and a brute-force list through the same random operations and compares
 * them after every step, so a difference shows at the step that caused it. The list holds one
 * entry per peer and hash and works out each answer afresh by scanning. An entry starts as a
 * candidate, may become requested and may end completed; once a hash has no open entry left, its
 * entries go. Two further tests bound the memory per announcement and check the order of
 * priorities.
 */
#include "peer/tx_request.h"

#include "util/random.h"
#include "util/time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <malloc.h>

namespace {

using Time = TxRequestTracker::Time;

/// The tracker's rules over a plain list, in the order of arrival, with no state but what has been asked and answered.
struct Model {
    // `time` has two meanings: before a request it is the earliest moment the entry may be asked
    // for, afterwards the moment the request runs out. `requested` stays set once the entry is
    // completed.
    struct Entry {
        NodeId peer;
        GenTxid id;
        uint64_t priority;
        Time time;
        bool requested{false};
        bool completed{false};

        const uint256& Hash() const { return id.ToUint256(); }
    };

    Entry* Find(NodeId peer, const uint256& hash)
    {
        const auto entry{std::ranges::find_if(entries, [&](auto& e) { return e.peer == peer && e.Hash() == hash; })};
        return entry == entries.end() ? nullptr : &*entry;
    }

    void Request(NodeId peer, const uint256& hash, Time expiry)
    {
        Entry* const entry{Find(peer, hash)};
        if (!entry || entry->requested || entry->completed) return;
        // An earlier request for the hash gives way to the new one, so at most one is open per
        // hash. This must run before the entry's own flag is set, or the entry would complete
        // itself.
        for (Entry& other : entries)
            other.completed |= other.requested && other.Hash() == hash;
        entry->requested = true;
        entry->time = expiry;
    }

    /// The requests that have run out, sorted.
    TxRequestTracker::ExpiredRequests Expire(Time now)
    {
        TxRequestTracker::ExpiredRequests expired;
        for (Entry& e : entries) {
            // The exchange comes last in the condition, so it marks an entry only if its request
            // has run out, and an entry completed before is not reported again.
            if (e.requested && e.time <= now && !std::exchange(e.completed, true)) expired.emplace_back(e.peer, e.id);
        }
        std::ranges::sort(expired);
        return expired;
    }

    /// The announcers of the hash that may yet deliver it, sorted.
    std::vector<NodeId> Candidates(const uint256& hash) const
    {
        std::vector<NodeId> peers;
        for (const Entry& e : entries) {
            if (e.Hash() == hash && !e.completed) peers.push_back(e.peer);
        }
        std::ranges::sort(peers);
        return peers;
    }

    std::vector<GenTxid> Requestable(NodeId peer, Time now) const
    {
        std::vector<GenTxid> ids;
        for (const Entry& e : entries) {
            if (e.peer != peer || e.requested || e.completed || e.time > now) continue;
            // An open request holds back the hash whatever its time, whereas a rival candidate
            // must be ready too. The comparison is strict, so an entry does not shut itself out.
            const auto goes_first{[&](const Entry& other) {
                return other.Hash() == e.Hash() && !other.completed &&
                       (other.requested || (other.time <= now && other.priority > e.priority));
            }};
            if (std::ranges::none_of(entries, goes_first)) ids.push_back(e.id);
        }
        return ids;
    }

    void DropExhaustedHashes()
    {
        // The lambda owns a copy of the list because erase_if moves entries about while it is
        // still asking the predicate.
        std::erase_if(entries, [all = entries](const Entry& e) {
            return std::ranges::all_of(all, [&](auto& other) { return other.Hash() != e.Hash() || other.completed; });
        });
    }

    std::vector<Entry> entries;
};

TEST(TxRequestTracker, AgreesWithANaiveModel)
{
    FastRandomContext random{/*deterministic=*/true};
    const std::vector hashes{random.NextUInt256(), random.NextUInt256(), random.NextUInt256(), uint256{}};
    TxRequestTracker tracker;
    Model model;
    Time now{0};

    for (int step{0}; step < 20'000; ++step) {
        const NodeId peer{random.UniformBelow(6)};
        const uint256& hash{hashes[random.UniformBelow(hashes.size())]};
        // From 2 before the present to 9 after it, so some announcements are ready at once and
        // some requests have already run out.
        const Time soon{now + Time{random.UniformBelow(12) - 2}};
        const int action{random.UniformBelow(40)};
        if (action < 16) {
            const GenTxid id{random.DrawBool() ? GenTxid{Txid::FromUint256(hash)} : Wtxid::FromUint256(hash)};
            const bool preferred{random.DrawBool()};
            tracker.AddAnnouncement(peer, id, preferred, soon);
            // A second announcement of a hash by the same peer changes nothing, even with the
            // other kind of id.
            if (!model.Find(peer, hash))
                model.entries.push_back({peer, id, tracker.Priority(hash, peer, preferred), soon});
        } else if (action < 21) {
            tracker.MarkRequested(peer, hash, soon);
            model.Request(peer, hash, soon);
        } else if (action < 25) {
            tracker.MarkResponded(peer, hash);
            if (auto* entry{model.Find(peer, hash)}) entry->completed = true;
        } else if (action == 25) {
            tracker.RemovePeer(peer);
            std::erase_if(model.entries, [&](auto& e) { return e.peer == peer; });
        } else if (action == 26) {
            tracker.ForgetHash(hash);
            std::erase_if(model.entries, [&](auto& e) { return e.Hash() == hash; });
        } else {
            // The step lies between -3 and 4, so the clock sometimes runs backwards.
            now += Time{random.UniformBelow(8) - 3};
            TxRequestTracker::ExpiredRequests expired;
            const auto requestable{tracker.ListRequestable(peer, now, &expired)};
            std::ranges::sort(expired);
            // Expiry has to come first in the model, since it frees a hash for the next announcer;
            // Requestable alone would still see the old request as open.
            ASSERT_EQ(expired, model.Expire(now));
            ASSERT_EQ(requestable, model.Requestable(peer, now));
            tracker.CheckTimes(now);
        }

        model.DropExhaustedHashes();
        tracker.CheckConsistency();
        ASSERT_EQ(tracker.Size(), model.entries.size());
        std::vector<NodeId> candidates;
        tracker.ListCandidatePeers(hash, candidates);
        std::ranges::sort(candidates);
        ASSERT_EQ(candidates, model.Candidates(hash));
        const auto open{[&](bool requested) -> size_t {
            return std::ranges::count_if(
                model.entries, [&](auto& e) { return e.peer == peer && !e.completed && e.requested == requested; });
        }};
        ASSERT_EQ(tracker.CountRequested(peer), open(true));
        ASSERT_EQ(tracker.CountCandidates(peer), open(false));
    }
}

TEST(TxRequestTracker, AnAnnouncementTakesLittleMemory)
{
    // Peers without special rights may have 5000 announcements each tracked, so a record must stay small.
    FastRandomContext random{/*deterministic=*/true};
    TxRequestTracker tracker;
    constexpr size_t COUNT{20'000};
    const size_t before{mallinfo2().uordblks};
    for (size_t i{0}; i < COUNT; ++i)
        tracker.AddAnnouncement(i % 4, Txid::FromUint256(random.NextUInt256()), false, Time{0});
    // Time 1 is past the announced time 0, so the figure includes what the tracker keeps once
    // announcements are ready. The returned list is freed before the memory is read.
    tracker.ListRequestable(0, Time{1});
    EXPECT_LT((mallinfo2().uordblks - before) / COUNT, 160U);
}

TEST(TxRequestTracker, APreferredPeerOutranksEveryOther)
{
    const TxRequestTracker tracker;
    for (NodeId peer{1}; peer < 100; ++peer)
        EXPECT_GT(tracker.Priority({}, peer, true), tracker.Priority({}, 0, false));
}

} // namespace
