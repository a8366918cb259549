// The gossip of peer addresses: taking them in at a limited rate, passing fresh ones on, and advertising our own.

#include "net/addrman/addrman.h"
#include "net/ban_manager.h"
#include "net/local_addresses.h"
#include "netbase/address_hashers.h"
#include "netbase/reachable.h"
#include "peer/peer_manager_impl.h"

#include <algorithm>
#include <functional>

namespace {

constexpr uint32_t KNOWN_ADDRESSES_SIZE{5000};
constexpr double KNOWN_ADDRESSES_ERROR_RATE{0.001};

constexpr double ADDR_TOKENS_PER_SECOND{0.1};
/// Asking the peer for addresses may lift its bucket above this.
constexpr double ADDR_TOKEN_CAP{MAX_ADDR_TO_SEND};

constexpr auto MAX_FUTURE_ADDR_TIME{10min};
/// The age given to an address whose own time cannot be true.
constexpr std::chrono::days ASSUMED_ADDR_AGE{5};
/// Hearsay counts as this much older than it claims.
constexpr auto ADDR_TIME_PENALTY{2h};

/// Only news is passed on: a recent address in a short message.
constexpr auto MAX_RELAYED_ADDR_AGE{10min};
constexpr size_t MAX_RELAYED_MESSAGE_SIZE{10};
constexpr uint64_t RELAY_ROTATION_SECONDS{24 * 60 * 60};
constexpr uint64_t RELAY_HASHER_PURPOSE{0x3cac0035b5866b90};

constexpr size_t MAX_GETADDR_PERCENT{23};
constexpr auto LOCAL_ADDR_INTERVAL{24h};
constexpr auto ADDR_SEND_INTERVAL{30s};
constexpr size_t IDLE_QUEUE_CAPACITY{40};

bool UnderstandsAddress(const Peer& peer, const CNetAddr& address)
{
    return peer.m_prefers_addrv2 || address.IsAddrV1Compatible();
}

void RefillAddrTokens(Peer& peer, NodeClock::time_point now)
{
    if (peer.m_addr_tokens < ADDR_TOKEN_CAP && now > peer.m_addr_tokens_updated) {
        const double earned{Ticks<SecondsDouble>(now - peer.m_addr_tokens_updated) * ADDR_TOKENS_PER_SECOND};
        peer.m_addr_tokens = std::min(peer.m_addr_tokens + earned, ADDR_TOKEN_CAP);
    }
    peer.m_addr_tokens_updated = now;
}

bool SpendAddrToken(const CNode& node, Peer& peer)
{
    if (peer.m_addr_tokens < 1) return node.HasPermission(NetPermissionFlags::Addr);
    peer.m_addr_tokens -= 1;
    return true;
}

} // namespace

bool PeerManagerImpl::EnableAddrRelay(const CNode& node, Peer& peer)
{
    // Addresses seen to pass between two nodes would give away a link that is meant to stay hidden.
    if (node.IsFeeler() || node.IsBlockRelayOnly()) return false;
    if (!peer.m_addr_relay_on) {
        peer.m_addr_known = std::make_unique<CRollingBloomFilter>(KNOWN_ADDRESSES_SIZE, KNOWN_ADDRESSES_ERROR_RATE);
        peer.m_addr_relay_on = true;
    }
    return true;
}

void PeerManagerImpl::HandleAddr(CNode& node, Peer& peer, ReceivedMessage& message)
{
    std::vector<CAddress> addresses;
    message.payload >>
        WithParams(message.type == NetMsgType::ADDRV2 ? CAddress::V2_NETWORK : CAddress::V1_NETWORK, addresses);
    if (!EnableAddrRelay(node, peer)) {
        LogDebug(QZLog::NET, "ignoring %s message from %s peer=%d", message.type, ConnectionTypeName(node.m_conn_type),
                 node.m_id);
        return;
    }
    if (addresses.size() > MAX_ADDR_TO_SEND) {
        return Misbehaving(peer, strprintf("%s message size = %u", message.type, addresses.size()));
    }
    if (!ProcessAddrs(node, peer, addresses, message.interrupt)) return;

    if (addresses.size() < MAX_ADDR_TO_SEND) peer.m_getaddr_outstanding = false;
    // A single address is probably the peer's own, sent ahead of the answer.
    if (node.IsAddrFetch() && addresses.size() > 1) DisconnectWithReason(node, "addrfetch connection completed, %s");
}

bool PeerManagerImpl::ProcessAddrs(const CNode& node, Peer& peer, std::vector<CAddress>& addresses,
                                   const std::atomic<bool>& interrupt)
{
    RefillAddrTokens(peer, NodeClock::now());
    // The peer must not get to choose which of them pass the rate limit.
    std::shuffle(addresses.begin(), addresses.end(), m_random);

    const NodeSeconds now{NowSeconds()};
    const bool gossip{!peer.m_getaddr_outstanding && addresses.size() <= MAX_RELAYED_MESSAGE_SIZE};
    std::vector<CAddress> reachable;
    uint64_t processed{0};
    uint64_t rate_limited{0};
    for (CAddress& address : addresses) {
        if (interrupt) return false;
        if (!SpendAddrToken(node, peer)) {
            ++rate_limited;
        } else if (AdmitAddress(peer, address, now)) {
            ++processed;
            if (gossip && address.m_time > now - MAX_RELAYED_ADDR_AGE && address.IsRoutable()) {
                RelayAddress(node.m_id, address, now);
            }
            if (g_reachable_networks.Contains(address)) reachable.push_back(address);
        }
    }

    peer.m_addr_processed_count += processed;
    peer.m_addr_rate_limited_count += rate_limited;
    LogDebug(QZLog::NET, "Received addr: %u addresses (%u processed, %u rate-limited) from peer=%d", addresses.size(),
             processed, rate_limited, node.m_id);
    m_addresses.AddAddresses(reachable, node.m_addr, ADDR_TIME_PENALTY);
    return true;
}

bool PeerManagerImpl::AdmitAddress(Peer& sender, CAddress& address, NodeSeconds now) const
{
    const bool serves_blocks{(address.m_services & (NODE_NETWORK | NODE_NETWORK_LIMITED)) != 0};
    if (!serves_blocks && !HasAllDesirableServiceFlags(address.m_services)) return false;

    if (address.m_time <= CAddress::ADDR_TIME_DEFAULT || address.m_time > now + MAX_FUTURE_ADDR_TIME) {
        address.m_time = now - ASSUMED_ADDR_AGE;
    }
    sender.MarkAddrKnown(address);
    return !m_bans || !(m_bans->IsMarkedDiscouraged(address) || m_bans->IsAddressBanned(address));
}

void PeerManagerImpl::RelayAddress(NodeId originator, const CAddress& address, NodeSeconds now)
{
    // An address goes to the same peers for a day, so repeating it spreads it no further. Each has its own midnight.
    const uint64_t address_hash{SaltedServiceHasher{0, 0}(address)};
    const uint64_t day{(static_cast<uint64_t>(now.time_since_epoch().count()) + address_hash) / RELAY_ROTATION_SECONDS};
    const CSipHasher hasher{m_connections.KeyedHasher(RELAY_HASHER_PURPOSE).Write(address_hash).Write(day)};
    const size_t target_count{g_reachable_networks.Contains(address) ? 2 : 1 + (hasher.Finalize() & 1)};

    LOCK(m_peers_mutex);
    std::vector<std::pair<uint64_t, Peer*>> ranked;
    for (const auto& [id, peer] : m_peers) {
        if (!peer->m_addr_relay_on || id == originator || !UnderstandsAddress(*peer, address)) continue;
        const uint64_t rank{CSipHasher{hasher}.Write(static_cast<uint64_t>(id)).Finalize()};
        if (rank > 0) ranked.emplace_back(rank, peer.get());
    }
    std::ranges::sort(ranked, std::greater{});
    ranked.resize(std::min(ranked.size(), target_count));
    for (const auto& [rank, peer] : ranked)
        QueueAddressForPeer(*peer, address);
}

void PeerManagerImpl::QueueAddressForPeer(Peer& peer, const CAddress& address)
{
    assert(peer.m_addr_known);
    if (!address.IsValid() || !UnderstandsAddress(peer, address) || peer.m_addr_known->contains(address.GetKey())) {
        return;
    }
    std::vector<CAddress>& queue{peer.m_addr_send_queue};
    if (queue.size() < MAX_ADDR_TO_SEND) {
        queue.push_back(address);
    } else {
        queue[m_random.UniformBelow(queue.size())] = address;
    }
}

void PeerManagerImpl::HandleGetAddr(CNode& node, Peer& peer, ReceivedMessage&)
{
    // A peer that we dialled could plant addresses and ask for them later, to recognise a node that does not listen.
    if (!node.IsInbound()) {
        LogDebug(QZLog::NET, "Ignoring \"getaddr\" from %s connection. peer=%d", ConnectionTypeName(node.m_conn_type),
                 node.m_id);
        return;
    }
    EnableAddrRelay(node, peer);
    if (std::exchange(peer.m_getaddr_answered, true)) {
        LogDebug(QZLog::NET, "Ignoring repeated \"getaddr\". peer=%d", node.m_id);
        return;
    }

    peer.m_addr_send_queue.clear();
    const std::vector<CAddress> sample{
        node.HasPermission(NetPermissionFlags::Addr)
            ? m_connections.GetAddressSample(MAX_ADDR_TO_SEND, MAX_GETADDR_PERCENT, /*network=*/std::nullopt)
            : m_connections.GetCachedAddressSample(node, MAX_ADDR_TO_SEND, MAX_GETADDR_PERCENT)};
    for (const CAddress& address : sample)
        QueueAddressForPeer(peer, address);
}

void PeerManagerImpl::SendQueuedAddresses(CNode& node, Peer& peer, Microseconds now)
{
    if (!peer.m_addr_relay_on) return;
    const bool advertise{g_listen && !m_chainstates.IsInitialBlockDownload()};

    LOCK(peer.m_addr_timer_mutex);
    if (advertise && peer.m_local_addr_next_send < now) {
        AdvertiseLocalAddress(node, peer, /*first_time=*/peer.m_local_addr_next_send == 0s);
        peer.m_local_addr_next_send = now + m_random.DrawExponentialDuration(LOCAL_ADDR_INTERVAL);
    }
    if (now <= peer.m_addr_next_send) return;
    peer.m_addr_next_send = now + m_random.DrawExponentialDuration(ADDR_SEND_INTERVAL);

    std::vector<CAddress>& queue{peer.m_addr_send_queue};
    std::erase_if(queue, [&](const CAddress& address) { return peer.MarkAddrKnown(address); });
    if (queue.empty()) return;
    SendAddresses(node, peer, queue);
    queue.clear();
    if (queue.capacity() > IDLE_QUEUE_CAPACITY) queue.shrink_to_fit();
}

void PeerManagerImpl::AdvertiseLocalAddress(CNode& node, Peer& peer, bool first_time)
{
    // The peer has heard the address before, which must not keep us from repeating it.
    if (!first_time) peer.m_addr_known->reset();

    const std::optional<CService> service{GetLocalAddrForPeer(node)};
    if (!service) return;
    const CAddress address{*service, peer.m_local_services, NowSeconds()};
    if (!first_time) return QueueAddressForPeer(peer, address);

    // Alone in its message, it is sure to get the one token that the peer gives a new connection.
    if (UnderstandsAddress(peer, address)) SendAddresses(node, peer, {address});
}

void PeerManagerImpl::SendAddresses(CNode& node, const Peer& peer, const std::vector<CAddress>& addresses)
{
    if (peer.m_prefers_addrv2) {
        Send(node, NetMsgType::ADDRV2, WithParams(CAddress::V2_NETWORK, addresses));
    } else {
        Send(node, NetMsgType::ADDR, WithParams(CAddress::V1_NETWORK, addresses));
    }
}
