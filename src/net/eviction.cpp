/*
 * Chooses an inbound peer to drop by elimination: a step sorts the shrinking list by one merit and
 * erases the best few, and being erased means being protected. SelectNodeToEvict first removes the
 * peers that must not be dropped, applies the fixed quotas, then has
 * ProtectEvictionCandidatesByRatio protect half of the rest. If any survivor is marked
 * evict_first, only the marked ones stay, and the largest network group among them loses its
 * youngest member. The steps share nothing but the vector, and the last relies on the order in
 * which the ratio step leaves it.
 */
#include "net/eviction.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <functional>
#include <map>
#include <tuple>

namespace {

using Candidate = NodeEvictionCandidate;
using Candidates = std::vector<NodeEvictionCandidate>;

constexpr size_t PROTECTED_BY_NET_GROUP{4};
constexpr size_t PROTECTED_BY_PING{8};
constexpr size_t PROTECTED_BY_TRANSACTIONS{4};
constexpr size_t PROTECTED_BLOCK_RELAY_ONLY{8};
constexpr size_t PROTECTED_BY_BLOCKS{4};

// Every order puts the peers most worth keeping last. A field taken from the other side sorts descending.

bool ByNetGroup(const Candidate& a, const Candidate& b)
{
    // Sorting by a keyed hash makes the choice arbitrary to a peer that lacks the key. Members of
    // one group lie side by side, so a single large group can take several of the places.
    return a.net_group < b.net_group;
}

bool ByPingSlowestFirst(const Candidate& a, const Candidate& b)
{
    // A peer whose ping was never timed holds the largest duration, sorts first and is thus the
    // last to be protected.
    return a.fastest_ping > b.fastest_ping;
}

bool ByUptime(const Candidate& a, const Candidate& b)
{
    return a.connected_at > b.connected_at;
}

bool ByTxRecency(const Candidate& a, const Candidate& b)
{
    // Time decides first; among peers that never brought a transaction (all 0), those that relay,
    // have no bloom filter and connected earlier sort later.
    return std::tie(a.last_tx_at, a.tx_relay, b.bloom_loaded, b.connected_at) <
           std::tie(b.last_tx_at, b.tx_relay, a.bloom_loaded, a.connected_at);
}

bool ByBlockRecency(const Candidate& a, const Candidate& b)
{
    return std::tie(a.last_block_at, a.wanted_services, b.connected_at) <
           std::tie(b.last_block_at, b.wanted_services, a.connected_at);
}

bool ByBlockRelayOnlyRecency(const Candidate& a, const Candidate& b)
{
    // Peers that relay transactions go to the front, which leaves the block-relay-only ones in the
    // tail.
    return a.tx_relay != b.tx_relay ? a.tx_relay : ByBlockRecency(a, b);
}

/// One kind of connection whose latency puts it at a disadvantage: loopback, or else the network `net`.
struct DisadvantagedNetwork {
    bool loopback;
    Network net;
    /// Its candidates that have not been protected as such.
    size_t count{0};

    bool Includes(const Candidate& candidate) const { return loopback ? candidate.loopback : candidate.net == net; }
};

auto ByNetworkUptime(const DisadvantagedNetwork& network)
{
    return [&network](const Candidate& a, const Candidate& b) {
        // Members of the network go last, the longest connected at the very end. The order refers
        // to `network`, which must outlive it.
        return network.Includes(a) != network.Includes(b) ? network.Includes(b) : ByUptime(a, b);
    };
}

/// Sorts, and removes those of the last `count` candidates that are `eligible`. Returns how many that were.
template <typename Order>
size_t ProtectTail(
    Candidates& candidates, Order order, size_t count,
    const std::function<bool(const Candidate&)>& eligible = [](const Candidate&) { return true; })
{
    std::ranges::sort(candidates, order);
    const size_t size_before{candidates.size()};
    // Clamped, because a list shorter than `count` would otherwise put the tail before the
    // beginning.
    const auto tail{candidates.end() - static_cast<std::ptrdiff_t>(std::min(count, size_before))};
    // An ineligible candidate in the tail stays, and its place is not passed on: with a `count` of
    // 8 and 3 eligible among the last 8, only 3 go. The rest keep their sorted order.
    candidates.erase(std::remove_if(tail, candidates.end(), eligible), candidates.end());
    return size_before - candidates.size();
}

void RemoveNoBanCandidates(Candidates& candidates)
{
    std::erase_if(candidates, [](const Candidate& c) { return c.has_noban; });
}

void RemoveNonInboundCandidates(Candidates& candidates)
{
    std::erase_if(candidates, [](const Candidate& c) { return c.conn_type != ConnectionType::INBOUND; });
}

/// Shares up to `places` among the disadvantaged networks, the rarest first, and returns how many were used.
size_t ProtectDisadvantagedNetworks(Candidates& candidates, size_t places)
{
    std::array<DisadvantagedNetwork, 4> networks{{
        {.loopback = false, .net = NET_CJDNS},
        {.loopback = false, .net = NET_I2P},
        {.loopback = true, .net = NET_MAX},
        {.loopback = false, .net = NET_ONION},
    }};
    for (DisadvantagedNetwork& network : networks) {
        network.count = std::ranges::count_if(candidates, [&](const Candidate& c) { return network.Includes(c); });
    }
    // Stable, so networks with equal counts keep the order listed above.
    std::ranges::stable_sort(networks, {}, &DisadvantagedNetwork::count);

    // What one network leaves of its share goes to the others in the next round.
    size_t used{0};
    while (used < places) {
        const size_t contenders = std::ranges::count_if(networks, [](const auto& n) { return n.count > 0; });
        if (contenders == 0) break;
        // With 5 places, 1 I2P and 9 onion peers, the share is 2: I2P uses 1 and onion 2, then
        // onion alone gets the remaining 2. The minimum of 1 hands out places that are fewer than
        // the contenders.
        const size_t share{std::max<size_t>((places - used) / contenders, 1)};

        const size_t used_before{used};
        for (DisadvantagedNetwork& network : networks) {
            if (network.count == 0 || used >= places) continue;
            const size_t taken{ProtectTail(candidates, ByNetworkUptime(network), share,
                                           [&](const Candidate& c) { return network.Includes(c); })};
            network.count -= taken;
            used += taken;
        }
        // A loopback candidate whose `net` is also listed is counted twice, so a count can stay
        // above zero with no peer left to take. Without this exit the loop would then never end.
        if (used == used_before) break;
    }
    return used;
}

/// Among equally large groups, the one with the youngest member counts. `candidates` are sorted youngest first.
NodeId YoungestOfLargestGroup(const Candidates& candidates)
{
    struct Group {
        const Candidate* youngest{nullptr};
        size_t size{0};

        auto Rank() const { return std::pair{size, youngest->connected_at}; }
    };

    std::map<uint64_t, Group> groups;
    Group chosen;
    for (const Candidate& candidate : candidates) {
        // Only the first member seen is stored, which is the youngest thanks to the sorting.
        Group& group{groups.try_emplace(candidate.net_group, Group{&candidate}).first->second};
        ++group.size;
        // `chosen` is a copy, replaced whenever a group, even the same one grown by a member,
        // outranks it.
        if (!chosen.youngest || group.Rank() > chosen.Rank()) chosen = group;
    }
    return chosen.youngest->id;
}

} // namespace

void ProtectEvictionCandidatesByRatio(std::vector<NodeEvictionCandidate>& eviction_candidates)
{
    const size_t initial_size{eviction_candidates.size()};
    const size_t total_protect{initial_size / 2};

    // Of 21 candidates 10 are protected, up to 5 of them here. If only 3 places are used, uptime
    // fills the other 7 and 11 candidates remain.
    const size_t num_protected{ProtectDisadvantagedNetworks(eviction_candidates, total_protect / 2)};
    assert(num_protected == initial_size - eviction_candidates.size());
    ProtectTail(eviction_candidates, ByUptime, total_protect - num_protected);
}

std::optional<NodeId> SelectNodeToEvict(std::vector<NodeEvictionCandidate>&& candidates)
{
    RemoveNoBanCandidates(candidates);
    RemoveNonInboundCandidates(candidates);

    ProtectTail(candidates, ByNetGroup, PROTECTED_BY_NET_GROUP);
    ProtectTail(candidates, ByPingSlowestFirst, PROTECTED_BY_PING);
    ProtectTail(candidates, ByTxRecency, PROTECTED_BY_TRANSACTIONS);
    ProtectTail(candidates, ByBlockRelayOnlyRecency, PROTECTED_BLOCK_RELAY_ONLY,
                [](const Candidate& c) { return !c.tx_relay && c.wanted_services; });
    ProtectTail(candidates, ByBlockRecency, PROTECTED_BY_BLOCKS);
    ProtectEvictionCandidatesByRatio(candidates);
    // The ratio step takes at most half, so the list is empty here only if the quotas had already
    // emptied it, as they do with 20 candidates or fewer.
    if (candidates.empty()) return std::nullopt;

    // Tested after the protections, so a marked peer that earned a place keeps it.
    if (std::ranges::any_of(candidates, &Candidate::evict_first)) {
        std::erase_if(candidates, [](const Candidate& c) { return !c.evict_first; });
    }
    return YoungestOfLargestGroup(candidates);
}
