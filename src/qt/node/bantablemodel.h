#pragma once

#include "netbase/ban_entry.h"
#include "netbase/subnet.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

#include <memory>

namespace interfaces {
class Node;
} // namespace interfaces

/// One banned subnet and its ban.
struct CCombinedBan {
    CSubNet subnet;
    BanEntry banEntry;
};

/// Orders bans by one column, for a stable sort of the table's rows.
class BanTableLessThan
{
public:
    BanTableLessThan(int column, Qt::SortOrder order) : m_column{column}, m_order{order} {}
    bool operator()(const CCombinedBan& left, const CCombinedBan& right) const;

private:
    int m_column;
    Qt::SortOrder m_order;
};

/// The ban table's rows and the order the user chose for them.
struct BanTableCache {
    QList<CCombinedBan> rows;
    /// -1 keeps the node's order.
    int sort_column{-1};
    Qt::SortOrder sort_order{Qt::AscendingOrder};

    /// Replaces the rows with the node's current bans, sorted by the chosen column if there is one.
    void reload(interfaces::Node& node);
};

/// The node's banned subnets, sorted by the column the user chose and otherwise in the node's order. GUI thread
/// only; refreshed when the node reports a change of its ban list and after the window's own bans and unbans.
class BanTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum ColumnIndex { Address = 0, Bantime = 1 };

    /// `node` must outlive the model. Fills it once.
    BanTableModel(interfaces::Node& node, QObject* parent);
    ~BanTableModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order) override;

    /// Lifts the ban of the row at `index`; false for an index without a row or when the node refuses. Does not
    /// refresh the table.
    bool unban(const QModelIndex& index);
    /// Whether there is any ban to show.
    bool shouldShow() const;

public Q_SLOTS:
    void refresh();

private:
    interfaces::Node& m_node;
    QStringList m_columns;
    std::unique_ptr<BanTableCache> m_cache;
};
