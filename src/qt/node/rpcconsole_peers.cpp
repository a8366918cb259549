/*
 * Connects the console window to a client model and runs its peers tab: the peer table, the
 * details pane beside it and the ban list. Setting a model shows the current figures, subscribes
 * to later changes, builds the tables and then starts the executor; setting null stops the
 * executor's thread. Changes of selection and of peer data both lead to one method that redraws
 * the details from the single selected row. The menu actions pass bans and disconnections to the
 * node and then clear the selection, and a ban or an unban also refreshes the ban table.
 */
#include "qt/node/rpcconsole.h"

#include "consensus/chain_params.h"
#include "interfaces/node.h"
#include "net/connection_type.h"
#include "netbase/permissions.h"
#include "qt/forms/ui_rpcconsole.h"
#include "qt/models/clientmodel.h"
#include "qt/models/walletcontroller.h"
#include "qt/node/bantablemodel.h"
#include "qt/node/peertablemodel.h"
#include "qt/node/peertablesortproxy.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/platformstyle.h"
#include "util/time.h"

#include <QCursor>
#include <QDateTime>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>
#include <chrono>

namespace {

// Ban lengths are in seconds: 3,600 for the hour, 86,400 for the day and 604,800 for the week.
constexpr int BAN_ONE_HOUR{60 * 60};
constexpr int BAN_ONE_DAY{24 * BAN_ONE_HOUR};
constexpr int BAN_ONE_WEEK{7 * BAN_ONE_DAY};
// A year counts 365 days, which makes 31,536,000 seconds and still fits a 32-bit int.
constexpr int BAN_ONE_YEAR{365 * BAN_ONE_DAY};

// Default widths for a table whose saved header does not fit.
constexpr int ADDRESS_COLUMN_WIDTH{200};
constexpr int SUBVERSION_COLUMN_WIDTH{150};
constexpr int PING_COLUMN_WIDTH{80};
constexpr int BANSUBNET_COLUMN_WIDTH{200};
constexpr int BANTIME_COLUMN_WIDTH{250};

/// What the borders of a window may take of the screen's width while they are not yet known.
constexpr int WINDOW_BORDER_ALLOWANCE{16};

} // namespace

// The model is stored first because `setupPeerTables` reads it from the member. Each figure is
// shown once from its current value before its signal is connected, since a signal reports only
// later changes. The executor starts last, when the tables and the completer are in place.
void RPCConsole::setClientModel(ClientModel* model, int bestblock_height, int64_t bestblock_date,
                                double verification_progress)
{
    m_client_model = model;
    // Alerts are followed here only when wallets are disabled.
    if (model && !WalletEnabled()) {
        connect(model, &ClientModel::alertsChanged, this, &RPCConsole::updateAlerts);
        updateAlerts(model->getStatusBarWarnings());
    }
    ui->trafficGraph->setClientModel(model);
    // A null model means that the console is being detached. `quit` only asks the thread's event
    // loop to end, so `wait` blocks until the thread has finished, and a call still running delays
    // the return.
    if (!model) {
        m_executor_thread.quit();
        m_executor_thread.wait();
        return;
    }
    // Without both table models nothing below is set up, neither the figures nor the executor.
    if (!model->getPeerTableModel() || !model->getBanTableModel()) return;

    setNumConnections(model->getNumConnections());
    connect(model, &ClientModel::numConnectionsChanged, this, &RPCConsole::setNumConnections);
    setNumBlocks(bestblock_height, QDateTime::fromSecsSinceEpoch(bestblock_date), verification_progress,
                 SyncType::BlockSync);
    // The lambda drops the signal's last argument, which `setNumBlocks` does not take. Passing
    // `this` as the context ends the connection when the console is destroyed.
    connect(model, &ClientModel::numBlocksChanged, this,
            [this](int count, const QDateTime& date, double progress, SyncType synctype, SynchronizationState) {
                setNumBlocks(count, date, progress, synctype);
            });
    updateNetworkState();
    connect(model, &ClientModel::networkActiveChanged, this, &RPCConsole::setNetworkActive);
    updateTrafficStats(m_node.getTotalBytesRecv(), m_node.getTotalBytesSent());
    connect(model, &ClientModel::bytesChanged, this, &RPCConsole::updateTrafficStats);
    connect(model, &ClientModel::mempoolSizeChanged, this, &RPCConsole::setMempoolSize);

    setupPeerTables();

    ui->clientVersion->setText(model->formatFullVersion());
    ui->clientUserAgent->setText(model->formatSubVersion());
    ui->dataDir->setText(model->dataDir());
    ui->blocksDir->setText(model->blocksDir());
    ui->startupTime->setText(model->formatClientStartupTime());
    ui->networkName->setText(QString::fromStdString(Params().GetChainTypeString()));

    setupCompleter();
    startExecutor();
}

// Expects `m_client_model` and both of its table models to be set. Within each table the order
// matters: the model comes first, because the header has no columns and the view no selection
// model before that, then the saved header state, then the resize modes that must hold whatever
// was saved.
void RPCConsole::setupPeerTables()
{
    // A session id and a user agent are long runs without spaces, the latter of a stranger's choosing: they break
    // where their line ends, rather than widening the details past their pane.
    for (QLabel* value : {ui->peerSessionId, ui->peerSubversion}) {
        value->setWordWrap(true);
        GUIUtil::CopyWithoutBreaks(value);
    }
    ui->peerWidget->setModel(m_client_model->peerTableSortProxy());
    ui->peerWidget->verticalHeader()->hide();
    ui->peerWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->peerWidget->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ui->peerWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    // `restoreState` returns false for an empty state, as on a first start, and for one it cannot
    // read; the default widths then apply.
    if (!ui->peerWidget->horizontalHeader()->restoreState(m_peer_header_state)) {
        ui->peerWidget->setColumnWidth(PeerTableModel::Address, ADDRESS_COLUMN_WIDTH);
        ui->peerWidget->setColumnWidth(PeerTableModel::Subversion, SUBVERSION_COLUMN_WIDTH);
        ui->peerWidget->setColumnWidth(PeerTableModel::Ping, PING_COLUMN_WIDTH);
    }
    // Set after the restore, because a saved header state carries resize modes of its own and
    // would replace this one.
    ui->peerWidget->horizontalHeader()->setSectionResizeMode(PeerTableModel::Age, QHeaderView::ResizeToContents);
    // The details take the pane beside the table, so that the table starts about 400 pixels wide: the id and the
    // direction get the width of their headers, not the header's default, and the direction shows beside the address.
    if (m_peer_header_state.isEmpty()) {
        ui->peerWidget->resizeColumnToContents(PeerTableModel::NetNodeId);
        ui->peerWidget->resizeColumnToContents(PeerTableModel::Direction);
    }
    // At its first size each pane of the peers tab has its least width, which the table's columns up to the
    // direction and the details beside their scroll bar can exceed. A window that no stored geometry placed widens by
    // what they need beyond it, once, before it is first shown, as far as the screen has room, and about the centre
    // where it was placed.
    if (m_first_size && !isVisible()) {
        // The width the table needs without scrolling sideways: both frame edges, the vertical
        // scroll bar and the columns up to the direction. The loop relies on the order of the
        // column enum, so a column inserted before the direction is counted as well.
        int table{2 * ui->peerWidget->frameWidth() + ui->peerWidget->verticalScrollBar()->sizeHint().width()};
        for (int column{0}; column <= PeerTableModel::Direction; ++column) {
            table += ui->peerWidget->columnWidth(column);
        }
        const int table_pane{std::max(ui->widget_1->minimumWidth(), table)};
        const int details_pane{ui->peersTabRightPanel->minimumWidth() + 2 * ui->scrollArea->frameWidth() +
                               ui->scrollArea->verticalScrollBar()->sizeHint().width()};
        // Adds to the window only what each pane lacks. With a width of 740, a table needing 430
        // where its pane has 400, and details needing 316 where their panel has 300, the result is
        // 740 + 30 + 16 = 786.
        const int wanted{width() + (table_pane - ui->widget_1->minimumWidth()) +
                         (details_pane - ui->peersTabRightPanel->minimumWidth())};
        const QRect room{QGuiApplication::primaryScreen()->availableGeometry()};
        // Before a window is shown its frame geometry usually equals its own, which makes the
        // difference 0, so the allowance sets a lower bound.
        const int borders{std::max(frameGeometry().width() - width(), WINDOW_BORDER_ALLOWANCE)};
        // The screen limits the growth but never shrinks the window. On 1,920 pixels with borders
        // of 16, a wish for 786 is met; on 700 pixels it is cut to 684, and the present 740 stays.
        const int widened{std::max(width(), std::min(wanted, room.width() - borders))};
        const QPoint placed{pos()};
        // Moving left by half of the growth keeps the centre: growing from 740 to 786 moves the
        // left edge by 23 pixels.
        const int left{placed.x() - (widened - width()) / 2};
        resize(widened, height());
        // The borders are split between both sides, and an odd pixel goes to the right: 17 gives 8
        // on the left and 9 on the right.
        const int leftmost{room.left() + borders / 2};
        // `QRect::right()` is the last pixel inside the rectangle, hence the 1 added. The inner
        // `max` keeps the upper bound from falling below the lower one on a narrow screen, which
        // `std::clamp` does not allow. The vertical position stays as it was.
        move(std::clamp(left, leftmost, std::max(leftmost, room.right() + 1 - widened - (borders - borders / 2))),
             placed.y());
        // The splitter is told the new shares explicitly; otherwise the added width would not go
        // to the pane that needed it.
        ui->splitter->setSizes({table_pane, details_pane});
        // Keeps a later call with another model from widening the window a second time.
        m_first_size = false;
    }
    ui->peerWidget->horizontalHeader()->setStretchLastSection(true);
    // A view does not take ownership of its delegate, so the console is made its parent and
    // deletes it.
    ui->peerWidget->setItemDelegateForColumn(PeerTableModel::NetNodeId, new PeerIdViewDelegate(this));

    m_peers_menu = new QMenu(this);
    m_peers_menu->addAction(tr("&Copy address"), [this] {
        GUIUtil::copyEntryData(ui->peerWidget, PeerTableModel::Address, Qt::DisplayRole);
    });
    m_peers_menu->addSeparator();
    m_peers_menu->addAction(tr("&Disconnect"), this, &RPCConsole::disconnectSelectedNode);
    // The ban entries differ only in the seconds they hand to `banSelectedNode`. Their shortcut
    // letters must differ from those of the other entries: the day uses "a" because "D" belongs to
    // the disconnect entry.
    m_peers_menu->addAction(m_texts.ban_for + QLatin1Char(' ') + tr("1 &hour"),
                            [this] { banSelectedNode(BAN_ONE_HOUR); });
    m_peers_menu->addAction(m_texts.ban_for + QLatin1Char(' ') + tr("1 d&ay"),
                            [this] { banSelectedNode(BAN_ONE_DAY); });
    m_peers_menu->addAction(m_texts.ban_for + QLatin1Char(' ') + tr("1 &week"),
                            [this] { banSelectedNode(BAN_ONE_WEEK); });
    m_peers_menu->addAction(m_texts.ban_for + QLatin1Char(' ') + tr("1 &year"),
                            [this] { banSelectedNode(BAN_ONE_YEAR); });
    connect(ui->peerWidget, &QTableView::customContextMenuRequested, this, &RPCConsole::showPeersTableContextMenu);
    // `setModel` created this selection model, so the connection can only be made after that call.
    connect(ui->peerWidget->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &RPCConsole::updateDetailWidget);
    // Keeps the details current while a peer stays selected, since new figures for a row do not
    // change the selection.
    connect(m_client_model->getPeerTableModel(), &QAbstractItemModel::dataChanged, this,
            &RPCConsole::updateDetailWidget);

    ui->banlistWidget->setModel(m_client_model->getBanTableModel());
    ui->banlistWidget->verticalHeader()->hide();
    ui->banlistWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One ban can be selected at a time, unlike in the peer table, where several peers may be
    // disconnected or banned together.
    ui->banlistWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    ui->banlistWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    if (!ui->banlistWidget->horizontalHeader()->restoreState(m_ban_header_state)) {
        ui->banlistWidget->setColumnWidth(BanTableModel::Address, BANSUBNET_COLUMN_WIDTH);
        ui->banlistWidget->setColumnWidth(BanTableModel::Bantime, BANTIME_COLUMN_WIDTH);
    }
    // Also placed after the restore, so that the address column fits its contents whatever the
    // saved state says.
    ui->banlistWidget->horizontalHeader()->setSectionResizeMode(BanTableModel::Address, QHeaderView::ResizeToContents);
    ui->banlistWidget->horizontalHeader()->setStretchLastSection(true);

    m_bans_menu = new QMenu(this);
    m_bans_menu->addAction(tr("&Copy IP/Netmask"), [this] {
        GUIUtil::copyEntryData(ui->banlistWidget, BanTableModel::Address, Qt::DisplayRole);
    });
    m_bans_menu->addSeparator();
    m_bans_menu->addAction(tr("&Unban"), this, &RPCConsole::unbanSelectedNode);
    connect(ui->banlistWidget, &QTableView::customContextMenuRequested, this, &RPCConsole::showBanTableContextMenu);
    // A click on a ban drops the peer selection, which also hides the peer details.
    connect(ui->banlistWidget, &QTableView::clicked, this, &RPCConsole::clearSelectedNode);
    connect(m_client_model->getBanTableModel(), &QAbstractItemModel::layoutChanged, this,
            &RPCConsole::showOrHideBanTableIfRequired);
    // The signal above reports later changes only, so the list's first visibility is set here.
    showOrHideBanTableIfRequired();
}

// Redraws the details pane from the selected peer, and serves as the slot for both changed
// selections and changed data. It takes no arguments, so it reads the selection afresh each time
// and can be called directly, as `clearSelectedNode` does.
void RPCConsole::updateDetailWidget()
{
    // The view has no selection model until a model is set, and an empty list then stands for no
    // selection.
    const QList<QModelIndex> selected{ui->peerWidget->selectionModel()
                                          ? GUIUtil::getEntryData(ui->peerWidget, PeerTableModel::NetNodeId)
                                          : QList<QModelIndex>{}};
    // Details describe exactly one peer, so no selection and a selection of two or more both hide
    // the pane and show the hint.
    if (!m_client_model || !m_client_model->getPeerTableModel() || selected.size() != 1) {
        ui->peersTabRightPanel->hide();
        ui->peerHeading->setText(tr("Select a peer to view detailed information."));
        return;
    }
    const auto* const stats{selected[0].data(PeerTableModel::StatsRole).value<CNodeCombinedStats*>()};
    // A row without statistics leaves the pane as it is.
    if (!stats) return;
    const CNodeStats& node{stats->nodeStats};

    QString heading{QString::fromStdString(node.m_addr_name) + QLatin1Char(' ') +
                    tr("(peer: %1)").arg(QString::number(node.m_id))};
    if (!node.m_addr_local.empty()) {
        heading += QStringLiteral("<br />") + tr("via %1").arg(QString::fromStdString(node.m_addr_local));
    }
    ui->peerHeading->setText(heading);

    // Holds the directions in which high bandwidth is on. With both flags the texts are joined by
    // a slash, with one that text stands alone, and with neither the field shows the "no" text.
    QString bandwidth;
    if (node.m_hb_to) bandwidth = m_texts.to;
    if (node.m_hb_from) bandwidth += (bandwidth.isEmpty() ? QString() : QStringLiteral("/")) + m_texts.from;
    ui->peerHighBandwidth->setText(bandwidth.isEmpty() ? m_texts.no : bandwidth);

    // Two forms of the present are needed: the last block and transaction times are durations
    // since the epoch, while the connection, send and receive times are time points of
    // `NodeClock`.
    const auto now{NowSeconds().time_since_epoch()};
    const auto clock_now{NodeClock::now()};
    ui->peerConnTime->setText(GUIUtil::formatDurationStr(clock_now - node.m_connected));
    // A zero time means that the event has not happened. Without this case the field would show
    // the whole span since the epoch.
    ui->peerLastBlock->setText(
        node.m_last_block_time.count() == 0 ? tr("Never") : GUIUtil::formatDurationStr(now - node.m_last_block_time));
    ui->peerLastTx->setText(node.m_last_tx_time.count() == 0 ? tr("Never")
                                                             : GUIUtil::formatDurationStr(now - node.m_last_tx_time));
    ui->peerLastSend->setText(node.m_last_send.time_since_epoch().count() > 0
                                  ? GUIUtil::formatDurationStr(clock_now - node.m_last_send)
                                  : tr("Never"));
    ui->peerLastRecv->setText(node.m_last_recv.time_since_epoch().count() > 0
                                  ? GUIUtil::formatDurationStr(clock_now - node.m_last_recv)
                                  : tr("Never"));
    ui->peerBytesSent->setText(GUIUtil::formatBytes(node.m_bytes_sent));
    ui->peerBytesRecv->setText(GUIUtil::formatBytes(node.m_bytes_received));
    ui->peerPingTime->setText(GUIUtil::formatPingTime(node.m_last_ping_time));
    ui->peerMinPing->setText(GUIUtil::formatPingTime(node.m_min_ping_time));
    // Version 0 and an empty user agent are shown as not available rather than as a zero or a
    // blank field.
    ui->peerVersion->setText(node.m_version ? QString::number(node.m_version) : m_texts.na);
    ui->peerSubversion->setText(
        node.m_user_agent.empty() ? m_texts.na : GUIUtil::BreakableAnywhere(QString::fromStdString(node.m_user_agent)));
    ui->peerConnectionType->setText(GUIUtil::ConnectionTypeToQString(node.m_conn_type, /*prepend_direction=*/true));
    ui->peerTransportType->setText(QString::fromStdString(TransportTypeName(node.m_transport_type)));
    // The session id is shown only for the V2 transport. For other peers its label and value are
    // hidden, so the text left over from an earlier peer is not seen.
    const bool v2{node.m_transport_type == TransportProtocolType::V2};
    ui->peerSessionIdLabel->setVisible(v2);
    ui->peerSessionId->setVisible(v2);
    if (v2) ui->peerSessionId->setText(GUIUtil::BreakableAnywhere(QString::fromStdString(node.m_session_id)));
    ui->peerNetwork->setText(GUIUtil::NetworkToQString(node.m_network));
    QStringList permissions;
    for (const std::string& permission : NetPermissions::ToStrings(node.m_permissions)) {
        permissions << QString::fromStdString(permission);
    }
    ui->peerPermissions->setText(permissions.isEmpty() ? m_texts.na : permissions.join(QStringLiteral(" & ")));
    ui->peerMappedAS->setText(node.m_mapped_as != 0 ? QString::number(node.m_mapped_as) : m_texts.na);

    // Without the handler's figures every one of them reads "N/A", rather than those of the peer shown before.
    if (stats->stateStatsAvailable) {
        const PeerStateStats& state{stats->stateStats};
        ui->timeoffset->setText(GUIUtil::formatTimeOffset(state.time_offset.count()));
        ui->peerServices->setText(GUIUtil::formatServicesStr(state.their_services));
        // Heights start at 0, so -1 marks an unknown one: 0 is shown as "0" and -1 as the unknown
        // text.
        ui->peerSyncHeight->setText(state.sync_height > -1 ? QString::number(state.sync_height) : m_texts.unknown);
        ui->peerCommonHeight->setText(state.common_height > -1 ? QString::number(state.common_height)
                                                               : m_texts.unknown);
        ui->peerPingWait->setText(GUIUtil::formatPingTime(state.ping_wait));
        ui->peerAddrRelayEnabled->setText(state.addr_relay_enabled ? m_texts.yes : m_texts.no);
        ui->peerAddrProcessed->setText(QString::number(state.addr_processed));
        ui->peerAddrRateLimited->setText(QString::number(state.addr_rate_limited));
        ui->peerRelayTxes->setText(state.relay_txs ? m_texts.yes : m_texts.no);
    } else {
        for (QLabel* label :
             {ui->timeoffset, ui->peerServices, ui->peerSyncHeight, ui->peerCommonHeight, ui->peerPingWait,
              ui->peerAddrRelayEnabled, ui->peerAddrProcessed, ui->peerAddrRateLimited, ui->peerRelayTxes}) {
            label->setText(m_texts.na);
        }
    }

    ui->hidePeersDetailButton->setIcon(m_platform_style->SingleColorIcon(QStringLiteral(":/icons/remove")));
    // Shown last, after the fields have been filled, so that the pane appears with this peer's
    // values.
    ui->peersTabRightPanel->show();
}

// The details are updated explicitly because clearing a selection that is already empty emits no
// signal.
void RPCConsole::clearSelectedNode()
{
    ui->peerWidget->selectionModel() ? ui->peerWidget->selectionModel()->clearSelection() : void();
    updateDetailWidget();
}

// The rows are collected before the loop, so clearing the selection after a successful
// disconnection does not shorten the list being walked. If the node reports failure for a peer,
// that peer does not cause the selection to be cleared.
void RPCConsole::disconnectSelectedNode()
{
    const QList<QModelIndex> nodes{GUIUtil::getEntryData(ui->peerWidget, PeerTableModel::NetNodeId)};
    for (const QModelIndex& peer : nodes) {
        // The id is read back from the cell's display text, so that text has to remain a plain
        // number.
        const NodeId id{peer.data().toLongLong()};
        if (m_node.disconnectById(id)) clearSelectedNode();
    }
}

// Bans the address of each selected peer for `bantime` seconds. Rows without statistics are
// skipped, as they offer no address.
void RPCConsole::banSelectedNode(int bantime)
{
    if (!m_client_model) return;
    const QList<QModelIndex> nodes{GUIUtil::getEntryData(ui->peerWidget, PeerTableModel::NetNodeId)};
    for (const QModelIndex& peer : nodes) {
        const auto* const stats{peer.data(PeerTableModel::StatsRole).value<CNodeCombinedStats*>()};
        if (!stats) continue;
        // A copy, so that the address no longer depends on the row's statistics while the node is
        // called.
        const CNetAddr address{stats->nodeStats.m_addr};
        // The ban comes before the disconnection, so there is no moment in which the peer is gone
        // but its address may still connect.
        m_node.ban(address, bantime);
        m_node.disconnectByAddress(address);
    }
    clearSelectedNode();
    // One refresh after the loop covers all the new bans.
    m_client_model->getBanTableModel()->refresh();
}

void RPCConsole::unbanSelectedNode()
{
    if (!m_client_model) return;
    const QList<QModelIndex> rows{GUIUtil::getEntryData(ui->banlistWidget, BanTableModel::Address)};
    BanTableModel* const bans{m_client_model->getBanTableModel()};
    bool unbanned{false};
    // `|=` does not short-circuit, so every row is unbanned even after an earlier one succeeded,
    // and the table is refreshed once if at least one was.
    for (const QModelIndex& row : rows)
        unbanned |= bans->unban(row);
    if (unbanned) bans->refresh();
}

void RPCConsole::showPeersTableContextMenu(const QPoint& point)
{
    // `point` is relative to the table's viewport and serves to find the row, while the menu opens
    // at the cursor's position on the screen. A click below the last row opens no menu.
    if (ui->peerWidget->indexAt(point).isValid()) m_peers_menu->exec(QCursor::pos());
}

void RPCConsole::showBanTableContextMenu(const QPoint& point)
{
    if (ui->banlistWidget->indexAt(point).isValid()) m_bans_menu->exec(QCursor::pos());
}

// Shows or hides the list and its heading together, so that no heading stands above a hidden list.
void RPCConsole::showOrHideBanTableIfRequired()
{
    if (!m_client_model) return;
    const bool visible{m_client_model->getBanTableModel()->shouldShow()};
    ui->banlistWidget->setVisible(visible);
    ui->banHeading->setVisible(visible);
}
