#pragma once

#include "primitives/txid.h"

#include <optional>

#include <QList>
#include <QModelIndex>
#include <QPoint>
#include <QString>
#include <QWidget>

class PlatformStyle;
class QComboBox;
class QDateTimeEdit;
class QFrame;
class QAction;
class QLineEdit;
class QMenu;
class QTableView;
class TransactionDescDialog;
class TransactionFilterProxy;
class WalletModel;

/// The history page: the wallet's transactions in a filtered, sortable table with their context menu.
///
/// Behind a row of filters, a context menu copies a row's fields, edits its address label, opens it on the sites the
/// options name, bumps its fee or abandons it; the export writes exactly the rows shown.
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
    void contextualMenu(const QPoint& point);
    void dateRangeChanged();
    void showDetails();
    void copyAddress();
    void editLabel();
    void copyLabel();
    void copyAmount();
    void copyTxID();
    void copyTxHex();
    void copyTxPlainText();
    void openThirdPartyTxUrl(const QString& url);
    void abandonTx();
    /// Asks the wallet model to bump the selected transaction's fee; on success selects the replacement once the
    /// current event has been handled.
    void bumpFee(bool checked);
    void chooseDate(int idx);
    void chooseType(int idx);
    void changedAmount();
    void changedSearch();
    void exportClicked();
    void closeOpenedDialogs();
    /// Selects the row of `index`, an index of the transaction table model.
    void focusTransaction(const QModelIndex& index);
    /// Selects the rows of `txid`; a transaction that the list has yet to file, as one just sent, is selected once
    /// its row is there.
    void focusTransaction(const Txid& txid);

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;

private:
    enum DateEnum { All, Today, ThisWeek, ThisMonth, LastMonth, ThisYear, Range };

    QWidget* createDateRangeWidget();
    /// Restores the columns the user left, or gives them their first widths.
    void restoreColumns();
    /// The id of the first selected row, when it is one.
    std::optional<Txid> selectedTxid() const;
    /// The rows of the transaction table model that belong to `txid`.
    QModelIndexList rowsOf(const Txid& txid) const;

    WalletModel* m_model{nullptr};
    TransactionFilterProxy* m_transaction_proxy_model{nullptr};
    QTableView* m_transaction_view{nullptr};
    QComboBox* m_date_widget{nullptr};
    QComboBox* m_type_widget{nullptr};
    QLineEdit* m_search_widget{nullptr};
    QLineEdit* m_amount_widget{nullptr};
    QMenu* m_context_menu{nullptr};
    QFrame* m_date_range_widget{nullptr};
    QDateTimeEdit* m_date_from{nullptr};
    QDateTimeEdit* m_date_to{nullptr};
    QAction* m_abandon_action{nullptr};
    QAction* m_bump_fee_action{nullptr};
    QAction* m_copy_address_action{nullptr};
    QAction* m_copy_label_action{nullptr};
    const PlatformStyle* const m_platform_style;
    QList<TransactionDescDialog*> m_opened_dialogs;
    /// The transaction asked to be selected before the list had its row.
    std::optional<Txid> m_awaited_focus;
};
