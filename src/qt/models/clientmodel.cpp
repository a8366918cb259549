/*
 * Brings node state to the GUI by two routes: callbacks that the node fires, and a timer on a
 * second thread that reads counters. Both copy their values into a lambda for `announce`, so the
 * signals fire on the model's thread. Most getters ask the node directly; block count, best hash
 * and header tip are kept from the first answer and overwritten by `tipChanged`. The constructor
 * subscribes last, once the tables that a callback touches exist, and `stop` drops the
 * subscriptions before it ends the thread.
 */
#include "qt/models/clientmodel.h"

#include "common/args.h"
#include "common/system.h"
#include "interfaces/handler.h"
#include "interfaces/node.h"
#include "net/local_addresses.h"
#include "netbase/proxy.h"
#include "qt/node/bantablemodel.h"
#include "qt/node/peertablemodel.h"
#include "qt/node/peertablesortproxy.h"
#include "qt/widgets/guiutil.h"
#include "util/client_version.h"
#include "util/sync.h"
#include "util/thread.h"
#include "util/time.h"
#include "util/translation.h"

#include <QDebug>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace {
constexpr auto POLL_INTERVAL{std::chrono::milliseconds{250}};
/// The shortest gap between two throttled tips of one kind.
constexpr int64_t TIP_THROTTLE_NS{250'000'000};

// When the last tip of each kind was passed on, shared by every client model so that a second one cannot double the
// GUI's load during initial download.
int64_t g_last_header_tip_update_notification{0};
int64_t g_last_block_tip_update_notification{0};

int64_t SteadyNanos()
{
    // The mockable clock runs as the steady one unless a test holds it, so the throttle's tests need not sleep.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(MockableSteadyClock::now().time_since_epoch()).count();
}
} // namespace

ClientModel::ClientModel(interfaces::Node& node, OptionsModel* options_model, QObject* parent)
    : QObject(parent), m_node{node}, m_options_model{options_model}, m_poll_thread{new QThread(this)}
{
    // Has no parent, since Qt refuses to move an object that has one to another thread; the
    // `finished` connection below deletes it instead.
    auto* timer = new QTimer;
    timer->setInterval(POLL_INTERVAL);
    // Direct, so `pollCounters` runs where the timer fires, which is the poll thread after the
    // move below, and a slow answer from the node does not hold up the GUI.
    connect(
        timer, &QTimer::timeout, timer, [this] { pollCounters(); }, Qt::DirectConnection);
    connect(m_poll_thread, &QThread::finished, timer, &QObject::deleteLater);
    // A timer can be started only from the thread it lives in. `started` is emitted on the new
    // thread, and the direct connection keeps the call there.
    connect(
        m_poll_thread, &QThread::started, timer, [timer] { timer->start(); }, Qt::DirectConnection);
    timer->moveToThread(m_poll_thread);
    m_poll_thread->start();
    // With the timer as context the lambda runs in the timer's thread, so the poll thread gets the
    // name and not the caller's.
    QTimer::singleShot(0, timer, [] { RenameThread("qt-clientmodl"); });

    m_peer_table_model = new PeerTableModel(m_node, this);
    m_peer_table_sort_proxy = new PeerTableSortProxy(this);
    m_peer_table_sort_proxy->setSourceModel(m_peer_table_model);
    m_ban_table_model = new BanTableModel(m_node, this);

    subscribeToCoreSignals();
}

ClientModel::~ClientModel()
{
    // The poll thread is a child of this object, and Qt aborts when a running `QThread` is
    // destroyed, so it must be joined before the base class deletes its children.
    stop();
}

void ClientModel::stop()
{
    unsubscribeFromCoreSignals();
    m_poll_thread->quit();
    // Waits for a poll in progress to return. On a second call the thread has ended already and
    // this returns at once.
    m_poll_thread->wait();
}

void ClientModel::pollCounters()
{
    // The node takes its own locks for these.
    const auto mempool_count{static_cast<long>(m_node.getMempoolSize())};
    const size_t mempool_usage{m_node.getMempoolDynamicUsage()};
    const size_t mempool_max{m_node.getMempoolMaxUsage()};
    const auto bytes_in{static_cast<quint64>(m_node.getTotalBytesRecv())};
    const auto bytes_out{static_cast<quint64>(m_node.getTotalBytesSent())};
    announce([=, this] {
        Q_EMIT mempoolSizeChanged(mempool_count, mempool_usage, mempool_max);
        Q_EMIT bytesChanged(bytes_in, bytes_out);
    });
}

// Compares whole values instead of casting, so a mask that matches none of the three, such as 0 or
// 4, counts as `PeerDirection::None`.
int ClientModel::getNumConnections(unsigned int flags) const
{
    PeerDirection direction{PeerDirection::None};
    if (flags == static_cast<unsigned int>(PeerDirection::In)) {
        direction = PeerDirection::In;
    } else if (flags == static_cast<unsigned int>(PeerDirection::Out)) {
        direction = PeerDirection::Out;
    } else if (flags == static_cast<unsigned int>(PeerDirection::Both)) {
        direction = PeerDirection::Both;
    }
    return static_cast<int>(m_node.getNodeCount(direction));
}

std::map<CNetAddr, LocalAddressInfo> ClientModel::getNetLocalAddresses() const
{
    return m_node.getNetLocalAddresses();
}

void ClientModel::cacheHeaderTip() const
{
    int height;
    int64_t block_time;
    // The outputs are read only on success. Otherwise the caches stay at -1, and the next getter
    // asks the node again.
    if (m_node.getHeaderTip(height, block_time)) {
        m_header_tip_height = height;
        m_header_tip_time = block_time;
    }
}

int ClientModel::getHeaderTipHeight() const
{
    if (m_header_tip_height == -1) cacheHeaderTip();
    return m_header_tip_height;
}

int64_t ClientModel::getHeaderTipTime() const
{
    if (m_header_tip_time == -1) cacheHeaderTip();
    return m_header_tip_time;
}

int ClientModel::getNumBlocks() const
{
    if (m_block_count == -1) m_block_count = m_node.getNumBlocks();
    return m_block_count;
}

uint256 ClientModel::getBestBlockHash() const
{
    uint256 tip_hash;
    {
        LOCK(m_tip_hash_mutex);
        tip_hash = m_tip_hash;
    }
    if (!tip_hash.IsNull()) return tip_hash;

    // Asked without the lock: a block tip may fill the cache meanwhile, and then it wins.
    tip_hash = m_node.getBestBlockHash();
    LOCK(m_tip_hash_mutex);
    // A null answer leaves the cache empty, so a later call asks again.
    if (m_tip_hash.IsNull()) m_tip_hash = tip_hash;
    return m_tip_hash;
}

BlockSource ClientModel::getBlockSource() const
{
    // Checked first, so a node that loads blocks from disk while it has peers reports `DISK`.
    if (m_node.isLoadingBlocks()) return BlockSource::DISK;
    if (getNumConnections() > 0) return BlockSource::NETWORK;
    return BlockSource::NONE;
}

QString ClientModel::getStatusBarWarnings() const
{
    return QString::fromStdString(m_node.getWarnings().translated);
}

QString ClientModel::formatFullVersion() const
{
    return QString::fromStdString(FullVersionString());
}

QString ClientModel::formatSubVersion() const
{
    return QString::fromStdString(g_user_agent);
}

bool ClientModel::isReleaseVersion() const
{
    return true;
}

QString ClientModel::formatClientStartupTime() const
{
    // The start is worked out backwards from now: an uptime of 90 s at 12:01:30 gives 12:00:00.
    // Each call computes it again, so a change of the system clock moves the result.
    const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(GetUptime()).count();
    return QDateTime::currentDateTime().addSecs(-uptime).toString(Qt::TextDate);
}

QString ClientModel::dataDir() const
{
    return GUIUtil::PathToQString(gArgs.GetDataDirNet());
}

QString ClientModel::blocksDir() const
{
    return GUIUtil::PathToQString(gArgs.GetBlocksDirPath());
}

bool ClientModel::getProxyInfo(std::string& ip_port) const
{
    const std::optional<Proxy> ipv4 = m_node.getProxy(NET_IPV4);
    const std::optional<Proxy> ipv6 = m_node.getProxy(NET_IPV6);
    // `ip_port` stays untouched here. On success it names the IPv4 endpoint even where the IPv6
    // one differs.
    if (!ipv4 || !ipv6) return false;
    ip_port = ipv4->m_endpoint.ToStringAddrPort();
    return true;
}

void ClientModel::tipChanged(SynchronizationState sync_state, interfaces::BlockTip tip, double verification_progress,
                             SyncType synctype)
{
    // Runs before the throttle, so a tip that the GUI never hears of still reaches the getters. A
    // `HeaderPresync` tip changes no cache and is only announced.
    if (synctype == SyncType::HeaderSync) {
        m_header_tip_height = tip.block_height;
        m_header_tip_time = tip.block_time;
    } else if (synctype == SyncType::BlockSync) {
        m_block_count = tip.block_height;
        LOCK(m_tip_hash_mutex);
        m_tip_hash = tip.block_hash;
    }

    const bool is_block = synctype == SyncType::BlockSync;
    // Blocks flood the GUI only during initial download; headers only while the block files are indexed again.
    const bool throttle =
        is_block ? sync_state != SynchronizationState::PostInit : sync_state == SynchronizationState::InitReindex;
    // Both header kinds share one stamp, so while throttled a presync tip can hold back a header
    // tip that follows it within the gap.
    int64_t& last_update = is_block ? g_last_block_tip_update_notification : g_last_header_tip_update_notification;
    int64_t now{0};
    if (throttle) {
        now = SteadyNanos();
        // With the last tip passed on at 1'000'000'000 ns, one at 1'200'000'000 is dropped and one
        // at 1'250'000'000 gets through. A dropped tip leaves the stamp alone, so a steady flood
        // cannot push the next announcement back.
        if (now < last_update + TIP_THROTTLE_NS) return;
    }
    announce([=, this] {
        Q_EMIT numBlocksChanged(tip.block_height, QDateTime::fromSecsSinceEpoch(tip.block_time), verification_progress,
                                synctype, sync_state);
    });
    // An unthrottled tip stores 0 here, so it opens no gap of its own.
    last_update = now;
}

void ClientModel::subscribeToCoreSignals()
{
    m_node_handlers.emplace_back(m_node.handleShowProgress(
        [this](const std::string& title, int progress, [[maybe_unused]] bool resume_possible) {
            // The title is converted before queueing, since the reference is good only during the
            // callback and the lambda may run later.
            announce([this, title = QString::fromStdString(title), progress] { Q_EMIT showProgress(title, progress); });
        }));
    m_node_handlers.emplace_back(m_node.handleNotifyNumConnectionsChanged(
        [this](int count) { announce([this, count] { Q_EMIT numConnectionsChanged(count); }); }));
    m_node_handlers.emplace_back(m_node.handleNotifyNetworkActiveChanged(
        [this](bool active) { announce([this, active] { Q_EMIT networkActiveChanged(active); }); }));
    m_node_handlers.emplace_back(m_node.handleNotifyAlertChanged([this] {
        qDebug() << "ClientModel: NotifyAlertChanged";
        announce([this, warnings = getStatusBarWarnings()] { Q_EMIT alertsChanged(warnings); });
    }));
    m_node_handlers.emplace_back(m_node.handleBannedListChanged([this] {
        qDebug() << "ClienModel: Requesting update for peer banlist";
        // The table lives on the GUI thread; the notification comes from a node thread.
        QMetaObject::invokeMethod(m_ban_table_model, &BanTableModel::refresh, Qt::AutoConnection);
    }));
    m_node_handlers.emplace_back(m_node.handleNotifyBlockTip(
        [this](SynchronizationState sync_state, interfaces::BlockTip tip, double verification_progress) {
            tipChanged(sync_state, tip, verification_progress, SyncType::BlockSync);
        }));
    m_node_handlers.emplace_back(
        m_node.handleNotifyHeaderTip([this](SynchronizationState sync_state, interfaces::BlockTip tip, bool presync) {
            tipChanged(sync_state, tip, /*verification_progress=*/0.0,
                       presync ? SyncType::HeaderPresync : SyncType::HeaderSync);
        }));
}

void ClientModel::unsubscribeFromCoreSignals()
{
    // Destroying the handlers is what ends the subscriptions; with an empty list a repeat does
    // nothing.
    m_node_handlers.clear();
}
