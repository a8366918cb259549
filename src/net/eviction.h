#pragma once

#include "net/connection_type.h"
#include "net/node_id.h"
#include "netbase/network.h"
#include "util/time.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

/// What the choice of a peer to evict needs to know of each connection.
struct NodeEvictionCandidate {
    NodeId id{0};
    NodeClock::time_point connected_at{};
    /// The largest value until a ping has been timed.
    NodeClock::duration fastest_ping{NodeClock::duration::max()};
    /// When the peer last brought a new block, and a transaction that we accepted; 0 if never.
    std::chrono::seconds last_block_at{0};
    std::chrono::seconds last_tx_at{0};
    bool wanted_services{false};
    bool tx_relay{false};
    bool bloom_loaded{false};
    /// The keyed hash of its network group.
    uint64_t net_group{0};
    /// Its address was discouraged when it connected.
    bool evict_first{false};
    bool loopback{false};
    Network net{NET_IPV4};
    bool has_noban{false};
    ConnectionType conn_type{ConnectionType::INBOUND};
};

/// The inbound peer that should give up its slot, or nothing if all are protected.
///
/// A few peers are protected for each of several merits that are costly to fake, so that an attacker must beat honest
/// peers at all of them to take every slot. Of the rest, the youngest of the largest network group goes.
[[nodiscard]] std::optional<NodeId> SelectNodeToEvict(std::vector<NodeEvictionCandidate>&& candidates);

/// Protects (removes) half of the candidates by how long they have been connected. Up to half of those places go to
/// CJDNS, I2P, loopback and onion peers, which their latency handicaps on the other merits. Leaves the rest sorted
/// youngest first.
void ProtectEvictionCandidatesByRatio(std::vector<NodeEvictionCandidate>& eviction_candidates);
