#pragma once

#include "util/amount.h"

#include <QDialog>
#include <QTreeWidgetItem>

#include <vector>

class PlatformStyle;
class QAbstractButton;
class QAction;
class QEvent;
class QMenu;
class QPoint;
class WalletModel;
class Ui_CoinControlDialog;

namespace wallet {
class CCoinControl;
} // namespace wallet

/// A row of the coin tree. The amount, date and confirmation columns sort by the number in their user role rather
/// than by the text they show.
class CCoinControlWidgetItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;

    bool operator<(const QTreeWidgetItem& other) const override;
};

/// The window in which the user picks by hand which coins a payment may spend.
///
/// Every tick is written at once into the coin control that the dialog is given, so the pick holds whichever button
/// closes the window. Coins can be shown grouped by address or as one list, locked and unlocked, and their details
/// copied; the strip at the top sums up what the pick would pay.
class CoinControlDialog : public QDialog
{
    Q_OBJECT

public:
    /// `coin_control` and `model` must outlive the dialog, which changes the pick held in `coin_control` in place.
    /// A model without an options model or an address book gives an empty dialog.
    CoinControlDialog(wallet::CCoinControl& coin_control, WalletModel* model, const PlatformStyle* platform_style,
                      QWidget* parent = nullptr);
    /// Stores the view mode and the sort for the next dialog.
    ~CoinControlDialog() override;

    /// Estimates the payment that the coins picked in `coin_control` would fund and writes quantity, amount, fee,
    /// amount after fee, size and change into the labels of `dialog` that bear the summary's object names. Picked
    /// coins spent elsewhere leave the pick; coins the wallet cannot place stay picked but are not counted.
    static void refreshSummary(wallet::CCoinControl& coin_control, WalletModel* model, QDialog* dialog);

    /// One amount per recipient row of the send page, which keeps them current.
    static std::vector<CAmount> recipientAmounts;
    /// Whether the send page takes the fee out of the recipients' amounts rather than out of the change.
    static bool subtractFeeFromRecipients;

protected:
    void changeEvent(QEvent* event) override;

private:
    void reloadCoins();
    void applySort(int column, Qt::SortOrder order);
    /// Locks or unlocks the coin of `item` in the wallet and shows the state that the wallet then reports.
    void showLockState(QTreeWidgetItem* item, bool locked);

    Ui_CoinControlDialog* m_ui;
    wallet::CCoinControl& m_coin_control;
    WalletModel* m_model;
    int m_sort_column{0};
    Qt::SortOrder m_sort_order{Qt::AscendingOrder};
    QMenu* m_context_menu{nullptr};
    QTreeWidgetItem* m_context_menu_item{nullptr};
    QAction* m_copy_outpoint_action{nullptr};
    QAction* m_lock_action{nullptr};
    QAction* m_unlock_action{nullptr};
    const PlatformStyle* m_platform_style;

private Q_SLOTS:
    void showMenu(const QPoint& point);
    void copyAmount();
    void copyLabel();
    void copyAddress();
    void copyTransactionOutpoint();
    void lockCoin();
    void unlockCoin();
    void clipboardQuantity();
    void clipboardAmount();
    void clipboardFee();
    void clipboardAfterFee();
    void clipboardBytes();
    void clipboardChange();
    void radioTreeMode(bool checked);
    void radioListMode(bool checked);
    void viewItemChanged(QTreeWidgetItem* item, int column);
    void headerSectionClicked(int column);
    void buttonBoxClicked(QAbstractButton* button);
    void buttonSelectAllClicked();
    void updateLabelLocked();
};
