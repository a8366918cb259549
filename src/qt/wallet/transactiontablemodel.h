#pragma once

#include <QAbstractTableModel>
#include <QStringList>

class PlatformStyle;
class WalletModel;

/// The history of one wallet as a five-column table. Made by the wallet model, which is its parent and outlives it;
/// used on the GUI thread only.
///
/// Only the columns and the slots that the wallet model calls are here so far: the record cache, the wallet's change
/// notifications and the cells of each role are still to come, so the table has no rows yet.
class TransactionTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum ColumnIndex {
        Status = 0,
        Date = 1,
        Type = 2,
        ToAddress = 3,
        Amount = 4,
    };

    enum RoleIndex {
        TypeRole = Qt::UserRole,
        DateRole,
        DescriptionRole,
        AddressRole,
        LabelRole,
        AmountRole,
        TxIdRole,
        TxHexRole,
        TxPlainTextRole,
        ConfirmedRole,
        FormattedAmountRole,
        StatusRole,
        RawDecorationRole,
    };

    /// `platform_style` must outlive the model.
    TransactionTableModel(const PlatformStyle* platform_style, WalletModel* parent);
    ~TransactionTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;

    /// Set while a long run of held-back changes is replayed; the wallet view announces no payment then.
    bool processingQueuedTransactions() const { return m_processing_queued_transactions; }

public Q_SLOTS:
    /// The statuses of the rows depend on the tip; called after the wallet model has seen a new one.
    void updateConfirmations();
    void updateDisplayUnit();
    void updateAmountColumnTitle();
    void setProcessingQueuedTransactions(bool value) { m_processing_queued_transactions = value; }

private:
    WalletModel* const m_wallet_model;
    const PlatformStyle* const m_platform_style;
    QStringList m_columns;
    bool m_processing_queued_transactions{false};
};
