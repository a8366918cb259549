#pragma once

#include <QFrame>
#include <QMap>
#include <QSize>
#include <QString>

class ClientModel;
class PlatformStyle;
class QStackedWidget;
class WalletModel;
class WalletView;
struct SendCoinsRecipient;

/// The main window's centre with wallets enabled: a page that offers to create a wallet while none is loaded, and
/// one view for each loaded wallet, of which one is shown.
class WalletFrame : public QFrame
{
    Q_OBJECT

public:
    WalletFrame(const PlatformStyle* platform_style, QWidget* parent);
    ~WalletFrame() override;

    /// Null is allowed; every view, also those added later, gets the model.
    void setClientModel(ClientModel* client_model);
    /// False, adding nothing, before a client model is set or when the view's wallet already has one.
    bool addView(WalletView* wallet_view);
    void setCurrentWallet(WalletModel* wallet_model);
    void removeWallet(WalletModel* wallet_model);
    /// Takes every view out of the stack; they are deleted with the frame.
    void removeAllWallets();
    bool handlePaymentRequest(const SendCoinsRecipient& recipient);
    void showOutOfSyncWarning(bool fShow);

    /// Null while no wallet is shown.
    WalletView* currentWalletView() const;
    WalletModel* currentWalletModel() const;
    QSize sizeHint() const override { return m_size_hint; }

Q_SIGNALS:
    void createWalletButtonClicked();
    void message(const QString& title, const QString& message, unsigned int style);
    void currentWalletSet();

public Q_SLOTS:
    void gotoOverviewPage();
    void gotoHistoryPage();
    void gotoReceiveCoinsPage();
    void gotoSendCoinsPage(QString addr = QString());
    void gotoSignMessageTab(QString addr = QString());
    void gotoVerifyMessageTab(QString addr = QString());
    /// Opens a partially signed transaction from a file, or from Base64 text on the clipboard.
    void gotoLoadPSBT(bool from_clipboard = false);
    void encryptWallet();
    void backupWallet();
    void changePassphrase();
    void unlockWallet();
    void usedSendingAddresses();
    void usedReceivingAddresses();

private:
    QStackedWidget* m_wallet_stack;
    ClientModel* m_client_model{nullptr};
    QMap<WalletModel*, WalletView*> m_wallet_views;
    /// Views added while the node catches up start with their warnings shown.
    bool m_out_of_sync{true};
    const PlatformStyle* const m_platform_style;
    const QSize m_size_hint;
};
