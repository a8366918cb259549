/*
 * Answers RPC commands about the node's peer-to-peer side: connection counts, pings, traffic
 * totals, the network switch and a general state report. Each command is a pair, a handler that
 * does the work on an RPCCall and a function that builds the RPCMethod with its name, help and
 * handler. The handlers keep no state here: they find the node through the call's context, and the
 * Ensure accessors throw a JSON-RPC error when a needed part is absent. Result descriptions are
 * written apart from the handlers, so a key changed in one has to be changed in the other.
 */
#include "common/json_forms.h"
#include "interfaces/warnings.h"
#include "kernel/cs_main.h"
#include "mempool/mempool.h"
#include "net/connman/connman.h"
#include "net/local_addresses.h"
#include "net/net_group.h"
#include "netbase/proxy.h"
#include "netbase/reachable.h"
#include "node/context.h"
#include "peer/peer_manager.h"
#include "peer/versions.h"
#include "rpc/errors.h"
#include "rpc/examples.h"
#include "rpc/json_arrays.h"
#include "rpc/method.h"
#include "rpc/methods/network/common.h"
#include "rpc/methods/network/network.h"
#include "rpc/result_helpers.h"
#include "rpc/table.h"
#include "util/client_version.h"
#include "util/encodings.h"
#include "util/format.h"

namespace {

// Counts inbound and outbound peers together, the same figure that GetNetworkInfo reports as
// "connections".
JsonValue GetConnectionCount(const RPCCall& call)
{
    return EnsureAnyNodeConnman(call.context).CountConnections(PeerDirection::Both);
}

RPCMethod GetConnectionCountMethod()
{
    return {
        .name = "getconnectioncount",
        .description = "Returns the number of connections to other nodes.\n",
        .results = {{ResultType::NUM, "", "The connection count"}},
        .examples = UsageExamples("getconnectioncount"),
        .handler = GetConnectionCount,
    };
}

JsonValue Ping(const RPCCall& call)
{
    // This queues the pings and does not wait for replies, so the command can return before a peer
    // has answered.
    EnsureNodePeerman(EnsureAnyNodeContext(call.context)).QueuePingsForAll();
    // An empty JsonValue is JSON null, which is what the JSON_NULL result in PingMethod announces.
    return {};
}

RPCMethod PingMethod()
{
    return {
        .name = "ping",
        .description = "Requests that a ping be sent to all other nodes, to measure ping time.\n"
                       "Results are provided in getpeerinfo.\n"
                       "Ping command is handled in queue with all other commands, so it measures processing "
                       "backlog, not just network ping.\n",
        .results = {{ResultType::JSON_NULL, "", ""}},
        .examples = UsageExamples("ping"),
        .handler = Ping,
    };
}

// Each figure comes from its own call to the connection manager and no lock is held here across
// them. Traffic that flows between two calls can therefore show in one figure and not in another,
// so the result should not be read as an exact snapshot.
JsonValue GetNetTotals(const RPCCall& call)
{
    const CConnman& connman{EnsureAnyNodeConnman(call.context)};
    JsonValue totals{JsonValue::Object};
    totals.AppendMember("totalbytesrecv", connman.TotalBytesReceived());
    totals.AppendMember("totalbytessent", connman.TotalBytesSent());
    // This is the one time given in milliseconds; the two upload cycle times below are documented
    // in seconds.
    totals.AppendMember("timemillis", TicksSinceEpoch<std::chrono::milliseconds>(SystemClock::now()));

    JsonValue upload{JsonValue::Object};
    upload.AppendMember("timeframe", connman.UploadCycleLength().count());
    upload.AppendMember("target", connman.MaxUploadTarget());
    // The same question is asked twice with a different flag, because historical blocks are judged
    // separately from other traffic. The second answer is negated: if the plain check gives false
    // and the historical one gives true, the reply has target_reached false and
    // serve_historical_blocks also false.
    upload.AppendMember("target_reached", connman.IsUploadTargetReached(/*historical=*/false));
    upload.AppendMember("serve_historical_blocks", !connman.IsUploadTargetReached(/*historical=*/true));
    upload.AppendMember("bytes_left_in_cycle", connman.UploadBytesLeftInCycle());
    upload.AppendMember("time_left_in_cycle", connman.UploadTimeLeftInCycle().count());
    // The nested object is moved into the result, so all its members must be appended before this
    // line.
    totals.AppendMember("uploadtarget", std::move(upload));
    return totals;
}

// Describes the object that GetNetTotals builds. The inner list comes first because the
// "uploadtarget" entry of the outer list takes it as its nested results.
RPCResults NetTotalsDoc()
{
    const RPCResults upload{
        {ResultType::NUM, "timeframe", "Length of the measuring timeframe in seconds"},
        {ResultType::NUM, "target", "Target in bytes"},
        {ResultType::BOOL, "target_reached", "True if target is reached"},
        {ResultType::BOOL, "serve_historical_blocks", "True if serving historical blocks"},
        {ResultType::NUM, "bytes_left_in_cycle", "Bytes left in current time cycle"},
        {ResultType::NUM, "time_left_in_cycle", "Seconds left in current time cycle"},
    };
    return {
        {ResultType::NUM, "totalbytesrecv", "Total bytes received"},
        {ResultType::NUM, "totalbytessent", "Total bytes sent"},
        {ResultType::NUM_UNIX_TIME, "timemillis", "Current system " + UNIX_EPOCH_TIME_TEXT + " in milliseconds"},
        {ResultType::OBJ, "uploadtarget", "", upload},
    };
}

RPCMethod GetNetTotalsMethod()
{
    return {
        .name = "getnettotals",
        .description = "Returns information about network traffic, including bytes in, bytes out,\n"
                       "and current system time.",
        .results = {{ResultType::OBJ, "", "", NetTotalsDoc()}},
        .examples = UsageExamples("getnettotals"),
        .handler = GetNetTotals,
    };
}

// Switches networking and then reads the state back from the connection manager, so the reply
// reports what CConnman holds after the call instead of echoing the argument. The reference is not
// const here, unlike in the commands that just read.
JsonValue SetNetworkActive(const RPCCall& call)
{
    CConnman& connman{EnsureAnyNodeConnman(call.context)};
    connman.SetNetworkActive(call.ArgValue<bool>("state"));
    return connman.NetworkActive();
}

RPCMethod SetNetworkActiveMethod()
{
    // The handler looks the argument up by the name "state", so renaming it here means renaming it
    // in SetNetworkActive too. Being REQUIRED, it needs no default.
    return {
        .name = "setnetworkactive",
        .description = "Disable/enable all p2p network activity.\n",
        .args = {{"state", ArgType::BOOL, RPCArg::REQUIRED, "true to enable networking, false to disable"}},
        .results = {{ResultType::BOOL, "", "The value that was passed in"}},
        .handler = SetNetworkActive,
    };
}

// Shared by both directions, so that the inbound and outbound objects keep the same three keys,
// which NetworkInfoDoc describes with a single list.
JsonValue BucketToJSON(size_t backlog, double count_tokens, double size_tokens)
{
    JsonValue bucket{JsonValue::Object};
    bucket.AppendMember("backlog", backlog);
    bucket.AppendMember("count_tok", count_tokens);
    bucket.AppendMember("size_tok", size_tokens);
    return bucket;
}

// Appends to the caller's object instead of returning a new one, so these members land at the top
// level of the reply, at the point where GetNetworkInfo makes the call. All the values come from
// one status object, so the two buckets belong to the same query of the peer manager.
void AppendRelayState(JsonValue& info, const PeerManagerStatus& status)
{
    // The status says what is ignored while the reply says what is relayed, hence the negation:
    // ignores_incoming_txs true gives localrelay false.
    info.AppendMember("localrelay", !status.ignores_incoming_txs);
    // The reply carries a bare number, so count() strips the duration's unit.
    info.AppendMember("timeoffset", status.median_outbound_time_offset.count());
    info.AppendMember("tx_send_rate", status.tx_send_rate);
    JsonValue buckets{JsonValue::Object};
    buckets.AppendMember("inbound",
                         BucketToJSON(status.inbound_backlog, status.inbound_count_tokens, status.inbound_size_tokens));
    buckets.AppendMember(
        "outbound", BucketToJSON(status.outbound_backlog, status.outbound_count_tokens, status.outbound_size_tokens));
    info.AppendMember("inv_buckets", std::move(buckets));
}

// Gives one entry for each network in NAMED_NETWORKS, including those that cannot be reached, so a
// caller can tell an unreachable network from an unknown one. A reachable network without a proxy
// yields limited false, reachable true, an empty proxy string and proxy_randomize_credentials
// false.
JsonValue NetworksToJSON()
{
    JsonValue networks{JsonValue::Array};
    for (const Network network : NAMED_NETWORKS) {
        const bool reachable{g_reachable_networks.Contains(network)};
        const std::optional<Proxy> proxy{GetProxy(network)};
        JsonValue entry{JsonValue::Object};
        entry.AppendMember("name", GetNetworkName(network));
        // Both keys come from the one value read above, so they are always opposites even if the
        // reachable set changes meanwhile.
        entry.AppendMember("limited", !reachable);
        entry.AppendMember("reachable", reachable);
        // Without a proxy the key stays in the entry with an empty string, as the help text
        // promises. The test also guards the access to the optional.
        entry.AppendMember("proxy", proxy ? proxy->ToString() : "");
        // The left operand must stay first: it keeps the right one from reading an empty optional.
        entry.AppendMember("proxy_randomize_credentials", proxy && proxy->m_stream_isolation);
        networks.Append(std::move(entry));
    }
    return networks;
}

// Turns the table of the node's own addresses into an array, taking the address from each key and
// the port and score from its value. An empty table gives an empty array, so "localaddresses" is
// present in either case.
JsonValue LocalAddressesToJSON()
{
    JsonValue addresses{JsonValue::Array};
    for (const auto& [address, local] : GetLocalAddressTable()) {
        JsonValue entry{JsonValue::Object};
        entry.AppendMember("address", address.ToStringAddr());
        entry.AppendMember("port", local.port);
        entry.AppendMember("score", local.score);
        addresses.Append(std::move(entry));
    }
    return addresses;
}

// Collects one report from several parts of the node: the connection manager, the peer manager,
// the address grouping, the mempool and the warnings. If one of them is missing, the call ends
// with an error instead of a partial report. For example, a node without a mempool gets
// RPC_MEMPOOL_DISABLED here, though the mempool supplies no more than the two fee rates.
JsonValue GetNetworkInfo(const RPCCall& call)
{
    // The lock lasts until the function returns, so the whole report is put together under it.
    // Code added below runs with cs_main held, and must respect the lock order that this implies.
    LOCK(cs_main);
    const node::NodeContext& node{EnsureAnyNodeContext(call.context)};
    const CConnman& connman{EnsureNodeConnman(node)};
    // Read once, so that the hex form and the list of names below describe the same flags.
    const uint64_t services{connman.LocalServiceFlags()};

    JsonValue info{JsonValue::Object};
    info.AppendMember("version", CLIENT_VERSION);
    info.AppendMember("subversion", g_user_agent);
    info.AppendMember("protocolversion", PROTOCOL_VERSION);
    // Padded to sixteen digits, the full width of 64 bits: flags with the value 9 appear as
    // 0000000000000009.
    info.AppendMember("localservices", strprintf("%016x", services));
    info.AppendMember("localservicesnames", JsonArrayOf(serviceFlagsToStr(services)));
    AppendRelayState(info, EnsureNodePeerman(node).GetManagerStatus());
    info.AppendMember("networkactive", connman.NetworkActive());
    info.AppendMember("connections", connman.CountConnections(PeerDirection::Both));
    info.AppendMember("connections_in", connman.CountConnections(PeerDirection::In));
    info.AppendMember("connections_out", connman.CountConnections(PeerDirection::Out));
    info.AppendMember("networks", NetworksToJSON());
    // There is no Ensure accessor for this part, so CheckNonFatal turns a null pointer into an
    // exception before it is dereferenced. The warnings below are handled in the same way.
    const NetGroupManager& groups{*CheckNonFatal(node.netgroupman)};
    // The key is left out when no asmap is loaded, which is why NetworkInfoDoc marks it OPTIONAL.
    // Clients must test for its presence.
    if (groups.HasAsmap()) info.AppendMember("asmap_version", HexStr(groups.AsmapVersion()));
    const CTxMemPool::Options& pool_options{EnsureNodeMempool(node).m_opts};
    // Both rates are expressed as the fee for 1000 virtual bytes, which matches the "/kvB" in
    // their descriptions.
    info.AppendMember("relayfee", ValueFromAmount(pool_options.min_relay_fee_rate.GetFeePerK()));
    info.AppendMember("incrementalfee", ValueFromAmount(pool_options.incremental_fee_rate.GetFeePerK()));
    info.AppendMember("localaddresses", LocalAddressesToJSON());
    // The form of this field depends on whether the deprecated one is still allowed, so the
    // setting is looked up at each call and passed along.
    info.AppendMember("warnings",
                      node::GetWarningsForRpc(*CheckNonFatal(node.warnings), IsDeprecatedRpcAllowed("warnings")));
    return info;
}

// Describes the reply of GetNetworkInfo. The lists for a bucket, a network and a local address are
// built first and then nested in the outer list. The "inbound/outbound" entry stands for both keys
// of "inv_buckets", since the two objects have the same members.
RPCResults NetworkInfoDoc()
{
    const RPCResults bucket{
        {ResultType::NUM, "backlog", "number of queued txs to announce"},
        {ResultType::NUM, "count_tok", "tokens available to be consumed per-transaction"},
        {ResultType::NUM, "size_tok", "tokens available to be consumed per-byte"},
    };
    const RPCResults network{
        {ResultType::STR, "name", "network (" + NetworkNamesText() + ")"},
        {ResultType::BOOL, "limited", "is the network limited using -onlynet?"},
        {ResultType::BOOL, "reachable", "is the network reachable?"},
        {ResultType::STR, "proxy", "(\"host:port\") the proxy that is used for this network, or empty if none"},
        {ResultType::BOOL, "proxy_randomize_credentials", "Whether randomized credentials are used"},
    };
    const RPCResults local_address{
        {ResultType::STR, "address", "network address"},
        {ResultType::NUM, "port", "network port"},
        {ResultType::NUM, "score", "relative score"},
    };
    return {
        {ResultType::NUM, "version", "the server version"},
        {ResultType::STR, "subversion", "the server subversion string"},
        {ResultType::NUM, "protocolversion", "the protocol version"},
        {ResultType::STR_HEX, "localservices", "the services we offer to the network"},
        {ResultType::ARR,
         "localservicesnames",
         "the services we offer to the network, in human-readable form",
         {{ResultType::STR, "SERVICE_NAME", "the service name"}}},
        {ResultType::BOOL, "localrelay", "true if transaction relay is requested from peers"},
        {ResultType::NUM, "timeoffset", "the time offset"},
        {ResultType::NUM, "tx_send_rate",
         "configured target for maximum number of transactions per second to send to inbound "
         "peers"},
        {ResultType::OBJ_ANY_KEYS,
         "inv_buckets",
         "",
         {{ResultType::OBJ, "inbound/outbound", "connection direction", bucket}}},
        {ResultType::NUM, "connections", "the total number of connections"},
        {ResultType::NUM, "connections_in", "the number of inbound connections"},
        {ResultType::NUM, "connections_out", "the number of outbound connections"},
        {ResultType::BOOL, "networkactive", "whether p2p networking is enabled"},
        {ResultType::ARR, "networks", "information per network", {{ResultType::OBJ, "", "", network}}},
        {ResultType::STR_HEX, "asmap_version", RPCResult::OPTIONAL,
         "the SHA256 hash of the asmap data used for IP bucketing (only displayed if the "
         "-asmap config option is set)"},
        {ResultType::AMOUNT, "relayfee", "minimum relay fee rate for transactions in " + CURRENCY_UNIT + "/kvB"},
        {ResultType::AMOUNT, "incrementalfee",
         "minimum fee rate increment for mempool limiting or replacement in " + CURRENCY_UNIT + "/kvB"},
        {ResultType::ARR, "localaddresses", "list of local addresses", {{ResultType::OBJ, "", "", local_address}}},
        WarningsDoc(),
    };
}

RPCMethod GetNetworkInfoMethod()
{
    return {
        .name = "getnetworkinfo",
        .description = "Returns an object containing various state info regarding P2P networking.\n",
        .results = {{ResultType::OBJ, "", "", NetworkInfoDoc()}},
        .examples = UsageExamples("getnetworkinfo"),
        .handler = GetNetworkInfo,
    };
}

} // namespace

// The list holds the functions that build the methods, not their results, so they are named
// without a call. A new command in this group needs its builder added here, or the table will not
// learn of it from this function.
void RegisterNetworkStateRpcMethods(CRPCTable& table)
{
    table.Register(NETWORK_RPC_CATEGORY, {GetConnectionCountMethod, PingMethod, GetNetTotalsMethod,
                                          SetNetworkActiveMethod, GetNetworkInfoMethod});
}
