// The phases that settle which networks the node reaches, through which proxies, and how it presents itself there.

#include "common/args.h"
#include "common/messages.h"
#include "init/defaults.h"
#include "init/embedded_asmap.h"
#include "init/kept_choices.h"
#include "init/phases.h"
#include "interfaces/ui_signals.h"
#include "logging/log.h"
#include "net/local_addresses.h"
#include "net/net_group.h"
#include "netbase/proxy.h"
#include "netbase/reachable.h"
#include "netbase/resolve.h"
#include "netbase/tor_control.h"
#include "util/asmap.h"
#include "util/client_version.h"
#include "util/encodings.h"
#include "util/text.h"

#include <algorithm>
#include <cassert>
#include <span>

namespace init {
namespace {

// Measured on the finished string, name and version included; exactly 256 characters still pass.
constexpr size_t MAX_USER_AGENT_LENGTH{256};

// Returns the error instead of showing it; CreateNetworkGroups does the reporting for both sources
// of the map.
util::Result<std::unique_ptr<NetGroupManager>> OpenAsmapFile(const ArgsManager& args)
{
    const fs::path path{AbsPathForConfigVal(args, args.GetPathArg("-asmap"))};
    const std::string quoted{QuotePath(PathToUtf8String(path))};
    if (!fs::exists(path)) return util::Error{strprintf(Translate("Could not find asmap file %s"), quoted)};
    auto asmap{DecodeAsmap(path)};
    // An empty result stands for a file that could not be decoded, so an empty file is refused as
    // well.
    if (asmap.empty()) return util::Error{strprintf(Translate("Could not parse asmap file %s"), quoted)};
    return std::make_unique<NetGroupManager>(std::move(asmap));
}

util::Result<std::unique_ptr<NetGroupManager>> OpenEmbeddedAsmap()
{
    // Only a view of the array built into the program is made, whereas the map read from a file is
    // moved into the manager.
    const std::span<const std::byte> asmap{std::as_bytes(std::span{EMBEDDED_ASMAP})};
    if (!CheckStandardAsmap(asmap)) return util::Error{Translate("Could not read embedded asmap data")};
    LogInfo("Opened asmap data (%zu bytes) from embedded byte array\n", asmap.size());
    return std::make_unique<NetGroupManager>(asmap);
}

/// An invalid member means no proxy.
struct Proxies {
    // `name` is the proxy for connections made by host name; ConfigureProxies hands it to
    // SetNameProxy.
    Proxy ipv4, ipv6, name, onion, cjdns;
};

// An empty optional means that the address is bad, which differs from a Proxy that is invalid on
// purpose to mean none. An address without a port gets the default Tor SOCKS port.
// `g_allow_name_lookup` must be set before, as it decides whether a host name is accepted.
std::optional<Proxy> ResolveSocksProxy(const ArgsManager& args, const std::string& address)
{
    const auto service{Lookup(address, DEFAULT_TOR_SOCKS_PORT, g_allow_name_lookup)};
    if (!service) return std::nullopt;
    const Proxy proxy{*service, args.GetBoolArg("-proxyrandomize", DEFAULT_PROXYRANDOMIZE)};
    return proxy.IsValid() ? std::optional{proxy} : std::nullopt;
}

bool ApplyProxyValue(const ArgsManager& args, const std::string& value, Proxies& proxies)
{
    // Caught first, so that the network after the last '=' is never empty further down.
    if (value.ends_with('=')) {
        return InitError(strprintf(Translate("Invalid -proxy address or hostname, ends with '=': '%s'"), value));
    }
    const size_t separator{value.rfind('=')};
    const std::string address{value.substr(0, separator)};
    // An empty address or "0" switches the proxy off and is not an error, so "0=onion" clears the
    // onion proxy alone.
    const auto proxy{address.empty() || address == "0" ? Proxy{} : ResolveSocksProxy(args, address)};
    if (!proxy) return InitError(strprintf(Translate("Invalid -proxy address or hostname: '%s'"), address));

    if (separator == std::string::npos) {
        // A value without a network overwrites all five, including those set by earlier values. An
        // exception for one network must therefore come after the general proxy to have an effect.
        proxies = {*proxy, *proxy, *proxy, *proxy, *proxy};
        return true;
    }
    const std::string network{value.substr(separator + 1)};
    switch (ParseNetwork(network)) {
    // Host names follow the proxy of IPv4 or IPv6; when both are given, the later value decides
    // for names.
    case NET_IPV4: proxies.ipv4 = proxies.name = *proxy; return true;
    case NET_IPV6: proxies.ipv6 = proxies.name = *proxy; return true;
    case NET_ONION: proxies.onion = *proxy; return true;
    case NET_CJDNS: proxies.cjdns = *proxy; return true;
    default: return InitError(strprintf(Translate("Unrecognized network in -proxy='%s': '%s'"), value, network));
    }
}

/// `proxy` is the one that -proxy gave the onion network, which -onion overrides.
bool ConfigureOnionProxy(const ArgsManager& args, Proxy proxy)
{
    const bool onion_required{IsNamedByOnlynet(args, NET_ONION)};
    // An absent -onion gives an empty string, and the proxy from -proxy then stays. "0" drops even
    // that one.
    if (const std::string address{args.GetArg("-onion", "")}; address == "0") {
        if (onion_required) {
            return InitError(Translate("Outbound connections restricted to Tor (-onlynet=onion) but the proxy for "
                                       "reaching the Tor network is explicitly forbidden: -onion=0"));
        }
        proxy = {};
    } else if (!address.empty()) {
        const auto resolved{ResolveSocksProxy(args, address)};
        if (!resolved) return InitError(strprintf(Translate("Invalid -onion address or hostname: '%s'"), address));
        proxy = *resolved;
    }
    // False means that there is no valid proxy to set, and the rest deals with a Tor network that
    // cannot be reached yet.
    if (SetProxy(NET_ONION, proxy)) return true;

    // With -listenonion the Tor controller may yet learn a proxy, and make the network reachable again.
    if (onion_required && !args.GetBoolArg("-listenonion", DEFAULT_LISTEN_ONION)) {
        return InitError(Translate("Outbound connections restricted to Tor (-onlynet=onion) but the proxy for reaching "
                                   "the Tor network is not provided: none of -proxy, -onion or -listenonion is given") +
                         KeptTorRouteHint(args));
    }
    g_reachable_networks.Remove(NET_ONION);
    return true;
}

} // namespace

bool IsNamedByOnlynet(const ArgsManager& args, Network network)
{
    // True only for a network that the user listed. Without -onlynet it is false for each of them,
    // even though they may be reachable.
    return std::ranges::any_of(args.GetArgs("-onlynet"),
                               [&](const std::string& name) { return ParseNetwork(name) == network; });
}

bool ChooseReachableNetworks(Startup& startup)
{
    const ArgsManager& args{startup.args};
    const auto names{args.GetArgs("-onlynet")};
    // A given -onlynet is the complete list, so it starts from nothing. This phase must precede
    // ConfigureProxies: adding networks afterwards could bring back the onion network that was
    // removed there for want of a proxy.
    if (!names.empty()) g_reachable_networks.RemoveAll();
    for (const std::string& name : names) {
        const Network network{ParseNetwork(name)};
        if (network == NET_UNROUTABLE) {
            return InitError(strprintf(Translate("Unknown network specified in -onlynet: '%s'"), name));
        }
        g_reachable_networks.Add(network);
    }

    // Done after -onlynet has been applied, so that CJDNS is taken out of the default set too.
    // Asking for it by name without the switch is a contradiction and stops the start.
    if (!args.GetBoolArg("-cjdnsreachable", false)) {
        if (IsNamedByOnlynet(args, NET_CJDNS)) {
            return InitError(Translate(
                "Outbound connections restricted to CJDNS (-onlynet=cjdns) but -cjdnsreachable is not provided"));
        }
        g_reachable_networks.Remove(NET_CJDNS);
    }
    return true;
}

bool CreateNetworkGroups(Startup& startup)
{
    auto& node{startup.node};
    const ArgsManager& args{startup.args};
    assert(!node.netgroupman);
    // Both tests are needed, because a negated option counts as set.
    if (!args.IsArgSet("-asmap") || args.IsArgNegated("-asmap")) {
        node.netgroupman = std::make_unique<NetGroupManager>();
        LogInfo("Using /16 prefix for IP bucketing");
        return true;
    }

    // Not read as a boolean, which would take a file named 2026.map for "true".
    const std::string value{args.GetArg("-asmap", "")};
    // A bare -asmap or the value "1" selects the built-in map; other values are taken as a file's
    // path.
    auto groups{value.empty() || value == "1" ? OpenEmbeddedAsmap() : OpenAsmapFile(args)};
    if (!groups) return InitError(groups.error());
    node.netgroupman = std::move(*groups);
    LogInfo("Using asmap version %s for IP bucketing", HexStr(node.netgroupman->AsmapVersion()));
    return true;
}

bool ComposeUserAgent(Startup& startup)
{
    const auto comments{startup.args.GetArgs("-uacomment")};
    for (const std::string& comment : comments) {
        // A comment that sanitizing would change is refused, not silently altered.
        if (comment != SanitizeString(comment, SanitizeRule::UserAgentComment)) {
            return InitError(strprintf(Translate("User Agent comment (%s) contains unsafe characters."), comment));
        }
    }
    g_user_agent = FormatUserAgent(CLIENT_NAME, CLIENT_VERSION, comments);
    if (g_user_agent.size() > MAX_USER_AGENT_LENGTH) {
        return InitError(strprintf(Translate("Total length of network version string (%i) exceeds maximum length (%i). "
                                             "Reduce the number or size of uacomments."),
                                   g_user_agent.size(), MAX_USER_AGENT_LENGTH));
    }
    return true;
}

bool CheckDnsSeedsReachable(Startup& startup)
{
    const bool clearnet{g_reachable_networks.Contains(NET_IPV4) || g_reachable_networks.Contains(NET_IPV6)};
    // The default of false lets an unset option pass, so only a -dnsseed that is on can conflict.
    // The reachable networks must have been chosen before.
    if (!clearnet && startup.args.GetBoolArg("-dnsseed", false)) {
        return InitError(Translate("Incompatible options: -dnsseed=1 was explicitly specified, but -onlynet forbids "
                                   "connections to IPv4/IPv6"));
    }
    return true;
}

bool ConfigureProxies(Startup& startup)
{
    const ArgsManager& args{startup.args};
    // Comes first because resolving the proxies below depends on it, as does AddExternalAddresses
    // later.
    g_allow_name_lookup = args.GetBoolArg("-dns", DEFAULT_NAME_LOOKUP);

    Proxies proxies;
    // All values are gathered before one is put into effect, since a later one may override an
    // earlier one and a bad one must not leave half of them applied.
    for (const std::string& value : args.GetArgs("-proxy")) {
        if (!ApplyProxyValue(args, value, proxies)) return false;
    }
    // The results are ignored on purpose: a refused, invalid proxy simply means a direct
    // connection for that network.
    SetProxy(NET_IPV4, proxies.ipv4);
    SetProxy(NET_IPV6, proxies.ipv6);
    SetNameProxy(proxies.name);
    SetProxy(NET_CJDNS, proxies.cjdns);
    return ConfigureOnionProxy(args, proxies.onion);
}

bool AddExternalAddresses(Startup& startup)
{
    for (const std::string& address : startup.args.GetArgs("-externalip")) {
        const auto service{Lookup(address, ConfiguredListenPort(), g_allow_name_lookup)};
        if (!service || !service->IsValid()) return InitError(ResolveErrMsg("externalip", address));
        // An address the user stated himself is added even if its network was ruled out by
        // -onlynet.
        AddLocal(*service, SCORE_MANUAL, /*ignore_reachability=*/true);
    }
    return true;
}

} // namespace init
