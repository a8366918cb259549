#pragma once

#include <QDialog>
#include <QItemSelection>
#include <QModelIndex>
#include <QPoint>

class PlatformStyle;
class QAction;
class QMenu;
class WalletModel;

namespace Ui {
class ReceiveCoinsDialog;
} // namespace Ui

/// The receive page of a wallet: a form that makes a payment request with a new receiving address, and the history
/// of the requests made with the wallet.
class ReceiveCoinsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ReceiveCoinsDialog(const PlatformStyle* platform_style, QWidget* parent = nullptr);
    ~ReceiveCoinsDialog() override;

    void setModel(WalletModel* model);

public Q_SLOTS:
    void clear();
    /// The page never closes: both only empty the form.
    void reject() override;
    void accept() override;

private Q_SLOTS:
    void on_receiveButton_clicked();
    void on_showRequestButton_clicked();
    void on_removeRequestButton_clicked();
    void on_recentRequestsView_doubleClicked(const QModelIndex& index);
    void recentRequestsView_selectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void updateDisplayUnit();
    void showMenu(const QPoint& point);
    void copyURI();
    void copyAddress();
    void copyLabel();
    void copyMessage();
    void copyAmount();

private:
    QModelIndex firstSelectedRow();
    void copySelectedCell(int column);

    Ui::ReceiveCoinsDialog* m_ui;
    WalletModel* m_model{nullptr};
    QMenu* m_context_menu;
    QAction* m_copy_label_action;
    QAction* m_copy_message_action;
    QAction* m_copy_amount_action;
    const PlatformStyle* const m_platform_style;
};
