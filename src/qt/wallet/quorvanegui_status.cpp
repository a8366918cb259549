/*
 * Builds the main window's status bar and keeps its icons, tool tips and progress bar in step with
 * the wallet, the network and the sync state. createStatusBar has to run first, since the update
 * methods write to the widgets it creates. Chain progress comes in through setNumBlocks, which
 * feeds the modal overlay and then picks the label's text by block source, with the header texts
 * left to two helpers that share showHeadersProgress. Connection changes end in
 * updateNetworkState, which asks the client model and the node afresh.
 */
#include "qt/wallet/quorvanegui.h"

#include "consensus/chain_params.h"
#include "interfaces/node.h"
#include "qt/models/clientmodel.h"
#include "qt/models/walletmodel.h"
#include "qt/node/rpcconsole.h"
#include "qt/wallet/modaloverlay.h"
#include "qt/wallet/unitdisplaystatusbarcontrol.h"
#include "qt/wallet/walletframe.h"
#include "qt/wallet/walletview.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_widgets.h"
#include "util/time.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QStyle>

namespace {

/// A tip older than this counts as catching up.
constexpr int64_t MAX_UP_TO_DATE_AGE{5400};
constexpr int STATUSBAR_ICONSIZE{16};
// Frames are numbered from 0, so the last one that setNumBlocks asks for is spinner-035.
constexpr int SPINNER_FRAMES{36};
/// More missing headers than this are worth a text of their own.
constexpr int64_t HEADER_LAG_SHOWN{24};

} // namespace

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
    // The wallet widgets enter the layout only with wallet support on. The encryption and HD icons
    // start hidden, as no wallet is known yet; setEncryptionStatus and setHDStatus show them once
    // updateWalletStatus runs.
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
    // Permanent widgets stay visible while a temporary message covers the label and the bar, which
    // were added as normal widgets.
    statusBar()->addPermanentWidget(frame_blocks);
}

// Sets the lock icon and the encrypt and passphrase actions together, so that they agree. A status
// outside the four cases leaves them as they were. setChecked does not emit QAction's triggered
// signal, so moving the check mark here does not count as a click.
void QuorvaneGUI::setEncryptionStatus(int status)
{
    switch (status) {
    // Differs from Unencrypted in one point: with no keys there is nothing to encrypt, so that
    // action is off as well.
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

// Disabled private keys take precedence: the eye is then shown whatever hd_enabled says.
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

// The count is ignored because updateNetworkState reads the current one itself, so a late
// notification cannot bring back an old number.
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
        // The upper bounds are exclusive: 3 connections give connect_1, 4 give connect_2, 7 give
        // connect_3 and 10 give connect_4.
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
        // Replaces the icon chosen by count, so that a disabled network does not look like one
        // that merely lacks peers.
        icon = ":/icons/network_disabled";
    }
    m_connections_control->setToolTip(QLatin1String("<nobr>") + text + QLatin1String("<br>") +
                                      tr("Click for more actions.") + QLatin1String("</nobr>"));
    m_connections_control->setThemedPixmap(icon, STATUSBAR_ICONSIZE, STATUSBAR_ICONSIZE);
}

// Rebuilds the menu because its second entry depends on the state. network_active is captured by
// value, so a click does what the text says: built with true, the entry reads "Disable network
// activity" and calls setNetworkActive(false).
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

// Puts the share of headers already held into the label, taking height + headers_left as the
// expected total: height 900000 with 100000 left gives 90.0. With 24 or fewer left the label keeps
// its text. The string passed in must contain %1 for the percentage.
void QuorvaneGUI::showHeadersProgress(const char* text, int64_t height, int64_t headers_left)
{
    if (headers_left > HEADER_LAG_SHOWN) {
        m_progress_bar_label->setText(tr(text).arg(
            QString::number(100.0 / static_cast<double>(height + headers_left) * static_cast<double>(height), 'f', 1)));
    }
}

// Estimates the missing headers from the age of the header tip: if the spacing were 600 seconds, a
// tip 60000 seconds old would count as 100 headers behind. A tip stamped ahead of the clock gives
// zero or less, and so no text.
void QuorvaneGUI::updateHeadersSyncProgressLabel()
{
    const int64_t spacing{Params().GetConsensus().nPowTargetSpacing};
    const int64_t headers_left{static_cast<int>((GetTimeSeconds() - m_client_model->getHeaderTipTime()) / spacing)};
    showHeadersProgress(QT_TR_NOOP("Syncing Headers (%1%)…"), m_client_model->getHeaderTipHeight(), headers_left);
}

// Makes the same estimate from the caller's height and date, without consulting the client model's
// header tip.
void QuorvaneGUI::updateHeadersPresyncProgressLabel(int64_t height, const QDateTime& blockDate)
{
    const int64_t spacing{Params().GetConsensus().nPowTargetSpacing};
    const int64_t headers_left{static_cast<int>(blockDate.secsTo(QDateTime::currentDateTime()) / spacing)};
    showHeadersProgress(QT_TR_NOOP("Pre-syncing Headers (%1%)…"), height, headers_left);
}

void QuorvaneGUI::setNumBlocks(int count, const QDateTime& blockDate, double nVerificationProgress, SyncType synctype,
                               SynchronizationState /*sync_state*/)
{
    // The overlay is fed before the early returns below, so header reports reach it too.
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
            // Header reports from the network end here or just below; the bar, the icon and the
            // tool tip stay as the last block report left them.
            updateHeadersPresyncProgressLabel(count, blockDate);
            return;
        }
        if (synctype == SyncType::HeaderSync) {
            updateHeadersSyncProgressLabel();
            return;
        }
        m_progress_bar_label->setText(tr("Synchronizing with network…"));
        // Replaces the text just set, but only if more than HEADER_LAG_SHOWN headers seem to be
        // missing.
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
    // An age of 5399 seconds is still up to date, 5400 is not. A block dated ahead of the clock
    // gives a negative age and counts as up to date.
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
        // The bar counts in integers, so the fraction is scaled to billionths and rounded by
        // adding 0.5: 0.25 becomes 250000000. The maximum still fits a 32-bit int.
        m_progress_bar->setValue(static_cast<int>(nVerificationProgress * 1000000000.0 + 0.5));
        m_progress_bar->setVisible(true);
        tooltip = tr("Catching up…") + QLatin1String("<br>") + tooltip;
        // The spinner turns only when the block count has changed, so a stalled sync shows a still
        // icon. Frame 7 gives spinner-007, and after frame 35 comes 0 again.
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

// The overlay can be opened only while the progress bar is visible, but one already shown can
// still be closed after the sync has finished and hidden the bar.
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
