#pragma once

#include "qt/widgets/quorvaneunits.h"
#include "util/amount.h"

#include <QDateTime>
#include <QMainWindow>
#include <QSize>
#include <QString>

#include <memory>

class ClientModel;
class HelpMessageDialog;
class ModalOverlay;
class NetworkStyle;
class Notificator;
class OptionsModel;
class PlatformStyle;
class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QMenuBar;
class QToolBar;
class QProgressDialog;
class QSystemTrayIcon;
class RPCConsole;
class UnitDisplayStatusBarControl;
class WalletController;
class WalletFrame;
class WalletModel;
enum class SyncType;
enum class SynchronizationState;
struct SendCoinsRecipient;

namespace GUIUtil {
class ClickableLabel;
class ClickableProgressBar;
class ThemedLabel;
} // namespace GUIUtil

namespace interfaces {
class Handler;
class Node;
struct BlockAndHeaderTipInfo;
} // namespace interfaces

/// The main window. It follows the node through the client model: the status bar shows how far the node has
/// synchronised and how it is connected. With wallets enabled its centre is the wallet frame, one view per loaded
/// wallet; without them it is the node window.
///
/// Its members are spread over files named for what they do: the actions, menus and pages (`quorvanegui_actions.cpp`),
/// the wallets and their menus (`quorvanegui_wallets.cpp`), the status bar (`quorvanegui_status.cpp`), messages and
/// notifications (`quorvanegui_messages.cpp`), the tray with showing and closing (`quorvanegui_tray.cpp`), and the
/// payment links that reach the window (`quorvanegui_uris.cpp`).
class QuorvaneGUI : public QMainWindow
{
    Q_OBJECT

public:
    /// The size of a window never placed before, as far as the screen allows: room for the send page with its fee
    /// choices open and a recipient that carries a message.
    static constexpr QSize DEFAULT_SIZE{850, 680};
    /// The delay between two looks at whether the node has been asked to shut down, or a box answered.
    static constexpr int SHUTDOWN_POLLING_DELAY{200};

    /// `node`, `platform_style` and `network_style` must outlive the window.
    QuorvaneGUI(interfaces::Node& node, const PlatformStyle* platform_style, const NetworkStyle* network_style,
                QWidget* parent = nullptr);
    ~QuorvaneGUI() override;

    /// Null detaches the model at shutdown; otherwise `tip_info` is where the chain stood when start-up ended.
    void setClientModel(ClientModel* client_model = nullptr, interfaces::BlockAndHeaderTipInfo* tip_info = nullptr);
    /// Called once, with a controller.
    void setWalletController(WalletController* wallet_controller, bool show_loading_minimized);

    void addWallet(WalletModel* wallet_model);
    void removeWallet(WalletModel* wallet_model);
    void removeAllWallets();

    bool hasTrayIcon() const { return m_tray_icon != nullptr; }
    /// Whether amounts are masked.
    bool isPrivacyModeActivated() const;

    void unsubscribeFromCoreSignals();

Q_SIGNALS:
    void quitRequested();
    void receivedURI(const QString& uri);
    void consoleShown(RPCConsole* console);
    void setPrivacy(bool privacy);

public Q_SLOTS:
    void setNumConnections(int count);
    void setNetworkActive(bool network_active);
    void setNumBlocks(int count, const QDateTime& blockDate, double nVerificationProgress, SyncType synctype,
                      SynchronizationState sync_state);
    void createWallet();
    /// Shows a message: a box for a modal `style`, a desktop notification otherwise. `ret`, when given, receives
    /// whether the user answered OK.
    void message(const QString& title, QString message, unsigned int style, bool* ret = nullptr,
                 const QString& detailed_message = QString());
    void setCurrentWallet(WalletModel* wallet_model);
    void setCurrentWalletBySelectorIndex(int index);
    void updateWalletStatus();
    /// Fills the send page with a payment; false if no wallet can take it.
    bool handlePaymentRequest(const SendCoinsRecipient& recipient);
    void incomingTransaction(const QString& date, QuorvaneUnit unit, const CAmount& amount, const QString& type,
                             const QString& address, const QString& label, const QString& walletName);

    void gotoOverviewPage();
    void gotoHistoryPage();
    void gotoReceiveCoinsPage();
    void gotoSendCoinsPage(QString addr = QString());
    void gotoSignMessageTab(QString addr = QString());
    void gotoVerifyMessageTab(QString addr = QString());
    void gotoLoadPSBT(bool from_clipboard = false);
    void enableHistoryAction(bool privacy);

    void openClicked();
    void optionsClicked();
    void aboutClicked();
    void showDebugWindow();
    void showDebugWindowActivateConsole();
    void showHelpMessageClicked();
    /// Brings the window to the front, or with `fToggleHidden` hides it when it is in plain view.
    void showNormalIfMinimized(bool fToggleHidden = false);
    void toggleHidden();
    /// Emits `quitRequested` once the node has been asked to shut down and every box posted before has been answered;
    /// once for each window.
    void detectShutdown();
    void showProgress(const QString& title, int nProgress);
    void showModalOverlay();

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    /// Shows each message of `sender` as it is sent, on the thread that sends it.
    template <typename Sender>
    void showMessagesOf(Sender* sender, void (Sender::*signal)(const QString&, const QString&, unsigned int))
    {
        connect(
            sender, signal, sender,
            [this](const QString& title, const QString& message, unsigned int style) {
                this->message(title, message, style);
            },
            Qt::DirectConnection);
    }

    void createActions();
    void createMenuBar();
    void createToolBars();
    void createStatusBar();
    void createTrayIcon();
    void createTrayIconMenu();
    void setWalletActionsEnabled(bool enabled);
    void updateWindowTitle();
    void openOptionsDialogWithTab(int tab);
    void subscribeToCoreSignals();
    void updateNetworkState();
    void updateProxyIcon();
    void updateHeadersSyncProgressLabel();
    void updateHeadersPresyncProgressLabel(int64_t height, const QDateTime& blockDate);
    void setEncryptionStatus(int status);
    void setHDStatus(bool private_keys_disabled, int hd_enabled);
    void rebuildOpenWalletMenu();
    void rebuildMigrateWalletMenu();
    void restoreWallet(bool and_migrate);
    void exportWatchOnlyWallet();
    /// The sync text of the header download, when many headers are still missing.
    void showHeadersProgress(const char* text, int64_t height, int64_t headers_left);
    OptionsModel* optionsModel() const;

    const bool m_enable_wallet;
    interfaces::Node& m_node;
    bool m_shutdown_detected{false};
    WalletController* m_wallet_controller{nullptr};
    std::unique_ptr<interfaces::Handler> m_handler_message_box;
    std::unique_ptr<interfaces::Handler> m_handler_question;
    ClientModel* m_client_model{nullptr};
    WalletFrame* walletFrame{nullptr};

    UnitDisplayStatusBarControl* m_unit_display_control{nullptr};
    GUIUtil::ThemedLabel* m_label_wallet_encryption_icon{nullptr};
    GUIUtil::ThemedLabel* m_label_wallet_hd_status_icon{nullptr};
    GUIUtil::ClickableLabel* m_label_proxy_icon{nullptr};
    GUIUtil::ClickableLabel* m_connections_control{nullptr};
    GUIUtil::ClickableLabel* m_label_blocks_icon{nullptr};
    QLabel* m_progress_bar_label{nullptr};
    GUIUtil::ClickableProgressBar* m_progress_bar{nullptr};
    QProgressDialog* m_progress_dialog{nullptr};

    QMenuBar* m_app_menu_bar{nullptr};
    QToolBar* m_app_tool_bar{nullptr};
    QAction* m_overview_action{nullptr};
    QAction* m_history_action{nullptr};
    QAction* m_quit_action{nullptr};
    QAction* m_send_coins_action{nullptr};
    QAction* m_used_sending_addresses_action{nullptr};
    QAction* m_used_receiving_addresses_action{nullptr};
    QAction* m_sign_message_action{nullptr};
    QAction* m_verify_message_action{nullptr};
    QAction* m_load_psbt_action{nullptr};
    QAction* m_load_psbt_clipboard_action{nullptr};
    QAction* m_about_action{nullptr};
    QAction* m_receive_coins_action{nullptr};
    QAction* m_options_action{nullptr};
    QAction* m_encrypt_wallet_action{nullptr};
    QAction* m_backup_wallet_action{nullptr};
    QAction* m_change_passphrase_action{nullptr};
    QAction* m_about_qt_action{nullptr};
    QAction* m_open_rpc_console_action{nullptr};
    QAction* m_open_uri_action{nullptr};
    QAction* m_show_help_message_action{nullptr};
    QAction* m_create_wallet_action{nullptr};
    QAction* m_open_wallet_action{nullptr};
    QMenu* m_open_wallet_menu{nullptr};
    QAction* m_restore_wallet_action{nullptr};
    QAction* m_close_wallet_action{nullptr};
    QAction* m_close_all_wallets_action{nullptr};
    QAction* m_wallet_selector_label_action{nullptr};
    QAction* m_wallet_selector_action{nullptr};
    QAction* m_mask_values_action{nullptr};
    QAction* m_migrate_wallet_action{nullptr};
    QMenu* m_migrate_wallet_menu{nullptr};
    QAction* m_export_watch_only_action{nullptr};

    QLabel* m_wallet_selector_label{nullptr};
    QComboBox* m_wallet_selector{nullptr};

    QSystemTrayIcon* m_tray_icon{nullptr};
    const std::unique_ptr<QMenu> m_tray_icon_menu;
    Notificator* m_notificator{nullptr};
    RPCConsole* m_rpc_console{nullptr};
    HelpMessageDialog* m_help_message_dialog{nullptr};
    ModalOverlay* m_modal_overlay{nullptr};
    QMenu* const m_network_context_menu;

    int m_prev_blocks{0};
    int m_spinner_frame{0};

    const PlatformStyle* const m_platform_style;
    const NetworkStyle* const m_network_style;
};
