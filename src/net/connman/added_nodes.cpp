// The peers that the operator has added, and the "addcon" thread that keeps them connected.

#include "net/connman/connman.h"

#include "netbase/reachable.h"
#include "netbase/resolve.h"

#include <algorithm>

namespace {

constexpr auto ATTEMPT_PAUSE{500ms};
constexpr std::chrono::seconds RETRY_INTERVAL{60s};
constexpr std::chrono::seconds IDLE_INTERVAL{2s};
/// A longer list is not searched for every automatic pick.
constexpr size_t MAX_SEARCHED_ENTRIES{23};

/// The address that `node_text` spells out; invalid for a host name.
CService NumericForm(const CConnman& connman, const std::string& node_text)
{
    return ReclassifyAsCJDNS(LookupNumeric(node_text, connman.DefaultPortFor(node_text)));
}

} // namespace

bool CConnman::AddAddedNode(const AddedNodeEntry& entry)
{
    const CService numeric{NumericForm(*this, entry.node_text)};
    LOCK(m_added_node_list_mutex);
    const bool known{std::ranges::any_of(m_added_node_list, [&](const AddedNodeEntry& other) {
        return other.node_text == entry.node_text ||
               (numeric.IsValid() && NumericForm(*this, other.node_text) == numeric);
    })};
    if (!known) m_added_node_list.push_back(entry);
    return !known;
}

bool CConnman::RemoveAddedNode(const std::string& node_text)
{
    LOCK(m_added_node_list_mutex);
    const auto found{std::ranges::find(m_added_node_list, node_text, &AddedNodeEntry::node_text)};
    if (found == m_added_node_list.end()) return false;
    m_added_node_list.erase(found);
    return true;
}

bool CConnman::HasAddedNodes() const
{
    LOCK(m_added_node_list_mutex);
    return !m_added_node_list.empty();
}

bool CConnman::IsAddedNode(const CService& service) const
{
    const std::string bare{service.ToStringAddr()};
    const std::string with_port{service.ToStringAddrPort()};
    LOCK(m_added_node_list_mutex);
    return m_added_node_list.size() <= MAX_SEARCHED_ENTRIES &&
           std::ranges::any_of(m_added_node_list, [&](const AddedNodeEntry& entry) {
               return entry.node_text == bare || entry.node_text == with_port;
           });
}

std::vector<AddedNodeStatus> CConnman::CollectAddedNodeInfo(bool include_connected) const
{
    std::vector<AddedNodeEntry> entries{WITH_LOCK(m_added_node_list_mutex, return m_added_node_list)};

    NodeRefList snapshot{*this};
    std::map<CService, const CNode*> by_service;
    std::map<std::string, const CNode*> by_name;
    for (const CNode* node : snapshot.Nodes()) {
        by_service[node->m_addr] = node;
        by_name[node->m_addr_name] = node;
    }

    std::vector<AddedNodeStatus> statuses;
    for (AddedNodeEntry& entry : entries) {
        const CService numeric{NumericForm(*this, entry.node_text)};
        const CNode* const peer{numeric.IsValid() ? by_service[numeric] : by_name[entry.node_text]};
        if (!peer) {
            statuses.push_back({std::move(entry)});
        } else if (include_connected) {
            statuses.push_back({std::move(entry), peer->m_addr, /*connected=*/true, peer->IsInbound()});
        }
    }
    return statuses;
}

void CConnman::ThreadAddedConnections()
{
    while (true) {
        SlotGrant grant{*m_addnode_slots};
        const auto missing{CollectAddedNodeInfo(/*include_connected=*/false)};
        for (const AddedNodeStatus& status : missing) {
            if (!grant) break;
            const bool connected{OpenOutboundConnection(CAddress{}, /*count_failure=*/false, std::move(grant),
                                                        status.entry.node_text, ConnectionType::MANUAL,
                                                        status.entry.use_v2transport)};
            if (!m_interrupt_net->SleepFor(ATTEMPT_PAUSE)) return;
            // A failed attempt leaves its permit to the next entry, which it would otherwise starve.
            if (connected) grant = SlotGrant{*m_addnode_slots, /*try_only=*/true};
        }
        RetryQueuedReconnections();
        if (!m_interrupt_net->SleepFor(missing.empty() ? IDLE_INTERVAL : RETRY_INTERVAL)) return;
    }
}
