/*
 * Orders peers by the raw values in their records, fetched through `StatsRole`, rather than by the
 * formatted cell text, and pads text for display.
 */
#include "qt/node/peertablesortproxy.h"

#include "qt/node/peertablemodel.h"

#include <cassert>

bool PeerTableSortProxy::lessThan(const QModelIndex& left_index, const QModelIndex& right_index) const
{
    const auto* const left_rec{sourceModel()->data(left_index, PeerTableModel::StatsRole).value<CNodeCombinedStats*>()};
    // The model answers an invalid index with an empty variant, which would convert to null here.
    assert(left_rec);
    const auto* const right_rec{
        sourceModel()->data(right_index, PeerTableModel::StatsRole).value<CNodeCombinedStats*>()};
    assert(right_rec);
    const CNodeStats& left{left_rec->nodeStats};
    const CNodeStats& right{right_rec->nodeStats};
    switch (static_cast<PeerTableModel::ColumnIndex>(left_index.column())) {
    case PeerTableModel::NetNodeId: return left.m_id < right.m_id;
    // Reversed because a later connection time means a smaller age: a peer connected at 1000 sorts
    // before one connected at 900.
    case PeerTableModel::Age: return left.m_connected > right.m_connected;
    case PeerTableModel::Address: return left.m_addr_name.compare(right.m_addr_name) < 0;
    // `true` > `false` puts inbound peers first in ascending order.
    case PeerTableModel::Direction: return left.m_inbound > right.m_inbound;
    case PeerTableModel::ConnectionType: return left.m_conn_type < right.m_conn_type;
    case PeerTableModel::Network: return left.m_network < right.m_network;
    case PeerTableModel::Ping: return left.m_min_ping_time < right.m_min_ping_time;
    case PeerTableModel::Sent: return left.m_bytes_sent < right.m_bytes_sent;
    case PeerTableModel::Received: return left.m_bytes_received < right.m_bytes_received;
    case PeerTableModel::Subversion: return left.m_user_agent.compare(right.m_user_agent) < 0;
    }
    assert(false);
    return false;
}

QString PeerIdViewDelegate::displayText(const QVariant& value, const QLocale&) const
{
    // Only the shown text gets the spaces; the model's value, and so the sorting, stays as it is.
    return value.toString() + QStringLiteral("   ");
}
