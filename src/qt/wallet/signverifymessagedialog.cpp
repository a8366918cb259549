/*
 * Drives a dialog with two tabs, one that signs a message with a wallet key and one that checks a
 * signed message against an address. Widgets and slots marked _SM belong to tab 0, those marked
 * _VM to tab 1. Signing runs from the address through the unlock request to the wallet's
 * signMessage, so it needs setModel first; verifying hands three texts to MessageVerify and uses
 * no wallet. Both report through ShowStatus, and eventFilter wipes the current tab's report once
 * the user returns to a watched field.
 */
#include "qt/wallet/signverifymessagedialog.h"

#include "common/sign_message.h"
#include "interfaces/wallet.h"
#include "keys/destination.h"
#include "keys/key_io.h"
#include "qt/forms/ui_signverifymessagedialog.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/addressbookpage.h"
#include "qt/wallet/addresstablemodel.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/platformstyle.h"

#include <QClipboard>
#include <QGuiApplication>

#include <string>
#include <variant>

namespace {

// The text reaches the label unescaped, because NoBreak adds markup to it. Callers pass fixed,
// translated sentences; text typed by a user would have to be escaped first.
void ShowStatus(QLabel* label, bool good, const QString& text)
{
    // Green for success and red for failure, each as light or as dark as the dialog's background needs.
    const QColor colour{GUIUtil::ReadableOn(good ? QColor(0x008000) : QColor(Qt::red),
                                            label->palette().color(label->backgroundRole()))};
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(colour.name()));
    label->setText(text);
}

// Keeps a short status on one line. The longer address and signature hints go without it so that
// they can wrap.
QString NoBreak(const QString& text)
{
    return QStringLiteral("<nobr>") + text + QStringLiteral("</nobr>");
}

// Shared by both tabs. A free function has no tr of its own, so the class's is called, which keeps
// the text in the dialog's translation context.
QString NotKeyHashText()
{
    return SignVerifyMessageDialog::tr(
               "The entered address does not refer to a legacy (P2PKH) key. Message signing for SegWit and other "
               "non-P2PKH address types is not supported in this version of %1. Please check the address and try "
               "again.")
        .arg(QStringLiteral("Quorvane Core"));
}

QString InvalidAddressText()
{
    return SignVerifyMessageDialog::tr("The entered address is invalid.") + QLatin1Char(' ') +
           SignVerifyMessageDialog::tr("Please check the address and try again.");
}

} // namespace

SignVerifyMessageDialog::SignVerifyMessageDialog(const PlatformStyle* platform_style, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui{std::make_unique<Ui::SignVerifyMessageDialog>()},
      m_platform_style{platform_style}
{
    // Creates the widgets, so everything below depends on it. It also connects slots such as
    // on_clearButton_SM_clicked by matching object and signal names; renaming a slot alone would
    // leave its button dead without a compile error.
    ui->setupUi(this);
    setButtonIcons();

    // Only a legacy key-hash address signs, and so only one verifies.
    GUIUtil::setupAddressWidget(ui->addressIn_SM, this, GUIUtil::AddressKind::KeyHash);
    GUIUtil::setupAddressWidget(ui->addressIn_VM, this, GUIUtil::AddressKind::KeyHash);

    // eventFilter sees the events of the fields listed here and of no others, so a new input field
    // must be added for its focus to clear the status.
    for (QWidget* field : std::initializer_list<QWidget*>{ui->addressIn_SM, ui->messageIn_SM, ui->signatureOut_SM,
                                                          ui->addressIn_VM, ui->messageIn_VM, ui->signatureIn_VM}) {
        field->installEventFilter(this);
    }
    ui->signatureOut_SM->setFont(GUIUtil::fixedPitchFont());
    ui->signatureIn_VM->setFont(GUIUtil::fixedPitchFont());

    GUIUtil::handleCloseWindowShortcut(this);
}

// Defined here, where the Ui class is complete; the header only declares it, and unique_ptr cannot
// delete an incomplete type.
SignVerifyMessageDialog::~SignVerifyMessageDialog() = default;

// Runs at construction and again from changeEvent, since the icons are drawn in a colour of the
// platform style and do not follow a palette change by themselves.
void SignVerifyMessageDialog::setButtonIcons()
{
    ui->addressBookButton_SM->setIcon(m_platform_style->SingleColorIcon(QStringLiteral(":/icons/address-book")));
    ui->pasteButton_SM->setIcon(m_platform_style->SingleColorIcon(QStringLiteral(":/icons/editpaste")));
    ui->copySignatureButton_SM->setIcon(m_platform_style->SingleColorIcon(QStringLiteral(":/icons/editcopy")));
    ui->signMessageButton_SM->setIcon(m_platform_style->SingleColorIcon(QStringLiteral(":/icons/edit")));
    ui->clearButton_SM->setIcon(m_platform_style->SingleColorIcon(QStringLiteral(":/icons/remove")));
    ui->addressBookButton_VM->setIcon(m_platform_style->SingleColorIcon(QStringLiteral(":/icons/address-book")));
    ui->verifyMessageButton_VM->setIcon(m_platform_style->SingleColorIcon(QStringLiteral(":/icons/transaction_0")));
    ui->clearButton_VM->setIcon(m_platform_style->SingleColorIcon(QStringLiteral(":/icons/remove")));
}

void SignVerifyMessageDialog::setModel(WalletModel* model)
{
    m_model = model;
}

// Focus moves to the message, the next field to fill in.
void SignVerifyMessageDialog::setAddress_SM(const QString& address)
{
    ui->addressIn_SM->setText(address);
    ui->messageIn_SM->setFocus(Qt::OtherFocusReason);
}

void SignVerifyMessageDialog::setAddress_VM(const QString& address)
{
    ui->addressIn_VM->setText(address);
    ui->messageIn_VM->setFocus(Qt::OtherFocusReason);
}

void SignVerifyMessageDialog::showTab_SM(bool show)
{
    // Tab positions 0 and 1 are also written out in eventFilter; reordering the tabs in the form
    // means changing both places.
    ui->tabWidget->setCurrentIndex(0);
    if (show) this->show();
}

void SignVerifyMessageDialog::showTab_VM(bool show)
{
    ui->tabWidget->setCurrentIndex(1);
    if (show) this->show();
}

void SignVerifyMessageDialog::on_addressBookButton_SM_clicked()
{
    if (!m_model || !m_model->getAddressTableModel()) return;
    // A table of its own that lists only the addresses that can sign; the wallet's shared table stays whole.
    AddressTableModel signing_addresses{m_model, /*pk_hash_only=*/true};
    // Declared after the table it shows, so it is destroyed first and never outlives its model.
    AddressBookPage page{m_platform_style, AddressBookPage::ForSelection, AddressBookPage::ReceivingTab, this};
    page.setModel(&signing_addresses);
    // A cancelled page gives zero, and the address and focus stay as they were.
    if (page.exec()) setAddress_SM(page.getReturnValue());
}

void SignVerifyMessageDialog::on_pasteButton_SM_clicked()
{
    setAddress_SM(QGuiApplication::clipboard()->text());
}

void SignVerifyMessageDialog::on_signMessageButton_SM_clicked()
{
    if (!m_model) return;
    // Cleared before any check, so that a failed attempt cannot leave an earlier signature
    // standing beside a new message or address.
    ui->signatureOut_SM->clear();

    const CTxDestination destination{DecodeDestination(ui->addressIn_SM->text().toStdString())};
    if (!IsValidDestination(destination)) {
        ShowStatus(ui->statusLabel_SM, false, InvalidAddressText());
        return;
    }
    // An address can be valid and still hold another kind of destination, such as a SegWit one;
    // get_if then gives null. The pointer leads into `destination`, which has to live until
    // signMessage has returned.
    const PKHash* const pkhash{std::get_if<PKHash>(&destination)};
    if (!pkhash) {
        ui->addressIn_SM->setValid(false);
        ShowStatus(ui->statusLabel_SM, false, NotKeyHashText());
        return;
    }

    // Must stay in scope until signMessage is done, because the wallet is locked again when the
    // context goes. It is asked for only after the address has passed, so a mistyped address never
    // brings up the unlock request.
    const WalletModel::UnlockContext context{m_model->requestUnlock()};
    if (!context.isValid()) {
        ShowStatus(ui->statusLabel_SM, false, tr("Wallet unlock was cancelled."));
        return;
    }

    // The text is not trimmed: "hello" and "hello " are different messages with different
    // signatures. Verifying converts its field in the same way, so equal texts give equal bytes.
    const std::string message{ui->messageIn_SM->document()->toPlainText().toStdString()};
    std::string signature;
    switch (m_model->wallet().signMessage(message, *pkhash, signature)) {
    case SigningResult::OK:
        ShowStatus(ui->statusLabel_SM, true, NoBreak(tr("Message signed.")));
        ui->signatureOut_SM->setText(QString::fromStdString(signature));
        break;
    case SigningResult::PRIVATE_KEY_NOT_AVAILABLE:
        ShowStatus(ui->statusLabel_SM, false, NoBreak(tr("Private key for the entered address is not available.")));
        break;
    case SigningResult::SIGNING_FAILED:
        ShowStatus(ui->statusLabel_SM, false, NoBreak(tr("Message signing failed.")));
        break;
    }
}

void SignVerifyMessageDialog::on_copySignatureButton_SM_clicked()
{
    GUIUtil::setClipboard(ui->signatureOut_SM->text());
}

void SignVerifyMessageDialog::on_clearButton_SM_clicked()
{
    ui->addressIn_SM->clear();
    ui->messageIn_SM->clear();
    ui->signatureOut_SM->clear();
    // Cleared explicitly, because setFocus on a field that already has the focus sends no event
    // for eventFilter to act on.
    ui->statusLabel_SM->clear();
    ui->addressIn_SM->setFocus(Qt::OtherFocusReason);
}

void SignVerifyMessageDialog::on_addressBookButton_VM_clicked()
{
    if (!m_model || !m_model->getAddressTableModel()) return;
    // Offers the sending addresses from the wallet's shared table, without the key-hash filter
    // used for signing; an address of another kind is reported when the message is verified.
    AddressBookPage page{m_platform_style, AddressBookPage::ForSelection, AddressBookPage::SendingTab, this};
    page.setModel(m_model->getAddressTableModel());
    if (page.exec()) setAddress_VM(page.getReturnValue());
}

void SignVerifyMessageDialog::on_verifyMessageButton_VM_clicked()
{
    const std::string address{ui->addressIn_VM->text().toStdString()};
    const std::string signature{ui->signatureIn_VM->text().toStdString()};
    const std::string message{ui->messageIn_VM->document()->toPlainText().toStdString()};
    // MessageVerify decodes the address and signature itself, so no checks come before it. Every
    // result has its own case and there is no default, which lets the compiler warn when a new
    // result is not handled.
    switch (MessageVerify(address, signature, message)) {
    case MessageVerificationResult::OK: ShowStatus(ui->statusLabel_VM, true, NoBreak(tr("Message verified."))); return;
    case MessageVerificationResult::INVALID_ADDRESS:
        ShowStatus(ui->statusLabel_VM, false, InvalidAddressText());
        return;
    case MessageVerificationResult::ADDRESS_NOT_KEY_HASH:
        ui->addressIn_VM->setValid(false);
        ShowStatus(ui->statusLabel_VM, false, NotKeyHashText());
        return;
    case MessageVerificationResult::MALFORMED_SIGNATURE:
        ui->signatureIn_VM->setValid(false);
        ShowStatus(ui->statusLabel_VM, false,
                   tr("The signature could not be decoded.") + QLatin1Char(' ') +
                       tr("Please check the signature and try again."));
        return;
    case MessageVerificationResult::KEY_NOT_RECOVERED:
        ui->signatureIn_VM->setValid(false);
        ShowStatus(ui->statusLabel_VM, false,
                   tr("The signature did not match the message digest.") + QLatin1Char(' ') +
                       tr("Please check the signature and try again."));
        return;
    // No field is marked here, since a wrong address, message or signature can each cause the
    // mismatch.
    case MessageVerificationResult::NOT_SIGNED:
        ShowStatus(ui->statusLabel_VM, false, NoBreak(tr("Message verification failed.")));
        return;
    }
}

void SignVerifyMessageDialog::on_clearButton_VM_clicked()
{
    ui->addressIn_VM->clear();
    ui->signatureIn_VM->clear();
    ui->messageIn_VM->clear();
    ui->statusLabel_VM->clear();
    ui->addressIn_VM->setFocus(Qt::OtherFocusReason);
}

bool SignVerifyMessageDialog::eventFilter(QObject* object, QEvent* event)
{
    // Catches both ways into a field, by mouse and by keyboard. The buttons are not watched, so
    // pressing one does not wipe the status by this route.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn) {
        if (ui->tabWidget->currentIndex() == 0) {
            ui->statusLabel_SM->clear();
            if (object == ui->signatureOut_SM) {
                ui->signatureOut_SM->selectAll();
                // Stops the event here; passed on, a mouse press would place the cursor and drop
                // the selection just made.
                return true;
            }
        } else if (ui->tabWidget->currentIndex() == 1) {
            ui->statusLabel_VM->clear();
        }
    }
    return QDialog::eventFilter(object, event);
}

void SignVerifyMessageDialog::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::PaletteChange) setButtonIcons();
    QDialog::changeEvent(e);
}
