// The addresses that the connection manager hands out, and its periodic care of the address manager.

#include "net/connman/connman.h"

#include "common/args.h"
#include "logging/log.h"
#include "net/addrman/addrman.h"
#include "net/ban_manager.h"
#include "net/net_group.h"
#include "net/peer_files.h"
#include "util/random.h"

namespace {

constexpr auto SAMPLE_MIN_LIFETIME{21h};
/// Added at random, so that the moment of renewal does not link our identities.
constexpr std::chrono::microseconds SAMPLE_EXTRA_LIFETIME{6h};

} // namespace

bool CConnman::IsUnwelcome(const CNetAddr& address) const
{
    return m_banman && (m_banman->IsMarkedDiscouraged(address) || m_banman->IsAddressBanned(address));
}

std::vector<CAddress> CConnman::GetAddressSample(size_t max_addresses, size_t max_percent,
                                                 std::optional<Network> network, bool filtered) const
{
    std::vector<CAddress> sample{m_address_manager.GetAddresses(max_addresses, max_percent, network, filtered)};
    std::erase_if(sample, [this](const CAddress& address) { return IsUnwelcome(address); });
    return sample;
}

std::vector<CAddress> CConnman::GetCachedAddressSample(const CNode& requester, size_t max_addresses, size_t max_percent)
{
    const auto now{NodeClock::now()};
    CachedAddrSample& cached{m_addr_sample_cache[requester.m_network_key]};
    if (cached.expiry < now) {
        cached.addresses = GetAddressSample(max_addresses, max_percent, /*network=*/std::nullopt);
        cached.expiry = now + SAMPLE_MIN_LIFETIME + FastRandomContext{}.UniformBelow(SAMPLE_EXTRA_LIFETIME);
    }
    return cached.addresses;
}

void CConnman::DumpAddresses() const
{
    const auto start{SteadyClock::now()};
    DumpPeersFile(gArgs, m_address_manager);
    LogDebug(QZLog::NET, "Flushed %d addresses to peers.dat %dms", m_address_manager.Count(),
             Ticks<std::chrono::milliseconds>(SteadyClock::now() - start));
}

void CConnman::ASMapHealthCheckTask() const
{
    std::vector<CNetAddr> clearnet;
    for (const Network network : {NET_IPV4, NET_IPV6}) {
        const auto known{GetAddressSample(/*max_addresses=*/0, /*max_percent=*/0, network, /*filtered=*/false)};
        clearnet.insert(clearnet.end(), known.begin(), known.end());
    }
    m_group_manager.ASMapHealthCheck(clearnet);
}
