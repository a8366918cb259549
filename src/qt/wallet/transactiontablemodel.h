#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <memory>

namespace interfaces {
class Handler;
} // namespace interfaces

class PlatformStyle;
class TransactionRecord;
class TransactionTablePriv;
class WalletModel;

/// The history of one wallet as a five-column table. Made by the wallet model, which is its parent and outlives it;
/// used on the GUI thread only.
///
/// The rows are cached once at construction and then follow the wallet's change notifications one transaction at a
/// time; a row's status is recomputed only when a view reads it after the tip moved. The description role is not
/// served yet.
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
    /// Applies one change the wallet reported; `hash` is the transaction id as 64 hexadecimal digits.
    void updateTransaction(const QString& hash, int status, bool showTransaction);
    /// The statuses of the rows depend on the tip; called after the wallet model has seen a new one.
    void updateConfirmations();
    void updateDisplayUnit();
    void updateAmountColumnTitle();
    void setProcessingQueuedTransactions(bool value) { m_processing_queued_transactions = value; }

private:
    /// Announces every column of the rows `first` to `last`: the status decides the look of each cell of a row, its
    /// colour, the brackets of its amount and its tool tip.
    void announceRows(int first, int last);
    void subscribeToCoreSignals();
    void unsubscribeFromCoreSignals();

    QString lookupAddress(const std::string& address, bool tooltip) const;
    QVariant addressColor(const TransactionRecord* wtx) const;
    QString formatTxStatus(const TransactionRecord* wtx) const;
    QString formatTxDate(const TransactionRecord* wtx) const;
    QString formatTxType(const TransactionRecord* wtx) const;
    QString formatTxToAddress(const TransactionRecord* wtx, bool tooltip) const;
    QString formatTxAmount(const TransactionRecord* wtx, bool showUnconfirmed, bool separators) const;
    QString formatTooltip(const TransactionRecord* rec) const;
    QString plainText(const TransactionRecord* rec) const;
    QVariant txStatusDecoration(const TransactionRecord* wtx) const;
    QVariant txAddressDecoration(const TransactionRecord* wtx) const;

    friend class TransactionTablePriv;

    WalletModel* const m_wallet_model;
    std::unique_ptr<interfaces::Handler> m_handler_transaction_changed;
    std::unique_ptr<interfaces::Handler> m_handler_show_progress;
    const PlatformStyle* const m_platform_style;
    QStringList m_columns;
    std::unique_ptr<TransactionTablePriv> m_priv;
    bool m_processing_queued_transactions{false};
};
