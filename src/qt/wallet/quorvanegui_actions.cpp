/*
 * Builds the window's actions and places the same QAction objects in the menus and on the toolbar,
 * so that enabling or checking one shows wherever it appears. `createActions` has to run before
 * `createMenuBar` and `createToolBars`, and `m_modal_overlay` and `m_rpc_console` have to exist
 * before it, because it connects to them. `walletFrame` must also be settled by then: a null frame
 * means no wallet support, and the wallet entries are then neither connected nor placed. A click
 * on a page action brings the window forward, then goes through a goto method to the wallet frame,
 * which shows the page.
 */
#include "qt/wallet/quorvanegui.h"

#include "qt/app/utilitydialog.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsdialog.h"
#include "qt/models/walletcontroller.h"
#include "qt/node/rpcconsole.h"
#include "qt/wallet/modaloverlay.h"
#include "qt/wallet/walletframe.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/platformstyle.h"
#include "util/build_settings.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QToolBar>
#include <QWindow>

// The actions are created with or without a wallet frame, so code that enables or checks them
// needs no null test; only their wallet connections depend on the frame. As children of the window
// they are deleted with it.
void QuorvaneGUI::createActions()
{
    // An action group is exclusive by default, so checking one page unchecks the previous one. The
    // goto methods rely on this and only ever check their own action.
    auto* tab_group = new QActionGroup(this);
    // The signal's argument becomes the enabled state of the whole group, which switches the four
    // page actions together. Enabling the group again leaves alone an action that was disabled by
    // itself, such as the history action while amounts are masked.
    connect(m_modal_overlay, &ModalOverlay::triggered, tab_group, &QActionGroup::setEnabled);

    const auto page_action = [&](const QString& text, const char* icon, const QString& tip, const char* key) {
        auto* action = new QAction(m_platform_style->SingleColorIcon(icon), text, this);
        action->setStatusTip(tip);
        action->setToolTip(tip);
        action->setCheckable(true);
        // The page keys are fixed and do not pass through `tr`, unlike Ctrl+Q and Ctrl+M, which a
        // translation may change.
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
    // On macOS the menu role decides which entries move to the application menu. Setting it
    // explicitly keeps that choice from depending on the translated text.
    m_quit_action->setMenuRole(QAction::QuitRole);
    m_about_action = plain_action(tr("&About %1").arg(product), tr("Show information about %1").arg(product));
    m_about_action->setMenuRole(QAction::AboutRole);
    // Starts disabled, in step with `aboutClicked`, which does nothing until there is a client
    // model.
    m_about_action->setEnabled(false);
    m_about_qt_action = plain_action(tr("About &Qt"), tr("Show information about Qt"));
    m_about_qt_action->setMenuRole(QAction::AboutQtRole);
    m_options_action = plain_action(tr("&Options…"), tr("Modify configuration options for %1").arg(product));
    m_options_action->setMenuRole(QAction::PreferencesRole);
    m_options_action->setEnabled(false);
    m_encrypt_wallet_action =
        plain_action(tr("&Encrypt Wallet…"), tr("Encrypt the private keys that belong to your wallet"));
    // A click flips the check mark of a checkable action before `triggered` is emitted, so the
    // mark alone does not prove that the wallet is encrypted.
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
    // Without this role macOS would go by the text, and a text with "options" in it could be taken
    // for the preferences entry. This one has to stay in the Help menu.
    m_show_help_message_action->setMenuRole(QAction::NoRole);
    m_mask_values_action = plain_action(tr("&Mask values"), tr("Mask the values in the Overview tab"));
    m_mask_values_action->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M));
    m_mask_values_action->setCheckable(true);
    m_export_watch_only_action =
        plain_action(tr("Export watch-only wallet"), tr("Export a watch-only version of the current wallet that can "
                                                        "be restored onto another node."));
    m_export_watch_only_action->setEnabled(false);

    // Makes two connections whose order matters: slots run in the order they were connected, so
    // the window is brought back before `go` changes the page in it. `go` takes no arguments,
    // which drops the checked flag that `triggered` carries.
    const auto restore_then = [this](QAction* action, auto&& go) {
        connect(
            action, &QAction::triggered, this, [this] { showNormalIfMinimized(); }, Qt::DirectConnection);
        connect(action, &QAction::triggered, this, go);
    };
    restore_then(m_overview_action, [this] { gotoOverviewPage(); });
    // The lambda is needed for the default argument: a pointer to `gotoSendCoinsPage` would not
    // carry it, and the flag from `triggered` is no address.
    restore_then(m_send_coins_action, [this] { gotoSendCoinsPage(); });
    restore_then(m_receive_coins_action, [this] { gotoReceiveCoinsPage(); });
    restore_then(m_history_action, [this] { gotoHistoryPage(); });
    connect(m_quit_action, &QAction::triggered, this, &QuorvaneGUI::quitRequested);
    connect(m_about_action, &QAction::triggered, this, &QuorvaneGUI::aboutClicked);
    connect(m_about_qt_action, &QAction::triggered, qApp, &QApplication::aboutQt);
    connect(m_options_action, &QAction::triggered, this, &QuorvaneGUI::optionsClicked);
    connect(m_show_help_message_action, &QAction::triggered, this, &QuorvaneGUI::showHelpMessageClicked);
    connect(m_open_rpc_console_action, &QAction::triggered, this, &QuorvaneGUI::showDebugWindow);
    // Runs after `quitRequested` has been emitted, as the second connection of the same action.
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
        // Connected to `aboutToShow` so that the menu is rebuilt at each opening and can follow
        // wallets that came or went since the last one.
        connect(m_open_wallet_menu, &QMenu::aboutToShow, this, &QuorvaneGUI::rebuildOpenWalletMenu);
        connect(m_restore_wallet_action, &QAction::triggered, this, [this] { restoreWallet(false); });
        // The controller and the current wallet are read at the click, not here:
        // `m_wallet_controller` starts out null, and the current wallet changes with the selector.
        connect(m_close_wallet_action, &QAction::triggered, this,
                [this] { m_wallet_controller->closeWallet(walletFrame->currentWalletModel(), this); });
        connect(m_create_wallet_action, &QAction::triggered, this, &QuorvaneGUI::createWallet);
        connect(m_close_all_wallets_action, &QAction::triggered, this,
                [this] { m_wallet_controller->closeAllWallets(this); });
        connect(m_migrate_wallet_menu, &QMenu::aboutToShow, this, &QuorvaneGUI::rebuildMigrateWalletMenu);
        // `toggled` is also emitted when code changes the check state, which `triggered` is not,
        // so masking switched on by a program call reaches the same receivers as a click.
        // `setPrivacy` goes out before the history action is updated.
        connect(m_mask_values_action, &QAction::toggled, this, &QuorvaneGUI::setPrivacy);
        connect(m_mask_values_action, &QAction::toggled, this, &QuorvaneGUI::enableHistoryAction);
        GUIUtil::ExceptionSafeConnect(m_export_watch_only_action, &QAction::triggered,
                                      [this] { exportWatchOnlyWallet(); });
    }

    // These two shortcuts have no menu entry and stand outside the wallet test, so they also work
    // without wallets.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), this), &QShortcut::activated, this,
            &QuorvaneGUI::showDebugWindowActivateConsole);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D), this), &QShortcut::activated, this,
            &QuorvaneGUI::showDebugWindow);
}

// The wallet entries are added together with their separators. Without a wallet frame File holds
// only the exit action and Settings only the options action, with no stray separator in either.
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
    // Minimises whichever window of the program is active, which may be the node window rather
    // than this one. There is none while another program has the focus.
    connect(minimize_action, &QAction::triggered, this, [] {
        if (QWidget* window = QApplication::activeWindow()) window->showMinimized();
    });
    // `Qt::Dialog` is made of two bits, 2 and the 1 of `Qt::Window`, so the masked flags are
    // compared with the whole value. A plain window gives 1 & 3 = 1, which is not 3, and can be
    // minimised; testing for non-zero would count it as a dialog.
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
        // `tab` is captured by value, as the loop variable is gone when the entry is clicked. The
        // tab is selected first, so the window comes up already showing it.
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

// Without a wallet frame the toolbar, the wallet selector and its label all stay null, so code
// that uses them must allow for that.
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
    // Marks the starting page only. `setChecked` does not emit `triggered`, so no page change and
    // no raising of the window follow from it.
    m_overview_action->setChecked(true);

    // The empty widget takes up the spare width and so pushes the wallet selector to the far end
    // of the toolbar.
    auto* spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_app_tool_bar->addWidget(spacer);

    m_wallet_selector = new QComboBox(this);
    m_wallet_selector->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The index goes from -1 to 0 when the first wallet is added, so the slot runs then too, and
    // it gets -1 when the selector becomes empty.
    connect(m_wallet_selector, &QComboBox::currentIndexChanged, this, &QuorvaneGUI::setCurrentWalletBySelectorIndex);
    m_wallet_selector_label = new QLabel(tr("Wallet:") + " ", this);
    m_wallet_selector_label->setBuddy(m_wallet_selector);
    m_wallet_selector_label_action = m_app_tool_bar->addWidget(m_wallet_selector_label);
    m_wallet_selector_action = m_app_tool_bar->addWidget(m_wallet_selector);
    // A widget in a toolbar is shown and hidden through the action that `addWidget` returned,
    // which is why both actions are kept as members.
    m_wallet_selector_label_action->setVisible(false);
    m_wallet_selector_action->setVisible(false);
}

// Covers the actions listed here and the history action. Those for creating, opening, restoring
// and migrating a wallet, for loading a PSBT and for masking keep the state they have.
void QuorvaneGUI::setWalletActionsEnabled(bool enabled)
{
    for (QAction* action :
         {m_overview_action, m_send_coins_action, m_receive_coins_action, m_encrypt_wallet_action,
          m_backup_wallet_action, m_change_passphrase_action, m_sign_message_action, m_verify_message_action,
          m_used_sending_addresses_action, m_used_receiving_addresses_action, m_open_uri_action, m_close_wallet_action,
          m_close_all_wallets_action, m_export_watch_only_action}) {
        action->setEnabled(enabled);
    }
    // Masked amounts keep the history closed even when wallet actions are enabled: with `enabled`
    // true and privacy on, the result is false. Putting this action in the list above would reopen
    // the history.
    m_history_action->setEnabled(enabled && !isPrivacyModeActivated());
}

// After a click the action is already checked and the first line changes nothing; it matters when
// code calls this directly, so that the toolbar agrees with the page. The other three page methods
// work the same way.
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

// Checks no action, since signing and verifying are not in the page group; the toolbar keeps its
// mark.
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

void QuorvaneGUI::optionsClicked()
{
    openOptionsDialogWithTab(OptionsDialog::MainPage);
}

// Does nothing without a client model or its options model, as before start-up has finished or
// once the model is detached. Otherwise each call makes a new dialog, with the window as its
// parent, and gives it the tab and both models before it is shown. `tab` must be a value of
// `OptionsDialog::Tab`, because it is cast unchecked.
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

// `consoleShown` is emitted at every call, even if the node window was already in front, so its
// receivers must cope with repeats.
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

// Raises the one help dialog kept in `m_help_message_dialog`, whereas `aboutClicked` makes a new
// dialog each time.
void QuorvaneGUI::showHelpMessageClicked()
{
    GUIUtil::bringToFront(m_help_message_dialog);
}
