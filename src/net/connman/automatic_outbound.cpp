// The "opencon" thread: decides, one connection at a time, which outbound peer to open next.

#include "net/connman/connman.h"

#include "common/args.h"
#include "consensus/chain_params.h"
#include "logging/log.h"
#include "net/addrman/addrman.h"
#include "net/fixed_seeds.h"
#include "net/local_addresses.h"
#include "net/net_events.h"
#include "net/net_group.h"
#include "netbase/connect.h"
#include "netbase/reachable.h"
#include "util/random.h"

#include <algorithm>
#include <set>

namespace {

constexpr auto PASS_PAUSE{500ms};
/// The pause after each -connect destination grows by one `PASS_PAUSE` a round, up to this many.
constexpr int MAX_CONNECT_PAUSES{10};

constexpr auto SEED_NODE_INTERVAL{10s};
/// With this many full-relay peers the node can do without seed nodes.
constexpr int ENOUGH_PEERS_FOR_BOOTSTRAP{2};
constexpr auto FIXED_SEEDS_DELAY{60s};

/// The mean times between the short-lived connections above the targets.
constexpr auto FEELER_INTERVAL{2min};
constexpr auto EXTRA_BLOCK_RELAY_INTERVAL{5min};
constexpr auto EXTRA_NETWORK_PEER_INTERVAL{5min};
/// Keeps the feelers of different nodes from falling into step.
constexpr std::chrono::nanoseconds FEELER_JITTER{1s};

/// The picks of one pass, and those after which the standards are lowered.
constexpr int MAX_PICKS{100};
constexpr int PICKS_BEFORE_RECENTLY_TRIED{30};
constexpr int PICKS_BEFORE_BAD_PORTS{50};
constexpr auto RECENTLY_TRIED{10min};

/// With peers in this many places we are evidently online, so a failure is the address's fault.
constexpr int PLACES_PROVING_ONLINE{2};

constexpr std::array PEER_NETWORKS{NET_IPV4, NET_IPV6, NET_ONION, NET_I2P, NET_CJDNS};

} // namespace

/// Fills the automatic outbound slots from the address manager, and feeds that from the seeds when it runs dry.
class CConnman::AutomaticConnector
{
public:
    AutomaticConnector(CConnman& connman, std::span<const std::string> seed_nodes)
        : m_connman{connman}, m_addrman{connman.m_address_manager}, m_seed_nodes{seed_nodes}
    {}

    /// Returns when the network threads are interrupted.
    void Run();

private:
    /// The lasting outbound connections of one moment.
    struct Census {
        int full_relay{0};
        int block_relay{0};
        /// Addresses on Tor, I2P and CJDNS are random, so their groups say nothing about who runs them.
        int on_privacy_networks{0};
        std::set<NetworkGroup> groups;
    };

    struct Plan {
        ConnectionType type;
        bool anchor{false};
        std::optional<Network> preferred_network{};
    };

    bool Interrupted() const { return m_connman.m_interrupt_net->IsInterrupted(); }
    NodeClock::time_point NextEvent(std::chrono::microseconds mean_interval)
    {
        return NodeClock::now() + m_rng.DrawExponentialDuration(mean_interval);
    }

    void QueueNextSeedNode();
    bool IsAnotherSeedNodeDue(const Census& census);
    void MaybeLoadFixedSeeds();

    Census TakeCensus() const;
    std::optional<Plan> ChoosePlan(const Census& census);
    /// A reachable network on which we know addresses but have no lasting peer.
    std::optional<Network> PickPreferredNetwork();

    bool SharesGroup(const CNetAddr& address, const Census& census) const;
    std::optional<CAddress> PickAnchor(const Census& census);
    std::optional<CAddress> PickFromAddrman(const Plan& plan, const Census& census);
    AddrMan::Selection PickFeelerTarget(const std::vector<Network>& networks);
    bool IsWorthDialling(const AddrMan::Selection& pick, const Plan& plan, int picks) const;

    void Connect(const CAddress& address, const Plan& plan, const Census& census, SlotGrant&& grant);

    CConnman& m_connman;
    AddrMan& m_addrman;
    /// Used up from the back.
    std::span<const std::string> m_seed_nodes;
    FastRandomContext m_rng;

    const NodeClock::time_point m_start{NodeClock::now()};
    NodeClock::time_point m_last_seed_node{m_start};
    NodeClock::time_point m_next_feeler{NextEvent(FEELER_INTERVAL)};
    NodeClock::time_point m_next_extra_block_relay{NextEvent(EXTRA_BLOCK_RELAY_INTERVAL)};
    NodeClock::time_point m_next_extra_network_peer{NextEvent(EXTRA_NETWORK_PEER_INTERVAL)};

    const bool m_has_other_seeds{gArgs.GetBoolArg("-dnsseed", DEFAULT_DNSSEED) || !gArgs.GetArgs("-seednode").empty()};
    bool m_fixed_seeds_pending{gArgs.GetBoolArg("-fixedseeds", DEFAULT_FIXEDSEEDS)};
};

void CConnman::AutomaticConnector::Run()
{
    if (!m_fixed_seeds_pending) LogInfo("Fixed seeds are disabled\n");

    bool seed_node_due{!m_seed_nodes.empty() && m_addrman.Count() == 0};
    while (!Interrupted()) {
        if (seed_node_due) QueueNextSeedNode();
        m_connman.ProcessAddrFetch();
        if (!m_connman.m_interrupt_net->SleepFor(PASS_PAUSE)) return;
        m_connman.RetryQueuedReconnections();

        SlotGrant grant{*m_connman.m_outbound_slots};
        if (Interrupted()) return;
        MaybeLoadFixedSeeds();

        const Census census{TakeCensus()};
        seed_node_due = IsAnotherSeedNodeDue(census);
        const std::optional<Plan> plan{ChoosePlan(census)};
        if (!plan) continue;

        m_addrman.ResolveTriedCollisions();
        std::optional<CAddress> address{plan->anchor ? PickAnchor(census) : std::nullopt};
        if (!address) address = PickFromAddrman(*plan, census);
        if (address) Connect(*address, *plan, census, std::move(grant));
    }
}

void CConnman::AutomaticConnector::QueueNextSeedNode()
{
    const std::string& seed_node{m_seed_nodes.back()};
    m_seed_nodes = m_seed_nodes.first(m_seed_nodes.size() - 1);
    m_connman.QueueAddrFetch(seed_node);
    if (m_addrman.Count() == 0) {
        LogInfo("Empty addrman, adding seednode (%s) to addrfetch\n", seed_node);
    } else {
        LogInfo("Couldn't connect to peers from addrman after %d seconds. Adding seednode (%s) to addrfetch\n",
                SEED_NODE_INTERVAL.count(), seed_node);
    }
}

bool CConnman::AutomaticConnector::IsAnotherSeedNodeDue(const Census& census)
{
    const auto now{NodeClock::now()};
    if (census.full_relay >= ENOUGH_PEERS_FOR_BOOTSTRAP || m_seed_nodes.empty()) return false;
    if (now - m_last_seed_node <= SEED_NODE_INTERVAL) return false;
    m_last_seed_node = now;
    return true;
}

void CConnman::AutomaticConnector::MaybeLoadFixedSeeds()
{
    if (!m_fixed_seeds_pending) return;
    std::set<Network> empty_networks;
    for (const Network network : PEER_NETWORKS) {
        if (g_reachable_networks.Contains(network) && m_addrman.Count(network) == 0) empty_networks.insert(network);
    }
    if (empty_networks.empty()) return;

    if (NowSeconds() - m_start > FIXED_SEEDS_DELAY) {
        LogInfo("Adding fixed seeds as 60 seconds have passed and addrman is empty for at least one reachable "
                "network\n");
    } else if (!m_has_other_seeds && !m_connman.HasAddedNodes()) {
        LogInfo("Adding fixed seeds as -dnsseed=0 (or IPv4/IPv6 connections are disabled via -onlynet) and neither "
                "-addnode nor -seednode are provided\n");
    } else {
        return;
    }

    std::vector<CAddress> seeds{ConvertSeeds(m_connman.m_params.FixedSeeds())};
    std::erase_if(seeds, [&](const CAddress& seed) { return !empty_networks.contains(seed.GetNetwork()); });
    CNetAddr source;
    source.SetInternal("fixedseeds");
    m_addrman.AddAddresses(seeds, source);
    m_fixed_seeds_pending = false;
    LogInfo("Added %d fixed seeds from reachable networks.\n", seeds.size());
}

CConnman::AutomaticConnector::Census CConnman::AutomaticConnector::TakeCensus() const
{
    // Inbound peers are left out: they cost an attacker nothing, and could keep us away from whole groups.
    Census census;
    LOCK(m_connman.m_node_list_mutex);
    for (const auto& node : m_connman.m_node_list) {
        if (!node->IsFullRelayOutboundOrManual() && !node->IsBlockRelayOnly()) continue;
        if (node->IsFullRelayOutbound()) ++census.full_relay;
        if (node->IsBlockRelayOnly()) ++census.block_relay;

        if (const CAddress & address{node->m_addr}; address.IsOnion() || address.IsI2P() || address.IsCJDNS()) {
            ++census.on_privacy_networks;
        } else {
            census.groups.insert(m_connman.m_group_manager.NetworkGroupOf(address));
        }
    }
    return census;
}

std::optional<CConnman::AutomaticConnector::Plan> CConnman::AutomaticConnector::ChoosePlan(const Census& census)
{
    using enum ConnectionType;
    const bool lacks_block_relay{census.block_relay < m_connman.m_max_outbound_block_relay};
    if (lacks_block_relay && !m_connman.m_anchors.empty()) return Plan{.type = BLOCK_RELAY_ONLY, .anchor = true};
    if (census.full_relay < m_connman.m_max_outbound_full_relay) return Plan{OUTBOUND_FULL_RELAY};
    if (lacks_block_relay) return Plan{BLOCK_RELAY_ONLY};
    if (m_connman.m_try_another_outbound_peer) return Plan{OUTBOUND_FULL_RELAY};

    const auto now{NodeClock::now()};
    if (now > m_next_extra_block_relay && m_connman.m_start_extra_block_relay_peers) {
        m_next_extra_block_relay = NextEvent(EXTRA_BLOCK_RELAY_INTERVAL);
        return Plan{BLOCK_RELAY_ONLY};
    }
    if (now > m_next_feeler) {
        m_next_feeler = NextEvent(FEELER_INTERVAL);
        return Plan{FEELER};
    }
    const bool exactly_full{m_connman.m_max_outbound_full_relay == MAX_OUTBOUND_FULL_RELAY_CONNECTIONS &&
                            census.full_relay == MAX_OUTBOUND_FULL_RELAY_CONNECTIONS};
    if (exactly_full && now > m_next_extra_network_peer) {
        if (const auto network{PickPreferredNetwork()}) {
            m_next_extra_network_peer = NextEvent(EXTRA_NETWORK_PEER_INTERVAL);
            return Plan{.type = OUTBOUND_FULL_RELAY, .preferred_network = network};
        }
    }
    return std::nullopt;
}

std::optional<Network> CConnman::AutomaticConnector::PickPreferredNetwork()
{
    const auto peers_on{WITH_LOCK(m_connman.m_node_list_mutex, return m_connman.m_outbound_per_network)};
    auto networks{PEER_NETWORKS};
    std::ranges::shuffle(networks, m_rng);
    for (const Network network : networks) {
        if (g_reachable_networks.Contains(network) && peers_on[network] == 0 && m_addrman.Count(network) != 0) {
            return network;
        }
    }
    return std::nullopt;
}

bool CConnman::AutomaticConnector::SharesGroup(const CNetAddr& address, const Census& census) const
{
    return census.groups.contains(m_connman.m_group_manager.NetworkGroupOf(address));
}

std::optional<CAddress> CConnman::AutomaticConnector::PickAnchor(const Census& census)
{
    auto& anchors{m_connman.m_anchors};
    while (!anchors.empty()) {
        const CAddress anchor{anchors.back()};
        anchors.pop_back();
        if (anchor.IsValid() && !IsLocalAddress(anchor) && g_reachable_networks.Contains(anchor) &&
            m_connman.m_msgproc->HasAllDesirableServiceFlags(anchor.m_services) && !SharesGroup(anchor, census)) {
            LogDebug(QZLog::NET, "Trying to make an anchor connection to %s\n", anchor.ToStringAddrPort());
            return anchor;
        }
    }
    return std::nullopt;
}

std::optional<CAddress> CConnman::AutomaticConnector::PickFromAddrman(const Plan& plan, const Census& census)
{
    const bool feeler{plan.type == ConnectionType::FEELER};
    const std::vector<Network> networks{plan.preferred_network ? std::vector{*plan.preferred_network}
                                                               : g_reachable_networks.All()};
    for (int picks = 1; picks <= MAX_PICKS && !Interrupted(); ++picks) {
        const auto pick{feeler ? PickFeelerTarget(networks) : m_addrman.SelectAddress(/*new_only=*/false, networks)};
        const CAddress& address{pick.first};
        if (!feeler && SharesGroup(address, census)) continue;
        if (!address.IsValid() || IsLocalAddress(address)) break;
        if (IsWorthDialling(pick, plan, picks)) return address;
    }
    return std::nullopt;
}

AddrMan::Selection CConnman::AutomaticConnector::PickFeelerTarget(const std::vector<Network>& networks)
{
    if (const auto occupant{m_addrman.PickTriedCollision()}; occupant.first.IsValid()) {
        if (!m_connman.HasNodeWithAddress(occupant.first)) return occupant;
        // Being connected to it is test enough.
        m_addrman.MarkGood(occupant.first);
    }
    return m_addrman.SelectAddress(/*new_only=*/true, networks);
}

bool CConnman::AutomaticConnector::IsWorthDialling(const AddrMan::Selection& pick, const Plan& plan, int picks) const
{
    const auto& [address, last_try]{pick};
    if (!g_reachable_networks.Contains(address)) return false;
    if (picks < PICKS_BEFORE_RECENTLY_TRIED && NodeClock::now() - last_try < RECENTLY_TRIED) return false;

    const bool has_services{plan.type == ConnectionType::FEELER
                                ? (address.m_services & (NODE_NETWORK | NODE_NETWORK_LIMITED)) != 0
                                : m_connman.m_msgproc->HasAllDesirableServiceFlags(address.m_services)};
    if (!has_services) return false;
    if (picks < PICKS_BEFORE_BAD_PORTS && (address.IsIPv4() || address.IsIPv6()) && IsBadPort(address.GetPort())) {
        return false;
    }

    // As an automatic peer it would take up a slot, and miss the privileges of a manual one.
    if (!m_connman.IsAddedNode(address)) return true;
    LogDebug(QZLog::NET, "Not making automatic %s%s connection to %s peer selected for manual (addnode) connection%s\n",
             plan.preferred_network ? "network-specific " : "", ConnectionTypeName(plan.type),
             GetNetworkName(address.GetNetwork()), g_log_ips ? ": " + address.ToStringAddrPort() : "");
    return false;
}

void CConnman::AutomaticConnector::Connect(const CAddress& address, const Plan& plan, const Census& census,
                                           SlotGrant&& grant)
{
    if (plan.type == ConnectionType::FEELER) {
        if (!m_connman.m_interrupt_net->SleepFor(m_rng.UniformBelow(FEELER_JITTER))) return;
        LogDebug(QZLog::NET, "Making feeler connection to %s\n", address.ToStringAddrPort());
    }
    if (plan.preferred_network) {
        LogDebug(QZLog::NET, "Making network specific connection to %s on %s.\n", address.ToStringAddrPort(),
                 GetNetworkName(*plan.preferred_network));
    }

    const bool count_failure{std::ssize(census.groups) + census.on_privacy_networks >=
                             std::min(m_connman.m_max_automatic_connections - 1, PLACES_PROVING_ONLINE)};
    m_connman.OpenOutboundConnection(address, count_failure, std::move(grant), /*destination=*/std::nullopt, plan.type,
                                     m_connman.BothOfferV2(address));
}

void CConnman::ThreadOpenConnections(const std::vector<std::string>& connect_only,
                                     std::span<const std::string> seed_nodes)
{
    if (connect_only.empty()) {
        AutomaticConnector{*this, seed_nodes}.Run();
    } else {
        KeepConnectedTo(connect_only);
    }
}

void CConnman::KeepConnectedTo(const std::vector<std::string>& destinations)
{
    for (int pauses = 0;; pauses = std::min(pauses + 1, MAX_CONNECT_PAUSES)) {
        for (const std::string& destination : destinations) {
            OpenOutboundConnection(CAddress{}, /*count_failure=*/false, SlotGrant{}, destination,
                                   ConnectionType::MANUAL, OffersV2());
            if (!m_interrupt_net->SleepFor(pauses * PASS_PAUSE)) return;
        }
        if (!m_interrupt_net->SleepFor(PASS_PAUSE)) return;
        RetryQueuedReconnections();
    }
}
