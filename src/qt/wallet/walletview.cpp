#include "qt/wallet/walletview.h"

#include "interfaces/node.h"
#include "interfaces/wallet.h"
#include "qt/models/askpassphrasedialog.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/wallet/addressbookpage.h"
#include "qt/wallet/overviewpage.h"
#include "qt/wallet/receivecoinsdialog.h"
#include "qt/wallet/sendcoinsdialog.h"
#include "qt/wallet/signverifymessagedialog.h"
#include "qt/wallet/transactiontablemodel.h"
#include "qt/wallet/transactionview.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_boxes.h"
#include "qt/widgets/platformstyle.h"
#include "qt/widgets/sendcoinsrecipient.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QSize>
#include <QVBoxLayout>

#include <initializer_list>

namespace {

constexpr unsigned int MSG_INFORMATION{0};
constexpr unsigned int MSG_ERROR{0x10000402};

/// A page of the stack that scrolls where the window is shorter than the page's least height, as on a small screen or
/// at a large scale. Wherever there is room the page fills it, as it would fill the stack: it is made as large as the
/// room and no smaller than its least size, never taller because its texts would like more room. The window is still
/// held as wide as the page needs: only when the page also scrolls up and down at that least width does the scroll
/// bar's width scroll sideways.
class PageScrollArea : public QScrollArea
{
public:
    explicit PageScrollArea(QWidget* page)
    {
        setFrameShape(QFrame::NoFrame);
        // The area is no control of its own: Tab goes from the page's last control to the next one of the window, and
        // the area still brings each control that takes the focus into sight.
        setFocusPolicy(Qt::NoFocus);
        setWidget(page);
    }

    QSize minimumSizeHint() const override { return {Least().width(), QScrollArea::minimumSizeHint().height()}; }
    QSize sizeHint() const override { return widget()->sizeHint(); }

protected:
    bool viewportEvent(QEvent* event) override
    {
        if (event->type() == QEvent::Resize) FitPage();
        return QScrollArea::viewportEvent(event);
    }
    bool eventFilter(QObject* object, QEvent* event) override
    {
        // The page's least size changes with its rows and warnings, and the window must hear of it.
        if (object == widget() && event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            FitPage();
        }
        return QScrollArea::eventFilter(object, event);
    }

private:
    QSize Least() const { return widget()->minimumSizeHint().expandedTo(widget()->minimumSize()); }
    void FitPage() { widget()->resize(viewport()->size().expandedTo(Least())); }
};

} // namespace

WalletView::WalletView(WalletModel* wallet_model, const PlatformStyle* platform_style, QWidget* parent)
    : QStackedWidget(parent), m_wallet_model{wallet_model}, m_platform_style{platform_style}
{
    assert(m_wallet_model);

    m_overview_page = new OverviewPage(platform_style);
    m_overview_page->setWalletModel(wallet_model);

    m_transactions_page = new QWidget(this);
    auto* history_layout = new QVBoxLayout(m_transactions_page);
    m_transaction_view = new TransactionView(platform_style, this);
    m_transaction_view->setModel(wallet_model);
    auto* export_layout = new QHBoxLayout();
    auto* export_button = new QPushButton(tr("&Export"), this);
    export_button->setToolTip(tr("Export the data in the current tab to a file"));
    if (platform_style->getImagesOnButtons()) export_button->setIcon(platform_style->SingleColorIcon(":/icons/export"));
    export_layout->addStretch();
    export_layout->addWidget(export_button);
    history_layout->addWidget(m_transaction_view);
    history_layout->addLayout(export_layout);

    m_receive_coins_page = new ReceiveCoinsDialog(platform_style);
    m_receive_coins_page->setModel(wallet_model);
    m_send_coins_page = new SendCoinsDialog(platform_style);
    m_send_coins_page->setModel(wallet_model);

    m_used_sending_addresses_page =
        new AddressBookPage(platform_style, AddressBookPage::ForEditing, AddressBookPage::SendingTab, this);
    m_used_sending_addresses_page->setModel(wallet_model->getAddressTableModel());
    m_used_receiving_addresses_page =
        new AddressBookPage(platform_style, AddressBookPage::ForEditing, AddressBookPage::ReceivingTab, this);
    m_used_receiving_addresses_page->setModel(wallet_model->getAddressTableModel());

    for (QWidget* page : std::initializer_list<QWidget*>{m_overview_page, m_transactions_page, m_receive_coins_page,
                                                         m_send_coins_page}) {
        addWidget(new PageScrollArea(page));
    }

    connect(m_overview_page, &OverviewPage::transactionClicked, this, &WalletView::transactionClicked);
    connect(m_overview_page, &OverviewPage::transactionClicked, m_transaction_view,
            qOverload<const QModelIndex&>(&TransactionView::focusTransaction));
    connect(m_overview_page, &OverviewPage::outOfSyncWarningClicked, this, &WalletView::outOfSyncWarningClicked);
    connect(m_send_coins_page, &SendCoinsDialog::coinsSent, this, &WalletView::coinsSent);
    connect(m_send_coins_page, &SendCoinsDialog::coinsSent, m_transaction_view,
            qOverload<const Txid&>(&TransactionView::focusTransaction));
    connect(export_button, &QPushButton::clicked, m_transaction_view, &TransactionView::exportClicked);
    connect(m_send_coins_page, &SendCoinsDialog::message, this, &WalletView::message);
    connect(m_transaction_view, &TransactionView::message, this, &WalletView::message);
    connect(this, &WalletView::setPrivacy, m_overview_page, &OverviewPage::setPrivacy);
    connect(this, &WalletView::setPrivacy, this, &WalletView::disableTransactionView);
    connect(wallet_model, &WalletModel::message, this, &WalletView::message);
    connect(wallet_model, &WalletModel::encryptionStatusChanged, this, &WalletView::encryptionStatusChanged);
    connect(wallet_model->getTransactionTableModel(), &QAbstractItemModel::rowsInserted, this,
            &WalletView::processNewTransaction);
    connect(wallet_model, &WalletModel::requireUnlock, this, &WalletView::unlockWallet);
    connect(wallet_model, &WalletModel::showProgress, this, &WalletView::showProgress);
}

WalletView::~WalletView() = default;

void WalletView::setClientModel(ClientModel* client_model)
{
    m_client_model = client_model;
    m_overview_page->setClientModel(client_model);
    m_send_coins_page->setClientModel(client_model);
    m_wallet_model->setClientModel(client_model);
}

void WalletView::processNewTransaction(const QModelIndex& parent, int start, int /*end*/)
{
    if (!m_client_model || m_client_model->node().isInitialBlockDownload()) return;
    TransactionTableModel* table{m_wallet_model->getTransactionTableModel()};
    if (!table || table->processingQueuedTransactions()) return;

    const QString date{table->index(start, TransactionTableModel::Date, parent).data().toString()};
    const qint64 amount{table->index(start, TransactionTableModel::Amount, parent).data(Qt::EditRole).toLongLong()};
    const QString type{table->index(start, TransactionTableModel::Type, parent).data().toString()};
    const QModelIndex index{table->index(start, 0, parent)};
    const QString address{table->data(index, TransactionTableModel::AddressRole).toString()};
    const QString label{GUIUtil::HtmlEscape(table->data(index, TransactionTableModel::LabelRole).toString())};
    Q_EMIT incomingTransaction(date, m_wallet_model->getOptionsModel()->getDisplayUnit(), amount, type, address, label,
                               GUIUtil::HtmlEscape(m_wallet_model->getWalletName()));
}

void WalletView::showPage(QWidget* page)
{
    for (int i{0}; i < count(); ++i) {
        if (widget(i)->isAncestorOf(page)) setCurrentIndex(i);
    }
}

void WalletView::gotoOverviewPage()
{
    showPage(m_overview_page);
}

void WalletView::gotoHistoryPage()
{
    showPage(m_transactions_page);
}

void WalletView::gotoReceiveCoinsPage()
{
    showPage(m_receive_coins_page);
}

void WalletView::gotoSendCoinsPage(QString addr)
{
    showPage(m_send_coins_page);
    if (!addr.isEmpty()) m_send_coins_page->setAddress(addr);
}

void WalletView::gotoSignMessageTab(QString addr)
{
    auto* dialog = new SignVerifyMessageDialog(m_platform_style, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModel(m_wallet_model);
    dialog->showTab_SM(true);
    if (!addr.isEmpty()) dialog->setAddress_SM(addr);
}

void WalletView::gotoVerifyMessageTab(QString addr)
{
    auto* dialog = new SignVerifyMessageDialog(m_platform_style, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModel(m_wallet_model);
    dialog->showTab_VM(true);
    if (!addr.isEmpty()) dialog->setAddress_VM(addr);
}

bool WalletView::handlePaymentRequest(const SendCoinsRecipient& recipient)
{
    return m_send_coins_page->handlePaymentRequest(recipient);
}

void WalletView::showOutOfSyncWarning(bool fShow)
{
    m_overview_page->showOutOfSyncWarning(fShow);
}

void WalletView::encryptWallet()
{
    auto* dialog = new AskPassphraseDialog(AskPassphraseDialog::Encrypt, this);
    dialog->setModel(m_wallet_model);
    connect(dialog, &QDialog::finished, this, &WalletView::encryptionStatusChanged);
    GUIUtil::ShowModalDialogAsynchronously(dialog);
}

void WalletView::backupWallet()
{
    const QString filename{
        GUIUtil::getSaveFileName(this, tr("Backup Wallet"), QString(), tr("Wallet Data") + " (*.dat)", nullptr)};
    if (filename.isEmpty()) return;
    if (const util::Result<void> done{m_wallet_model->wallet().backupWallet(filename.toLocal8Bit().toStdString())};
        !done) {
        // Why, below the box's own words: the user must know whether another place or more room will do.
        Q_EMIT message(tr("Backup Failed"),
                       tr("There was an error trying to save the wallet data to %1.").arg(filename) + "\n\n" +
                           QString::fromStdString(ResultErrorText(done).translated),
                       MSG_ERROR);
    } else {
        Q_EMIT message(tr("Backup Successful"), tr("The wallet data was successfully saved to %1.").arg(filename),
                       MSG_INFORMATION);
    }
}

void WalletView::changePassphrase()
{
    auto* dialog = new AskPassphraseDialog(AskPassphraseDialog::ChangePass, this);
    dialog->setModel(m_wallet_model);
    GUIUtil::ShowModalDialogAsynchronously(dialog);
}

void WalletView::unlockWallet()
{
    if (m_wallet_model->getEncryptionStatus() != WalletModel::Locked) return;
    AskPassphraseDialog dialog{AskPassphraseDialog::Unlock, this};
    dialog.setModel(m_wallet_model);
    dialog.exec();
}

void WalletView::usedSendingAddresses()
{
    GUIUtil::bringToFront(m_used_sending_addresses_page);
}

void WalletView::usedReceivingAddresses()
{
    GUIUtil::bringToFront(m_used_receiving_addresses_page);
}

bool UpdateProgressDialog(QProgressDialog*& dialog, const QString& title, int progress, const QString& cancel_text)
{
    if (progress == 0) {
        dialog = new QProgressDialog(title, cancel_text, 0, 100);
        // Without a title of its own, the window manager titles the box with the program's name; and the box sizes
        // itself to its label alone, which would leave room for only the start of the same text in the title bar.
        dialog->setWindowTitle(title);
        if (dialog->screen()) dialog->setMinimumWidth(GUIUtil::WidthForTitle(title, dialog->font(), *dialog->screen()));
        GUIUtil::PolishProgressDialog(dialog);
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->setAutoClose(false);
        dialog->setValue(0);
    } else if (progress == 100) {
        if (dialog) {
            dialog->close();
            dialog->deleteLater();
            dialog = nullptr;
        }
    } else if (dialog) {
        if (dialog->wasCanceled()) return true;
        dialog->setValue(progress);
    }
    return false;
}

void WalletView::showProgress(const QString& title, int nProgress)
{
    // Once cancelled, every later report asks the wallet to stop its rescan.
    if (UpdateProgressDialog(m_progress_dialog, title, nProgress, tr("Cancel"))) m_wallet_model->wallet().abortRescan();
}

void WalletView::disableTransactionView(bool disable)
{
    m_transaction_view->setDisabled(disable);
}
