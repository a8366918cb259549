/*
 * Keeps the table of addresses at which this node may be reached, and picks from it what to tell a
 * peer. Entries come in through AddLocal and gain score when MarkLocalAddressSeen confirms them.
 * GetLocalAddressCandidate ranks them for one peer, and GetLocalAddrForPeer may replace the result
 * by what that peer reports. One mutex guards the table, and the functions that use it take the
 * lock themselves, so none of them may be called with it held.
 */
#include "net/local_addresses.h"

#include "common/args.h"
#include "consensus/chain_params.h"
#include "logging/log.h"
#include "net/node.h"
#include "netbase/interfaces.h"
#include "netbase/permissions.h"
#include "netbase/reachable.h"
#include "netbase/resolve.h"
#include "util/overflow.h"
#include "util/random.h"
#include "util/sync.h"
#include "util/translation.h"

#include <utility>

bool g_listen{DEFAULT_LISTEN};
bool g_discover{DEFAULT_DISCOVER};
std::string g_user_agent;

namespace {

Mutex g_local_addresses_mutex;
// Keyed by address alone: a lookup with a service ignores its port, and an address has one entry
// with one port.
std::map<CNetAddr, LocalAddressInfo> g_local_addresses GUARDED_BY(g_local_addresses_mutex);

int32_t ScoreOf(const CNetAddr& address)
{
    LOCK(g_local_addresses_mutex);
    const auto entry{g_local_addresses.find(address)};
    return entry == g_local_addresses.end() ? 0 : entry->second.score;
}

/// An address of a privacy network is shown only on that network, and only such an address is shown there.
bool MayShowTo(const CNetAddr& ours, const CNode& node)
{
    if (ours.GetNetwork() == node.ConnectionNetwork()) return true;
    // Other networks may mix, so an IPv4 address may be shown to an IPv6 peer, but not to one
    // connected through onion or I2P.
    return !ours.IsOnion() && !ours.IsI2P() && !node.IsPrivacyNetConnection();
}

/// The better confirmed our own idea of our address is, the more rarely a peer's word is preferred.
bool ShouldPreferPeersView(const CService& ours)
{
    constexpr int ODDS_IF_CONFIRMED{8};
    constexpr int ODDS_OTHERWISE{2};
    if (!ours.IsRoutable()) return true;
    // From a score of 5 the peer's word wins one time in eight, below that one time in two. A
    // manual address therefore needs at least one confirmation to reach the longer odds.
    return FastRandomContext{}.UniformBelow(ScoreOf(ours) > SCORE_MANUAL ? ODDS_IF_CONFIRMED : ODDS_OTHERWISE) == 0;
}

} // namespace

bool AddLocal(const CService& service, int32_t score, bool ignore_reachability)
{
    // Done first, so that the checks below and the table key see the same network.
    const CService ours{ReclassifyAsCJDNS(service)};
    if (!ours.IsRoutable()) return false;
    if (!g_discover && score < SCORE_MANUAL) return false;
    if (!ignore_reachability && !g_reachable_networks.Contains(ours)) return false;

    if (g_log_ips) LogInfo("AddLocal(%s,%i)\n", ours.ToStringAddrPort(), score);

    LOCK(g_local_addresses_mutex);
    const auto [entry, is_new]{g_local_addresses.try_emplace(ours, LocalAddressInfo{score, ours.GetPort()})};
    // An address stored with score 1 rises to 2 when added again with 1, and to 4 if then added
    // with 3. A lower score changes neither score nor port, yet the call still returns true.
    if (!is_new && score >= entry->second.score) entry->second = {SaturatingAdd(score, 1), ours.GetPort()};
    return true;
}

bool AddLocal(const CNetAddr& address, int32_t score, bool ignore_reachability)
{
    return AddLocal(CService{address, ConfiguredListenPort()}, score, ignore_reachability);
}

void RemoveLocal(const CService& service)
{
    LOCK(g_local_addresses_mutex);
    if (g_log_ips) LogInfo("RemoveLocal(%s)\n", service.ToStringAddrPort());
    g_local_addresses.erase(service);
}

void ClearLocalAddresses()
{
    LOCK(g_local_addresses_mutex);
    g_local_addresses.clear();
}

void Discover()
{
    if (!g_discover) return;
    for (const CNetAddr& address : GetLocalAddresses()) {
        if (AddLocal(address, SCORE_INTERFACE) && g_log_ips) LogInfo("%s: %s\n", __func__, address.ToStringAddr());
    }
}

bool MarkLocalAddressSeen(const CService& service)
{
    LOCK(g_local_addresses_mutex);
    const auto entry{g_local_addresses.find(service)};
    if (entry == g_local_addresses.end()) return false;
    entry->second.score = SaturatingAdd(entry->second.score, 1);
    return true;
}

bool IsLocalAddress(const CService& service)
{
    LOCK(g_local_addresses_mutex);
    return g_local_addresses.contains(service);
}

std::map<CNetAddr, LocalAddressInfo> GetLocalAddressTable()
{
    LOCK(g_local_addresses_mutex);
    // A copy, so the caller can walk it without the lock.
    return g_local_addresses;
}

CService GetLocalAddressCandidate(const CNode& node)
{
    std::optional<CService> best;
    // A node that does not listen offers nothing from the table.
    if (g_listen) {
        std::pair<int, int32_t> best_rank;
        LOCK(g_local_addresses_mutex);
        for (const auto& [address, info] : g_local_addresses) {
            if (!MayShowTo(address, node)) continue;
            // Pairs compare reachability first; the score decides only between equally reachable
            // addresses, and a full tie keeps the earlier entry.
            const std::pair rank{address.GetReachabilityFrom(node.m_addr), info.score};
            if (best && rank <= best_rank) continue;
            best.emplace(address, info.port);
            best_rank = rank;
        }
    }
    return best ? *best : CService{CNetAddr{}, ConfiguredListenPort()};
}

std::optional<CService> GetLocalAddrForPeer(const CNode& node)
{
    CService ours{GetLocalAddressCandidate(node)};
    const CService seen{node.GetLocalAddress()};
    const bool view_is_usable{g_discover && node.m_addr.IsRoutable() && seen.IsRoutable() &&
                              g_reachable_networks.Contains(seen)};
    // If there was no candidate, `ours` is unroutable here and a usable report from the peer is
    // taken without drawing lots.
    if (view_is_usable && ShouldPreferPeersView(ours)) {
        // The port of a connection that we opened is not one we listen on.
        ours = node.IsInbound() ? seen : CService{seen, ours.GetPort()};
    }
    if (!ours.IsRoutable()) return std::nullopt;

    LogDebug(QZLog::NET, "Advertising address %s to peer=%d\n", ours.ToStringAddrPort(), node.m_id);
    return ours;
}

uint16_t ConfiguredListenPort()
{
    for (const std::string& text : gArgs.GetArgs("-bind")) {
        // A -bind without a port yields 0 and is passed over. Host names are not resolved, so they
        // are passed over too.
        const auto service{Lookup(text, /*default_port=*/0, /*allow_lookup=*/false)};
        if (service && service->GetPort() != 0) return service->GetPort();
    }
    for (const std::string& text : gArgs.GetArgs("-whitebind")) {
        NetWhitebindPermissions bind;
        bilingual_str error;
        if (NetWhitebindPermissions::TryParse(text, bind, error) &&
            !NetPermissions::HasFlag(bind.m_flags, NetPermissionFlags::NoBan)) {
            return bind.m_service.GetPort();
        }
    }
    return static_cast<uint16_t>(gArgs.GetIntegerArg("-port", Params().GetDefaultPort()));
}
