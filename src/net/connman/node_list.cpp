// How peers enter and leave the connection manager's list.

#include "net/connman/connman.h"

#include "interfaces/ui_signals.h"
#include "logging/log.h"
#include "net/net_events.h"
#include "net/net_group.h"
#include "util/random.h"

#include <algorithm>
#include <cassert>
#include <iterator>

namespace {

/// Purposes of `KeyedHasher`: "netgroup", "ownnonce" and "localend" in ASCII.
constexpr uint64_t PURPOSE_NET_GROUP{0x6e657467726f7570};
constexpr uint64_t PURPOSE_LOCAL_NONCE{0x6f776e6e6f6e6365};
constexpr uint64_t PURPOSE_NETWORK_KEY{0x6c6f63616c656e64};

} // namespace

// Takes a reference to each node under the lock, so the pointers stay valid after the lock is
// released: `DisconnectNodes` destroys a node only when its count is 0. Nodes can still be marked
// for disconnection while the snapshot exists.
CConnman::NodeRefList::NodeRefList(const CConnman& connman)
{
    LOCK(connman.m_node_list_mutex);
    m_nodes.reserve(connman.m_node_list.size());
    for (const auto& node : connman.m_node_list) {
        node->AddRef();
        m_nodes.push_back(node.get());
    }
}

CConnman::NodeRefList::~NodeRefList()
{
    for (CNode* node : m_nodes) {
        node->Release();
    }
}

// The purpose is hashed first, so equal inputs used for different purposes give unrelated results.
// The two seeds keep peers from computing the values themselves.
CSipHasher CConnman::KeyedHasher(uint64_t purpose) const
{
    return CSipHasher{m_seed0, m_seed1}.Write(purpose);
}

uint64_t CConnman::KeyedNetGroup(const CNetAddr& address) const
{
    return KeyedHasher(PURPOSE_NET_GROUP).Write(m_group_manager.NetworkGroupOf(address)).Finalize();
}

// Depends on the seeds and the id alone, so the same nonce can be computed again for a connection.
uint64_t CConnman::LocalNonce(NodeId id) const
{
    return KeyedHasher(PURPOSE_LOCAL_NONCE).Write(static_cast<uint64_t>(id)).Finalize();
}

// Inbound callers pass the real listening port, while `ConnectNode` passes 0 because its local
// port is random.
uint64_t CConnman::NetworkKey(Network network, const CNetAddr& bind_address, uint16_t bind_port) const
{
    return KeyedHasher(PURPOSE_NETWORK_KEY)
        .Write(static_cast<uint64_t>(network))
        .Write(bind_address.GetAddrBytes())
        .Write(uint64_t{bind_port})
        .Finalize();
}

void CConnman::RegisterNode(std::unique_ptr<CNode> node)
{
    AddRandomEvent(static_cast<uint32_t>(node->m_id));
    // This reference belongs to the list, and `RemoveMarkedNodes` gives it back.
    node->AddRef();
    // Must come before the node is listed, or the message thread could process a peer that the
    // processor has not been told about.
    m_msgproc->InitializeNode(*node, LocalServiceFlags());
    {
        LOCK(m_node_list_mutex);
        // Uses the same condition as the decrement in `RemoveMarkedNodes`; if the two differed,
        // the counts would drift.
        if (node->IsFullRelayOutboundOrManual()) ++m_outbound_per_network[node->m_addr.GetNetwork()];
        m_node_list.push_back(std::move(node));
    }
    m_socket_waker.Wake();
    NotifyMessageHandler();
}

std::vector<CConnman::PendingReconnection> CConnman::RemoveMarkedNodes()
{
    std::vector<PendingReconnection> retries;
    // Read once, so that the whole pass follows one decision even if the setting changes
    // meanwhile.
    const bool network_active{m_network_active};

    LOCK(m_node_list_mutex);
    for (auto& node : m_node_list) {
        if (!network_active && !node->m_disconnect.exchange(true)) {
            LogDebug(QZLog::NET, "Network not active, %s", node->DisconnectMessage());
        }
        if (!node->m_disconnect) continue;

        if (network_active && node->m_transport->ShouldRetryWithV1()) {
            // The permit travels with the retry, so no other connection can take the slot in
            // between. The release below then finds nothing to give back.
            retries.push_back({node->m_proxy, node->m_addr, std::move(node->m_grant), node->m_dest, node->m_conn_type,
                               /*use_v2transport=*/false});
            LogDebug(QZLog::NET, "retrying with v1 transport protocol for peer=%d\n", node->m_id);
        }
        // Given back now, since the node may wait in `m_disconnected_nodes` for as long as someone
        // holds a reference.
        node->m_grant.Release();
        node->CloseSocketDisconnect();
        if (node->IsFullRelayOutboundOrManual()) --m_outbound_per_network[node->m_addr.GetNetwork()];
        node->Release();
        m_disconnected_nodes.push_back(std::move(node));
    }
    // Nodes moved out above have left null pointers behind.
    std::erase(m_node_list, nullptr);
    return retries;
}

// Nodes that are still referenced stay in `m_disconnected_nodes` for a later call. That list is
// used here without a lock, so calls must not overlap with each other or with `StopNodes`.
void CConnman::DisconnectNodes()
{
    std::vector<PendingReconnection> retries{RemoveMarkedNodes()};

    for (auto& node : m_disconnected_nodes) {
        if (node->GetRefCount() == 0) DestroyNode(std::move(node));
    }
    std::erase(m_disconnected_nodes, nullptr);

    LOCK(m_reconnect_queue_mutex);
    std::ranges::move(retries, std::back_inserter(m_reconnect_queue));
}

// Takes ownership, so the node is freed on return, after the processor has finished with it.
void CConnman::DestroyNode(std::unique_ptr<CNode> node)
{
    assert(node);
    m_msgproc->FinalizeNode(*node);
}

void CConnman::ReportConnectionCountChange()
{
    const size_t count{CountConnections(PeerDirection::Both)};
    if (count == m_prev_node_count) return;
    m_prev_node_count = count;
    if (m_client_interface) m_client_interface->NotifyNumConnectionsChanged(static_cast<int>(count));
}

// Switching off closes nothing by itself: the next `RemoveMarkedNodes` marks every peer. Setting
// the current value again has no effect beyond the log line.
void CConnman::SetNetworkActive(bool active)
{
    LogInfo("%s: %s\n", __func__, static_cast<int>(active));
    if (m_network_active.exchange(active) == active) return;
    m_socket_waker.Wake();
    if (m_client_interface) m_client_interface->NotifyNetworkActiveChanged(active);
}
