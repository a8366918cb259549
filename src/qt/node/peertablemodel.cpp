/*
 * Shows the node's peers as a flat table that is updated in place. Each refresh, whether from the
 * constructor or the timer, takes a full snapshot from the node, matches it to the old rows by
 * peer id, announces removals and additions to the views and swaps the snapshot in. An index
 * points straight at its row's record, which `data` formats for display or hands out whole under
 * `StatsRole`; the swap replaces those records, so pointers kept from before it must not be
 * followed.
 */
#include "qt/node/peertablemodel.h"

#include "interfaces/node.h"
#include "qt/widgets/guiutil.h"

#include <QTimer>

#include <cassert>
#include <chrono>

namespace {

constexpr std::chrono::milliseconds PEER_REFRESH_INTERVAL{250};

} // namespace

PeerTableModel::PeerTableModel(interfaces::Node& node, QObject* parent) : QAbstractTableModel(parent), m_node{node}
{
    // Titles stand in the order of `ColumnIndex`; a title without an enumerator would raise
    // `columnCount` and make `data` reach its assertion.
    m_columns << tr("Peer") << tr("Age") << tr("Address") << tr("Direction") << tr("Type") << tr("Network")
              << tr("Ping") << tr("Sent") << tr("Received") << tr("User Agent");
    m_refresh_timer = new QTimer(this);
    connect(m_refresh_timer, &QTimer::timeout, this, &PeerTableModel::refresh);
    m_refresh_timer->setInterval(PEER_REFRESH_INTERVAL);
    refresh();
}

void PeerTableModel::startRefreshTimer()
{
    // Nothing is fetched at once: the rows stay as they were until the first timeout, 250 ms
    // later.
    m_refresh_timer->start();
}

void PeerTableModel::stopRefreshTimer()
{
    m_refresh_timer->stop();
}

bool PeerTableModel::isRefreshing() const
{
    return m_refresh_timer->isActive();
}

int PeerTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_peers.size());
}

int PeerTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant PeerTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    const auto* const rec{static_cast<CNodeCombinedStats*>(index.internalPointer())};
    const CNodeStats& stats{rec->nodeStats};
    const auto column{static_cast<ColumnIndex>(index.column())};
    if (role == Qt::DisplayRole) {
        switch (column) {
        case NetNodeId: return QVariant::fromValue<qint64>(stats.m_id);
        case Age: return GUIUtil::FormatPeerAge(stats.m_connected);
        case Address: return QString::fromStdString(stats.m_addr_name);
        case Direction: return stats.m_inbound ? tr("Inbound") : tr("Outbound");
        case ConnectionType: return GUIUtil::ConnectionTypeToQString(stats.m_conn_type, /*prepend_direction=*/false);
        case Network: return GUIUtil::NetworkToQString(stats.m_network);
        case Ping: return GUIUtil::formatPingTime(stats.m_min_ping_time);
        case Sent: return GUIUtil::formatBytes(stats.m_bytes_sent);
        case Received: return GUIUtil::formatBytes(stats.m_bytes_received);
        case Subversion: return QString::fromStdString(stats.m_user_agent);
        }
        assert(false);
    }
    if (role == Qt::TextAlignmentRole) {
        switch (column) {
        case NetNodeId:
        case Age:
        case Ping:
        case Sent:
        case Received: return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        case Direction:
        case ConnectionType:
        case Network: return QVariant(Qt::AlignCenter);
        case Address:
        case Subversion: return {};
        }
        assert(false);
    }
    // The cast drops `const` because the metatype is declared for the non-const pointer; every
    // column of a row yields the same record.
    if (role == StatsRole) return QVariant::fromValue(const_cast<CNodeCombinedStats*>(rec));
    return {};
}

QVariant PeerTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_columns.size()) {
        return m_columns[section];
    }
    return {};
}

QModelIndex PeerTableModel::index(int row, int column, const QModelIndex&) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return {};
    return createIndex(row, column, const_cast<CNodeCombinedStats*>(&m_peers[row]));
}

Qt::ItemFlags PeerTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

void PeerTableModel::refresh()
{
    std::vector<interfaces::PeerStats> stats;
    m_node.getNodesStats(stats);
    QList<CNodeCombinedStats> fresh;
    fresh.reserve(static_cast<qsizetype>(stats.size()));
    for (interfaces::PeerStats& peer : stats) {
        fresh.append(CNodeCombinedStats{std::move(peer.connection), peer.state, peer.state_valid});
    }

    // Peers keep their relative order and new ones come last, so removing the rows of those that left leaves the
    // old list a prefix of the new one.
    qsizetype i{0};
    // With old ids 1, 2, 3 and fresh ids 1, 3, 4, row 0 matches; 2 differs from 3, so row 1 goes
    // and `i` stays, because 3 has moved into its place and now matches. Rows past the end of
    // `fresh` are removed too, so an empty snapshot clears the table.
    while (i < m_peers.size()) {
        if (i < fresh.size() && m_peers[i].nodeStats.m_id == fresh[i].nodeStats.m_id) {
            ++i;
            continue;
        }
        beginRemoveRows({}, static_cast<int>(i), static_cast<int>(i));
        m_peers.removeAt(i);
        endRemoveRows();
    }
    if (m_peers.size() < fresh.size()) {
        // Both bounds are inclusive: growing from 2 rows to 3 announces row 2 to row 2. The swap
        // has to come between the two calls, as it is what changes the row count.
        beginInsertRows({}, static_cast<int>(m_peers.size()), static_cast<int>(fresh.size() - 1));
        m_peers.swap(fresh);
        endInsertRows();
    } else {
        m_peers.swap(fresh);
    }
    // Surviving rows got new figures with the swap, which no row signal reported.
    Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}
