#pragma once

#include "qt/widgets/sendcoinsrecipient.h"
#include "util/amount.h"

#include <QWidget>

#include <vector>

class PlatformStyle;
class WalletModel;
class Ui_SendCoinsEntry;

namespace interfaces {
class Node;
} // namespace interfaces

/// One recipient row of the send page: address, label, amount, the subtract-fee box and, for a payment that came
/// with one, its message. The page creates, reads, fills and removes rows; a row edits one recipient and tells the
/// page when its amount or its subtract-fee box changes, or when the user wants it gone or filled with the balance.
class SendCoinsEntry : public QWidget
{
    Q_OBJECT

public:
    explicit SendCoinsEntry(const PlatformStyle* platform_style, QWidget* parent = nullptr);
    ~SendCoinsEntry() override;

    void setModel(WalletModel* model);
    /// Marks the address and the amount when they are unfit to pay (both at once), and returns whether both fit.
    bool validate(interfaces::Node& node);
    SendCoinsRecipient getValue();
    /// True when the address is empty, whatever else was typed.
    bool isClear() const;
    void setValue(const SendCoinsRecipient& value);
    void setAddress(const QString& address);
    void setAmount(const CAmount& amount);
    /// Orders the row's tab chain after `prev` and returns its last widget.
    QWidget* setupTabChain(QWidget* prev);
    /// The row's controls in the order that Tab takes them: address, label, amount and unit, the fee's subtraction,
    /// "Use available balance", then the address book, paste and remove buttons.
    std::vector<QWidget*> tabStops() const;
    void setFocus();

public Q_SLOTS:
    void clear();
    void checkSubtractFeeFromAmount();

Q_SIGNALS:
    void removeEntry(SendCoinsEntry* entry);
    void useAvailableBalance(SendCoinsEntry* entry);
    void payAmountChanged();
    void subtractFeeFromAmountChanged();

private Q_SLOTS:
    void deleteClicked();
    void useAvailableBalanceClicked();
    void on_payTo_textChanged(const QString& address);
    void on_addressBookButton_clicked();
    void on_pasteButton_clicked();
    void updateDisplayUnit();

protected:
    void changeEvent(QEvent* event) override;

private:
    void setIcons();

    SendCoinsRecipient recipient;
    Ui_SendCoinsEntry* ui;
    WalletModel* model{nullptr};
    const PlatformStyle* platformStyle;
};
