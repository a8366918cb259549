/*
 * Carries a payment between the widgets of one row and a stored recipient: `setValue` sets both,
 * and `getValue` writes the widgets back over the stored copy before returning it. Changes of the
 * amount or the subtract-fee box, and requests to remove the row or use the balance, leave as
 * signals for the page to act on. The wallet model arrives after construction; until then the
 * address book is not consulted and validation fails.
 */
#include "qt/wallet/sendcoinsentry.h"

#include "qt/forms/ui_sendcoinsentry.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/addressbookpage.h"
#include "qt/wallet/addresstablemodel.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/platformstyle.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>

SendCoinsEntry::SendCoinsEntry(const PlatformStyle* platform_style, QWidget* parent)
    : QWidget(parent), ui{new Ui_SendCoinsEntry}, platformStyle{platform_style}
{
    ui->setupUi(this);
    setIcons();
    if (platformStyle->getUseExtraSpacing()) ui->payToLayout->setSpacing(4);
    GUIUtil::setupAddressWidget(ui->payTo, this);

    connect(ui->payAmount, &QuorvaneAmountField::valueChanged, this, &SendCoinsEntry::payAmountChanged);
    connect(ui->checkboxSubtractFeeFromAmount, &QCheckBox::toggled, this,
            &SendCoinsEntry::subtractFeeFromAmountChanged);
    connect(ui->deleteButton, &QToolButton::clicked, this, &SendCoinsEntry::deleteClicked);
    connect(ui->useAvailableBalanceButton, &QPushButton::clicked, this, &SendCoinsEntry::useAvailableBalanceClicked);
}

SendCoinsEntry::~SendCoinsEntry()
{
    delete ui;
}

void SendCoinsEntry::setIcons()
{
    ui->addressBookButton->setIcon(platformStyle->SingleColorIcon(":/icons/address-book"));
    ui->pasteButton->setIcon(platformStyle->SingleColorIcon(":/icons/editpaste"));
    ui->deleteButton->setIcon(platformStyle->SingleColorIcon(":/icons/remove"));
}

void SendCoinsEntry::on_pasteButton_clicked()
{
    ui->payTo->setText(QApplication::clipboard()->text());
}

void SendCoinsEntry::on_addressBookButton_clicked()
{
    if (!model) return;
    AddressBookPage dialog(platformStyle, AddressBookPage::ForSelection, AddressBookPage::SendingTab, this);
    dialog.setModel(model->getAddressTableModel());
    // Cancelling leaves the row as it was; a chosen address moves the focus on to the amount.
    if (dialog.exec()) {
        ui->payTo->setText(dialog.getReturnValue());
        ui->payAmount->setFocus();
    }
}

// Runs when the user edits the address and also when the paste button, the address book or
// `setValue` changes it. A label found for the address replaces the one in the field; without one,
// the field keeps its text.
void SendCoinsEntry::on_payTo_textChanged(const QString& address)
{
    if (!model) return;
    const QString label{model->getAddressTableModel()->labelForAddress(address)};
    if (!label.isEmpty()) ui->addAsLabel->setText(label);
}

void SendCoinsEntry::setModel(WalletModel* wallet_model)
{
    model = wallet_model;
    if (model && model->getOptionsModel()) {
        connect(model->getOptionsModel(), &OptionsModel::displayUnitChanged, this, &SendCoinsEntry::updateDisplayUnit);
    }
    // Clearing last lets the row take the subtract-fee default and the display unit from the
    // options of the new model.
    clear();
}

void SendCoinsEntry::clear()
{
    ui->payTo->clear();
    ui->addAsLabel->clear();
    ui->payAmount->clear();
    if (model && model->getOptionsModel()) {
        // An emptied row returns to the default from the options, not simply to unchecked.
        ui->checkboxSubtractFeeFromAmount->setChecked(model->getOptionsModel()->getSubFeeFromAmount());
    }
    ui->messageTextLabel->clear();
    ui->messageTextLabel->hide();
    ui->messageLabel->hide();
    updateDisplayUnit();
}

void SendCoinsEntry::checkSubtractFeeFromAmount()
{
    ui->checkboxSubtractFeeFromAmount->setChecked(true);
}

void SendCoinsEntry::deleteClicked()
{
    Q_EMIT removeEntry(this);
}

void SendCoinsEntry::useAvailableBalanceClicked()
{
    Q_EMIT useAvailableBalance(this);
}

bool SendCoinsEntry::validate(interfaces::Node& node)
{
    if (!model) return false;
    bool valid{true};

    if (!model->validateAddress(ui->payTo->text())) {
        ui->payTo->setValid(false);
        valid = false;
    }

    if (!ui->payAmount->validate()) {
        valid = false;
        if (ui->payAmount->value() <= 0) ui->payAmount->setValid(false);
    } else if (ui->payAmount->value() <= 0) {
        // Reached by an amount that the field itself accepts but that pays nothing, such as 0.
        ui->payAmount->setValid(false);
        valid = false;
    }

    // The dust check needs both an address and an amount that parse.
    if (valid && GUIUtil::isDust(node, ui->payTo->text(), ui->payAmount->value())) {
        ui->payAmount->setValid(false);
        valid = false;
    }
    return valid;
}

// The stored copy is the base, so any field of it that is not read from a widget here keeps what
// `setValue` last put there.
SendCoinsRecipient SendCoinsEntry::getValue()
{
    recipient.address = ui->payTo->text();
    recipient.label = ui->addAsLabel->text();
    recipient.amount = ui->payAmount->value();
    recipient.message = ui->messageTextLabel->text();
    recipient.subtract_fee_from_amount = ui->checkboxSubtractFeeFromAmount->checkState() == Qt::Checked;
    return recipient;
}

// Each pass links one pair and moves `prev` on. Called with P, it links P to the address, the
// address to the label, and so on down to the remove button, which is returned so that the next
// row can continue from it.
QWidget* SendCoinsEntry::setupTabChain(QWidget* prev)
{
    for (QWidget* stop : tabStops()) {
        QWidget::setTabOrder(prev, stop);
        prev = stop;
    }
    return prev;
}

std::vector<QWidget*> SendCoinsEntry::tabStops() const
{
    std::vector<QWidget*> stops{ui->payTo, ui->addAsLabel};
    // The amount field supplies its own stops, which go between the label and the subtract-fee
    // box.
    for (QWidget* stop : ui->payAmount->tabStops())
        stops.push_back(stop);
    stops.insert(stops.end(), {ui->checkboxSubtractFeeFromAmount, ui->useAvailableBalanceButton, ui->addressBookButton,
                               ui->pasteButton, ui->deleteButton});
    return stops;
}

void SendCoinsEntry::setValue(const SendCoinsRecipient& value)
{
    recipient = value;
    ui->messageTextLabel->setText(recipient.message);
    ui->messageTextLabel->setVisible(!recipient.message.isEmpty());
    ui->messageLabel->setVisible(!recipient.message.isEmpty());

    // Emptied first, so that a label from the row's former contents does not stay when neither the
    // address book nor the payment has one.
    ui->addAsLabel->clear();
    // Setting the address may take its label from the address book; a label the payment brings wins.
    ui->payTo->setText(recipient.address);
    if (!recipient.label.isEmpty()) ui->addAsLabel->setText(recipient.label);
    ui->payAmount->setValue(recipient.amount);
}

void SendCoinsEntry::setAddress(const QString& address)
{
    ui->payTo->setText(address);
    ui->payAmount->setFocus();
}

void SendCoinsEntry::setAmount(const CAmount& amount)
{
    ui->payAmount->setValue(amount);
}

bool SendCoinsEntry::isClear() const
{
    return ui->payTo->text().isEmpty();
}

void SendCoinsEntry::setFocus()
{
    ui->payTo->setFocus();
}

void SendCoinsEntry::updateDisplayUnit()
{
    if (model && model->getOptionsModel()) ui->payAmount->setDisplayUnit(model->getOptionsModel()->getDisplayUnit());
}

void SendCoinsEntry::changeEvent(QEvent* event)
{
    // The constructor sets the icons only once, so a palette change has to make them anew; the
    // base class still gets the event.
    if (event->type() == QEvent::PaletteChange) setIcons();
    QWidget::changeEvent(event);
}
