#pragma once

#include "primitives/txid.h"

#include <QList>
#include <QModelIndex>
#include <QString>
#include <QWidget>

class PlatformStyle;
class QComboBox;
class QDateTimeEdit;
class QFrame;
class QLineEdit;
class QTableView;
class TransactionDescDialog;
class TransactionFilterProxy;
class WalletModel;

/// The history page: the wallet's transactions in a filtered, sortable table with their context menu.
///
/// The filters, the date range, the details dialog and the export of the rows shown are here; the context menu with
/// its copy, label, abandon and fee-bump actions is still to come.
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
    void dateRangeChanged();
    void showDetails();
    void chooseDate(int idx);
    void chooseType(int idx);
    void changedAmount();
    void changedSearch();
    void exportClicked();
    void closeOpenedDialogs();
    /// Selects the row of `index`, an index of the transaction table model.
    void focusTransaction(const QModelIndex& index);
    void focusTransaction(const Txid& txid);

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;

private:
    enum DateEnum { All, Today, ThisWeek, ThisMonth, LastMonth, ThisYear, Range };

    QWidget* createDateRangeWidget();

    WalletModel* m_model{nullptr};
    TransactionFilterProxy* m_transaction_proxy_model{nullptr};
    QTableView* m_transaction_view{nullptr};
    QComboBox* m_date_widget{nullptr};
    QComboBox* m_type_widget{nullptr};
    QLineEdit* m_search_widget{nullptr};
    QLineEdit* m_amount_widget{nullptr};
    QFrame* m_date_range_widget{nullptr};
    QDateTimeEdit* m_date_from{nullptr};
    QDateTimeEdit* m_date_to{nullptr};
    const PlatformStyle* const m_platform_style;
    QList<TransactionDescDialog*> m_opened_dialogs;
};
