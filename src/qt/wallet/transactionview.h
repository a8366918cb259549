#pragma once

#include "primitives/txid.h"

#include <QModelIndex>
#include <QString>
#include <QWidget>

class PlatformStyle;
class QTableView;
class WalletModel;

/// The history page: the wallet's transactions in a filtered, sortable table with their context menu.
///
/// So far this is the page's frame only: an empty table that the wallet view can place and address. The filters,
/// the table's model, the context menu, the details dialog, the fee bump and the export are still to come.
class TransactionView : public QWidget
{
    Q_OBJECT

public:
    explicit TransactionView(const PlatformStyle* platform_style, QWidget* parent = nullptr);
    ~TransactionView() override;

    /// Null detaches the wallet.
    void setModel(WalletModel* model);

Q_SIGNALS:
    void doubleClicked(const QModelIndex& index);
    /// A message for the main window; `style` takes the main window's message style bits.
    void message(const QString& title, const QString& message, unsigned int style);
    void bumpedFee(const Txid& txid);

public Q_SLOTS:
    void exportClicked();
    void closeOpenedDialogs();
    /// Selects the row of `index`, an index of the transaction table model.
    void focusTransaction(const QModelIndex& index);
    void focusTransaction(const Txid& txid);

private:
    const PlatformStyle* const m_platform_style;
    WalletModel* m_model{nullptr};
    QTableView* m_transaction_view{nullptr};
};
