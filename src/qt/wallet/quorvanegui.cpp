#include "qt/wallet/quorvanegui.h"

#include "consensus/chain_params.h"
#include "interfaces/handler.h"
#include "interfaces/node.h"
#include "interfaces/ui_signals.h"
#include "interfaces/wallet.h"
#include "qt/app/openuridialog.h"
#include "qt/app/utilitydialog.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsdialog.h"
#include "qt/models/optionsmodel.h"
#include "qt/models/walletcontroller.h"
#include "qt/models/walletmodel.h"
#include "qt/node/rpcconsole.h"
#include "qt/wallet/modaloverlay.h"
#include "qt/wallet/networkstyle.h"
#include "qt/wallet/notificator.h"
#include "qt/wallet/walletframe.h"
#include "qt/wallet/walletview.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_widgets.h"
#include "qt/widgets/platformstyle.h"
#include "qt/widgets/sendcoinsrecipient.h"
#include "util/build_settings.h"
#include "util/result.h"
#include "util/time.h"
#include "util/translation.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QWindow>

namespace {

using Style = NodeUiSignals::MessageStyle;

/// A tip older than this counts as catching up.
constexpr int64_t MAX_UP_TO_DATE_AGE{5400};
constexpr int STATUSBAR_ICONSIZE{16};
constexpr int SPINNER_FRAMES{36};
/// More missing headers than this are worth a text of their own.
constexpr int64_t HEADER_LAG_SHOWN{24};

/// Hands a node message to the window on the GUI thread; true if a modal box was answered with OK.
bool messageFromOtherThread(QuorvaneGUI* gui, const bilingual_str& message, unsigned int style)
{
    const bool modal{(style & Style::MODAL) != 0};
    style &= ~Style::SECURE;
    QString detailed_message;
    if (message.untranslated != message.translated) {
        detailed_message = QuorvaneGUI::tr("Original message:") + "\n" + QString::fromStdString(message.untranslated);
    }
    bool ret{false};
    const bool invoked{
        QMetaObject::invokeMethod(gui, "message", modal ? GUIUtil::blockingGUIThreadConnection() : Qt::QueuedConnection,
                                  Q_ARG(QString, QString()), Q_ARG(QString, QString::fromStdString(message.translated)),
                                  Q_ARG(unsigned int, style), Q_ARG(bool*, &ret), Q_ARG(QString, detailed_message))};
    assert(invoked);
    return ret;
}

} // namespace

QuorvaneGUI::QuorvaneGUI(interfaces::Node& node, const PlatformStyle* platform_style, const NetworkStyle* network_style,
                         QWidget* parent)
    : QMainWindow(parent),
      m_enable_wallet{WalletEnabled()},
      m_node{node},
      m_tray_icon_menu{new QMenu()},
      m_network_context_menu{new QMenu(this)},
      m_platform_style{platform_style},
      m_network_style{network_style}
{
    QSettings settings;
    if (!restoreGeometry(settings.value("MainWindowGeometry").toByteArray())) {
        // A window that was never placed goes to the centre of the primary screen.
        move(QGuiApplication::primaryScreen()->availableGeometry().center() - frameGeometry().center());
    }
    setContextMenuPolicy(Qt::PreventContextMenu);

    QApplication::setWindowIcon(m_network_style->getTrayAndWindowIcon());
    setWindowIcon(m_network_style->getTrayAndWindowIcon());
    updateWindowTitle();

    m_rpc_console = new RPCConsole(node, m_platform_style, nullptr);
    m_help_message_dialog = new HelpMessageDialog(this, /*about=*/false);

    if (m_enable_wallet) {
        walletFrame = new WalletFrame(m_platform_style, this);
        connect(walletFrame, &WalletFrame::createWalletButtonClicked, this, &QuorvaneGUI::createWallet);
        connect(walletFrame, &WalletFrame::message, this,
                [this](const QString& title, const QString& message, unsigned int style) {
                    this->message(title, message, style);
                });
        connect(walletFrame, &WalletFrame::currentWalletSet, this, &QuorvaneGUI::updateWalletStatus);
        setCentralWidget(walletFrame);
    } else {
        setCentralWidget(m_rpc_console);
        Q_EMIT consoleShown(m_rpc_console);
    }

    m_modal_overlay = new ModalOverlay(m_enable_wallet, centralWidget());
    if (auto* warning_icon = m_modal_overlay->findChild<QPushButton*>("warningIcon")) {
        warning_icon->setIcon(m_platform_style->SingleColorIcon(":/icons/warning"));
    }
    // A payment link dropped on the window is opened like one handed over on the command line.
    setAcceptDrops(true);

    createActions();
    createMenuBar();
    createToolBars();
    if (QSystemTrayIcon::isSystemTrayAvailable()) createTrayIcon();
    m_notificator = new Notificator(QApplication::applicationName(), m_tray_icon, this);
    createStatusBar();
    installEventFilter(this);
    setWalletActionsEnabled(false);
    subscribeToCoreSignals();

    connect(m_label_proxy_icon, &GUIUtil::ClickableLabel::clicked, this,
            [this] { openOptionsDialogWithTab(OptionsDialog::NetworkPage); });
    connect(m_label_blocks_icon, &GUIUtil::ClickableLabel::clicked, this, &QuorvaneGUI::showModalOverlay);
    connect(m_progress_bar, &GUIUtil::ClickableProgressBar::clicked, this, &QuorvaneGUI::showModalOverlay);
    GUIUtil::handleCloseWindowShortcut(this);
}

QuorvaneGUI::~QuorvaneGUI()
{
    // A controller that is a child of the window outlives this part of it, and must not call back into it.
    if (m_wallet_controller) disconnect(m_wallet_controller, nullptr, this, nullptr);
    unsubscribeFromCoreSignals();
    QSettings settings;
    settings.setValue("MainWindowGeometry", saveGeometry());
    if (m_tray_icon) m_tray_icon->hide();
    delete m_rpc_console;
}

void QuorvaneGUI::createActions()
{
    auto* tab_group = new QActionGroup(this);
    connect(m_modal_overlay, &ModalOverlay::triggered, tab_group, &QActionGroup::setEnabled);

    const auto page_action = [&](const QString& text, const char* icon, const QString& tip, const char* key) {
        auto* action = new QAction(m_platform_style->SingleColorIcon(icon), text, this);
        action->setStatusTip(tip);
        action->setToolTip(tip);
        action->setCheckable(true);
        action->setShortcut(QKeySequence(QString::fromLatin1(key)));
        tab_group->addAction(action);
        return action;
    };
    const auto plain_action = [this](const QString& text, const QString& tip) {
        auto* action = new QAction(text, this);
        action->setStatusTip(tip);
        return action;
    };
    const QString product{build::PRODUCT_NAME};

    m_overview_action =
        page_action(tr("&Overview"), ":/icons/overview", tr("Show general overview of wallet"), "Alt+1");
    m_send_coins_action = page_action(tr("&Send"), ":/icons/send", tr("Send coins to a Quorvane address"), "Alt+2");
    m_receive_coins_action = page_action(tr("&Receive"), ":/icons/receiving_addresses",
                                         tr("Request payments (generates QR codes and quorvane: URIs)"), "Alt+3");
    m_history_action = page_action(tr("&Transactions"), ":/icons/history", tr("Browse transaction history"), "Alt+4");

    m_quit_action = plain_action(tr("E&xit"), tr("Quit application"));
    m_quit_action->setShortcut(QKeySequence(tr("Ctrl+Q")));
    m_quit_action->setMenuRole(QAction::QuitRole);
    m_about_action = plain_action(tr("&About %1").arg(product), tr("Show information about %1").arg(product));
    m_about_action->setMenuRole(QAction::AboutRole);
    m_about_action->setEnabled(false);
    m_about_qt_action = plain_action(tr("About &Qt"), tr("Show information about Qt"));
    m_about_qt_action->setMenuRole(QAction::AboutQtRole);
    m_options_action = plain_action(tr("&Options…"), tr("Modify configuration options for %1").arg(product));
    m_options_action->setMenuRole(QAction::PreferencesRole);
    m_options_action->setEnabled(false);
    m_encrypt_wallet_action =
        plain_action(tr("&Encrypt Wallet…"), tr("Encrypt the private keys that belong to your wallet"));
    m_encrypt_wallet_action->setCheckable(true);
    m_backup_wallet_action = plain_action(tr("&Backup Wallet…"), tr("Backup wallet to another location"));
    m_change_passphrase_action =
        plain_action(tr("&Change Passphrase…"), tr("Change the passphrase used for wallet encryption"));
    m_sign_message_action =
        plain_action(tr("Sign &message…"), tr("Sign messages with your Quorvane addresses to prove you own them"));
    m_verify_message_action = plain_action(
        tr("&Verify message…"), tr("Verify messages to ensure they were signed with specified Quorvane addresses"));
    m_load_psbt_action = plain_action(tr("&Load PSBT from file…"), tr("Load Partially Signed Quorvane Transaction"));
    m_load_psbt_clipboard_action =
        plain_action(tr("Load PSBT from &clipboard…"), tr("Load Partially Signed Quorvane Transaction from clipboard"));
    m_open_rpc_console_action = plain_action(tr("Node window"), tr("Open node debugging and diagnostic console"));
    m_open_rpc_console_action->setEnabled(false);
    m_open_rpc_console_action->setObjectName("openRPCConsoleAction");
    m_used_sending_addresses_action =
        plain_action(tr("&Sending addresses"), tr("Show the list of used sending addresses and labels"));
    m_used_receiving_addresses_action =
        plain_action(tr("&Receiving addresses"), tr("Show the list of used receiving addresses and labels"));
    m_open_uri_action = plain_action(tr("Open &URI…"), tr("Open a quorvane: URI"));
    m_open_wallet_action = plain_action(tr("Open Wallet"), tr("Open a wallet"));
    m_open_wallet_action->setEnabled(false);
    m_open_wallet_menu = new QMenu(this);
    m_close_wallet_action = plain_action(tr("Close Wallet…"), tr("Close wallet"));
    m_create_wallet_action = plain_action(tr("Create Wallet…"), tr("Create a new wallet"));
    m_create_wallet_action->setEnabled(false);
    m_restore_wallet_action = plain_action(tr("Restore Wallet…"), tr("Restore a wallet from a backup file"));
    m_restore_wallet_action->setEnabled(false);
    m_close_all_wallets_action = plain_action(tr("Close All Wallets…"), tr("Close all wallets"));
    m_migrate_wallet_action = plain_action(tr("Migrate Wallet"), tr("Migrate a wallet"));
    m_migrate_wallet_action->setEnabled(false);
    m_migrate_wallet_menu = new QMenu(this);
    m_show_help_message_action =
        plain_action(tr("&Command-line options"),
                     tr("Show the %1 help message to get a list with possible command-line options").arg(product));
    m_show_help_message_action->setMenuRole(QAction::NoRole);
    m_mask_values_action = plain_action(tr("&Mask values"), tr("Mask the values in the Overview tab"));
    m_mask_values_action->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M));
    m_mask_values_action->setCheckable(true);
    m_export_watch_only_action =
        plain_action(tr("Export watch-only wallet"), tr("Export a watch-only version of the current wallet that can "
                                                        "be restored onto another node."));
    m_export_watch_only_action->setEnabled(false);

    const auto restore_then = [this](QAction* action, auto&& go) {
        connect(
            action, &QAction::triggered, this, [this] { showNormalIfMinimized(); }, Qt::DirectConnection);
        connect(action, &QAction::triggered, this, go);
    };
    restore_then(m_overview_action, [this] { gotoOverviewPage(); });
    restore_then(m_send_coins_action, [this] { gotoSendCoinsPage(); });
    restore_then(m_receive_coins_action, [this] { gotoReceiveCoinsPage(); });
    restore_then(m_history_action, [this] { gotoHistoryPage(); });
    connect(m_quit_action, &QAction::triggered, this, &QuorvaneGUI::quitRequested);
    connect(m_about_action, &QAction::triggered, this, &QuorvaneGUI::aboutClicked);
    connect(m_about_qt_action, &QAction::triggered, qApp, &QApplication::aboutQt);
    connect(m_options_action, &QAction::triggered, this, &QuorvaneGUI::optionsClicked);
    connect(m_show_help_message_action, &QAction::triggered, this, &QuorvaneGUI::showHelpMessageClicked);
    connect(m_open_rpc_console_action, &QAction::triggered, this, &QuorvaneGUI::showDebugWindow);
    connect(m_quit_action, &QAction::triggered, m_rpc_console, &QWidget::hide);

    if (walletFrame) {
        connect(m_encrypt_wallet_action, &QAction::triggered, walletFrame, &WalletFrame::encryptWallet);
        connect(m_backup_wallet_action, &QAction::triggered, walletFrame, &WalletFrame::backupWallet);
        connect(m_change_passphrase_action, &QAction::triggered, walletFrame, &WalletFrame::changePassphrase);
        restore_then(m_sign_message_action, [this] { gotoSignMessageTab(); });
        connect(m_load_psbt_action, &QAction::triggered, this, [this] { gotoLoadPSBT(false); });
        connect(m_load_psbt_clipboard_action, &QAction::triggered, this, [this] { gotoLoadPSBT(true); });
        restore_then(m_verify_message_action, [this] { gotoVerifyMessageTab(); });
        connect(m_used_sending_addresses_action, &QAction::triggered, walletFrame, &WalletFrame::usedSendingAddresses);
        connect(m_used_receiving_addresses_action, &QAction::triggered, walletFrame,
                &WalletFrame::usedReceivingAddresses);
        connect(m_open_uri_action, &QAction::triggered, this, &QuorvaneGUI::openClicked);
        connect(m_open_wallet_menu, &QMenu::aboutToShow, this, &QuorvaneGUI::rebuildOpenWalletMenu);
        connect(m_restore_wallet_action, &QAction::triggered, this, [this] { restoreWallet(false); });
        connect(m_close_wallet_action, &QAction::triggered, this,
                [this] { m_wallet_controller->closeWallet(walletFrame->currentWalletModel(), this); });
        connect(m_create_wallet_action, &QAction::triggered, this, &QuorvaneGUI::createWallet);
        connect(m_close_all_wallets_action, &QAction::triggered, this,
                [this] { m_wallet_controller->closeAllWallets(this); });
        connect(m_migrate_wallet_menu, &QMenu::aboutToShow, this, &QuorvaneGUI::rebuildMigrateWalletMenu);
        connect(m_mask_values_action, &QAction::toggled, this, &QuorvaneGUI::setPrivacy);
        connect(m_mask_values_action, &QAction::toggled, this, &QuorvaneGUI::enableHistoryAction);
        GUIUtil::ExceptionSafeConnect(m_export_watch_only_action, &QAction::triggered,
                                      [this] { exportWatchOnlyWallet(); });
    }

    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), this), &QShortcut::activated, this,
            &QuorvaneGUI::showDebugWindowActivateConsole);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D), this), &QShortcut::activated, this,
            &QuorvaneGUI::showDebugWindow);
}

void QuorvaneGUI::createMenuBar()
{
    m_app_menu_bar = menuBar();

    QMenu* file{m_app_menu_bar->addMenu(tr("&File"))};
    if (walletFrame) {
        file->addAction(m_create_wallet_action);
        file->addAction(m_open_wallet_action);
        file->addAction(m_close_wallet_action);
        file->addAction(m_close_all_wallets_action);
        file->addAction(m_migrate_wallet_action);
        file->addSeparator();
        file->addAction(m_backup_wallet_action);
        file->addAction(m_restore_wallet_action);
        file->addAction(m_export_watch_only_action);
        file->addSeparator();
        file->addAction(m_open_uri_action);
        file->addAction(m_sign_message_action);
        file->addAction(m_verify_message_action);
        file->addAction(m_load_psbt_action);
        file->addAction(m_load_psbt_clipboard_action);
        file->addSeparator();
    }
    file->addAction(m_quit_action);

    QMenu* settings{m_app_menu_bar->addMenu(tr("&Settings"))};
    if (walletFrame) {
        settings->addAction(m_encrypt_wallet_action);
        settings->addAction(m_change_passphrase_action);
        settings->addSeparator();
        settings->addAction(m_mask_values_action);
        settings->addSeparator();
    }
    settings->addAction(m_options_action);

    QMenu* window_menu{m_app_menu_bar->addMenu(tr("&Window"))};
    QAction* minimize_action{window_menu->addAction(tr("&Minimize"))};
    minimize_action->setShortcut(QKeySequence(tr("Ctrl+M")));
    connect(minimize_action, &QAction::triggered, this, [] {
        if (QWidget* window = QApplication::activeWindow()) window->showMinimized();
    });
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [minimize_action](QWindow* window) {
        minimize_action->setEnabled(window != nullptr && (window->flags() & Qt::Dialog) != Qt::Dialog &&
                                    window->windowState() != Qt::WindowMinimized);
    });
    if (walletFrame) {
        window_menu->addSeparator();
        window_menu->addAction(m_used_sending_addresses_action);
        window_menu->addAction(m_used_receiving_addresses_action);
    }
    window_menu->addSeparator();
    for (const auto tab : {RPCConsole::TabTypes::INFO, RPCConsole::TabTypes::CONSOLE, RPCConsole::TabTypes::GRAPH,
                           RPCConsole::TabTypes::PEERS}) {
        QAction* tab_action{window_menu->addAction(m_rpc_console->tabTitle(tab))};
        tab_action->setShortcut(RPCConsole::tabShortcut(tab));
        connect(tab_action, &QAction::triggered, this, [this, tab] {
            m_rpc_console->setTabFocus(tab);
            showDebugWindow();
        });
    }

    QMenu* help{m_app_menu_bar->addMenu(tr("&Help"))};
    help->addAction(m_show_help_message_action);
    help->addSeparator();
    help->addAction(m_about_action);
    help->addAction(m_about_qt_action);
}

void QuorvaneGUI::createToolBars()
{
    if (!walletFrame) return;
    m_app_tool_bar = addToolBar(tr("Tabs toolbar"));
    m_app_tool_bar->setMovable(false);
    m_app_tool_bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_app_tool_bar->addAction(m_overview_action);
    m_app_tool_bar->addAction(m_send_coins_action);
    m_app_tool_bar->addAction(m_receive_coins_action);
    m_app_tool_bar->addAction(m_history_action);
    m_overview_action->setChecked(true);

    auto* spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_app_tool_bar->addWidget(spacer);

    m_wallet_selector = new QComboBox(this);
    m_wallet_selector->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(m_wallet_selector, &QComboBox::currentIndexChanged, this, &QuorvaneGUI::setCurrentWalletBySelectorIndex);
    m_wallet_selector_label = new QLabel(tr("Wallet:") + " ", this);
    m_wallet_selector_label->setBuddy(m_wallet_selector);
    m_wallet_selector_label_action = m_app_tool_bar->addWidget(m_wallet_selector_label);
    m_wallet_selector_action = m_app_tool_bar->addWidget(m_wallet_selector);
    m_wallet_selector_label_action->setVisible(false);
    m_wallet_selector_action->setVisible(false);
}

void QuorvaneGUI::createStatusBar()
{
    statusBar()->setSizeGripEnabled(false);
    auto* frame_blocks = new QFrame();
    frame_blocks->setContentsMargins(0, 0, 0, 0);
    frame_blocks->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* layout = new QHBoxLayout(frame_blocks);
    layout->setContentsMargins(3, 0, 3, 0);
    layout->setSpacing(3);
    m_unit_display_control = new UnitDisplayStatusBarControl(m_platform_style);
    m_label_wallet_encryption_icon = new GUIUtil::ThemedLabel(m_platform_style);
    m_label_wallet_hd_status_icon = new GUIUtil::ThemedLabel(m_platform_style);
    m_label_proxy_icon = new GUIUtil::ClickableLabel(m_platform_style);
    m_connections_control = new GUIUtil::ClickableLabel(m_platform_style);
    m_label_blocks_icon = new GUIUtil::ClickableLabel(m_platform_style);
    if (m_enable_wallet) {
        layout->addStretch();
        layout->addWidget(m_unit_display_control);
        layout->addStretch();
        layout->addWidget(m_label_wallet_encryption_icon);
        m_label_wallet_encryption_icon->hide();
        layout->addWidget(m_label_wallet_hd_status_icon);
        m_label_wallet_hd_status_icon->hide();
    }
    layout->addWidget(m_label_proxy_icon);
    layout->addStretch();
    layout->addWidget(m_connections_control);
    layout->addStretch();
    layout->addWidget(m_label_blocks_icon);
    layout->addStretch();

    m_progress_bar_label = new QLabel();
    m_progress_bar_label->setVisible(false);
    m_progress_bar = new GUIUtil::ClickableProgressBar();
    m_progress_bar->setAlignment(Qt::AlignCenter);
    m_progress_bar->setVisible(false);
    const QString style_name{QApplication::style()->metaObject()->className()};
    if (style_name == "QWindowsStyle" || style_name == "QWindowsXPStyle") {
        m_progress_bar->setStyleSheet(
            "QProgressBar { background-color: #e8e8e8; border: 1px solid grey; border-radius: 7px; padding: 1px; "
            "text-align: center; } QProgressBar::chunk { background: QLinearGradient(x1: 0, y1: 0, x2: 1, y2: 0, "
            "stop: 0 #FF8000, stop: 1 orange); border-radius: 7px; margin: 0px; }");
    }
    statusBar()->addWidget(m_progress_bar_label);
    // The bar takes the room that the status bar has left, so that its text (how far behind the node is) shows whole.
    statusBar()->addWidget(m_progress_bar, 1);
    statusBar()->addPermanentWidget(frame_blocks);
}

void QuorvaneGUI::setWalletActionsEnabled(bool enabled)
{
    for (QAction* action :
         {m_overview_action, m_send_coins_action, m_receive_coins_action, m_encrypt_wallet_action,
          m_backup_wallet_action, m_change_passphrase_action, m_sign_message_action, m_verify_message_action,
          m_used_sending_addresses_action, m_used_receiving_addresses_action, m_open_uri_action, m_close_wallet_action,
          m_close_all_wallets_action, m_export_watch_only_action}) {
        action->setEnabled(enabled);
    }
    m_history_action->setEnabled(enabled && !isPrivacyModeActivated());
}

void QuorvaneGUI::updateWindowTitle()
{
    QString title{build::PRODUCT_NAME};
    if (WalletModel* wallet_model = walletFrame ? walletFrame->currentWalletModel() : nullptr) {
        if (!wallet_model->getWalletName().isEmpty()) title += " - " + wallet_model->getDisplayName();
    }
    if (!m_network_style->getTitleAddText().isEmpty()) title += " - " + m_network_style->getTitleAddText();
    setWindowTitle(title);
}

OptionsModel* QuorvaneGUI::optionsModel() const
{
    return m_client_model ? m_client_model->getOptionsModel() : nullptr;
}

// ---- Pages and dialogs ----

void QuorvaneGUI::gotoOverviewPage()
{
    m_overview_action->setChecked(true);
    if (walletFrame) walletFrame->gotoOverviewPage();
}

void QuorvaneGUI::gotoHistoryPage()
{
    m_history_action->setChecked(true);
    if (walletFrame) walletFrame->gotoHistoryPage();
}

void QuorvaneGUI::gotoReceiveCoinsPage()
{
    m_receive_coins_action->setChecked(true);
    if (walletFrame) walletFrame->gotoReceiveCoinsPage();
}

void QuorvaneGUI::gotoSendCoinsPage(QString addr)
{
    m_send_coins_action->setChecked(true);
    if (walletFrame) walletFrame->gotoSendCoinsPage(addr);
}

void QuorvaneGUI::gotoSignMessageTab(QString addr)
{
    if (walletFrame) walletFrame->gotoSignMessageTab(addr);
}

void QuorvaneGUI::gotoVerifyMessageTab(QString addr)
{
    if (walletFrame) walletFrame->gotoVerifyMessageTab(addr);
}

void QuorvaneGUI::gotoLoadPSBT(bool from_clipboard)
{
    if (walletFrame) walletFrame->gotoLoadPSBT(from_clipboard);
}

void QuorvaneGUI::openClicked()
{
    OpenURIDialog dialog{m_platform_style, this};
    if (dialog.exec() == QDialog::Accepted) Q_EMIT receivedURI(dialog.enteredURI());
}

void QuorvaneGUI::optionsClicked()
{
    openOptionsDialogWithTab(OptionsDialog::MainPage);
}

void QuorvaneGUI::openOptionsDialogWithTab(int tab)
{
    if (!m_client_model || !m_client_model->getOptionsModel()) return;
    auto* dialog = new OptionsDialog(this, m_enable_wallet);
    connect(dialog, &OptionsDialog::quitOnReset, this, &QuorvaneGUI::quitRequested);
    dialog->setCurrentTab(static_cast<OptionsDialog::Tab>(tab));
    dialog->setClientModel(m_client_model);
    dialog->setModel(m_client_model->getOptionsModel());
    GUIUtil::ShowModalDialogAsynchronously(dialog);
}

void QuorvaneGUI::aboutClicked()
{
    if (!m_client_model) return;
    GUIUtil::ShowModalDialogAsynchronously(new HelpMessageDialog(this, /*about=*/true));
}

void QuorvaneGUI::showDebugWindow()
{
    GUIUtil::bringToFront(m_rpc_console);
    Q_EMIT consoleShown(m_rpc_console);
}

void QuorvaneGUI::showDebugWindowActivateConsole()
{
    m_rpc_console->setTabFocus(RPCConsole::TabTypes::CONSOLE);
    showDebugWindow();
}

void QuorvaneGUI::showHelpMessageClicked()
{
    GUIUtil::bringToFront(m_help_message_dialog);
}

// ---- Wallet files ----

void QuorvaneGUI::createWallet()
{
    auto* activity = new CreateWalletActivity(m_wallet_controller, this);
    connect(activity, &CreateWalletActivity::created, this, &QuorvaneGUI::setCurrentWallet);
    connect(activity, &CreateWalletActivity::created, m_rpc_console, &RPCConsole::setCurrentWallet);
    activity->create();
}

void QuorvaneGUI::rebuildOpenWalletMenu()
{
    m_open_wallet_menu->clear();
    for (const auto& [wallet_name, state] : m_wallet_controller->listWalletDir()) {
        const std::string name{wallet_name};
        const auto& [loaded, format] = state;
        QString text{GUIUtil::WalletDisplayName(name)};
        text.replace("&", "&&");
        const bool needs_migration{format == "bdb"};
        // The mark stays in English whatever the language, like the database format it stands for.
        if (needs_migration) text += QLatin1String(" (needs migration)");
        QAction* action{m_open_wallet_menu->addAction(text)};
        if (loaded || needs_migration) {
            action->setEnabled(false);
            continue;
        }
        connect(action, &QAction::triggered, this, [this, name = name] {
            auto* activity = new OpenWalletActivity(m_wallet_controller, this);
            connect(activity, &OpenWalletActivity::opened, this, &QuorvaneGUI::setCurrentWallet, Qt::QueuedConnection);
            connect(activity, &OpenWalletActivity::opened, m_rpc_console, &RPCConsole::setCurrentWallet,
                    Qt::QueuedConnection);
            activity->open(name);
        });
    }
    if (m_open_wallet_menu->isEmpty()) m_open_wallet_menu->addAction(tr("No wallets available"))->setEnabled(false);
}

void QuorvaneGUI::rebuildMigrateWalletMenu()
{
    m_migrate_wallet_menu->clear();
    bool any{false};
    for (const auto& [wallet_name, state] : m_wallet_controller->listWalletDir()) {
        if (state.second != "bdb") continue;
        const std::string name{wallet_name};
        any = true;
        QString text{GUIUtil::WalletDisplayName(name)};
        QAction* action{m_migrate_wallet_menu->addAction(text.replace("&", "&&"))};
        connect(action, &QAction::triggered, this, [this, name = name] {
            auto* activity = new MigrateWalletActivity(m_wallet_controller, this);
            connect(activity, &MigrateWalletActivity::migrated, this, &QuorvaneGUI::setCurrentWallet);
            activity->migrate(name);
        });
    }
    if (!any) m_migrate_wallet_menu->addAction(tr("No wallets available"))->setEnabled(false);
    m_migrate_wallet_menu->addSeparator();
    QAction* restore_migrate{m_migrate_wallet_menu->addAction(tr("Restore and Migrate Wallet File…"))};
    restore_migrate->setEnabled(true);
    connect(restore_migrate, &QAction::triggered, this, [this] { restoreWallet(true); });
}

void QuorvaneGUI::restoreWallet(bool and_migrate)
{
    const QString filter{and_migrate ? QString(tr("Wallet Data") + " (*.dat)")
                                     : QString(tr("Wallet Data") + " (*.dat *.wallet);;" + tr("All Files") + " (*)")};
    const QString backup_file{
        GUIUtil::getOpenFileName(this, and_migrate ? tr("Restore and Migrate Wallet Backup") : tr("Load Wallet Backup"),
                                 QString(), filter, nullptr)};
    if (backup_file.isEmpty()) return;
    bool ok{false};
    const QString wallet_name{
        QInputDialog::getText(this, and_migrate ? tr("Restore and Migrate Wallet") : tr("Restore Wallet"),
                              tr("Wallet Name"), QLineEdit::Normal, "", &ok)};
    if (!ok) return;
    if (wallet_name.isEmpty()) {
        if (!and_migrate) {
            QMessageBox::critical(nullptr, tr("Invalid Wallet Name"), tr("Wallet name cannot be empty"),
                                  QMessageBox::Ok);
        }
        return;
    }
    const fs::path path{fs::u8path(backup_file.toStdString())};
    if (and_migrate) {
        auto* activity = new MigrateWalletActivity(m_wallet_controller, this);
        connect(activity, &MigrateWalletActivity::migrated, this, &QuorvaneGUI::setCurrentWallet);
        connect(activity, &MigrateWalletActivity::migrated, m_rpc_console, &RPCConsole::setCurrentWallet);
        activity->restore_and_migrate(path, wallet_name.toStdString());
    } else {
        auto* activity = new RestoreWalletActivity(m_wallet_controller, this);
        connect(activity, &RestoreWalletActivity::restored, this, &QuorvaneGUI::setCurrentWallet, Qt::QueuedConnection);
        connect(activity, &RestoreWalletActivity::restored, m_rpc_console, &RPCConsole::setCurrentWallet,
                Qt::QueuedConnection);
        activity->restore(path, wallet_name.toStdString());
    }
}

void QuorvaneGUI::exportWatchOnlyWallet()
{
    const QString destination{GUIUtil::getSaveFileName(this, tr("Save Watch-only Wallet Export"), QString(),
                                                       tr("Wallet Data") + " (*.dat)", nullptr)};
    if (destination.isEmpty()) return;
    WalletModel* wallet_model{walletFrame->currentWalletModel()};
    if (!wallet_model) return;
    const auto result{wallet_model->wallet().exportWatchOnlyWallet(fs::u8path(destination.toStdString()))};
    if (!result) {
        QMessageBox::critical(nullptr, tr("Export Error"), QString::fromStdString(ResultErrorText(result).translated),
                              QMessageBox::Ok);
    } else {
        QMessageBox::information(nullptr, tr("Export Successful"),
                                 tr("The wallet has been exported to ") + QString::fromStdString(*result),
                                 QMessageBox::Ok);
    }
}

// ---- Models ----

void QuorvaneGUI::setClientModel(ClientModel* client_model, interfaces::BlockAndHeaderTipInfo* tip_info)
{
    m_client_model = client_model;
    if (!client_model) {
        m_tray_icon_menu->clear();
        m_rpc_console->setClientModel(nullptr);
        if (walletFrame) walletFrame->setClientModel(nullptr);
        // Nothing may be opened from the menus once shutdown has begun.
        m_app_menu_bar->clear();
        return;
    }

    createTrayIconMenu();
    setNetworkActive(m_node.getNetworkActive());
    connect(
        m_connections_control, &GUIUtil::ClickableLabel::clicked, m_connections_control,
        [this] { GUIUtil::PopupMenu(m_network_context_menu, QCursor::pos()); }, Qt::DirectConnection);
    connect(client_model, &ClientModel::numConnectionsChanged, this, &QuorvaneGUI::setNumConnections);
    connect(client_model, &ClientModel::networkActiveChanged, this, &QuorvaneGUI::setNetworkActive);

    m_modal_overlay->updateBestHeader(tip_info->header_height, QDateTime::fromSecsSinceEpoch(tip_info->header_time),
                                      /*presync=*/false);
    setNumBlocks(tip_info->block_height, QDateTime::fromSecsSinceEpoch(tip_info->block_time),
                 tip_info->verification_progress, SyncType::BlockSync, SynchronizationState::InitDownload);
    connect(client_model, &ClientModel::numBlocksChanged, this, &QuorvaneGUI::setNumBlocks);
    connect(
        client_model, &ClientModel::message, client_model,
        [this](const QString& title, const QString& message, unsigned int style) {
            this->message(title, message, style);
        },
        Qt::DirectConnection);
    connect(client_model, &ClientModel::showProgress, this, &QuorvaneGUI::showProgress);

    m_rpc_console->setClientModel(client_model, tip_info->block_height, tip_info->block_time,
                                  tip_info->verification_progress);
    updateProxyIcon();
    if (walletFrame) walletFrame->setClientModel(client_model);

    OptionsModel* options_model{client_model->getOptionsModel()};
    if (options_model) m_unit_display_control->setOptionsModel(options_model);
    if (options_model && m_tray_icon) {
        connect(options_model, &OptionsModel::showTrayIconChanged, m_tray_icon, &QSystemTrayIcon::setVisible);
        m_tray_icon->setVisible(options_model->getShowTrayIcon());
    }
    if (options_model) m_mask_values_action->setChecked(options_model->getOption(OptionsModel::MaskValues).toBool());
}

void QuorvaneGUI::setWalletController(WalletController* wallet_controller, bool show_loading_minimized)
{
    assert(!m_wallet_controller);
    assert(wallet_controller);
    m_wallet_controller = wallet_controller;

    m_create_wallet_action->setEnabled(true);
    m_open_wallet_action->setEnabled(true);
    m_open_wallet_action->setMenu(m_open_wallet_menu);
    m_restore_wallet_action->setEnabled(true);
    m_migrate_wallet_action->setEnabled(true);
    m_migrate_wallet_action->setMenu(m_migrate_wallet_menu);

    GUIUtil::ExceptionSafeConnect(wallet_controller, &WalletController::walletAdded, this, &QuorvaneGUI::addWallet);
    connect(wallet_controller, &WalletController::walletRemoved, this, &QuorvaneGUI::removeWallet);
    connect(wallet_controller, &QObject::destroyed, this, [this] { m_wallet_controller = nullptr; });

    auto* activity = new LoadWalletsActivity(m_wallet_controller, this);
    activity->load(show_loading_minimized);
}

void QuorvaneGUI::addWallet(WalletModel* wallet_model)
{
    if (!walletFrame || !m_wallet_controller) return;
    auto* wallet_view = new WalletView(wallet_model, m_platform_style, walletFrame);
    if (!walletFrame->addView(wallet_view)) return;

    m_rpc_console->addWalletEntry(wallet_model);
    if (m_wallet_selector->count() == 0) {
        setWalletActionsEnabled(true);
    } else if (m_wallet_selector->count() == 1) {
        m_wallet_selector_label_action->setVisible(true);
        m_wallet_selector_action->setVisible(true);
    }

    connect(wallet_view, &WalletView::outOfSyncWarningClicked, this, &QuorvaneGUI::showModalOverlay);
    connect(wallet_view, &WalletView::transactionClicked, this, &QuorvaneGUI::gotoHistoryPage);
    connect(wallet_view, &WalletView::coinsSent, this, &QuorvaneGUI::gotoHistoryPage);
    connect(
        wallet_view, &WalletView::message, wallet_view,
        [this](const QString& title, const QString& message, unsigned int style) {
            this->message(title, message, style);
        },
        Qt::DirectConnection);
    connect(wallet_view, &WalletView::encryptionStatusChanged, this, &QuorvaneGUI::updateWalletStatus);
    connect(wallet_view, &WalletView::incomingTransaction, this, &QuorvaneGUI::incomingTransaction);
    connect(this, &QuorvaneGUI::setPrivacy, wallet_view, &WalletView::setPrivacy);
    Q_EMIT wallet_view->setPrivacy(isPrivacyModeActivated());

    // The first item becomes current by itself, which selects the wallet through the selector.
    m_wallet_selector->addItem(wallet_model->getDisplayName(), QVariant::fromValue(wallet_model));
}

void QuorvaneGUI::removeWallet(WalletModel* wallet_model)
{
    if (!walletFrame) return;
    m_label_wallet_hd_status_icon->hide();
    m_label_wallet_encryption_icon->hide();
    const int index{m_wallet_selector->findData(QVariant::fromValue(wallet_model))};
    m_wallet_selector->removeItem(index);
    if (m_wallet_selector->count() == 0) {
        setWalletActionsEnabled(false);
        m_overview_action->setChecked(true);
    } else if (m_wallet_selector->count() == 1) {
        m_wallet_selector_label_action->setVisible(false);
        m_wallet_selector_action->setVisible(false);
    }
    m_rpc_console->removeWalletEntry(wallet_model);
    walletFrame->removeWallet(wallet_model);
    // The icons were hidden for the wallet that went; the wallet still shown gets its own back.
    if (walletFrame->currentWalletView()) updateWalletStatus();
    updateWindowTitle();
}

void QuorvaneGUI::removeAllWallets()
{
    if (!walletFrame) return;
    setWalletActionsEnabled(false);
    walletFrame->removeAllWallets();
}

void QuorvaneGUI::setCurrentWallet(WalletModel* wallet_model)
{
    if (!walletFrame || !m_wallet_controller) return;
    walletFrame->setCurrentWallet(wallet_model);
    for (int index = 0; index < m_wallet_selector->count(); ++index) {
        if (m_wallet_selector->itemData(index).value<WalletModel*>() == wallet_model) {
            m_wallet_selector->setCurrentIndex(index);
            break;
        }
    }
    m_export_watch_only_action->setEnabled(!wallet_model->wallet().privateKeysDisabled());
    updateWindowTitle();
}

void QuorvaneGUI::setCurrentWalletBySelectorIndex(int index)
{
    if (index < 0) return;
    if (auto* wallet_model = m_wallet_selector->itemData(index).value<WalletModel*>()) setCurrentWallet(wallet_model);
}

void QuorvaneGUI::updateWalletStatus()
{
    assert(walletFrame);
    WalletView* const wallet_view{walletFrame->currentWalletView()};
    if (!wallet_view) return;
    WalletModel* const wallet_model{wallet_view->getWalletModel()};
    setEncryptionStatus(wallet_model->getEncryptionStatus());
    setHDStatus(wallet_model->wallet().privateKeysDisabled(), wallet_model->wallet().hdEnabled());
}

void QuorvaneGUI::setEncryptionStatus(int status)
{
    switch (status) {
    case WalletModel::NoKeys:
        m_label_wallet_encryption_icon->hide();
        m_encrypt_wallet_action->setChecked(false);
        m_change_passphrase_action->setEnabled(false);
        m_encrypt_wallet_action->setEnabled(false);
        break;
    case WalletModel::Unencrypted:
        m_label_wallet_encryption_icon->hide();
        m_encrypt_wallet_action->setChecked(false);
        m_change_passphrase_action->setEnabled(false);
        m_encrypt_wallet_action->setEnabled(true);
        break;
    case WalletModel::Locked:
    case WalletModel::Unlocked: {
        const bool locked{status == WalletModel::Locked};
        m_label_wallet_encryption_icon->show();
        m_label_wallet_encryption_icon->setThemedPixmap(locked ? ":/icons/lock_closed" : ":/icons/lock_open",
                                                        STATUSBAR_ICONSIZE, STATUSBAR_ICONSIZE);
        m_label_wallet_encryption_icon->setToolTip(
            locked ? tr("Wallet is <b>encrypted</b> and currently <b>locked</b>")
                   : tr("Wallet is <b>encrypted</b> and currently <b>unlocked</b>"));
        m_encrypt_wallet_action->setChecked(true);
        m_change_passphrase_action->setEnabled(true);
        m_encrypt_wallet_action->setEnabled(false);
        break;
    }
    default: break;
    }
}

void QuorvaneGUI::setHDStatus(bool private_keys_disabled, int hd_enabled)
{
    if (private_keys_disabled) {
        m_label_wallet_hd_status_icon->setThemedPixmap(":/icons/eye", STATUSBAR_ICONSIZE, STATUSBAR_ICONSIZE);
        m_label_wallet_hd_status_icon->setToolTip(tr("Private key <b>disabled</b>"));
    } else {
        m_label_wallet_hd_status_icon->setThemedPixmap(hd_enabled ? ":/icons/hd_enabled" : ":/icons/hd_disabled",
                                                       STATUSBAR_ICONSIZE, STATUSBAR_ICONSIZE);
        m_label_wallet_hd_status_icon->setToolTip(hd_enabled ? tr("HD key generation is <b>enabled</b>")
                                                             : tr("HD key generation is <b>disabled</b>"));
    }
    m_label_wallet_hd_status_icon->show();
}

void QuorvaneGUI::enableHistoryAction(bool privacy)
{
    if (!walletFrame || !walletFrame->currentWalletModel()) return;
    m_history_action->setEnabled(!privacy);
    if (m_history_action->isChecked()) gotoOverviewPage();
}

bool QuorvaneGUI::isPrivacyModeActivated() const
{
    assert(m_mask_values_action);
    return m_mask_values_action->isChecked();
}

bool QuorvaneGUI::handlePaymentRequest(const SendCoinsRecipient& recipient)
{
    if (!walletFrame || !walletFrame->handlePaymentRequest(recipient)) return false;
    showNormalIfMinimized();
    gotoSendCoinsPage();
    return true;
}

// ---- Status bar ----

void QuorvaneGUI::setNumConnections(int /*count*/)
{
    updateNetworkState();
}

void QuorvaneGUI::updateNetworkState()
{
    if (!m_client_model) return;
    const int count{m_client_model->getNumConnections()};
    QString icon;
    if (count == 0) {
        icon = ":/icons/connect_0";
    } else if (count > 0 && count < 4) {
        icon = ":/icons/connect_1";
    } else if (count > 0 && count < 7) {
        icon = ":/icons/connect_2";
    } else if (count > 0 && count < 10) {
        icon = ":/icons/connect_3";
    } else {
        icon = ":/icons/connect_4";
    }
    QString text;
    if (m_node.getNetworkActive()) {
        text = tr("%n active connection(s) to Quorvane network.", "", count);
    } else {
        text = tr("Network activity disabled.");
        icon = ":/icons/network_disabled";
    }
    m_connections_control->setToolTip(QLatin1String("<nobr>") + text + QLatin1String("<br>") +
                                      tr("Click for more actions.") + QLatin1String("</nobr>"));
    m_connections_control->setThemedPixmap(icon, STATUSBAR_ICONSIZE, STATUSBAR_ICONSIZE);
}

void QuorvaneGUI::setNetworkActive(bool network_active)
{
    updateNetworkState();
    m_network_context_menu->clear();
    m_network_context_menu->addAction(tr("Show Peers tab"), this, [this] {
        m_rpc_console->setTabFocus(RPCConsole::TabTypes::PEERS);
        showDebugWindow();
    });
    m_network_context_menu->addAction(network_active ? tr("Disable network activity") : tr("Enable network activity"),
                                      this, [this, network_active] { m_node.setNetworkActive(!network_active); });
}

void QuorvaneGUI::updateProxyIcon()
{
    std::string ip_port;
    if (!m_client_model->getProxyInfo(ip_port)) {
        m_label_proxy_icon->hide();
        return;
    }
    if (!GUIUtil::HasPixmap(m_label_proxy_icon)) {
        m_label_proxy_icon->setThemedPixmap(":/icons/proxy", STATUSBAR_ICONSIZE, STATUSBAR_ICONSIZE);
        m_label_proxy_icon->setToolTip(tr("Proxy is <b>enabled</b>: %1").arg(QString::fromStdString(ip_port)));
    } else {
        m_label_proxy_icon->show();
    }
}

void QuorvaneGUI::showHeadersProgress(const char* text, int64_t height, int64_t headers_left)
{
    if (headers_left > HEADER_LAG_SHOWN) {
        m_progress_bar_label->setText(tr(text).arg(
            QString::number(100.0 / static_cast<double>(height + headers_left) * static_cast<double>(height), 'f', 1)));
    }
}

void QuorvaneGUI::updateHeadersSyncProgressLabel()
{
    const int64_t spacing{Params().GetConsensus().nPowTargetSpacing};
    const int64_t headers_left{static_cast<int>((GetTimeSeconds() - m_client_model->getHeaderTipTime()) / spacing)};
    showHeadersProgress(QT_TR_NOOP("Syncing Headers (%1%)…"), m_client_model->getHeaderTipHeight(), headers_left);
}

void QuorvaneGUI::updateHeadersPresyncProgressLabel(int64_t height, const QDateTime& blockDate)
{
    const int64_t spacing{Params().GetConsensus().nPowTargetSpacing};
    const int64_t headers_left{static_cast<int>(blockDate.secsTo(QDateTime::currentDateTime()) / spacing)};
    showHeadersProgress(QT_TR_NOOP("Pre-syncing Headers (%1%)…"), height, headers_left);
}

void QuorvaneGUI::setNumBlocks(int count, const QDateTime& blockDate, double nVerificationProgress, SyncType synctype,
                               SynchronizationState /*sync_state*/)
{
    if (m_modal_overlay) {
        if (synctype == SyncType::BlockSync) {
            m_modal_overlay->tipUpdate(count, blockDate, nVerificationProgress);
        } else {
            m_modal_overlay->updateBestHeader(count, blockDate, synctype == SyncType::HeaderPresync);
        }
    }
    if (!m_client_model) return;
    statusBar()->clearMessage();

    const bool headers{synctype != SyncType::BlockSync};
    switch (m_client_model->getBlockSource()) {
    case BlockSource::NETWORK:
        if (synctype == SyncType::HeaderPresync) {
            updateHeadersPresyncProgressLabel(count, blockDate);
            return;
        }
        if (synctype == SyncType::HeaderSync) {
            updateHeadersSyncProgressLabel();
            return;
        }
        m_progress_bar_label->setText(tr("Synchronizing with network…"));
        updateHeadersSyncProgressLabel();
        break;
    case BlockSource::DISK:
        m_progress_bar_label->setText(headers ? tr("Indexing blocks on disk…") : tr("Processing blocks on disk…"));
        break;
    case BlockSource::NONE:
        if (headers) return;
        m_progress_bar_label->setText(tr("Connecting to peers…"));
        break;
    }

    const int64_t secs{blockDate.secsTo(QDateTime::currentDateTime())};
    QString tooltip{tr("Processed %n block(s) of transaction history.", "", count)};
    if (secs < MAX_UP_TO_DATE_AGE) {
        tooltip = tr("Up to date") + QLatin1String(".<br>") + tooltip;
        m_label_blocks_icon->setThemedPixmap(":/icons/synced", STATUSBAR_ICONSIZE, STATUSBAR_ICONSIZE);
        if (walletFrame) {
            walletFrame->showOutOfSyncWarning(false);
            m_modal_overlay->showOrHide(true, true);
        }
        m_progress_bar_label->setVisible(false);
        m_progress_bar->setVisible(false);
    } else {
        const QString behind{GUIUtil::formatNiceTimeOffset(secs)};
        m_progress_bar_label->setVisible(true);
        m_progress_bar->setFormat(tr("%1 behind").arg(behind));
        m_progress_bar->setMaximum(1000000000);
        m_progress_bar->setValue(static_cast<int>(nVerificationProgress * 1000000000.0 + 0.5));
        m_progress_bar->setVisible(true);
        tooltip = tr("Catching up…") + QLatin1String("<br>") + tooltip;
        if (count != m_prev_blocks) {
            m_label_blocks_icon->setThemedPixmap(
                QString(":/animation/spinner-%1").arg(m_spinner_frame, 3, 10, QChar('0')), STATUSBAR_ICONSIZE,
                STATUSBAR_ICONSIZE);
            m_spinner_frame = (m_spinner_frame + 1) % SPINNER_FRAMES;
        }
        m_prev_blocks = count;
        if (walletFrame) {
            walletFrame->showOutOfSyncWarning(true);
            m_modal_overlay->showOrHide();
        }
        tooltip += QLatin1String("<br>") + tr("Last received block was generated %1 ago.").arg(behind) +
                   QLatin1String("<br>") + tr("Transactions after this will not yet be visible.");
    }
    tooltip = QLatin1String("<nobr>") + tooltip + QLatin1String("</nobr>");
    m_label_blocks_icon->setToolTip(tooltip);
    m_progress_bar_label->setToolTip(tooltip);
    m_progress_bar->setToolTip(tooltip);
}

void QuorvaneGUI::showProgress(const QString& title, int nProgress)
{
    UpdateProgressDialog(m_progress_dialog, title, nProgress, QString());
}

void QuorvaneGUI::showModalOverlay()
{
    if (m_modal_overlay && (m_progress_bar->isVisible() || m_modal_overlay->isLayerShown())) {
        m_modal_overlay->toggleVisibility();
    }
}

bool QuorvaneGUI::eventFilter(QObject* object, QEvent* event)
{
    // Menu entries' status tips would hide the sync text.
    if (event->type() == QEvent::StatusTip && (m_progress_bar_label->isVisible() || m_progress_bar->isVisible())) {
        return true;
    }
    return QMainWindow::eventFilter(object, event);
}

// ---- Messages ----

void QuorvaneGUI::message(const QString& title, QString message, unsigned int style, bool* ret,
                          const QString& detailed_message)
{
    QString caption{build::PRODUCT_NAME};
    QString kind{title};
    if (kind.isEmpty()) {
        if (style == Style::MSG_ERROR) {
            kind = tr("Error");
            message = tr("Error: %1").arg(message);
        } else if (style == Style::MSG_WARNING) {
            kind = tr("Warning");
            message = tr("Warning: %1").arg(message);
        } else if (style == Style::MSG_INFORMATION) {
            kind = tr("Information");
        }
    }
    if (!kind.isEmpty()) caption += " - " + kind;

    QMessageBox::Icon icon{QMessageBox::Information};
    Notificator::Class notification{Notificator::Information};
    if (style & Style::ICON_ERROR) {
        icon = QMessageBox::Critical;
        notification = Notificator::Critical;
    } else if (style & Style::ICON_WARNING) {
        icon = QMessageBox::Warning;
        notification = Notificator::Warning;
    }

    if (style & Style::MODAL) {
        QMessageBox::StandardButtons buttons{QMessageBox::StandardButtons::fromInt(style & Style::BTN_MASK)};
        if (!buttons) buttons = QMessageBox::Ok;
        showNormalIfMinimized();
        QMessageBox box{icon, caption, message, buttons, this, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint};
        box.setTextFormat(Qt::PlainText);
        box.setDetailedText(detailed_message);
        const int answer{box.exec()};
        if (ret) *ret = answer == QMessageBox::Ok;
    } else {
        m_notificator->notify(notification, caption, message);
    }
}

void QuorvaneGUI::subscribeToCoreSignals()
{
    m_handler_message_box = m_node.handleMessageBox(
        [this](const bilingual_str& message, uint32_t style) { messageFromOtherThread(this, message, style); });
    m_handler_question =
        m_node.handleQuestion([this](const bilingual_str& message, const std::string&, uint32_t style) {
            return messageFromOtherThread(this, message, style);
        });
}

void QuorvaneGUI::unsubscribeFromCoreSignals()
{
    if (m_handler_message_box) m_handler_message_box->disconnect();
    if (m_handler_question) m_handler_question->disconnect();
}

void QuorvaneGUI::incomingTransaction(const QString& date, QuorvaneUnit unit, const CAmount& amount,
                                      const QString& type, const QString& address, const QString& label,
                                      const QString& walletName)
{
    QString msg{tr("Date: %1\n").arg(date)};
    msg += tr("Amount: %1\n").arg(QuorvaneUnits::formatWithUnit(unit, amount, true));
    if (m_node.walletLoader().getWallets().size() > 1 && !walletName.isEmpty()) {
        msg += tr("Wallet: %1\n").arg(walletName);
    }
    msg += tr("Type: %1\n").arg(type);
    if (!label.isEmpty()) {
        msg += tr("Label: %1\n").arg(label);
    } else if (!address.isEmpty()) {
        msg += tr("Address: %1\n").arg(address);
    }
    message(amount < 0 ? tr("Sent transaction") : tr("Incoming transaction"), msg, Style::MSG_INFORMATION);
}

// ---- Tray, showing and closing ----

void QuorvaneGUI::createTrayIcon()
{
    assert(QSystemTrayIcon::isSystemTrayAvailable());
    m_tray_icon = new QSystemTrayIcon(m_network_style->getTrayAndWindowIcon(), this);
    m_tray_icon->setToolTip(tr("%1 client").arg(build::PRODUCT_NAME) + " " + m_network_style->getTitleAddText());
}

void QuorvaneGUI::createTrayIconMenu()
{
    if (!m_tray_icon) return;
    m_tray_icon->setContextMenu(m_tray_icon_menu.get());
    connect(m_tray_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) toggleHidden();
    });

    QAction* show_hide{m_tray_icon_menu->addAction(QString(), this, &QuorvaneGUI::toggleHidden)};
    m_tray_icon_menu->addSeparator();
    const auto mirror = [this](QAction* main_action) {
        return m_tray_icon_menu->addAction(main_action->text(), main_action, &QAction::trigger);
    };
    QAction* send{nullptr};
    QAction* receive{nullptr};
    QAction* sign{nullptr};
    QAction* verify{nullptr};
    if (m_enable_wallet) {
        send = mirror(m_send_coins_action);
        receive = mirror(m_receive_coins_action);
        m_tray_icon_menu->addSeparator();
        sign = mirror(m_sign_message_action);
        verify = mirror(m_verify_message_action);
        m_tray_icon_menu->addSeparator();
    }
    QAction* options{mirror(m_options_action)};
    options->setMenuRole(QAction::PreferencesRole);
    QAction* node_window{mirror(m_open_rpc_console_action)};
    m_tray_icon_menu->addSeparator();
    QAction* quit{mirror(m_quit_action)};

    connect(m_tray_icon_menu.get(), &QMenu::aboutToShow,
            [this, show_hide, send, receive, sign, verify, options, node_window, quit] {
                if (m_node.shutdownRequested()) return;
                show_hide->setText(!isHidden() && !isMinimized() && !GUIUtil::isObscured(this) ? tr("&Hide")
                                                                                               : tr("S&how"));
                if (QApplication::activeModalWidget()) {
                    for (QAction* action : m_tray_icon_menu->actions())
                        action->setEnabled(false);
                    return;
                }
                show_hide->setEnabled(true);
                if (m_enable_wallet) {
                    send->setEnabled(m_send_coins_action->isEnabled());
                    receive->setEnabled(m_receive_coins_action->isEnabled());
                    sign->setEnabled(m_sign_message_action->isEnabled());
                    verify->setEnabled(m_verify_message_action->isEnabled());
                }
                options->setEnabled(m_options_action->isEnabled());
                node_window->setEnabled(m_open_rpc_console_action->isEnabled());
                quit->setEnabled(true);
            });
}

void QuorvaneGUI::showNormalIfMinimized(bool fToggleHidden)
{
    if (!m_client_model) return;
    if (fToggleHidden && !isHidden() && !isMinimized() && !GUIUtil::isObscured(this)) {
        hide();
    } else {
        GUIUtil::bringToFront(this);
    }
}

void QuorvaneGUI::toggleHidden()
{
    showNormalIfMinimized(true);
}

void QuorvaneGUI::detectShutdown()
{
    if (m_node.shutdownRequested()) {
        m_rpc_console->hide();
        Q_EMIT quitRequested();
    }
}

void QuorvaneGUI::showEvent(QShowEvent* event)
{
    m_open_rpc_console_action->setEnabled(true);
    m_about_action->setEnabled(true);
    m_options_action->setEnabled(true);
    QMainWindow::showEvent(event);
}

void QuorvaneGUI::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        m_overview_action->setIcon(m_platform_style->SingleColorIcon(":/icons/overview"));
        m_send_coins_action->setIcon(m_platform_style->SingleColorIcon(":/icons/send"));
        m_receive_coins_action->setIcon(m_platform_style->SingleColorIcon(":/icons/receiving_addresses"));
        m_history_action->setIcon(m_platform_style->SingleColorIcon(":/icons/history"));
    }
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        OptionsModel* options_model{optionsModel()};
        if (options_model && options_model->getMinimizeToTray()) {
            const auto* state_event = static_cast<QWindowStateChangeEvent*>(event);
            if (!(state_event->oldState() & Qt::WindowMinimized) && isMinimized()) {
                QTimer::singleShot(0, this, &QuorvaneGUI::hide);
                event->ignore();
            } else if ((state_event->oldState() & Qt::WindowMinimized) && !isMinimized()) {
                QTimer::singleShot(0, this, &QuorvaneGUI::show);
                event->ignore();
            }
        }
    }
}

void QuorvaneGUI::closeEvent(QCloseEvent* event)
{
    OptionsModel* options_model{optionsModel()};
    if (!options_model) return;
    if (!options_model->getMinimizeOnClose()) {
        m_rpc_console->close();
        Q_EMIT quitRequested();
    } else {
        showMinimized();
        event->ignore();
    }
}

void QuorvaneGUI::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void QuorvaneGUI::dropEvent(QDropEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        for (const QUrl& uri : event->mimeData()->urls())
            Q_EMIT receivedURI(uri.toString());
    }
    event->acceptProposedAction();
}

// ---- Display unit ----

UnitDisplayStatusBarControl::UnitDisplayStatusBarControl(const PlatformStyle* platform_style)
    : m_menu{new QMenu(this)}, m_platform_style{platform_style}
{
    int max_width{0};
    const QFontMetrics metrics{font()};
    for (const QuorvaneUnit unit : QuorvaneUnits::availableUnits()) {
        QAction* action{m_menu->addAction(QuorvaneUnits::longName(unit))};
        action->setData(QVariant::fromValue(unit));
        max_width = std::max(max_width, GUIUtil::TextWidth(metrics, QuorvaneUnits::longName(unit)));
    }
    connect(m_menu, &QMenu::triggered, this, &UnitDisplayStatusBarControl::onMenuSelection);
    setToolTip(tr("Unit to show amounts in. Click to select another unit."));
    setMinimumSize(max_width, 0);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setStyleSheet(styleSheetForColour());
}

QString UnitDisplayStatusBarControl::styleSheetForColour() const
{
    return QString("QLabel { color : %1 }").arg(m_platform_style->IconColor().name());
}

void UnitDisplayStatusBarControl::setOptionsModel(OptionsModel* options_model)
{
    if (!options_model) return;
    m_options_model = options_model;
    connect(options_model, &OptionsModel::displayUnitChanged, this, &UnitDisplayStatusBarControl::updateDisplayUnit);
    updateDisplayUnit(options_model->getDisplayUnit());
}

void UnitDisplayStatusBarControl::updateDisplayUnit(QuorvaneUnit new_unit)
{
    setText(QuorvaneUnits::longName(new_unit));
}

void UnitDisplayStatusBarControl::onMenuSelection(QAction* action)
{
    if (action && m_options_model) m_options_model->setDisplayUnit(action->data());
}

void UnitDisplayStatusBarControl::mousePressEvent(QMouseEvent* event)
{
    m_menu->exec(mapToGlobal(event->position().toPoint()));
}

void UnitDisplayStatusBarControl::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        const QString style_sheet{styleSheetForColour()};
        if (style_sheet != styleSheet()) setStyleSheet(style_sheet);
    }
    QLabel::changeEvent(event);
}
