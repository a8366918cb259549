#include "common/json_forms.h"
#include "net/connman/connman.h"
#include "net/node_stats.h"
#include "peer/peer_manager.h"
#include "rpc/errors.h"
#include "rpc/examples.h"
#include "rpc/json_arrays.h"
#include "rpc/method.h"
#include "rpc/methods/network/common.h"
#include "rpc/methods/network/network.h"
#include "rpc/table.h"
#include "util/format.h"

namespace {

constexpr std::string_view ConnectionTypeHelp[]{
    "outbound-full-relay (default automatic connections)",
    "block-relay-only (does not relay transactions or addresses)",
    "inbound (initiated by the peer)",
    "manual (added via addnode RPC or -addnode/-connect configuration options)",
    "addr-fetch (short-lived automatic connection for soliciting addresses)",
    "feeler (short-lived automatic connection for testing addresses)",
    "private-broadcast (short-lived automatic connection for broadcasting "
    "privacy-sensitive transactions)",
};

constexpr std::string_view TransportTypeHelp[]{
    "detecting (peer could be v1 or v2)",
    "v1 (plaintext transport protocol)",
    "v2 (ZQP324 encrypted transport protocol)",
};

double InSeconds(NodeClock::duration duration)
{
    return std::chrono::duration<double>{duration}.count();
}

JsonValue NonZeroCounts(const BytesPerMessageType& bytes_per_type)
{
    JsonValue counts{JsonValue::Object};
    for (const auto& [type, bytes] : bytes_per_type) {
        if (bytes > 0) counts.AppendMember(type, bytes);
    }
    return counts;
}

void AppendIdentity(JsonValue& peer, const CNodeStats& link, const PeerStateStats& state)
{
    peer.AppendMember("id", link.m_id);
    peer.AppendMember("addr", link.m_addr_name);
    if (link.m_addr_bind.IsValid()) peer.AppendMember("addrbind", link.m_addr_bind.ToStringAddrPort());
    if (!link.m_addr_local.empty()) peer.AppendMember("addrlocal", link.m_addr_local);
    peer.AppendMember("network", GetNetworkName(link.m_network));
    if (link.m_mapped_as != 0) peer.AppendMember("mapped_as", link.m_mapped_as);
    peer.AppendMember("services", strprintf("%016x", uint64_t{state.their_services}));
    peer.AppendMember("servicesnames", JsonArrayOf(serviceFlagsToStr(state.their_services)));
}

void AppendActivity(JsonValue& peer, const CNodeStats& link, const PeerStateStats& state)
{
    peer.AppendMember("relaytxes", state.relay_txs);
    peer.AppendMember("last_inv_sequence", state.last_inv_sequence);
    peer.AppendMember("inv_to_send", state.inv_to_send);
    peer.AppendMember("lastsend", TicksSinceEpoch<std::chrono::seconds>(link.m_last_send));
    peer.AppendMember("lastrecv", TicksSinceEpoch<std::chrono::seconds>(link.m_last_recv));
    peer.AppendMember("last_transaction", link.m_last_tx_time.count());
    peer.AppendMember("last_block", link.m_last_block_time.count());
    peer.AppendMember("bytessent", link.m_bytes_sent);
    peer.AppendMember("bytesrecv", link.m_bytes_received);
    peer.AppendMember("conntime", TicksSinceEpoch<std::chrono::seconds>(link.m_connected));
    peer.AppendMember("timeoffset", state.time_offset.count());
    if (link.m_last_ping_time.count() > 0) peer.AppendMember("pingtime", InSeconds(link.m_last_ping_time));
    if (link.m_min_ping_time != NodeClock::duration::max())
        peer.AppendMember("minping", InSeconds(link.m_min_ping_time));
    if (state.ping_wait.count() > 0) peer.AppendMember("pingwait", InSeconds(state.ping_wait));
}

void AppendProtocolState(JsonValue& peer, const CNodeStats& link, const PeerStateStats& state)
{
    peer.AppendMember("version", link.m_version);
    peer.AppendMember("subver", link.m_user_agent);
    peer.AppendMember("inbound", link.m_inbound);
    peer.AppendMember("zqp152_hb_to", link.m_hb_to);
    peer.AppendMember("zqp152_hb_from", link.m_hb_from);
    peer.AppendMember("presynced_headers", state.presync_height);
    peer.AppendMember("synced_headers", state.sync_height);
    peer.AppendMember("synced_blocks", state.common_height);
    peer.AppendMember("inflight", JsonArrayOf(state.heights_in_flight));
    peer.AppendMember("addr_relay_enabled", state.addr_relay_enabled);
    peer.AppendMember("addr_processed", state.addr_processed);
    peer.AppendMember("addr_rate_limited", state.addr_rate_limited);
    peer.AppendMember("permissions", JsonArrayOf(NetPermissions::ToStrings(link.m_permissions)));
    peer.AppendMember("minfeefilter", ValueFromAmount(state.min_fee_filter));
}

void AppendTransport(JsonValue& peer, const CNodeStats& link)
{
    peer.AppendMember("bytessent_per_msg", NonZeroCounts(link.m_send_bytes_per_type));
    peer.AppendMember("bytesrecv_per_msg", NonZeroCounts(link.m_recv_bytes_per_type));
    peer.AppendMember("connection_type", ConnectionTypeName(link.m_conn_type));
    peer.AppendMember("transport_protocol_type", TransportTypeName(link.m_transport_type));
    peer.AppendMember("session_id", link.m_session_id);
}

JsonValue GetPeerInfo(const RPCCall& call)
{
    std::vector<CNodeStats> links;
    EnsureAnyNodeConnman(call.context).CollectNodeStats(links);
    const PeerManager& peerman{EnsureNodePeerman(EnsureAnyNodeContext(call.context))};

    JsonValue peers{JsonValue::Array};
    for (const CNodeStats& link : links) {
        PeerStateStats state;
        // The peer may have left since the list was copied.
        if (!peerman.FillPeerStateStats(link.m_id, state)) continue;
        JsonValue peer{JsonValue::Object};
        AppendIdentity(peer, link, state);
        AppendActivity(peer, link, state);
        AppendProtocolState(peer, link, state);
        AppendTransport(peer, link);
        peers.Append(std::move(peer));
    }
    return peers;
}

RPCResults PeerDoc()
{
    return {
        {ResultType::NUM, "id", "Peer index"},
        {ResultType::STR, "addr", "(host:port) The IP address/hostname optionally followed by :port of the peer"},
        {ResultType::STR, "addrbind", RPCResult::OPTIONAL, "(ip:port) Bind address of the connection to the peer"},
        {ResultType::STR, "addrlocal", RPCResult::OPTIONAL, "(ip:port) Local address as reported by the peer"},
        {ResultType::STR, "network", "Network (" + NetworkNamesText(/*append_unroutable=*/true) + ")"},
        {ResultType::NUM, "mapped_as", RPCResult::OPTIONAL,
         "Mapped AS (Autonomous System) number at the end of the BGP route to the peer, used "
         "for diversifying\n"
         "peer selection (only displayed if the -asmap config option is set)"},
        {ResultType::STR_HEX, "services", "The services offered"},
        {ResultType::ARR,
         "servicesnames",
         "the services offered, in human-readable form",
         {{ResultType::STR, "SERVICE_NAME", "the service name if it is recognised"}}},
        {ResultType::BOOL, "relaytxes", "Whether we relay transactions to this peer"},
        {ResultType::NUM, "last_inv_sequence", "Mempool sequence number of this peer's last INV"},
        {ResultType::NUM, "inv_to_send", "How many txs we have queued to announce to this peer"},
        {ResultType::NUM_UNIX_TIME, "lastsend", "The " + UNIX_EPOCH_TIME_TEXT + " of the last send"},
        {ResultType::NUM_UNIX_TIME, "lastrecv", "The " + UNIX_EPOCH_TIME_TEXT + " of the last receive"},
        {ResultType::NUM_UNIX_TIME, "last_transaction",
         "The " + UNIX_EPOCH_TIME_TEXT + " of the last valid transaction received from this peer"},
        {ResultType::NUM_UNIX_TIME, "last_block",
         "The " + UNIX_EPOCH_TIME_TEXT + " of the last block received from this peer"},
        {ResultType::NUM, "bytessent", "The total bytes sent"},
        {ResultType::NUM, "bytesrecv", "The total bytes received"},
        {ResultType::NUM_UNIX_TIME, "conntime", "The " + UNIX_EPOCH_TIME_TEXT + " of the connection"},
        {ResultType::NUM, "timeoffset", "The time offset in seconds"},
        {ResultType::NUM, "pingtime", RPCResult::OPTIONAL, "The last ping time in seconds, if any"},
        {ResultType::NUM, "minping", RPCResult::OPTIONAL, "The minimum observed ping time in seconds, if any"},
        {ResultType::NUM, "pingwait", RPCResult::OPTIONAL,
         "The duration in seconds of an outstanding ping (if non-zero)"},
        {ResultType::NUM, "version", "The peer version, such as 70001"},
        {ResultType::STR, "subver", "The string version"},
        {ResultType::BOOL, "inbound", "Inbound (true) or Outbound (false)"},
        {ResultType::BOOL, "zqp152_hb_to", "Whether we selected peer as (compact blocks) high-bandwidth peer"},
        {ResultType::BOOL, "zqp152_hb_from", "Whether peer selected us as (compact blocks) high-bandwidth peer"},
        {ResultType::NUM, "presynced_headers",
         "The current height of header pre-synchronization with this peer, or -1 if no "
         "low-work sync is in progress"},
        {ResultType::NUM, "synced_headers", "The last header we have in common with this peer"},
        {ResultType::NUM, "synced_blocks", "The last block we have in common with this peer"},
        {ResultType::ARR,
         "inflight",
         "",
         {{ResultType::NUM, "n", "The heights of blocks we're currently asking from this peer"}}},
        {ResultType::BOOL, "addr_relay_enabled", "Whether we participate in address relay with this peer"},
        {ResultType::NUM, "addr_processed",
         "The total number of addresses processed, excluding those dropped due to rate "
         "limiting"},
        {ResultType::NUM, "addr_rate_limited", "The total number of addresses dropped due to rate limiting"},
        {ResultType::ARR,
         "permissions",
         "Any special permissions that have been granted to this peer",
         {{ResultType::STR, "permission_type", Join(PermissionHelp, ",\n") + ".\n"}}},
        {ResultType::AMOUNT, "minfeefilter", "The minimum fee rate for transactions this peer accepts"},
        {ResultType::OBJ_ANY_KEYS,
         "bytessent_per_msg",
         "",
         {{ResultType::NUM, "msg",
           "The total bytes sent aggregated by message type\n"
           "When a message type is not listed in this json object, the bytes sent are 0.\n"
           "Only known message types can appear as keys in the object."}}},
        {ResultType::OBJ_ANY_KEYS,
         "bytesrecv_per_msg",
         "",
         {{ResultType::NUM, "msg",
           "The total bytes received aggregated by message type\n"
           "When a message type is not listed in this json object, the bytes received are 0.\n"
           "Only known message types can appear as keys in the object and all bytes received\n"
           "of unknown message types are listed under '" +
               std::string{NET_MESSAGE_TYPE_OTHER} + "'."}}},
        {ResultType::STR, "connection_type",
         "Type of connection: \n" + Join(ConnectionTypeHelp, ",\n") +
             ".\n"
             "Please note this output is unlikely to be stable in upcoming releases as we iterate "
             "to\n"
             "best capture connection behaviors."},
        {ResultType::STR, "transport_protocol_type",
         "Type of transport protocol: \n" + Join(TransportTypeHelp, ",\n") + ".\n"},
        {ResultType::STR, "session_id",
         "The session ID for this connection, or \"\" if there is none (\"v2\" transport "
         "protocol only).\n"},
    };
}

RPCMethod GetPeerInfoMethod()
{
    return {
        .name = "getpeerinfo",
        .description = "Returns data about each connected network peer as a json array of objects.",
        .results = {{ResultType::ARR, "", "", {{ResultType::OBJ, "", "", PeerDoc()}}}},
        .examples = UsageExamples("getpeerinfo"),
        .handler = GetPeerInfo,
    };
}

} // namespace

void RegisterPeerInfoRpcMethods(CRPCTable& table)
{
    table.Register(NETWORK_RPC_CATEGORY, {GetPeerInfoMethod});
}
