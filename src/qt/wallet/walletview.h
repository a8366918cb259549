#pragma once

#include "qt/widgets/quorvaneunits.h"
#include "util/amount.h"

#include <QModelIndex>
#include <QStackedWidget>
#include <QString>

class AddressBookPage;
class ClientModel;
class OverviewPage;
class PlatformStyle;
class QProgressDialog;
class ReceiveCoinsDialog;
class SendCoinsDialog;
class TransactionView;
class WalletModel;
struct SendCoinsRecipient;

/// Opens an application-modal progress dialog at 0, with `title` as its window title and its text, closes and clears
/// `dialog` at 100, and sets the value between. An empty `cancel_text` gives no cancel button. True when the dialog is
/// open and the user cancelled it.
bool UpdateProgressDialog(QProgressDialog*& dialog, const QString& title, int progress, const QString& cancel_text);

/// One loaded wallet: the overview, history, receive and send pages, and its two address books. It runs the
/// wallet's backup and pass-phrase dialogs and tells the main window of every new transaction.
class WalletView : public QStackedWidget
{
    Q_OBJECT

public:
    /// `wallet_model` must not be null.
    WalletView(WalletModel* wallet_model, const PlatformStyle* platform_style, QWidget* parent);
    ~WalletView() override;

    /// Null is allowed.
    void setClientModel(ClientModel* client_model);
    WalletModel* getWalletModel() const { return m_wallet_model; }
    bool handlePaymentRequest(const SendCoinsRecipient& recipient);
    void showOutOfSyncWarning(bool fShow);

Q_SIGNALS:
    void setPrivacy(bool privacy);
    void transactionClicked();
    void coinsSent();
    void message(const QString& title, const QString& message, unsigned int style);
    void encryptionStatusChanged();
    void incomingTransaction(const QString& date, QuorvaneUnit unit, const CAmount& amount, const QString& type,
                             const QString& address, const QString& label, const QString& walletName);
    void outOfSyncWarningClicked();

public Q_SLOTS:
    void gotoOverviewPage();
    void gotoHistoryPage();
    void gotoReceiveCoinsPage();
    void gotoSendCoinsPage(QString addr = QString());
    void gotoSignMessageTab(QString addr = QString());
    void gotoVerifyMessageTab(QString addr = QString());
    /// Tells the main window of the first of the inserted rows, unless the node is still catching up.
    void processNewTransaction(const QModelIndex& parent, int start, int end);
    void encryptWallet();
    void backupWallet();
    void changePassphrase();
    /// Asks for the pass phrase, and waits for the answer, only while the wallet is locked.
    void unlockWallet();
    void usedSendingAddresses();
    void usedReceivingAddresses();
    void showProgress(const QString& title, int nProgress);

private Q_SLOTS:
    void disableTransactionView(bool disable);

private:
    /// Shows the page of the stack that holds `page`.
    void showPage(QWidget* page);

    ClientModel* m_client_model{nullptr};
    WalletModel* const m_wallet_model;
    OverviewPage* m_overview_page;
    QWidget* m_transactions_page;
    ReceiveCoinsDialog* m_receive_coins_page;
    SendCoinsDialog* m_send_coins_page;
    AddressBookPage* m_used_sending_addresses_page;
    AddressBookPage* m_used_receiving_addresses_page;
    TransactionView* m_transaction_view;
    QProgressDialog* m_progress_dialog{nullptr};
    const PlatformStyle* const m_platform_style;
};
