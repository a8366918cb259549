#pragma once

#include "interfaces/node.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

class QTimer;

/// One connected peer: what the connection manager and the message handler know of it.
struct CNodeCombinedStats {
    CNodeStats nodeStats;
    PeerStateStats stateStats;
    /// False when the message handler could not tell, so `stateStats` holds nothing.
    bool stateStatsAvailable{false};
};
Q_DECLARE_METATYPE(CNodeCombinedStats*)

/// The connected peers, in the node's order. A refresh removes only the rows of peers that left and appends new
/// ones, so that views keep their selection, sort and scroll position. GUI thread only.
class PeerTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum ColumnIndex {
        NetNodeId = 0,
        Age,
        Address,
        Direction,
        ConnectionType,
        Network,
        Ping,
        Sent,
        Received,
        Subversion
    };
    /// The role whose value is the row's `CNodeCombinedStats*`, valid until the next refresh.
    static constexpr int StatsRole{Qt::UserRole};

    /// `node` must outlive the model. Fills it once; the timer is left stopped.
    PeerTableModel(interfaces::Node& node, QObject* parent);

    /// The window polls every 250 ms, only while it is shown.
    void startRefreshTimer();
    void stopRefreshTimer();
    bool isRefreshing() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

public Q_SLOTS:
    void refresh();

private:
    interfaces::Node& m_node;
    QList<CNodeCombinedStats> m_peers;
    QStringList m_columns;
    QTimer* m_refresh_timer{nullptr};
};
