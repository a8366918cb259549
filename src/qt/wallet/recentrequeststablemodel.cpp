#include "qt/wallet/recentrequeststablemodel.h"

#include "qt/models/optionsmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/widgets/quorvaneunits.h"

RecentRequestsTableModel::RecentRequestsTableModel(WalletModel* parent)
    : QAbstractTableModel(parent), m_wallet_model{parent}
{
    m_columns << tr("Date") << tr("Label") << tr("Message") << amountColumnTitle();
    if (m_wallet_model->getOptionsModel()) {
        connect(m_wallet_model->getOptionsModel(), &OptionsModel::displayUnitChanged, this,
                &RecentRequestsTableModel::updateDisplayUnit);
    }
}

RecentRequestsTableModel::~RecentRequestsTableModel() = default;

int RecentRequestsTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_list.size());
}

int RecentRequestsTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant RecentRequestsTableModel::data(const QModelIndex& /*index*/, int /*role*/) const
{
    return {};
}

QVariant RecentRequestsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_columns.size()) {
        return m_columns[section];
    }
    return {};
}

QModelIndex RecentRequestsTableModel::index(int row, int column, const QModelIndex& /*parent*/) const
{
    return createIndex(row, column);
}

Qt::ItemFlags RecentRequestsTableModel::flags(const QModelIndex& /*index*/) const
{
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

void RecentRequestsTableModel::updateDisplayUnit()
{
    refreshAmountColumnTitle();
}

QString RecentRequestsTableModel::amountColumnTitle() const
{
    if (!m_wallet_model->getOptionsModel()) return {};
    return tr("Requested") + " (" + QuorvaneUnits::shortName(m_wallet_model->getOptionsModel()->getDisplayUnit()) + ")";
}

void RecentRequestsTableModel::refreshAmountColumnTitle()
{
    m_columns[Amount] = amountColumnTitle();
    Q_EMIT headerDataChanged(Qt::Horizontal, Amount, Amount);
}
