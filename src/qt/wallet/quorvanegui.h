#pragma once

#include <QMainWindow>
#include <QString>

class ClientModel;
class NetworkStyle;
class PlatformStyle;
class QAction;
class WalletController;
struct SendCoinsRecipient;

namespace interfaces {
class Node;
struct BlockAndHeaderTipInfo;
} // namespace interfaces

/// The main window. It follows the node through the client model and shows the wallets of the wallet controller.
///
/// Only what start-up, shutdown and the help dialogs need is here so far: the pages, the wallet actions, the status
/// bar, the tray and the notifications are still to come.
class QuorvaneGUI : public QMainWindow
{
    Q_OBJECT

public:
    /// `node`, `platform_style` and `network_style` must outlive the window.
    QuorvaneGUI(interfaces::Node& node, const PlatformStyle* platform_style, const NetworkStyle* network_style,
                QWidget* parent = nullptr);
    ~QuorvaneGUI() override;

    /// Null detaches the model; `tip_info` is where the chain stood when start-up ended.
    void setClientModel(ClientModel* client_model, interfaces::BlockAndHeaderTipInfo* tip_info = nullptr);
    void setWalletController(WalletController* wallet_controller, bool show_loading_minimized);
    bool hasTrayIcon() const { return false; }
    void unsubscribeFromCoreSignals();
    /// Emits `quitRequested` once the node has been asked to shut down.
    void detectShutdown();

public Q_SLOTS:
    /// Shows a message: a box for a modal `style`, a desktop notification otherwise. `ret`, when given, receives
    /// whether the user answered yes or OK.
    void message(const QString& title, QString message, unsigned int style, bool* ret = nullptr,
                 const QString& detailed_message = QString());
    /// Fills the send page with a payment; false if no wallet can take it.
    bool handlePaymentRequest(const SendCoinsRecipient& recipient);

Q_SIGNALS:
    void quitRequested();
    void receivedURI(const QString& uri);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createActions();
    void createMenuBar();
    void updateWindowTitle();

    interfaces::Node& m_node;
    const PlatformStyle* const m_platform_style;
    const NetworkStyle* const m_network_style;
    ClientModel* m_client_model{nullptr};
    WalletController* m_wallet_controller{nullptr};
    QAction* m_quit_action{nullptr};
    QAction* m_about_action{nullptr};
    QAction* m_show_help_message_action{nullptr};
    QAction* m_open_uri_action{nullptr};
};
