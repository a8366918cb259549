/*
 * Serves the node's ban list to Qt views as a flat two-column table. Each refresh fetches the
 * whole list anew into the cache, which also remembers the chosen sort and applies it again, so
 * the order survives a reload. Indexes carry a pointer to their row's record; reading a cell and
 * lifting a ban both go through that pointer, so an index must not be used past the next refresh.
 */
#include "qt/node/bantablemodel.h"

#include "interfaces/node.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cassert>

bool BanTableLessThan::operator()(const CCombinedBan& left, const CCombinedBan& right) const
{
    const CCombinedBan* a{&left};
    const CCombinedBan* b{&right};
    // Descending order swaps the operands instead of negating the result, so equal bans compare
    // false both ways, as `std::stable_sort` requires, and keep the node's order. With end times
    // 200 on the left and 100 on the right, `a` becomes 100 and `b` 200, so 100 < 200 holds and
    // 200 comes first.
    if (m_order == Qt::DescendingOrder) std::swap(a, b);
    switch (m_column) {
    // Compares text, not numbers: "10." sorts before "9.".
    case BanTableModel::Address: return a->subnet.ToString().compare(b->subnet.ToString()) < 0;
    case BanTableModel::Bantime: return a->banEntry.banned_until < b->banEntry.banned_until;
    }
    assert(false);
    return false;
}

void BanTableCache::reload(interfaces::Node& node)
{
    banmap_t bans;
    node.getBanned(bans);
    rows.clear();
    rows.reserve(static_cast<qsizetype>(bans.size()));
    for (const auto& [subnet, entry] : bans)
        rows.append(CCombinedBan{subnet, entry});
    if (sort_column >= 0) std::stable_sort(rows.begin(), rows.end(), BanTableLessThan(sort_column, sort_order));
}

BanTableModel::BanTableModel(interfaces::Node& node, QObject* parent)
    : QAbstractTableModel(parent), m_node{node}, m_cache{std::make_unique<BanTableCache>()}
{
    // Same order as `ColumnIndex`, since `data` picks the cell by that number while the header
    // indexes this list.
    m_columns << tr("IP/Netmask") << tr("Banned Until");
    refresh();
}

BanTableModel::~BanTableModel() = default;

int BanTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_cache->rows.size());
}

int BanTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant BanTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    const auto* const rec{static_cast<const CCombinedBan*>(index.internalPointer())};
    switch (index.column()) {
    case Address: return QString::fromStdString(rec->subnet.ToString());
    case Bantime:
        return QLocale::system().toString(QDateTime::fromSecsSinceEpoch(rec->banEntry.banned_until),
                                          QLocale::LongFormat);
    }
    assert(false);
    return {};
}

QVariant BanTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_columns.size()) {
        return m_columns[section];
    }
    return {};
}

QModelIndex BanTableModel::index(int row, int column, const QModelIndex&) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return {};
    return createIndex(row, column, const_cast<CCombinedBan*>(&m_cache->rows[row]));
}

Qt::ItemFlags BanTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

void BanTableModel::sort(int column, Qt::SortOrder order)
{
    // Both must be set before the refresh, which sorts by them while reloading.
    m_cache->sort_column = column;
    m_cache->sort_order = order;
    refresh();
}

bool BanTableModel::unban(const QModelIndex& index)
{
    const auto* const rec{static_cast<const CCombinedBan*>(index.internalPointer())};
    if (!index.isValid() || !rec) return false;
    return m_node.unban(rec->subnet);
}

bool BanTableModel::shouldShow() const
{
    return !m_cache->rows.isEmpty();
}

void BanTableModel::refresh()
{
    Q_EMIT layoutAboutToBeChanged();
    m_cache->reload(m_node);
    Q_EMIT layoutChanged();
}
