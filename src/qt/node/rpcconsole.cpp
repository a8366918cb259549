/*
 * Builds the node window, restores and saves its layout, and shows the node's figures on the
 * information and traffic tabs. The constructor sets up the form, reads the stored settings and
 * prints the console's first text; the destructor writes the settings back and ends the executor
 * thread. Status updates arrive through slots that fill labels. Console lines run on a second
 * thread set up by startExecutor(), and their replies return to the GUI thread, where
 * m_is_executing is cleared for the next line. Showing and hiding the window starts and stops the
 * peer table's refresh.
 */
#include "qt/node/rpcconsole.h"

#include "consensus/chain_params.h"
#include "interfaces/node.h"
#include "qt/forms/ui_rpcconsole.h"
#include "qt/models/clientmodel.h"
#include "qt/models/walletcontroller.h"
#include "qt/models/walletmodel.h"
#include "qt/node/peertablemodel.h"
#include "qt/node/rpcexecutor.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/platformstyle.h"
#include "util/chain_type.h"
#include "util/thread.h"

#include <QApplication>
#include <QDateTime>
#include <QFont>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>

#include <cassert>

namespace {

constexpr int INITIAL_TRAFFIC_GRAPH_MINS{30};
constexpr int TRAFFIC_GRAPH_MINS_PER_STEP{5};
// A QLineEdit holds 32767 characters by default and cuts off a longer pasted line; this raises the
// limit to 16777216.
constexpr int MAX_LINE_LENGTH{16 * 1024 * 1024};

const char* const SETTING_WINDOW_GEOMETRY{"RPCConsoleWindowGeometry"};
// The separate window and the embedded widget each have their own splitter key, so neither mode
// overwrites the other's layout. Renaming a key loses the value users have stored under it.
const char* const SETTING_WINDOW_SPLITTER{"RPCConsoleWindowPeersTabSplitterSizes"};
const char* const SETTING_WIDGET_SPLITTER{"RPCConsoleWidgetPeersTabSplitterSizes"};
const char* const SETTING_PEER_HEADER{"PeersTabPeerHeaderState"};
const char* const SETTING_BAN_HEADER{"PeersTabBanlistHeaderState"};
// setFontSize() writes this key as a literal of its own, so the two must stay equal for the size
// to survive a restart.
const char* const SETTING_FONT_SIZE{"consoleFontSize"};

// Items go in as markup, unescaped. An empty list would still give one blank bullet.
QString HtmlList(const QStringList& items)
{
    return QStringLiteral("<ul><li>") + items.join(QStringLiteral("</li><li>")) + QStringLiteral("</li></ul>");
}

} // namespace

RPCConsole::RPCConsole(interfaces::Node& node, const PlatformStyle* platform_style, QWidget* parent)
    : QWidget(parent), m_node{node}, ui{std::make_unique<Ui::RPCConsole>()}, m_platform_style{platform_style}
{
    // Besides creating the widgets, setupUi() connects the slots whose names follow the
    // on_object_signal pattern. Renaming such a slot or its widget breaks the connection without a
    // compile error.
    ui->setupUi(this);

    QSettings settings;
    if (WalletEnabled()) {
        const QByteArray stored_geometry{settings.value(SETTING_WINDOW_GEOMETRY).toByteArray()};
        // Fails when nothing usable is stored, as on a first start; the window is then centred by
        // hand.
        if (!restoreGeometry(stored_geometry)) {
            m_first_size = true;
            const QPoint centre{QGuiApplication::primaryScreen()->availableGeometry().center()};
            // With the screen's centre at (960, 520) and a frame of 800 by 600, the top left
            // corner goes to (560, 220).
            move(centre - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
        } else {
            // Stored on a larger screen or at a smaller scale, the window would reach past this one.
            GUIUtil::FitOnScreen(*this, stored_geometry);
        }
        ui->splitter->restoreState(settings.value(SETTING_WINDOW_SPLITTER).toByteArray());
    } else {
        ui->splitter->restoreState(settings.value(SETTING_WIDGET_SPLITTER).toByteArray());
    }
    // The header states are only held here. hideEvent() replaces them with the current ones, and
    // the destructor writes back whatever they hold by then.
    m_peer_header_state = settings.value(SETTING_PEER_HEADER).toByteArray();
    m_ban_header_state = settings.value(SETTING_BAN_HEADER).toByteArray();

    // A non-breaking hyphen keeps an option such as -addnode from being split at a line wrap in
    // the tooltip.
    const QChar nb_hyphen{0x2011};
    ui->peerConnectionTypeLabel->setToolTip(ui->peerConnectionTypeLabel->toolTip().arg(HtmlList({
        tr("Inbound: initiated by peer"),
        tr("Outbound Full Relay: default"),
        tr("Outbound Block Relay: does not relay transactions or addresses"),
        tr("Outbound Manual: added using RPC %1 or %2/%3 configuration options")
            .arg(QStringLiteral("addnode"), nb_hyphen + QStringLiteral("addnode"),
                 nb_hyphen + QStringLiteral("connect")),
        tr("Outbound Feeler: short-lived, for testing addresses"),
        tr("Outbound Address Fetch: short-lived, for soliciting addresses"),
        tr("Private broadcast: short-lived, for broadcasting privacy-sensitive transactions"),
    })));
    ui->peerTransportTypeLabel->setToolTip(ui->peerTransportTypeLabel->toolTip().arg(HtmlList({
        tr("detecting: peer could be v1 or v2"),
        tr("v1: unencrypted, plaintext transport protocol"),
        tr("v2: ZQP324 encrypted transport protocol"),
    })));
    // Closes the quote opened before the word, so an entry reads: "To" – we selected the peer, and
    // so on. Using m_texts keeps the quoted words the same as those strings' translations.
    const QString dash{QStringLiteral("\" %1 ").arg(QChar{0x2013})};
    ui->peerHighBandwidthLabel->setToolTip(ui->peerHighBandwidthLabel->toolTip().arg(HtmlList({
        QLatin1Char('"') + m_texts.to + dash + tr("we selected the peer for high bandwidth relay"),
        QLatin1Char('"') + m_texts.from + dash + tr("the peer selected us for high bandwidth relay"),
        QLatin1Char('"') + m_texts.no + dash + tr("no high bandwidth relay selected"),
    })));
    ui->dataDir->setToolTip(ui->dataDir->toolTip().arg(nb_hyphen + QStringLiteral("datadir")));
    ui->blocksDir->setToolTip(ui->blocksDir->toolTip().arg(nb_hyphen + QStringLiteral("blocksdir")));
    ui->openDebugLogfileButton->setToolTip(ui->openDebugLogfileButton->toolTip().arg(QStringLiteral("Quorvane Core")));

    if (m_platform_style->getImagesOnButtons()) {
        ui->openDebugLogfileButton->setIcon(m_platform_style->SingleColorIcon(QStringLiteral(":/icons/export")));
    }
    ui->clearButton->setIcon(m_platform_style->SingleColorIcon(QStringLiteral(":/icons/remove")));
    ui->fontBiggerButton->setIcon(m_platform_style->SingleColorIcon(QStringLiteral(":/icons/fontbigger")));
    // The font buttons' shortcuts must be set before clear() runs below, because the welcome text
    // quotes them and is built only once.
    ui->fontBiggerButton->setShortcut(tr("Ctrl++"));
    GUIUtil::AddButtonShortcut(ui->fontBiggerButton, tr("Ctrl+="));
    ui->fontSmallerButton->setIcon(m_platform_style->SingleColorIcon(QStringLiteral(":/icons/fontsmaller")));
    ui->fontSmallerButton->setShortcut(tr("Ctrl+-"));
    GUIUtil::AddButtonShortcut(ui->fontSmallerButton, tr("Ctrl+_"));
    ui->promptIcon->setIcon(m_platform_style->SingleColorIcon(QStringLiteral(":/icons/prompticon")));

    // Key presses in the input line and the output pass through eventFilter() first, which handles
    // history, scrolling and redirected typing.
    ui->lineEdit->installEventFilter(this);
    ui->lineEdit->setMaxLength(MAX_LINE_LENGTH);
    ui->messagesWidget->installEventFilter(this);

    connect(ui->hidePeersDetailButton, &QAbstractButton::clicked, this, &RPCConsole::clearSelectedNode);
    connect(ui->clearButton, &QAbstractButton::clicked, [this] { clear(false); });
    connect(ui->fontBiggerButton, &QAbstractButton::clicked, this, &RPCConsole::fontBigger);
    connect(ui->fontSmallerButton, &QAbstractButton::clicked, this, &RPCConsole::fontSmaller);
    connect(ui->btnClearTrafficGraph, &QPushButton::clicked, ui->trafficGraph, &TrafficGraphWidget::clear);

    // The selector stays hidden until addWalletEntry() has more than one wallet to offer.
    ui->WalletSelector->setVisible(false);
    ui->WalletSelectorLabel->setVisible(false);

    setGraphRangeMinutes(INITIAL_TRAFFIC_GRAPH_MINS);
    updateDetailWidget();

    // The size must be known before clear(), which uses it for the style sheet and scales the row
    // icons to twice its value. Without a stored size the application font's size is taken.
    consoleFontSize = settings.value(SETTING_FONT_SIZE, QFont().pointSize()).toInt();
    clear(false);

    GUIUtil::handleCloseWindowShortcut(this);
    updateTitleForChain();
}

RPCConsole::~RPCConsole()
{
    QSettings settings;
    if (WalletEnabled()) {
        settings.setValue(SETTING_WINDOW_GEOMETRY, saveGeometry());
        settings.setValue(SETTING_WINDOW_SPLITTER, ui->splitter->saveState());
    } else {
        settings.setValue(SETTING_WIDGET_SPLITTER, ui->splitter->saveState());
    }
    settings.setValue(SETTING_PEER_HEADER, m_peer_header_state);
    settings.setValue(SETTING_BAN_HEADER, m_ban_header_state);
    // Normally stopped when the client model went; never leave the thread running past the window.
    m_executor_thread.quit();
    // quit() only ends the event loop, so a call already running is waited for. If the thread
    // never started or has already ended, this returns at once.
    m_executor_thread.wait();
}

// On the main chain the title from the form stays as it is.
void RPCConsole::updateTitleForChain()
{
    const ChainType chain{Params().GetChainType()};
    if (chain != ChainType::MAIN) {
        setWindowTitle(tr("Node window - [%1]").arg(QString::fromStdString(ChainTypeName(chain))));
    }
}

QString RPCConsole::tabTitle(TabTypes tab_type) const
{
    return ui->tabWidget->tabText(static_cast<int>(tab_type));
}

QKeySequence RPCConsole::tabShortcut(TabTypes tab_type)
{
    switch (tab_type) {
    case TabTypes::INFO: return QKeySequence(tr("Ctrl+I"));
    case TabTypes::CONSOLE: return QKeySequence(tr("Ctrl+T"));
    case TabTypes::GRAPH: return QKeySequence(tr("Ctrl+N"));
    case TabTypes::PEERS: return QKeySequence(tr("Ctrl+P"));
    }
    // Reached only with a value outside the enum; the empty sequence serves builds where
    // assertions are off.
    assert(false);
    return {};
}

void RPCConsole::setTabFocus(TabTypes tab_type)
{
    ui->tabWidget->setCurrentIndex(static_cast<int>(tab_type));
}

// Compares the page itself rather than its index, so that opening the console lets the user type
// at once.
void RPCConsole::on_tabWidget_currentChanged(int index)
{
    if (ui->tabWidget->widget(index) == ui->tab_console) ui->lineEdit->setFocus();
}

void RPCConsole::on_openDebugLogfileButton_clicked()
{
    GUIUtil::openDebugLogfile();
}

// The slider counts steps of five minutes: position 6 gives 30 minutes, the range the constructor
// starts with.
void RPCConsole::on_sldGraphRange_valueChanged(int value)
{
    setGraphRangeMinutes(value * TRAFFIC_GRAPH_MINS_PER_STEP);
}

void RPCConsole::setGraphRangeMinutes(int mins)
{
    ui->trafficGraph->setGraphRange(std::chrono::minutes{mins});
    ui->lblGraphRange->setText(GUIUtil::formatDurationStr(std::chrono::minutes{mins}));
}

void RPCConsole::updateTrafficStats(quint64 total_bytes_in, quint64 total_bytes_out)
{
    ui->lblBytesIn->setText(GUIUtil::formatBytes(total_bytes_in));
    ui->lblBytesOut->setText(GUIUtil::formatBytes(total_bytes_out));
}

// Rebuilds both labels from the current state, giving for example "11 (In: 3 / Out: 8)", with a
// further note while networking is off. Without a client model the old text stays.
void RPCConsole::updateNetworkState()
{
    if (!m_client_model) return;
    QString connections{QString::number(m_client_model->getNumConnections()) + QStringLiteral(" (")};
    connections +=
        tr("In:") + QLatin1Char(' ') + QString::number(m_client_model->getNumConnections(1)) + QStringLiteral(" / ");
    connections +=
        tr("Out:") + QLatin1Char(' ') + QString::number(m_client_model->getNumConnections(2)) + QLatin1Char(')');
    if (!m_node.getNetworkActive()) {
        connections += QStringLiteral(" (") + tr("Network activity disabled") + QLatin1Char(')');
    }
    ui->numberOfConnections->setText(connections);

    QStringList addresses;
    for (const auto& [addr, info] : m_client_model->getNetLocalAddresses()) {
        QString text{QString::fromStdString(addr.ToStringAddr())};
        // I2P addresses are shown without a port; the others read as address:port.
        if (!addr.IsI2P()) text += QLatin1Char(':') + QString::number(info.port);
        addresses << text;
    }
    ui->localAddresses->setText(addresses.isEmpty() ? tr("None") : addresses.join(QStringLiteral(", ")));
}

void RPCConsole::setNumConnections(int)
{
    if (!m_client_model) return;
    updateNetworkState();
}

// The argument is not used: updateNetworkState() asks the node itself, so the label follows its
// present state.
void RPCConsole::setNetworkActive(bool)
{
    updateNetworkState();
}

// Progress on anything but blocks, such as headers, is ignored, so the count and time shown belong
// to blocks.
void RPCConsole::setNumBlocks(int count, const QDateTime& block_date, double, SyncType synctype)
{
    if (synctype != SyncType::BlockSync) return;
    ui->numberOfBlocks->setText(QString::number(count));
    ui->lastBlockTime->setText(block_date.toString());
}

// Units are decimal and the switch is at 1000000 bytes: 999000 shows as "999.00 kB" and 1000000 as
// "1.00 MB". The limit is shown in MB whatever its size.
void RPCConsole::setMempoolSize(long number_of_txs, size_t dyn_usage, size_t max_usage)
{
    ui->mempoolNumberTxs->setText(QString::number(number_of_txs));
    const QString usage{dyn_usage < 1000000
                            ? QObject::tr("%1 kB").arg(static_cast<double>(dyn_usage) / 1000.0, 0, 'f', 2)
                            : QObject::tr("%1 MB").arg(static_cast<double>(dyn_usage) / 1000000.0, 0, 'f', 2)};
    const QString limit{QObject::tr("%1 MB").arg(static_cast<double>(max_usage) / 1000000.0, 0, 'f', 2)};
    ui->mempoolSize->setText(usage + QStringLiteral(" / ") + limit);
}

void RPCConsole::updateAlerts(const QString& warnings)
{
    GUIUtil::ShowWarnings(*ui->label_alerts, warnings);
}

// Position 0 is the oldest line and position count, one past the newest, is the line being typed.
// With three entries and "getbl" typed, -1 saves "getbl" and shows entry 2; +1 then returns to
// position 3 and brings "getbl" back. Steps past either end are clamped.
void RPCConsole::browseHistory(int offset)
{
    const int count{static_cast<int>(m_history.size())};
    // Only the line being typed is saved. Changes made to a recalled entry are lost on moving away
    // from it.
    if (m_history_pos == count) m_line_before_browsing = ui->lineEdit->text();
    m_history_pos = std::clamp(m_history_pos + offset, 0, count);
    if (m_history_pos < count) {
        ui->lineEdit->setText(m_history.at(m_history_pos));
    } else {
        ui->lineEdit->setText(m_line_before_browsing.isNull() ? QString() : m_line_before_browsing);
    }
}

// A wallet that is not listed gives index -1, which clears the selection; lines then run without a
// wallet.
void RPCConsole::setCurrentWallet(WalletModel* wallet_model)
{
    const int index{ui->WalletSelector->findData(QVariant::fromValue(wallet_model))};
    ui->WalletSelector->setCurrentIndex(index);
}

// Creates the executor and starts its thread. The executor has no parent, since Qt refuses to move
// an object that has one to another thread.
void RPCConsole::startExecutor()
{
    m_executor = new RPCExecutor(m_node);
    m_executor->moveToThread(&m_executor_thread);
    // With this window as the context object, the lambda runs on the GUI thread although the
    // signal comes from the executor's, so it may touch widgets and m_is_executing without a lock.
    connect(m_executor, &RPCExecutor::reply, this, [this](int category, const QString& command) {
        // The reply takes the place of the "Executing…" row.
        ui->messagesWidget->undo();
        message(category, command);
        scrollToEnd();
        m_is_executing = false;
    });
    // Nothing else deletes the executor here: it goes when its thread finishes.
    connect(&m_executor_thread, &QThread::finished, m_executor, &QObject::deleteLater);
    m_executor_thread.start();
    // The timer's context object lives on the new thread, so the lambda runs there and names that
    // thread, not the GUI one.
    QTimer::singleShot(0, m_executor, [] { RenameThread("qt-rpcconsole"); });
}

// Escape closes only a separate window. Embedded in the main window, the type is Qt::Widget and
// the key does nothing.
void RPCConsole::keyPressEvent(QKeyEvent* event)
{
    if (windowType() != Qt::Widget && event->key() == Qt::Key_Escape) close();
}

void RPCConsole::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_client_model && m_client_model->getPeerTableModel()) m_client_model->getPeerTableModel()->startRefreshTimer();
}

// Header layouts are captured on each hide, so the destructor need not ask the tables for them.
void RPCConsole::hideEvent(QHideEvent* event)
{
    m_peer_header_state = ui->peerWidget->horizontalHeader()->saveState();
    m_ban_header_state = ui->banlistWidget->horizontalHeader()->saveState();
    QWidget::hideEvent(event);
    if (m_client_model && m_client_model->getPeerTableModel()) m_client_model->getPeerTableModel()->stopRefreshTimer();
}
