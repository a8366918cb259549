// The phases that create the connection manager and tell it where to listen and whom to call.

#include "common/args.h"
#include "common/messages.h"
#include "common/text_arg.h"
#include "consensus/chain_params.h"
#include "http/service.h"
#include "index/block_filter_index.h"
#include "init/connection_budget.h"
#include "init/defaults.h"
#include "init/kept_choices.h"
#include "init/parameter_checks.h"
#include "init/phases.h"
#include "interfaces/ui_signals.h"
#include "logging/log.h"
#include "net/addrman/addrman.h"
#include "net/ban_manager.h"
#include "net/connman/connman.h"
#include "net/local_addresses.h"
#include "net/peer_files.h"
#include "netbase/connect.h"
#include "netbase/port_mapping.h"
#include "netbase/proxy.h"
#include "netbase/reachable.h"
#include "netbase/resolve.h"
#include "netbase/tor_control.h"
#include "peer/peer_manager.h"
#include "util/check.h"
#include "util/parse.h"
#include "util/random.h"
#include "validation/chainstate_manager.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <set>

namespace init {
namespace {

// Startup phases for the peer-to-peer side, which pass state to one another through the shared
// `Startup`: long-lived objects go into `startup.node`, settings collect in `startup.connections`,
// and a phase that returns false has reported an error. The address manager must exist before the
// connection manager, and both before the peer manager. Listening addresses must be chosen before
// the onion service, local discovery and binding checks read them. `CheckPrivateBroadcast` relies
// on what the outbound and I2P phases decided. `StartNetwork` comes last, because it hands the
// collected options to the connection manager.
constexpr uint16_t DEFAULT_I2P_SAM_PORT{7656};

// Turns an option given in units of 1000 bytes into bytes. A negative value becomes 0, and a value
// too large for the result is cut to the limit: 5 gives 5000, and 5000000 gives 4294967000.
uint32_t BufferBytes(const ArgsManager& args, const std::string& option, int64_t default_kilobytes)
{
    constexpr int64_t KILOBYTE{1000};
    // Dividing the 32-bit maximum first gives 4294967, the largest count whose product with 1000
    // still fits, so the cast cannot wrap round.
    constexpr int64_t MAX_KILOBYTES{std::numeric_limits<uint32_t>::max() / KILOBYTE};
    return static_cast<uint32_t>(KILOBYTE *
                                 std::clamp<int64_t>(args.GetIntegerArg(option, default_kilobytes), 0, MAX_KILOBYTES));
}

// The port for listeners that name none: -port if given, otherwise the default of the selected
// chain. `Params()` is read on the call, so the chain must have been selected by then.
uint16_t DefaultBindPort(const ArgsManager& args)
{
    return args.GetIntegerArg<uint16_t>("-port", Params().GetDefaultPort());
}

// One above the ordinary port, so that the default onion listener does not claim the same one:
// -port=9000 gives 9001. The help of -port and -bind promises this same rule.
uint16_t DefaultOnionBindPort(const ArgsManager& args)
{
    return static_cast<uint16_t>(DefaultBindPort(args) + 1);
}

// Takes the option's name because the same text serves -bind and, when no address was named,
// -port.
bilingual_str MakeBadPortWarning(const char* option, uint16_t port)
{
    return strprintf(
        Translate("%s request to listen on port %u. This port is considered \"bad\" and thus it is unlikely that any "
                  "peer will connect to it. See doc/p2p-bad-ports.md for details and a full list."),
        option, port);
}

// Parses one -bind value and files it under `tor_binds` or `binds`. On a bad value it reports the
// error and returns false without adding anything.
bool AddBind(const ArgsManager& args, const std::string& value, ConnmanOptions& options)
{
    const std::string_view address{WithoutSuffix(value, "=onion")};
    const bool for_onion{address.size() != value.size()};
    // The default port depends on the suffix, so the suffix has to be taken off first. Host names
    // are not looked up here: a listener needs a numeric address.
    const auto service{
        Lookup(address, for_onion ? DefaultOnionBindPort(args) : DefaultBindPort(args), /*allow_lookup=*/false)};
    if (!service || address.find('=') != std::string_view::npos) return InitError(ResolveErrMsg("bind", value));

    (for_onion ? options.tor_binds : options.binds).push_back(*service);
    // Onion binds get no such warning, since the port matters only for peers that dial the address
    // directly.
    if (!for_onion && IsBadPort(service->GetPort())) InitWarning(MakeBadPortWarning("-bind", service->GetPort()));
    return true;
}

/// Every address that was asked for, but for those that serve the onion service.
std::vector<CService> ClearnetBinds(const ConnmanOptions& options)
{
    std::vector<CService> services;
    for (const NetWhitebindPermissions& bind : options.white_binds) {
        services.push_back(bind.m_service);
    }
    // The -whitebind addresses come first and the plain -bind ones after them. Their permissions
    // are dropped here, as the callers compare addresses only.
    services.insert(services.end(), options.binds.begin(), options.binds.end());
    return services;
}

// Returns the first address and port that occurs a second time, or nothing if all differ.
std::optional<CService> FindDuplicateBinding(const ConnmanOptions& options)
{
    std::set<CService> seen;
    for (const auto& services : {ClearnetBinds(options), options.tor_binds}) {
        for (const CService& service : services) {
            if (!seen.insert(service).second) return service;
        }
    }
    return std::nullopt;
}

/// Whether a listener at `taken` keeps one from binding `wanted`: the same port, and the same address or the
/// any-address of the same family on either side.
bool Collide(const CService& taken, const CService& wanted)
{
    const bool same_family{taken.IsIPv4() == wanted.IsIPv4() && taken.IsIPv6() == wanted.IsIPv6()};
    if (taken.GetPort() != wanted.GetPort() || !same_family) return false;
    return static_cast<const CNetAddr&>(taken) == static_cast<const CNetAddr&>(wanted) || taken.IsBindAny() ||
           wanted.IsBindAny();
}

/// Every address at which the connection manager is to listen for peers, and whether it is the one for peers that
/// come through Tor that the node chose itself.
std::vector<std::pair<CService, bool>> PeerListeners(const ArgsManager& args, const ConnmanOptions& options)
{
    std::vector<std::pair<CService, bool>> listeners;
    for (const CService& service : ClearnetBinds(options)) {
        listeners.emplace_back(service, false);
    }
    // Without any -bind, the entry in `tor_binds` can only be the default that
    // `ChooseListeningAddresses` put there. The flag lets the caller explain an address the user
    // never typed.
    const bool onion_chosen_here{args.GetArgs("-bind").empty()};
    for (const CService& service : options.tor_binds) {
        listeners.emplace_back(service, onion_chosen_here);
    }
    // Of the two any-addresses, only the IPv4 one must be bound: a host may have no IPv6.
    if (options.bind_any) listeners.emplace_back(CService{CNetAddr::FromIPv4({}), DefaultBindPort(args)}, false);
    return listeners;
}

} // namespace

// Stores the daily upload limit in bytes. Text that cannot be parsed stops the start instead of
// falling back on the default.
bool ReadUploadTarget(Startup& startup)
{
    const std::string text{startup.args.GetArg("-maxuploadtarget", DefaultUploadTargetText)};
    // A number without a unit counts in units of 1048576 bytes, so "500" becomes 524288000.
    const auto bytes{ParseByteSize(text, /*default_multiplier=*/1 << 20)};
    if (!bytes) return InitError(strprintf(Translate("Unable to parse -maxuploadtarget: '%s'"), text));
    startup.connections.upload_target = *bytes;
    return true;
}

// Creates the address manager and the ban manager. `node.netgroupman` must already be set, as it
// is dereferenced here, and both new objects are needed by later phases.
bool LoadAddressesAndBans(Startup& startup)
{
    auto& node{startup.node};
    const ArgsManager& args{startup.args};
    // Guards against a second run, which would replace an object that others may already refer to.
    assert(!node.addrman);
    g_ui_signals.InitMessage(Translate("Loading P2P addresses…").Translation());
    auto addrman{LoadAddrman(*node.netgroupman, args)};
    if (!addrman) return InitError(addrman.error());
    node.addrman = std::move(*addrman);

    assert(!node.banman);
    node.banman = std::make_unique<BanMan>(args.GetDataDirNet() / "banlist", &g_ui_signals,
                                           args.GetIntegerArg("-bantime", DEFAULT_BAN_TIME));
    return true;
}

// Creates the connection manager without starting it, which is left to `StartNetwork`. The address
// manager and `netgroupman` are passed by dereferencing, so both must exist.
bool CreateConnectionManager(Startup& startup)
{
    auto& node{startup.node};
    const ArgsManager& args{startup.args};
    // Settles the global listening flag, which `CheckBindingsBesideTheRpcServer` reads later.
    g_listen = args.GetBoolArg("-listen", DEFAULT_LISTEN);
    g_discover = args.GetBoolArg("-discover", DEFAULT_DISCOVER);

    assert(!node.connman);
    FastRandomContext random;
    node.connman = std::make_unique<CConnman>(random.NextUInt64(), random.NextUInt64(), *node.addrman,
                                              *node.netgroupman, Params(), args.GetBoolArg("-networkactive", true));
    return true;
}

// Creates the peer manager on top of the connection, address and ban managers, the chain state,
// the mempool and the warnings. All but the ban manager are dereferenced, so they must have been
// created before.
bool CreatePeerManager(Startup& startup)
{
    auto& node{startup.node};
    PeerManagerOptions options;
    node::ApplyArgsManOptions(startup.args, options);
    options.find_filter_source = GetBlockFilterIndex;
    assert(!node.peerman);
    node.peerman = PeerManager::Create(*node.connman, *node.addrman, node.banman.get(), *node.chainman, *node.mempool,
                                       *node.warnings, options);
    // Only a raw pointer is registered; `node` keeps the ownership. The peer manager must
    // therefore be unregistered before it is destroyed.
    node.validation_signals->RegisterValidationInterface(node.peerman.get());
    return true;
}

// Creates the port mapper even when -natpmp is off, and then sets its state from the option. An
// address obtained by mapping is recorded as a local one with the score `SCORE_MAPPED`.
bool StartPortMapping(Startup& startup)
{
    auto& mapper{startup.node.port_mapper};
    mapper = std::make_unique<PortMapper>(PortMapper::Environment{
        .listen_port = ConfiguredListenPort,
        .add_local = [](const CService& service) { AddLocal(service, SCORE_MAPPED); },
    });
    mapper->SetPortMappingEnabled(startup.args.GetBoolArg("-natpmp", DEFAULT_NATPMP));
    return true;
}

// Copies limits and global settings into the connection options. The globals are read once, at
// this point, so they must be final before this phase runs.
bool ReadConnectionLimits(Startup& startup)
{
    const ArgsManager& args{startup.args};
    ConnmanOptions& options{startup.connections};
    options.services = g_local_service_flags;
    options.connection_limit = g_max_automatic_connections;
    // Values outside the range are moved to its nearest end and not refused: 150 becomes 100 and
    // -5 becomes 0.
    options.inbound_relay_percent =
        std::clamp(args.GetIntegerArg<int>("-inboundrelaypercent", DEFAULT_INBOUND_RELAY_PERCENT), 0, 100);
    options.send_buffer_limit = BufferBytes(args, "-maxsendbuffer", DEFAULT_MAXSENDBUFFER);
    options.receive_flood_size = BufferBytes(args, "-maxreceivebuffer", DEFAULT_MAXRECEIVEBUFFER);
    options.connect_timeout = g_peer_connect_timeout;
    options.capture_messages = args.GetBoolArg("-capturemessages", false);
    return true;
}

// Fills `binds`, `tor_binds` and `white_binds`, and decides whether to listen on the any-address.
// It stops at the first value that cannot be parsed.
bool ChooseListeningAddresses(Startup& startup)
{
    const ArgsManager& args{startup.args};
    ConnmanOptions& options{startup.connections};
    for (const std::string& value : args.GetArgs("-bind")) {
        if (!AddBind(args, value, options)) return false;
    }
    for (const std::string& value : args.GetArgs("-whitebind")) {
        bilingual_str error;
        if (!NetWhitebindPermissions::TryParse(value, options.white_binds.emplace_back(), error))
            return InitError(error);
    }

    options.bind_any = CountPeerBinds(args) == 0;
    // Warns only if the port was set by hand and will really be used for the any-address. Ports
    // written in -bind are checked by `AddBind`.
    if (const uint16_t port{DefaultBindPort(args)}; options.bind_any && args.IsArgSet("-port") && IsBadPort(port)) {
        InitWarning(MakeBadPortWarning("-port", port));
    }
    // Guarantees that `binds` and `tor_binds` are never both empty afterwards, on which
    // `StartOnionService` relies. A -whitebind does not count, so with that alone the default
    // onion target is still added.
    if (options.binds.empty() && options.tor_binds.empty()) {
        options.tor_binds.push_back(DefaultOnionServiceTarget(DefaultOnionBindPort(args)));
    }
    return true;
}

// Creates the controller that publishes the onion service through Tor. Being switched off by
// -listenonion=0 counts as success.
bool StartOnionService(Startup& startup)
{
    if (!startup.args.GetBoolArg("-listenonion", DEFAULT_LISTEN_ONION)) return true;

    const ConnmanOptions& options{startup.connections};
    // An address marked =onion takes precedence, otherwise the first plain -bind serves. `front()`
    // is valid only because `ChooseListeningAddresses` has left at least one of the lists filled.
    const CService& target{options.tor_binds.empty() ? options.binds.front() : options.tor_binds.front()};
    if (options.tor_binds.size() > 1) {
        InitWarning(strprintf(Translate("More than one onion bind address is provided. Using %s for the automatically "
                                        "created Tor onion service."),
                              target.ToStringAddrPort()));
    }
    startup.node.tor_controller = std::make_unique<TorController>(
        ReadTorControlOptions(startup.args, target),
        TorController::Advertiser{.add_local = [](const CService& service) { AddLocal(service, SCORE_MANUAL); },
                                  .remove_local = RemoveLocal});
    return true;
}

bool DiscoverLocalAddresses(Startup& startup)
{
    const ConnmanOptions& options{startup.connections};
    // Looks for this machine's addresses only if some clearnet listener accepts peers on all of
    // them. With listeners at specific addresses, others found here might not be reachable. Onion
    // listeners are left out of the question.
    if (options.bind_any || std::ranges::any_of(ClearnetBinds(options), &CService::IsBindAny)) Discover();
    return true;
}

// Sorts the -whitelist entries by connection direction and reads the two relay switches that go
// with them.
bool ReadWhitelists(Startup& startup)
{
    const ArgsManager& args{startup.args};
    ConnmanOptions& options{startup.connections};
    options.whitelist_force_relay = args.GetBoolArg("-whitelistforcerelay", DEFAULT_WHITELIST_FORCE_RELAY);
    options.whitelist_relays = args.GetBoolArg("-whitelistrelay", DEFAULT_WHITELIST_RELAY);
    for (const std::string& value : args.GetArgs("-whitelist")) {
        NetWhitelistPermissions entry;
        PeerDirection direction{PeerDirection::None};
        if (bilingual_str error; !NetWhitelistPermissions::TryParse(value, entry, direction, error))
            return InitError(error);
        // The two tests are independent, so an entry marked both "in" and "out" lands in both
        // lists.
        if (HasDirection(direction, PeerDirection::In)) options.whitelist_incoming.push_back(entry);
        if (HasDirection(direction, PeerDirection::Out)) options.whitelist_outgoing.push_back(entry);
    }
    return true;
}

// Reads which peers to call. Any use of -connect, also in its negated form, turns off the choice
// of peers from the address manager.
bool ChooseOutboundPeers(Startup& startup)
{
    const ArgsManager& args{startup.args};
    ConnmanOptions& options{startup.connections};
    for (const std::string& name : args.GetArgs("-addnode")) {
        if (TrimStringView(name).empty()) {
            LogWarning("Ignoring empty -addnode value");
        } else {
            options.added_nodes.push_back(name);
        }
    }
    options.seed_nodes = args.GetArgs("-seednode");

    const auto only{args.GetArgs("-connect")};
    // -noconnect leaves the list empty just as an absent option does, so the negation has to be
    // asked for separately.
    if (only.empty() && !args.IsArgNegated("-connect")) return true;
    options.use_addrman = false;
    // A lone "0" means the same as -noconnect: `connect_only` stays empty while `use_addrman` is
    // already false. With more than one value, all are kept as given.
    if (only.size() != 1 || only.front() != "0") options.connect_only = only;
    if (!options.connect_only.empty() && !options.seed_nodes.empty()) {
        LogInfo("-seednode is ignored when -connect is used");
    }
    // The fallback is false here, so a -dnsseed that is on merely by default causes no message.
    if (args.GetBoolArg("-dnsseed", false) && args.IsArgSet("-proxy")) {
        LogInfo("-dnsseed is ignored when -connect is used and -proxy is specified");
    }
    return true;
}

// Sets the SAM proxy for I2P, or takes I2P out of the reachable networks if none is named.
// `CheckPrivateBroadcast` depends on that result.
bool ConfigureI2p(Startup& startup)
{
    const ArgsManager& args{startup.args};
    startup.connections.i2p_accept = args.GetBoolArg("-i2pacceptincoming", DEFAULT_I2P_ACCEPT_INCOMING);

    if (const std::string address{GetTextArg(args, "-i2psam")}; !address.empty()) {
        const auto service{Lookup(address, DEFAULT_I2P_SAM_PORT, g_allow_name_lookup)};
        // A failed lookup and a proxy that is refused end in the same error message.
        return (service && SetProxy(NET_I2P, Proxy{*service})) ||
               InitError(strprintf(Translate("Invalid -i2psam address or hostname: '%s'"), address));
    }
    // Without a proxy I2P cannot be reached, so a user who restricted the node to it is told so
    // instead of being left without that network silently.
    if (IsNamedByOnlynet(args, NET_I2P)) {
        return InitError(
            Translate("Outbound connections restricted to i2p (-onlynet=i2p) but -i2psam is not provided"));
    }
    g_reachable_networks.Remove(NET_I2P);
    return true;
}

bool CheckDuplicateBindings(Startup& startup)
{
    const auto duplicate{FindDuplicateBinding(startup.connections)};
    return !duplicate || InitError(strprintf(Translate("Duplicate binding configuration for address %s. Please check "
                                                       "your -bind, -bind=...=onion and -whitebind settings."),
                                             duplicate->ToStringAddrPort()));
}

// Reports a clash with the node's own RPC server by name, before the attempt to bind fails with a
// less telling error. The HTTP server's addresses and the listening choices must be settled first.
bool CheckBindingsBesideTheRpcServer(Startup& startup)
{
    if (!g_listen) return true;
    const std::vector<CService> rpc{HTTPServerAddresses()};
    for (const auto& [wanted, onion_chosen_here] : PeerListeners(startup.args, startup.connections)) {
        // The iterator points into the local `rpc` vector, which therefore has to live through the
        // loop; both addresses are needed for the message.
        const auto taken{std::ranges::find_if(rpc, [&](const CService& rpc) { return Collide(rpc, wanted); })};
        if (taken == rpc.end()) continue;
        if (onion_chosen_here) {
            return InitError(strprintf(
                Translate("Unable to bind to %s on this computer, where the node receives the peers that come "
                          "through Tor (-port + 1 unless a -bind=<addr>:<port>=onion names another, also with "
                          "-listenonion=0): this node's RPC server already listens at %s. Choose another -rpcport or "
                          "-port, or name the address for Tor with -bind=<addr>:<port>=onion."),
                wanted.ToStringAddrPort(), taken->ToStringAddrPort()));
        }
        return InitError(strprintf(Translate("Unable to bind to %s on this computer for peers: this node's RPC server "
                                             "already listens at %s. Choose another port for one of them."),
                                   wanted.ToStringAddrPort(), taken->ToStringAddrPort()));
    }
    return true;
}

// Refuses -privatebroadcast in setups where it could not work, and warns where it would work with
// less privacy. It needs the results of `ChooseOutboundPeers` and `ConfigureI2p`.
bool CheckPrivateBroadcast(Startup& startup)
{
    const ArgsManager& args{startup.args};
    if (!args.GetBoolArg("-privatebroadcast", DEFAULT_PRIVATE_BROADCAST)) return true;

    // Tor may not count as reachable yet although the controller can still find it, so that chance
    // is accepted too. With -onlynet=ipv4 it does not apply, even if -listenonion is on.
    const bool controller_may_find_tor{args.GetBoolArg("-listenonion", DEFAULT_LISTEN_ONION) &&
                                       (args.GetArgs("-onlynet").empty() || IsNamedByOnlynet(args, NET_ONION))};
    const bool uses_tor{controller_may_find_tor || g_reachable_networks.Contains(NET_ONION)};
    if (!uses_tor && !g_reachable_networks.Contains(NET_I2P)) {
        return InitError(Translate("Private broadcast of own transactions requested (-privatebroadcast), but none of "
                                   "Tor or I2P networks is reachable") +
                         KeptTorRouteHint(args));
    }
    // A false value here comes from -connect or -noconnect, as `ChooseOutboundPeers` sets it for
    // both.
    if (!startup.connections.use_addrman) {
        return InitError(
            Translate("Private broadcast of own transactions requested (-privatebroadcast), but -connect is also "
                      "configured. They are incompatible because the private broadcast needs to open new connections "
                      "to randomly chosen Tor or I2P peers. Consider using -maxconnections=0 -addnode=... instead"));
    }
    if (uses_tor && !args.GetBoolArg("-proxyrandomize", DEFAULT_PROXYRANDOMIZE)) {
        InitWarning(Translate("Private broadcast of own transactions requested (-privatebroadcast) and -proxyrandomize "
                              "is disabled. Tor circuits for private broadcast connections may be correlated to other "
                              "connections over Tor. To reduce this risk, set -proxyrandomize=1."));
    }
    return true;
}

// Completes the options with pointers to the managers and starts the connection manager, whose
// result becomes that of the phase.
bool StartNetwork(Startup& startup)
{
    auto& node{startup.node};
    // There must be an active tip by now; a null one stops the program. The peer manager learns
    // its height and time before any connection can be opened.
    const CBlockIndex& tip{*Assert(node.chainman->ActiveTip())};
    node.peerman->RecordBestBlock(tip.nHeight, std::chrono::seconds{tip.GetBlockTime()});

    ConnmanOptions& options{startup.connections};
    // These are plain pointers without ownership, so what they point to must outlive the
    // connection manager's use of it.
    options.ui_interface = &g_ui_signals;
    options.ban_manager = node.banman.get();
    options.message_handler = node.peerman.get();
    return node.connman->Start(*node.scheduler, options);
}

} // namespace init
