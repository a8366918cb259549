// The "dnsseed" thread, and the queue of seeds to ask for addresses over a short-lived connection.

#include "net/connman/connman.h"

#include "common/args.h"
#include "consensus/chain_params.h"
#include "logging/log.h"
#include "net/addrman/addrman.h"
#include "net/fixed_seeds.h"
#include "netbase/resolve.h"
#include "util/format.h"
#include "util/random.h"

#include <algorithm>

namespace {

/// With this many full-relay peers the node finds further addresses by itself.
constexpr int ENOUGH_PEERS{2};
constexpr auto SEED_NODE_HEAD_START{30s};
constexpr auto SEED_NODE_POLL{500ms};
constexpr auto INACTIVE_NETWORK_POLL{1s};

/// The addresses that we already know get this long before each batch of queries: longer when there are many.
constexpr std::chrono::seconds SHORT_DELAY{11s};
constexpr std::chrono::seconds LONG_DELAY{5min};
constexpr size_t MANY_ADDRESSES{1000};
constexpr size_t SEEDS_PER_BATCH{3};

/// Limits the weight of any one seed.
constexpr unsigned MAX_ADDRESSES_PER_SEED{32};
constexpr uint64_t QUERIED_SERVICES{NODE_NETWORK | NODE_WITNESS};
/// The answers are dated three to seven days back.
constexpr std::chrono::seconds MIN_ANSWER_AGE{std::chrono::days{3}};
constexpr std::chrono::seconds ANSWER_AGE_SPREAD{std::chrono::days{4}};

} // namespace

/// Queries the DNS seeds as sparingly as it can, since each query tells a seed's operator about us.
class CConnman::DnsSeeder
{
public:
    explicit DnsSeeder(CConnman& connman)
        : m_connman{connman}, m_addrman{connman.m_address_manager}, m_interrupt{*connman.m_interrupt_net}
    {}

    void Run();

private:
    bool HasEnoughPeers() const { return m_connman.CountFullRelayOutbound() >= ENOUGH_PEERS; }

    /// Whether the -seednode peers have led to enough others.
    bool AwaitSeedNodes();
    /// These two return whether seeding should go on.
    bool AwaitKnownAddresses(std::chrono::seconds delay);
    bool AwaitActiveNetwork();
    void Query(const std::string& seed);
    void LogFound() const { LogInfo("%d addresses found from DNS seeds\n", m_found); }

    CConnman& m_connman;
    AddrMan& m_addrman;
    CThreadInterrupt& m_interrupt;
    FastRandomContext m_rng;
    size_t m_found{0};
};

void CConnman::DnsSeeder::Run()
{
    const bool seed_nodes_sufficed{!gArgs.GetArgs("-seednode").empty() && AwaitSeedNodes()};
    if (m_interrupt.IsInterrupted()) return;

    std::vector<std::string> seeds{m_connman.m_params.DNSSeeds()};
    std::ranges::shuffle(seeds, m_rng);

    const bool query_all_now{gArgs.GetBoolArg("-forcednsseed", DEFAULT_FORCEDNSSEED) || m_addrman.Count() == 0};
    if (seed_nodes_sufficed && (!query_all_now || seeds.empty())) {
        LogInfo("Skipping DNS seeds. Enough peers have been found\n");
        return;
    }

    const auto delay{m_addrman.Count() < MANY_ADDRESSES ? SHORT_DELAY : LONG_DELAY};
    for (size_t i = 0; i < seeds.size(); ++i) {
        const bool starts_batch{!query_all_now && i % SEEDS_PER_BATCH == 0};
        if (starts_batch && m_addrman.Count() != 0 && !AwaitKnownAddresses(delay)) return;
        if (!AwaitActiveNetwork()) return;
        Query(seeds[i]);
    }
    LogFound();
}

bool CConnman::DnsSeeder::AwaitSeedNodes()
{
    const auto start{NodeClock::now()};
    LogInfo("-seednode enabled. Trying the provided seeds for %d seconds before defaulting to the dnsseeds.\n",
            SEED_NODE_HEAD_START.count());
    while (m_interrupt.SleepFor(SEED_NODE_POLL)) {
        if (NodeClock::now() - start > SEED_NODE_HEAD_START) {
            LogInfo("Couldn't connect to enough peers via seed nodes. Handing fetch logic to the DNS seeds.\n");
            break;
        }
        if (HasEnoughPeers()) {
            LogInfo("P2P peers available. Finished fetching data from seed nodes.\n");
            return true;
        }
    }
    return false;
}

bool CConnman::DnsSeeder::AwaitKnownAddresses(std::chrono::seconds delay)
{
    LogInfo("Waiting %d seconds before querying DNS seeds.\n", delay.count());
    for (auto left{delay}; left > 0s; left -= SHORT_DELAY) {
        if (!m_interrupt.SleepFor(std::min(left, SHORT_DELAY))) return false;
        if (!HasEnoughPeers()) continue;

        if (m_found > 0) {
            LogFound();
            LogInfo("P2P peers available. Finished DNS seeding.\n");
        } else {
            LogInfo("P2P peers available. Skipped DNS seeding.\n");
        }
        return false;
    }
    return true;
}

bool CConnman::DnsSeeder::AwaitActiveNetwork()
{
    if (m_interrupt.IsInterrupted()) return false;
    if (!m_connman.NetworkActive()) LogInfo("Waiting for network to be reactivated before querying DNS seeds.\n");
    while (!m_connman.NetworkActive()) {
        if (!m_interrupt.SleepFor(INACTIVE_NETWORK_POLL)) return false;
    }
    return true;
}

void CConnman::DnsSeeder::Query(const std::string& seed)
{
    LogInfo("Loading addresses from DNS seed %s\n", seed);
    // A proxy resolves a name only to connect to it, so the one peer it reaches is asked for more.
    if (HaveNameProxy()) return m_connman.QueueAddrFetch(seed);

    const std::string host{strprintf("x%x.%s", QUERIED_SERVICES, seed)};
    CNetAddr source;
    if (!source.SetInternal(host)) return;

    std::vector<CAddress> addresses;
    for (const CNetAddr& address : LookupHost(host, MAX_ADDRESSES_PER_SEED, /*allow_lookup=*/true)) {
        addresses.emplace_back(CService{address, m_connman.m_params.GetDefaultPort()}, SEED_SERVICES,
                               NowSeconds() - MIN_ANSWER_AGE - m_rng.UniformBelow(ANSWER_AGE_SPREAD));
    }
    // The seed may not support filtering by services.
    if (addresses.empty()) return m_connman.QueueAddrFetch(seed);

    m_found += addresses.size();
    m_addrman.AddAddresses(addresses, source);
}

void CConnman::ThreadDNSAddressSeed()
{
    DnsSeeder{*this}.Run();
}

void CConnman::QueueAddrFetch(const std::string& destination)
{
    LOCK(m_addr_fetch_queue_mutex);
    m_addr_fetch_queue.push_back(destination);
}

void CConnman::ProcessAddrFetch()
{
    std::string destination;
    {
        LOCK(m_addr_fetch_queue_mutex);
        if (m_addr_fetch_queue.empty()) return;
        destination = std::move(m_addr_fetch_queue.front());
        m_addr_fetch_queue.pop_front();
    }
    if (SlotGrant grant{*m_outbound_slots, /*try_only=*/true}) {
        OpenOutboundConnection(CAddress{}, /*count_failure=*/false, std::move(grant), destination,
                               ConnectionType::ADDR_FETCH, OffersV2());
    }
}
