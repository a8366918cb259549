#include "qt/wallet/transactiontablemodel.h"

#include "qt/models/optionsmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/widgets/quorvaneunits.h"

TransactionTableModel::TransactionTableModel(const PlatformStyle* platform_style, WalletModel* parent)
    : QAbstractTableModel(parent), m_wallet_model{parent}, m_platform_style{platform_style}
{
    m_columns << QString() << tr("Date") << tr("Type") << tr("Label")
              << QuorvaneUnits::getAmountColumnTitle(m_wallet_model->getOptionsModel()->getDisplayUnit());
    connect(m_wallet_model->getOptionsModel(), &OptionsModel::displayUnitChanged, this,
            &TransactionTableModel::updateDisplayUnit);
}

TransactionTableModel::~TransactionTableModel() = default;

int TransactionTableModel::rowCount(const QModelIndex& parent) const
{
    (void)parent;
    return 0;
}

int TransactionTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant TransactionTableModel::data(const QModelIndex& /*index*/, int /*role*/) const
{
    return {};
}

QVariant TransactionTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_columns.size()) {
        return m_columns[section];
    }
    return {};
}

QModelIndex TransactionTableModel::index(int /*row*/, int /*column*/, const QModelIndex& /*parent*/) const
{
    return {};
}

void TransactionTableModel::updateConfirmations() {}

void TransactionTableModel::updateDisplayUnit()
{
    updateAmountColumnTitle();
}

void TransactionTableModel::updateAmountColumnTitle()
{
    m_columns[Amount] = QuorvaneUnits::getAmountColumnTitle(m_wallet_model->getOptionsModel()->getDisplayUnit());
    Q_EMIT headerDataChanged(Qt::Horizontal, Amount, Amount);
}
