/*
 * Checks which inbound peer gives way when room is needed. Peers are generated so that the last is
 * the worst by each measure, then single fields are changed to see the choice move. The expected
 * results are peer ids, which equal positions in the generated list.
 */
#include "net/eviction.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Candidates = std::vector<NodeEvictionCandidate>;

/// Peers of one group that are better on every count the older they are. The last is the youngest.
Candidates Peers(int count)
{
    Candidates peers;
    for (int i = 0; i < count; ++i) {
        // The first four peers carry group 9 and the rest group 1, so a later peer can be given a
        // group above or below both.
        peers.push_back({.id = i,
                         .connected_at = NodeClock::time_point{i * 1s},
                         .fastest_ping = (i + 1) * 1ms,
                         .tx_relay = true,
                         .net_group = i < 4 ? 9U : 1U});
    }
    return peers;
}

TEST(Eviction, NeedsMoreThanTwentyCandidates)
{
    // Twenty candidates are all protected by one rule or another; the twenty-first leaves one
    // over, the youngest, with id 20.
    EXPECT_EQ(SelectNodeToEvict(Peers(20)), std::nullopt);
    EXPECT_EQ(SelectNodeToEvict(Peers(21)), 20);
}

TEST(Eviction, EachMeritSparesTheYoungest)
{
    const std::vector<std::function<void(NodeEvictionCandidate&)>> merits{
        [](auto& peer) { peer.has_noban = true; },
        [](auto& peer) { peer.conn_type = ConnectionType::MANUAL; },
        [](auto& peer) { peer.net_group = 10; },
        [](auto& peer) { peer.net_group = 0; },
        [](auto& peer) { peer.fastest_ping = 1us; },
        [](auto& peer) { peer.last_tx_at = 1s; },
        [](auto& peer) { peer.last_block_at = 1s; },
        [](auto& peer) { peer.tx_relay = false, peer.wanted_services = true; },
        [](auto& peer) { peer.net = NET_I2P; },
        [](auto& peer) { peer.loopback = true; },
    };
    // Each change is applied to peer 39, the usual choice among 40. If it protects that peer, the
    // next youngest, 38, is picked instead.
    for (const auto& merit : merits) {
        Candidates peers{Peers(40)};
        merit(peers.back());
        EXPECT_EQ(SelectNodeToEvict(std::move(peers)), 38) << &merit - merits.data();
    }
}

TEST(Eviction, DiscouragedPeerGoesFirst)
{
    Candidates peers{Peers(40)};
    // The mark outweighs age: without it the choice would be 39.
    peers[35].evict_first = true;
    EXPECT_EQ(SelectNodeToEvict(std::move(peers)), 35);
}

TEST(Eviction, RarerNetworksGetTheirShareFirst)
{
    Candidates peers{Peers(16)};
    peers[15].net = NET_I2P;
    peers[14].net = peers[13].net = NET_ONION;
    peers[12].loopback = peers[11].loopback = peers[10].loopback = true;
    ProtectEvictionCandidatesByRatio(peers);

    std::vector<NodeId> left;
    for (const auto& peer : peers) {
        left.push_back(peer.id);
    }
    // Half of the 16 are protected and taken off the list. Four of those places go to the rarer
    // networks: 15 for I2P, 13 and 14 for onion, and 10 as the oldest loopback peer. The other
    // four go to the longest connected, 0 to 3.
    EXPECT_EQ(left, (std::vector<NodeId>{12, 11, 9, 8, 7, 6, 5, 4}));
}

} // namespace
