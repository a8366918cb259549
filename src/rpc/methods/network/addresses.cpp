/*
 * Answers RPC calls about the peer addresses the node knows: a sample of them, counts per network,
 * a dump of the tables slot by slot, and the insertion of a single address for tests. Each handler
 * fetches the connection manager or address manager from the call context and keeps no state
 * between calls. Beside each handler stands a function that describes its arguments and result,
 * and handlers rely on the defaults declared there. The registration function at the end is the
 * only entry point with external linkage and makes the calls reachable.
 */
#include "net/addrman/addrman.h"
#include "net/connman/connman.h"
#include "netbase/reachable.h"
#include "netbase/resolve.h"
#include "rpc/errors.h"
#include "rpc/examples.h"
#include "rpc/method.h"
#include "rpc/methods/network/common.h"
#include "rpc/methods/network/network.h"
#include "rpc/table.h"
#include "util/format.h"

namespace {

// Checks both arguments before it asks the connection manager for a sample, then copies each
// address into an object laid out as NodeAddressDoc describes.
JsonValue GetNodeAddresses(const RPCCall& call)
{
    const CConnman& connman{EnsureAnyNodeConnman(call.context)};
    const int count{call.ArgValue<int>("count")};
    // Zero passes, because it asks for all known addresses.
    if (count < 0) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Address count out of range");
    // Stays empty when the caller names no network, which means no filter. That differs from
    // NET_UNROUTABLE, which marks a name that was not recognized.
    std::optional<Network> network;
    if (const auto name{call.MaybeArg<std::string_view>("network")}) {
        network = ParseNetwork(*name);
        if (network == NET_UNROUTABLE)
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, strprintf("Network not recognized: %s", *name));
    }

    JsonValue entries{JsonValue::Array};
    for (const CAddress& address : connman.GetAddressSample(count, /*max_percent=*/0, network)) {
        JsonValue entry{JsonValue::Object};
        entry.AppendMember("time", TicksSinceEpoch<std::chrono::seconds>(address.m_time));
        // The flags are widened to a plain 64-bit number, so clients have to test the bits
        // themselves.
        entry.AppendMember("services", uint64_t{address.m_services});
        entry.AppendMember("address", address.ToStringAddr());
        entry.AppendMember("port", address.GetPort());
        entry.AppendMember("network", GetNetworkName(address.GetNetClass()));
        entries.Append(std::move(entry));
    }
    return entries;
}

// Has to match the members that GetNodeAddresses appends for each address.
RPCResults NodeAddressDoc()
{
    return {
        {ResultType::NUM_UNIX_TIME, "time", "The " + UNIX_EPOCH_TIME_TEXT + " when the node was last seen"},
        {ResultType::NUM, "services", "The services offered by the node"},
        {ResultType::STR, "address", "The address of the node"},
        {ResultType::NUM, "port", "The port number of the node"},
        {ResultType::STR, "network", "The network (" + NetworkNamesText() + ") the node connected through"},
    };
}

// `count` has a real default, so the handler can read it directly. `network` has only a default
// text, which supplies no value, so the handler must read it as an argument that may be absent.
RPCMethod GetNodeAddressesMethod()
{
    return {
        .name = "getnodeaddresses",
        .description = "Return known addresses, after filtering for quality and recency.\n"
                       "These can potentially be used to find new peers in the network.\n"
                       "The total number of addresses known to the node may be higher.",
        .args =
            {
                {"count", ArgType::NUM, RPCArg::Default{1},
                 "The maximum number of addresses to return. Specify 0 to return all known addresses."},
                {"network", ArgType::STR, RPCArg::DefaultText{"all networks"},
                 "Return only addresses of the specified network. Can be one of: " + NetworkNamesText() + "."},
            },
        .results = {{ResultType::ARR, "", "", {{ResultType::OBJ, "", "", NodeAddressDoc()}}}},
        .examples = CliUsageExample("getnodeaddresses", "8") + CliUsageExample("getnodeaddresses", R"(4 "i2p")") +
                    CliUsageExample("-named getnodeaddresses", "network=onion count=12") +
                    JsonRpcUsageExample("getnodeaddresses", "8") +
                    JsonRpcUsageExample("getnodeaddresses", R"(4, "i2p")"),
        .handler = GetNodeAddresses,
    };
}

// Without a network the counts cover all networks, and without `in_new` they cover both tables.
// Each figure comes from a call of its own, so `total` can differ from `new` plus `tried` if an
// address is added in between.
JsonValue TableSizes(const AddrMan& addrman, std::optional<Network> network)
{
    JsonValue sizes{JsonValue::Object};
    sizes.AppendMember("new", addrman.Count(network, /*in_new=*/true));
    sizes.AppendMember("tried", addrman.Count(network, /*in_new=*/false));
    sizes.AppendMember("total", addrman.Count(network));
    return sizes;
}

JsonValue GetAddrManInfo(const RPCCall& call)
{
    const AddrMan& addrman{EnsureAnyNodeAddrman(call.context)};
    JsonValue info{JsonValue::Object};
    for (const Network network : NAMED_NETWORKS) {
        info.AppendMember(GetNetworkName(network), TableSizes(addrman, network));
    }
    // Asked for separately instead of being summed from the rows above, so it may reflect a
    // slightly later state.
    info.AppendMember("all_networks", TableSizes(addrman, std::nullopt));
    return info;
}

// One description stands for every key of the reply, both the named networks and `all_networks`,
// since their values share one layout.
RPCResult TableSizesDoc()
{
    return {ResultType::OBJ,
            "network",
            "the network (" + NetworkNamesText() + ", all_networks)",
            {
                {ResultType::NUM, "new",
                 "number of addresses in the new table, which represent potential peers the node has "
                 "discovered but hasn't yet successfully connected to."},
                {ResultType::NUM, "tried",
                 "number of addresses in the tried table, which represent peers the node has "
                 "successfully connected to in the past."},
                {ResultType::NUM, "total", "total number of addresses in both new/tried tables"},
            }};
}

RPCMethod GetAddrManInfoMethod()
{
    return {
        .name = "getaddrmaninfo",
        .description = "Provides information about the node's address manager by returning the number of "
                       "addresses in the `new` and `tried` tables and their sum for all networks.\n",
        .results = {{ResultType::OBJ_ANY_KEYS, "", "json object with network type as keys", {TableSizesDoc()}}},
        .examples = UsageExamples("getaddrmaninfo"),
        .handler = GetAddrManInfo,
    };
}

// Puts one address into the new table and, on request, moves it on to the tried table. An address
// that does not parse is thrown as an error, whereas a refusal by the address manager is reported
// inside the reply, so a test can tell which step failed.
JsonValue AddPeerAddress(const RPCCall& call)
{
    AddrMan& addrman{EnsureAnyNodeAddrman(call.context)};
    // Read as 16 bits, the width of a port, so the usable range is 0 to 65535.
    const auto port{call.Arg("port").GetInt<uint16_t>()};
    // With lookup off, only a literal address is accepted; a host name fails instead of causing a
    // DNS query.
    const auto host{LookupHost(call.ArgValue<std::string_view>("address"), /*allow_lookup=*/false)};
    if (!host) throw JSONRPCErrorObject(RPC_INVALID_IP_OR_SUBNET, "Invalid IP address");
    // Reclassified before the entry is built, so that an IPv6 address that counts as CJDNS is
    // stored under that network. The services are simply assumed, and the current time makes the
    // entry look freshly seen.
    const CAddress address{ReclassifyAsCJDNS(CService{*host, port}),
                           static_cast<ServiceFlags>(NODE_NETWORK | NODE_WITNESS), NowSeconds()};

    JsonValue outcome{JsonValue::Object};
    // The address is named as its own source, as no other peer reported it.
    if (!addrman.AddAddresses({address}, /*source=*/address)) {
        outcome.AppendMember("error", "failed-adding-to-new");
    } else if (call.ArgValue<bool>("tried") && !addrman.MarkGood(address)) {
        outcome.AppendMember("error", "failed-adding-to-tried");
    }
    // Derived from the absence of an error, so the two members cannot contradict each other. It
    // must therefore follow both steps above.
    outcome.AppendMember("success", !outcome.HasMember("error"));
    return outcome;
}

// `tried` defaults to false, so a call with two arguments touches the new table only.
RPCMethod AddPeerAddressMethod()
{
    return {
        .name = "addpeeraddress",
        .description = "Add the address of a potential peer to an address manager table. This RPC is for "
                       "testing only.",
        .args =
            {
                {"address", ArgType::STR, RPCArg::REQUIRED, "The IP address of the peer"},
                {"port", ArgType::NUM, RPCArg::REQUIRED, "The port of the peer"},
                {"tried", ArgType::BOOL, RPCArg::Default{false},
                 "If true, attempt to add the peer to the tried addresses table"},
            },
        .results = {{ResultType::OBJ,
                     "",
                     "",
                     {
                         {ResultType::BOOL, "success",
                          "whether the peer address was successfully added to the address manager table"},
                         {ResultType::STR, "error", RPCResult::OPTIONAL,
                          "error description, if the address could not be added"},
                     }}},
        .examples = UsageExamples("addpeeraddress", R"("192.0.2.4" 9733 true)", R"("192.0.2.4", 9733, true)"),
        .handler = AddPeerAddress,
    };
}

// Describes one table entry together with the peer it was learned from. The connection manager is
// needed only to map addresses to autonomous systems.
JsonValue AddrmanEntryToJSON(const AddrInfo& info, const CConnman& connman)
{
    JsonValue entry{JsonValue::Object};
    entry.AppendMember("address", info.ToStringAddr());
    // Zero means that no mapping is known, and the member is then left out instead of being shown
    // as 0. The source address below is treated alike.
    if (const uint32_t as{connman.LookupMappedAS(info)}) entry.AppendMember("mapped_as", as);
    entry.AppendMember("port", info.GetPort());
    entry.AppendMember("services", uint64_t{info.m_services});
    entry.AppendMember("time", TicksSinceEpoch<std::chrono::seconds>(info.m_time));
    entry.AppendMember("network", GetNetworkName(info.GetNetClass()));
    entry.AppendMember("source", info.sourceAddr.ToStringAddr());
    entry.AppendMember("source_network", GetNetworkName(info.sourceAddr.GetNetClass()));
    if (const uint32_t as{connman.LookupMappedAS(info.sourceAddr)}) entry.AppendMember("source_mapped_as", as);
    return entry;
}

// Keys the entries by their place in the table, not by address, so an address held in several
// slots appears once for each. Bucket 12, position 7 gives the key "12/7".
JsonValue AddrmanTableToJSON(const AddrMan& addrman, bool tried, const CConnman& connman)
{
    JsonValue table{JsonValue::Object};
    for (const auto& [info, slot] : addrman.GetAllEntries(tried)) {
        table.AppendMember(strprintf("%d/%d", slot.bucket, slot.position), AddrmanEntryToJSON(info, connman));
    }
    return table;
}

// Reads the two tables one after the other, so an entry that moves between the reads can show up
// in both or in neither.
JsonValue GetRawAddrMan(const RPCCall& call)
{
    const AddrMan& addrman{EnsureAnyNodeAddrman(call.context)};
    const CConnman& connman{EnsureAnyNodeConnman(call.context)};
    JsonValue tables{JsonValue::Object};
    tables.AppendMember("new", AddrmanTableToJSON(addrman, /*tried=*/false, connman));
    tables.AppendMember("tried", AddrmanTableToJSON(addrman, /*tried=*/true, connman));
    return tables;
}

// One description serves both tables, because AddrmanTableToJSON builds them alike. The two AS
// numbers are optional since AddrmanEntryToJSON omits them when there is no mapping.
RPCResult AddrmanTableDoc()
{
    const RPCResults slot{
        {ResultType::STR, "address", "The address of the node"},
        {ResultType::NUM, "mapped_as", RPCResult::OPTIONAL,
         "Mapped AS (Autonomous System) number at the end of the BGP route to the peer, used "
         "for diversifying peer selection (only displayed if the -asmap config option is set)"},
        {ResultType::NUM, "port", "The port number of the node"},
        {ResultType::STR, "network", "The network (" + NetworkNamesText() + ") of the address"},
        {ResultType::NUM, "services", "The services offered by the node"},
        {ResultType::NUM_UNIX_TIME, "time", "The " + UNIX_EPOCH_TIME_TEXT + " when the node was last seen"},
        {ResultType::STR, "source", "The address that relayed the address to us"},
        {ResultType::STR, "source_network", "The network (" + NetworkNamesText() + ") of the source address"},
        {ResultType::NUM, "source_mapped_as", RPCResult::OPTIONAL,
         "Mapped AS (Autonomous System) number at the end of the BGP route to the source, used"
         " for diversifying peer selection (only displayed if the -asmap config option is set)"},
    };
    return {ResultType::OBJ_ANY_KEYS,
            "table",
            "buckets with addresses in the address manager table ( new, tried )",
            {{ResultType::OBJ, "bucket/position", "the location in the address manager table (<bucket>/<position>)",
              slot}}};
}

// Takes no arguments; the reply always holds both tables in full and can be large.
RPCMethod GetRawAddrManMethod()
{
    return {
        .name = "getrawaddrman",
        .description = "EXPERIMENTAL warning: this call may be changed in future releases.\n\n"
                       "Returns information on all address manager entries for the new and tried tables.\n",
        .results = {{ResultType::OBJ_ANY_KEYS, "", "", {AddrmanTableDoc()}}},
        .examples = UsageExamples("getrawaddrman"),
        .handler = GetRawAddrMan,
    };
}

} // namespace

void RegisterAddressRpcMethods(CRPCTable& table)
{
    // The table receives the describing functions themselves, not their results. A new call has to
    // be added to one of these lists to be reachable.
    table.Register(NETWORK_RPC_CATEGORY, {GetNodeAddressesMethod, GetAddrManInfoMethod});
    // The testing aid and the experimental dump are kept apart from the ordinary network calls.
    table.Register(HIDDEN_RPC_CATEGORY, {AddPeerAddressMethod, GetRawAddrManMethod});
}
