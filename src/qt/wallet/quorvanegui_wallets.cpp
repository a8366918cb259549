/*
 * Connects the window to the wallets: it fills the open and migrate menus, starts the activities
 * that create, open, restore or migrate a wallet, and keeps the selector, the wallet frame and the
 * console's wallet list in step. An activity reports its finished wallet by a signal that leads to
 * setCurrentWallet. addWallet and removeWallet mirror each other, and both use the selector's
 * count to decide which controls are on. updateWalletStatus passes the current wallet's state to
 * the status bar icons.
 */
#include "qt/wallet/quorvanegui.h"

#include "interfaces/wallet.h"
#include "qt/models/walletcontroller.h"
#include "qt/models/walletmodel.h"
#include "qt/node/rpcconsole.h"
#include "qt/wallet/walletframe.h"
#include "qt/wallet/walletview.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_boxes.h"
#include "qt/widgets/guiutil_widgets.h"
#include "util/fs.h"
#include "util/result.h"

#include <QAction>
#include <QComboBox>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>

namespace {

/// Adds to `menu` the entry of the wallet `name`, followed by `mark`. A name too long for the screen that the menu
/// shows on, which a submenu would run off, is shown with its middle left out, and whole in the entry's tool tip.
QAction* AddWalletEntry(QMenu& menu, const std::string& name, const QString& mark = {})
{
    const QString whole{GUIUtil::WalletDisplayName(name)};
    // Half the screen leaves room for the menu that the submenu opens beside, and for the submenu's own edges.
    const int room{menu.screen()->availableGeometry().width() / 2 - menu.fontMetrics().horizontalAdvance(mark)};
    const QString shown{menu.fontMetrics().elidedText(whole, Qt::ElideMiddle, room)};
    // A single & in a menu text marks a shortcut key, so it is doubled to show as itself. This
    // comes after the shortening, which has to measure the name as it will appear.
    QAction* const action{menu.addAction(QString(shown).replace("&", "&&") + mark)};
    // Tool tips in a menu are off by default, so they are turned on as soon as one entry needs
    // them.
    if (shown != whole) {
        action->setToolTip(whole);
        menu.setToolTipsVisible(true);
    }
    return action;
}

} // namespace

void QuorvaneGUI::createWallet()
{
    auto* activity = new CreateWalletActivity(m_wallet_controller, this);
    // Both connections are made before the activity starts, so that its result cannot be missed.
    connect(activity, &CreateWalletActivity::created, this, &QuorvaneGUI::setCurrentWallet);
    connect(activity, &CreateWalletActivity::created, m_rpc_console, &RPCConsole::setCurrentWallet);
    activity->create();
}

void QuorvaneGUI::rebuildOpenWalletMenu()
{
    m_open_wallet_menu->clear();
    for (const auto& [wallet_name, state] : m_wallet_controller->listWalletDir()) {
        // The lambda below needs a copy of its own, since the list being walked is a temporary
        // that is gone by the time an entry is clicked.
        const std::string name{wallet_name};
        const auto& [loaded, format] = state;
        const bool needs_migration{format == "bdb"};
        // The mark stays in English whatever the language, like the database format it stands for.
        QAction* action{AddWalletEntry(*m_open_wallet_menu, name,
                                       needs_migration ? QStringLiteral(" (needs migration)") : QString())};
        // Such wallets stay listed but cannot be picked: one is open already, the other has to go
        // through the migrate menu first.
        if (loaded || needs_migration) {
            action->setEnabled(false);
            continue;
        }
        connect(action, &QAction::triggered, this, [this, name = name] {
            auto* activity = new OpenWalletActivity(m_wallet_controller, this);
            // Queued, so that the slots run from the event loop after the code that emitted the
            // signal has returned.
            connect(activity, &OpenWalletActivity::opened, this, &QuorvaneGUI::setCurrentWallet, Qt::QueuedConnection);
            connect(activity, &OpenWalletActivity::opened, m_rpc_console, &RPCConsole::setCurrentWallet,
                    Qt::QueuedConnection);
            activity->open(name);
        });
    }
    // An empty menu gets a disabled entry to say so. The migrate menu needs the flag `any` only to
    // choose the same entry, before its fixed last entries are added.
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
        QAction* action{AddWalletEntry(*m_migrate_wallet_menu, name)};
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

// Asks for a backup file and then for a name, and starts one of two activities: migration for old
// .dat files, plain restore otherwise. Cancelling either dialog ends it without a message.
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
    // An accepted but empty name is reported only for a plain restore; for a migration it ends the
    // process quietly.
    if (wallet_name.isEmpty()) {
        if (!and_migrate) {
            GUIUtil::MessageBox::critical(nullptr, tr("Invalid Wallet Name"), tr("Wallet name cannot be empty"),
                                          QMessageBox::Ok);
        }
        return;
    }
    // toStdString gives UTF-8, and u8path reads it as such, which keeps names outside ASCII intact
    // where the system's own encoding differs.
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
    // Read after the file dialog has closed, because its event loop may have let the current
    // wallet change or go in the meantime.
    WalletModel* wallet_model{walletFrame->currentWalletModel()};
    if (!wallet_model) return;
    const auto result{wallet_model->wallet().exportWatchOnlyWallet(fs::u8path(destination.toStdString()))};
    if (!result) {
        GUIUtil::MessageBox::critical(nullptr, tr("Export Error"),
                                      QString::fromStdString(ResultErrorText(result).translated), QMessageBox::Ok);
    } else {
        // On success the result holds the text shown as the place of the export.
        GUIUtil::MessageBox::information(nullptr, tr("Export Successful"),
                                         tr("The wallet has been exported to ") + QString::fromStdString(*result),
                                         QMessageBox::Ok);
    }
}

void QuorvaneGUI::addWallet(WalletModel* wallet_model)
{
    if (!walletFrame || !m_wallet_controller) return;
    auto* wallet_view = new WalletView(wallet_model, m_platform_style, walletFrame);
    // If the frame refuses the view, the wallet is entered neither in the console nor in the
    // selector.
    if (!walletFrame->addView(wallet_view)) return;

    m_rpc_console->addWalletEntry(wallet_model);
    // The count is taken before the new item is added: 0 means this is the first wallet, so the
    // actions come on; 1 means it is the second, so there is now a choice and the selector
    // appears.
    if (m_wallet_selector->count() == 0) {
        setWalletActionsEnabled(true);
    } else if (m_wallet_selector->count() == 1) {
        m_wallet_selector_label_action->setVisible(true);
        m_wallet_selector_action->setVisible(true);
    }

    connect(wallet_view, &WalletView::outOfSyncWarningClicked, this, &QuorvaneGUI::showModalOverlay);
    connect(wallet_view, &WalletView::transactionClicked, this, &QuorvaneGUI::gotoHistoryPage);
    connect(wallet_view, &WalletView::coinsSent, this, &QuorvaneGUI::gotoHistoryPage);
    showMessagesOf(wallet_view, &WalletView::message);
    connect(wallet_view, &WalletView::encryptionStatusChanged, this, &QuorvaneGUI::updateWalletStatus);
    connect(wallet_view, &WalletView::incomingTransaction, this, &QuorvaneGUI::incomingTransaction);
    connect(this, &QuorvaneGUI::setPrivacy, wallet_view, &WalletView::setPrivacy);
    // The connection above carries only later changes, so the new view is given the present
    // privacy state here.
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
    // Here the count is taken after the removal, the reverse of addWallet: 0 left turns the
    // actions off, 1 left hides the selector.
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
    // The actions go off before the views they work on are removed.
    setWalletActionsEnabled(false);
    walletFrame->removeAllWallets();
}

// Shows the wallet in the frame and moves the selector to it. Moving the selector can lead back
// here through setCurrentWalletBySelectorIndex, but QComboBox signals only a real change of index,
// so the second round ends it. wallet_model must not be null.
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
    // A watch-only export is offered only for a wallet that has private keys enabled.
    m_export_watch_only_action->setEnabled(!wallet_model->wallet().privateKeysDisabled());
    updateWindowTitle();
}

void QuorvaneGUI::setCurrentWalletBySelectorIndex(int index)
{
    // QComboBox reports index -1 when its last item is gone, and there is then no wallet to
    // select.
    if (index < 0) return;
    if (auto* wallet_model = m_wallet_selector->itemData(index).value<WalletModel*>()) setCurrentWallet(wallet_model);
}

void QuorvaneGUI::updateWalletStatus()
{
    assert(walletFrame);
    WalletView* const wallet_view{walletFrame->currentWalletView()};
    // With no wallet shown, the icons are left as they are.
    if (!wallet_view) return;
    WalletModel* const wallet_model{wallet_view->getWalletModel()};
    setEncryptionStatus(wallet_model->getEncryptionStatus());
    setHDStatus(wallet_model->wallet().privateKeysDisabled(), wallet_model->wallet().hdEnabled());
}

// Privacy mode closes the history page: its action is disabled, and if that page is open the
// window moves to the overview, so that the list of transactions does not stay in view.
void QuorvaneGUI::enableHistoryAction(bool privacy)
{
    if (!walletFrame || !walletFrame->currentWalletModel()) return;
    m_history_action->setEnabled(!privacy);
    if (m_history_action->isChecked()) gotoOverviewPage();
}

bool QuorvaneGUI::isPrivacyModeActivated() const
{
    assert(m_mask_values_action);
    // The action's check mark is itself the privacy state, so the action has to exist before this
    // is asked, as addWallet does for each new view.
    return m_mask_values_action->isChecked();
}
