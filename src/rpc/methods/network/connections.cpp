#include "consensus/chain_params.h"
#include "net/connman/connman.h"
#include "net/net_message.h"
#include "rpc/errors.h"
#include "rpc/examples.h"
#include "rpc/method.h"
#include "rpc/methods/network/common.h"
#include "rpc/methods/network/network.h"
#include "rpc/table.h"
#include "util/encodings.h"
#include "util/format.h"

#include <algorithm>

namespace {

bool OffersV2Transport(const CConnman& connman)
{
    return connman.LocalServiceFlags() & NODE_P2P_V2;
}

JsonValue AddNode(const RPCCall& call)
{
    const auto command{call.ArgValue<std::string_view>("command")};
    if (command != "onetry" && command != "add" && command != "remove")
        throw std::runtime_error{call.method.ToString()};
    CConnman& connman{EnsureAnyNodeConnman(call.context)};
    const auto node{call.ArgValue<std::string>("node")};
    if (TrimStringView(node).empty())
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Error: Node address cannot be empty");
    const bool use_v2{call.MaybeArg<bool>("v2transport").value_or(OffersV2Transport(connman))};
    if (use_v2 && !OffersV2Transport(connman))
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                 "Error: v2transport requested but not enabled (see -v2transport)");

    if (command == "onetry") {
        connman.OpenOutboundConnection(CAddress{}, /*count_failure=*/false, SlotGrant{}, node, ConnectionType::MANUAL,
                                       use_v2);
    } else if (command == "add") {
        if (!connman.AddAddedNode({node, use_v2}))
            throw JSONRPCErrorObject(RPC_PEER_ALREADY_ADDED, "Error: Node already added");
    } else if (!connman.RemoveAddedNode(node)) {
        throw JSONRPCErrorObject(RPC_PEER_NOT_ADDED,
                                 "Error: Node could not be removed. It has not been added previously.");
    }
    return {};
}

RPCMethod AddNodeMethod()
{
    return {
        .name = "addnode",
        .description = "Attempts to add or remove a node from the addnode list.\n"
                       "Or try a connection to a node once.\n"
                       "Nodes added using addnode (or -connect) are protected from DoS disconnection and are"
                       " not required to be\n"
                       "full nodes/support SegWit as other outbound peers are (though such peers will not be"
                       " synced from).\n" +
                       strprintf("Addnode connections are limited to %u at a time", MAX_ADDNODE_CONNECTIONS) +
                       " and are counted separately from the -maxconnections limit.\n",
        .args =
            {
                {"node", ArgType::STR, RPCArg::REQUIRED,
                 "The IP address/hostname optionally followed by :port of the peer to connect to"},
                {"command", ArgType::STR, RPCArg::REQUIRED,
                 "'add' to add a node to the list, 'remove' to remove a node from the list, 'onetry' "
                 "to try a connection to the node once"},
                {"v2transport", ArgType::BOOL, RPCArg::DefaultText{"set by -v2transport"},
                 "Attempt to connect using ZQP324 v2 transport protocol (ignored for 'remove' command)"},
            },
        .results = {{ResultType::JSON_NULL, "", ""}},
        .examples =
            UsageExamples("addnode", R"("192.0.2.6:9733" "onetry" true)", R"("192.0.2.6:9733", "onetry", true)"),
        .handler = AddNode,
    };
}

JsonValue DisconnectNode(const RPCCall& call)
{
    CConnman& connman{EnsureAnyNodeConnman(call.context)};
    const auto address{call.MaybeArg<std::string>("address")};
    const auto id{call.MaybeArg<int64_t>("nodeid")};
    if (id ? !address.value_or("").empty() : !address)
        throw JSONRPCErrorObject(RPC_INVALID_PARAMS, "Only one of address and nodeid should be provided.");
    if (!(id ? connman.DisconnectNode(*id) : connman.DisconnectNode(*address))) {
        throw JSONRPCErrorObject(RPC_PEER_NOT_CONNECTED, "Node not found in connected nodes");
    }
    return {};
}

RPCMethod DisconnectNodeMethod()
{
    return {
        .name = "disconnectnode",
        .description = "Immediately disconnects from the specified peer node.\n\n"
                       "Strictly one out of 'address' and 'nodeid' can be provided to identify the node.\n\n"
                       "To disconnect by nodeid, either set 'address' to the empty string, or call using the"
                       " named 'nodeid' argument only.\n",
        .args =
            {
                {"address", ArgType::STR, RPCArg::DefaultText{"fallback to nodeid"}, "The IP address/port of the node"},
                {"nodeid", ArgType::NUM, RPCArg::DefaultText{"fallback to address"},
                 "The node ID (see getpeerinfo for node IDs)"},
            },
        .results = {{ResultType::JSON_NULL, "", ""}},
        .examples = CliUsageExample("disconnectnode", R"("192.0.2.6:9733")") +
                    CliUsageExample("disconnectnode", R"("" 1)") +
                    JsonRpcUsageExample("disconnectnode", R"("192.0.2.6:9733")") +
                    JsonRpcUsageExample("disconnectnode", R"("", 1)"),
        .handler = DisconnectNode,
    };
}

JsonValue AddedNodeToJSON(const AddedNodeStatus& status)
{
    JsonValue addresses{JsonValue::Array};
    if (status.connected) {
        JsonValue address{JsonValue::Object};
        address.AppendMember("address", status.resolved_address.ToStringAddrPort());
        address.AppendMember("connected", status.inbound ? "inbound" : "outbound");
        addresses.Append(std::move(address));
    }
    JsonValue entry{JsonValue::Object};
    entry.AppendMember("addednode", status.entry.node_text);
    entry.AppendMember("connected", status.connected);
    entry.AppendMember("addresses", std::move(addresses));
    return entry;
}

JsonValue GetAddedNodeInfo(const RPCCall& call)
{
    const auto only{call.MaybeArg<std::string_view>("node")};
    JsonValue entries{JsonValue::Array};
    for (const auto& status : EnsureAnyNodeConnman(call.context).CollectAddedNodeInfo(/*include_connected=*/true)) {
        if (!only || (status.entry.node_text == *only && entries.empty())) entries.Append(AddedNodeToJSON(status));
    }
    if (only && entries.empty()) throw JSONRPCErrorObject(RPC_PEER_NOT_ADDED, "Error: Node has not been added.");
    return entries;
}

RPCResults AddedNodeDoc()
{
    const RPCResults address{
        {ResultType::STR, "address", "The quorvane server IP and port we're connected to"},
        {ResultType::STR, "connected", "connection, inbound or outbound"},
    };
    return {
        {ResultType::STR, "addednode", "The node IP address or name (as provided to addnode)"},
        {ResultType::BOOL, "connected", "If connected"},
        {ResultType::ARR, "addresses", "Only when connected = true", {{ResultType::OBJ, "", "", address}}},
    };
}

RPCMethod GetAddedNodeInfoMethod()
{
    return {
        .name = "getaddednodeinfo",
        .description = "Returns information about the given added node, or all added nodes\n"
                       "(note that onetry addnodes are not listed here)\n",
        .args = {{"node", ArgType::STR, RPCArg::DefaultText{"all nodes"},
                  "If provided, return information about this specific node, otherwise all nodes are "
                  "returned."}},
        .results = {{ResultType::ARR, "", "", {{ResultType::OBJ, "", "", AddedNodeDoc()}}}},
        .examples = UsageExamples("getaddednodeinfo", R"("192.0.2.201")", R"("192.0.2.201")"),
        .handler = GetAddedNodeInfo,
    };
}

JsonValue AddConnection(const RPCCall& call)
{
    constexpr std::array TYPES{ConnectionType::OUTBOUND_FULL_RELAY, ConnectionType::BLOCK_RELAY_ONLY,
                               ConnectionType::ADDR_FETCH, ConnectionType::FEELER};
    if (Params().GetChainType() != ChainType::REGTEST)
        throw std::runtime_error{"addconnection is for regression testing (-regtest mode) only."};
    const auto address{call.ArgValue<std::string>("address")};
    const std::string type_name{TrimString(call.ArgValue<std::string_view>("connection_type"))};
    const auto type{std::ranges::find(TYPES, type_name, ConnectionTypeName)};
    if (type == TYPES.end()) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, call.method.ToString());

    const bool use_v2{call.ArgValue<bool>("v2transport")};
    CConnman& connman{EnsureAnyNodeConnman(call.context)};
    if (use_v2 && !OffersV2Transport(connman))
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                 "Error: Adding v2transport connections requires -v2transport init flag to be set.");
    if (!connman.OpenConnectionOfType(address, *type, use_v2)) {
        throw JSONRPCErrorObject(RPC_PEER_CAPACITY_REACHED,
                                 "Error: Already at capacity for specified connection type.");
    }
    JsonValue opened{JsonValue::Object};
    opened.AppendMember("address", address);
    opened.AppendMember("connection_type", type_name);
    return opened;
}

RPCMethod AddConnectionMethod()
{
    return {
        .name = "addconnection",
        .description = "Open an outbound connection to a specified node. This RPC is for testing only.\n",
        .args =
            {
                {"address", ArgType::STR, RPCArg::REQUIRED, "The IP address and port to attempt connecting to."},
                {"connection_type", ArgType::STR, RPCArg::REQUIRED,
                 "Type of connection to open (\"outbound-full-relay\", \"block-relay-only\", "
                 "\"addr-fetch\" or \"feeler\")."},
                {"v2transport", ArgType::BOOL, RPCArg::REQUIRED,
                 "Attempt to connect using ZQP324 v2 transport protocol"},
            },
        .results = {{ResultType::OBJ,
                     "",
                     "",
                     {
                         {ResultType::STR, "address", "Address of newly added connection."},
                         {ResultType::STR, "connection_type", "Type of connection opened."},
                     }}},
        .examples = UsageExamples("addconnection", R"("192.0.2.6:18444" "outbound-full-relay" true)",
                                  R"("192.0.2.6:18444", "outbound-full-relay", true)"),
        .handler = AddConnection,
    };
}

JsonValue SendMsgToPeer(const RPCCall& call)
{
    const NodeId id{call.ArgValue<int64_t>("peer_id")};
    const auto type{call.ArgValue<std::string>("msg_type")};
    if (type.size() > CMessageHeader::MESSAGE_TYPE_SIZE) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, strprintf("Error: msg_type too long, max length is %i",
                                                                  CMessageHeader::MESSAGE_TYPE_SIZE));
    }
    auto payload{ParseHexBytes<unsigned char>(call.ArgValue<std::string_view>("msg"))};
    if (!payload) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Error parsing input for msg");

    CConnman& connman{EnsureAnyNodeConnman(call.context)};
    const bool sent{connman.ApplyToNode(id, [&](CNode& node) {
        connman.PushMessage(node, CSerializedNetMsg{type, std::move(*payload)});
        return true;
    })};
    if (!sent) throw JSONRPCErrorObject(RPC_GENERAL_ERROR, "Error: Could not send message to peer");
    return JsonValue::Object;
}

RPCMethod SendMsgToPeerMethod()
{
    return {
        .name = "sendmsgtopeer",
        .description = "Send a p2p message to a peer specified by id.\n"
                       "The message type and body must be provided, the message header will be generated.\n"
                       "This RPC is for testing only.",
        .args =
            {
                {"peer_id", ArgType::NUM, RPCArg::REQUIRED, "The peer to send the message to."},
                {"msg_type", ArgType::STR, RPCArg::REQUIRED,
                 strprintf("The message type (maximum length %i)", CMessageHeader::MESSAGE_TYPE_SIZE)},
                {"msg", ArgType::STR_HEX, RPCArg::REQUIRED,
                 "The serialized message body to send, in hex, without a message header"},
            },
        .results = {{ResultType::OBJ, "", "", RPCResults{}}},
        .examples = UsageExamples("sendmsgtopeer", R"(0 "addr" "ffffff")", R"(0, "addr", "ffffff")"),
        .handler = SendMsgToPeer,
    };
}

} // namespace

void RegisterConnectionRpcMethods(CRPCTable& table)
{
    table.Register(NETWORK_RPC_CATEGORY, {AddNodeMethod, DisconnectNodeMethod, GetAddedNodeInfoMethod});
    table.Register(HIDDEN_RPC_CATEGORY, {AddConnectionMethod, SendMsgToPeerMethod});
}
