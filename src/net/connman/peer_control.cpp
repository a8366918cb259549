// What the rest of the node can ask about the peers, and do to them.

#include "net/connman/connman.h"

#include "consensus/chain_params.h"
#include "logging/log.h"
#include "net/net_group.h"
#include "util/format.h"

#include <algorithm>

namespace {

/// What was matched, for a log line that may show addresses.
std::string MatchLabel(const std::string& text)
{
    // With address logging off the label is empty, so the line still says what kind of match it
    // was without revealing the address or subnet.
    return g_log_ips ? strprintf("=%s", text) : "";
}

} // namespace

// Takes no lock itself: the caller must hold m_node_list_mutex, both for the search and for as
// long as it uses the returned pointer, because the list owns the node. Gives the first match in
// list order, or null if there is none.
CNode* CConnman::FindNode(const std::function<bool(const CNode&)>& matches) const
{
    const auto found{std::ranges::find_if(m_node_list, [&](const auto& node) { return matches(*node); })};
    return found == m_node_list.end() ? nullptr : found->get();
}

// Unlike FindNode, this takes m_node_list_mutex itself, so callers here don't lock first. The
// predicate runs under that lock and should stay short.
int CConnman::CountNodes(const std::function<bool(const CNode&)>& matches) const
{
    LOCK(m_node_list_mutex);
    return static_cast<int>(std::ranges::count_if(m_node_list, [&](const auto& node) { return matches(*node); }));
}

// Accepts null so that the result of FindNode can be passed straight in. A peer already marked for
// disconnection no longer counts, even while it is still in the list.
bool CConnman::NodeFullyConnected(const CNode* node)
{
    return node && node->m_handshake_done && !node->m_disconnect;
}

// The action runs with m_node_list_mutex held, which keeps the node alive for its duration. False
// can mean that the id is unknown, that the peer is not fully connected, or that the action itself
// returned false; the caller can't tell these apart.
bool CConnman::ApplyToNode(NodeId id, const std::function<bool(CNode&)>& action)
{
    LOCK(m_node_list_mutex);
    CNode* const node{FindNode([id](const CNode& n) { return n.m_id == id; })};
    return NodeFullyConnected(node) && action(*node);
}

void CConnman::ForEachConnectedPeer(const std::function<void(CNode&)>& action)
{
    LOCK(m_node_list_mutex);
    for (const auto& node : m_node_list) {
        if (NodeFullyConnected(node.get())) action(*node);
    }
}

// Replaces whatever the vector held. The mapped AS is filled in here and not by CopyStats, because
// the lookup needs the group manager that this class holds.
void CConnman::CollectNodeStats(std::vector<CNodeStats>& stats) const
{
    stats.clear();
    LOCK(m_node_list_mutex);
    stats.reserve(m_node_list.size());
    for (const auto& node : m_node_list) {
        node->CopyStats(stats.emplace_back());
        stats.back().m_mapped_as = LookupMappedAS(node->m_addr);
    }
}

// Only sets the mark. The socket thread calls DisconnectNodes at the start of each pass, so true
// means that a peer was found and marked, not that its socket is already closed.
bool CConnman::DisconnectNode(NodeId id)
{
    LOCK(m_node_list_mutex);
    CNode* const node{FindNode([id](const CNode& n) { return n.m_id == id; })};
    if (!node) return false;
    LogDebug(QZLog::NET, "disconnect by id, %s", node->DisconnectMessage());
    node->m_disconnect = true;
    return true;
}

// Compares with the stored name as an exact string, so another spelling of the same address does
// not match. If several peers share the name, only the first in the list is marked.
bool CConnman::DisconnectNode(const std::string& name)
{
    LOCK(m_node_list_mutex);
    CNode* const node{FindNode([&](const CNode& n) { return n.m_addr_name == name; })};
    if (!node) return false;
    LogDebug(QZLog::NET, "disconnect by address%s match, %s", MatchLabel(name), node->DisconnectMessage());
    node->m_disconnect = true;
    return true;
}

// Marks every match, not just the first, since one subnet can hold many peers. Private broadcast
// peers are passed over unless the caller asks for them.
bool CConnman::DisconnectNode(const CSubNet& subnet, bool include_private_broadcast)
{
    bool found{false};
    LOCK(m_node_list_mutex);
    for (const auto& node : m_node_list) {
        if (!subnet.Match(node->m_addr) || (node->IsPrivateBroadcast() && !include_private_broadcast)) continue;
        LogDebug(QZLog::NET, "disconnect by subnet%s match, %s", MatchLabel(subnet.ToString()),
                 node->DisconnectMessage());
        node->m_disconnect = true;
        found = true;
    }
    return found;
}

// A subnet built from a single address matches that host alone, so peers at the address are marked
// whatever their port.
bool CConnman::DisconnectNode(const CNetAddr& address)
{
    return DisconnectNode(CSubNet{address});
}

bool CConnman::HasNodeWithAddress(const CNetAddr& address) const
{
    LOCK(m_node_list_mutex);
    // The cast drops the port from the comparison: a peer at the same host on another port counts
    // as a match here, but not in HasNodeWithAddressPort.
    return FindNode([&](const CNode& node) { return static_cast<const CNetAddr&>(node.m_addr) == address; });
}

bool CConnman::HasNodeWithAddressPort(const CService& service) const
{
    LOCK(m_node_list_mutex);
    return FindNode([&](const CNode& node) { return node.m_addr == service; });
}

bool CConnman::HasNodeWithName(const std::string& name) const
{
    LOCK(m_node_list_mutex);
    return FindNode([&](const CNode& node) { return node.m_addr_name == name; });
}

// True means that the nonce is not ours. A match among our own outbound peers still in handshake
// means that we have dialled ourselves and the incoming version message is our own.
bool CConnman::CheckSelfConnectionNonce(uint64_t nonce) const
{
    LOCK(m_node_list_mutex);
    return !FindNode([nonce](const CNode& node) {
        // Private broadcast nonces are left out, because a refusal based on one would let a remote
        // peer learn that the connection came from this node.
        return !node.m_handshake_done && !node.IsInbound() && !node.IsPrivateBroadcast() && node.m_local_nonce == nonce;
    });
}

// Each peer is turned into one direction and tested against the requested one. Peers still in
// handshake and peers marked for disconnection are counted too.
size_t CConnman::CountConnections(PeerDirection direction) const
{
    return CountNodes([direction](const CNode& node) {
        return HasDirection(direction, node.IsInbound() ? PeerDirection::In : PeerDirection::Out);
    });
}

bool CConnman::HasSeveralOutboundInNetwork(Network network) const
{
    LOCK(m_node_list_mutex);
    // Reads a maintained tally instead of walking the list; the tally is read under the same mutex
    // as the list.
    return m_outbound_per_network[network] > 1;
}

// Peers marked for disconnection still count here, whereas ExtraFullOutboundCount leaves them out.
int CConnman::CountFullRelayOutbound() const
{
    return CountNodes([](const CNode& node) { return node.m_handshake_done && node.IsFullRelayOutbound(); });
}

int CConnman::ExtraFullOutboundCount() const
{
    const int count{CountNodes([](const CNode& n) { return NodeFullyConnected(&n) && n.IsFullRelayOutbound(); })};
    // The difference is signed, so being below the limit gives 0: with a limit of 8, 10 peers give
    // 2 and 5 peers give 0.
    return std::max(0, count - m_max_outbound_full_relay);
}

int CConnman::ExtraBlockRelayCount() const
{
    const int count{CountNodes([](const CNode& n) { return NodeFullyConnected(&n) && n.IsBlockRelayOnly(); })};
    return std::max(0, count - m_max_outbound_block_relay);
}

void CConnman::SetTryNewOutboundPeer(bool flag)
{
    m_try_another_outbound_peer = flag;
    LogDebug(QZLog::NET, "setting try another outbound peer=%s\n", flag ? "true" : "false");
}

void CConnman::StartExtraBlockRelayPeers()
{
    LogDebug(QZLog::NET, "enabling extra block-relay-only peers\n");
    m_start_extra_block_relay_peers = true;
}

uint16_t CConnman::DefaultPortFor(Network network) const
{
    return network == NET_I2P ? I2P_SAM_PORT : m_params.GetDefaultPort();
}

// SetSpecial succeeds only for text that names a Tor or I2P address. Other text, such as a host
// name or an IP address, gets the chain's default port without being resolved.
uint16_t CConnman::DefaultPortFor(const std::string& destination) const
{
    CNetAddr address;
    return address.SetSpecial(destination) ? DefaultPortFor(address.GetNetwork()) : m_params.GetDefaultPort();
}

uint32_t CConnman::LookupMappedAS(const CNetAddr& address) const
{
    return m_group_manager.MappedAS(address);
}
