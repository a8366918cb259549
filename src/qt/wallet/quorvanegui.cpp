/*
 * Builds the main window, connects it to the node and the wallets, and takes those links down
 * again. The constructor lays out the window without any model; setClientModel then supplies the
 * node's state and signals, and setWalletController enables the wallet actions and starts loading
 * wallets. A null client model marks the start of shutdown and empties the menus. The wallet frame
 * and the tray icon may be missing, so the code tests for them before use.
 */
#include "qt/wallet/quorvanegui.h"

#include "interfaces/handler.h"
#include "interfaces/node.h"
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
#include "qt/wallet/unitdisplaystatusbarcontrol.h"
#include "qt/wallet/walletframe.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_widgets.h"
#include "qt/widgets/platformstyle.h"
#include "util/build_settings.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSystemTrayIcon>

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
    const QByteArray stored_geometry{settings.value("MainWindowGeometry").toByteArray()};
    // restoreGeometry returns false for the empty value of a first start as well as for data it
    // cannot read, so both take the default size.
    if (!restoreGeometry(stored_geometry)) {
        // A window that was never placed goes to the centre of the primary screen.
        resize(DEFAULT_SIZE.boundedTo(QGuiApplication::primaryScreen()->availableGeometry().size()));
        // Holds for a frame that still lies at the origin, where its centre is half its size. On
        // an available area of 1920 by 1080, a frame of 800 by 600 moves to 959 - 399 = 560 and
        // 539 - 299 = 240.
        move(QGuiApplication::primaryScreen()->availableGeometry().center() - frameGeometry().center());
    } else {
        // Stored on a larger screen or at a smaller scale, the window would reach past this one.
        GUIUtil::FitOnScreen(*this, stored_geometry);
    }
    setContextMenuPolicy(Qt::PreventContextMenu);

    QApplication::setWindowIcon(m_network_style->getTrayAndWindowIcon());
    setWindowIcon(m_network_style->getTrayAndWindowIcon());
    updateWindowTitle();

    // Created without a parent, so the destructor deletes it by hand. Without wallet support it
    // becomes the central widget below and gets the window as its parent; deleting it in the
    // destructor's body then takes it off the window before the window deletes its children.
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

    // Takes the central widget as an argument, so it has to follow the setCentralWidget calls
    // above.
    m_modal_overlay = new ModalOverlay(m_enable_wallet, centralWidget());
    if (auto* warning_icon = m_modal_overlay->findChild<QPushButton*>("warningIcon")) {
        warning_icon->setIcon(m_platform_style->SingleColorIcon(":/icons/warning"));
    }
    // A payment link dropped on the window is opened like one handed over on the command line.
    setAcceptDrops(true);

    createActions();
    createMenuBar();
    createToolBars();
    // Without a system tray `m_tray_icon` stays null, hence the checks on it elsewhere. It has to
    // be created before the notificator, which receives the pointer.
    if (QSystemTrayIcon::isSystemTrayAvailable()) createTrayIcon();
    m_notificator = new Notificator(QApplication::applicationName(), m_tray_icon, this);
    createStatusBar();
    installEventFilter(this);
    setWalletActionsEnabled(false);
    subscribeToCoreSignals();

    // The labels and the progress bar must exist by now, since connecting from a null sender fails
    // and the clicks would do nothing.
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
    // Undoes the subscription made in the constructor while the window is still whole, so that no
    // core signal reaches a half-destroyed one.
    unsubscribeFromCoreSignals();
    QSettings settings;
    settings.setValue("MainWindowGeometry", saveGeometry());
    if (m_tray_icon) m_tray_icon->hide();
    delete m_rpc_console;
}

// `tip_info` is dereferenced unchecked when a model is given, so it must then be valid. With a
// null model it is not read.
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
    // Sets the present state by hand, because the signal connected below reports later changes
    // alone.
    setNetworkActive(m_node.getNetworkActive());
    connect(
        m_connections_control, &GUIUtil::ClickableLabel::clicked, m_connections_control,
        [this] { GUIUtil::PopupMenu(m_network_context_menu, QCursor::pos()); }, Qt::DirectConnection);
    connect(client_model, &ClientModel::numConnectionsChanged, this, &QuorvaneGUI::setNumConnections);
    connect(client_model, &ClientModel::networkActiveChanged, this, &QuorvaneGUI::setNetworkActive);

    // The overlay and the block display start from the tip handed in, before numBlocksChanged is
    // connected, so the window shows a height without waiting for the next block.
    m_modal_overlay->updateBestHeader(tip_info->header_height, QDateTime::fromSecsSinceEpoch(tip_info->header_time),
                                      /*presync=*/false);
    setNumBlocks(tip_info->block_height, QDateTime::fromSecsSinceEpoch(tip_info->block_time),
                 tip_info->verification_progress, SyncType::BlockSync, SynchronizationState::InitDownload);
    connect(client_model, &ClientModel::numBlocksChanged, this, &QuorvaneGUI::setNumBlocks);
    showMessagesOf(client_model, &ClientModel::message);
    connect(client_model, &ClientModel::showProgress, this, &QuorvaneGUI::showProgress);

    m_rpc_console->setClientModel(client_model, tip_info->block_height, tip_info->block_time,
                                  tip_info->verification_progress);
    updateProxyIcon();
    if (walletFrame) walletFrame->setClientModel(client_model);

    OptionsModel* options_model{client_model->getOptionsModel()};
    if (options_model) m_unit_display_control->setOptionsModel(options_model);
    if (options_model && m_tray_icon) {
        connect(options_model, &OptionsModel::showTrayIconChanged, m_tray_icon, &QSystemTrayIcon::setVisible);
        // The stored choice is applied once here; the connection above then follows changes to it.
        m_tray_icon->setVisible(options_model->getShowTrayIcon());
    }
    if (options_model) m_mask_values_action->setChecked(options_model->getOption(OptionsModel::MaskValues).toBool());
}

// Takes one controller at a time: the first assertion fails if another is still set. The pointer
// goes back to null when the controller is destroyed, after which a new one may be given.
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

    // Connected before the loading activity starts, so that wallets it adds are not missed.
    GUIUtil::ExceptionSafeConnect(wallet_controller, &WalletController::walletAdded, this, &QuorvaneGUI::addWallet);
    connect(wallet_controller, &WalletController::walletRemoved, this, &QuorvaneGUI::removeWallet);
    connect(wallet_controller, &QObject::destroyed, this, [this] { m_wallet_controller = nullptr; });

    auto* activity = new LoadWalletsActivity(m_wallet_controller, this);
    activity->load(show_loading_minimized);
}

// The constructor calls this before the wallet frame exists, which is why a null frame is allowed
// for. With a wallet displayed as "savings" and a network text of "[test]", the title is the
// product name followed by " - savings - [test]"; an unnamed wallet or an empty network text drops
// its part along with the dash.
void QuorvaneGUI::updateWindowTitle()
{
    QString title{build::PRODUCT_NAME};
    if (WalletModel* wallet_model = walletFrame ? walletFrame->currentWalletModel() : nullptr) {
        if (!wallet_model->getWalletName().isEmpty()) title += " - " + wallet_model->getDisplayName();
    }
    if (!m_network_style->getTitleAddText().isEmpty()) title += " - " + m_network_style->getTitleAddText();
    setWindowTitle(title);
}

// Null before a client model is set and again once shutdown has cleared it, so callers must check.
OptionsModel* QuorvaneGUI::optionsModel() const
{
    return m_client_model ? m_client_model->getOptionsModel() : nullptr;
}
