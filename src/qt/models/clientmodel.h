#pragma once

#include "kernel/notifications.h"
#include "support/mutex.h"
#include "support/thread_annotations.h"
#include "util/uint256.h"

#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class CNetAddr;
class OptionsModel;
class QThread;
struct LocalAddressInfo;

namespace interfaces {
class Handler;
class Node;
struct BlockTip;
} // namespace interfaces

/// The kind of tip that `ClientModel::numBlocksChanged` reports.
enum class SyncType {
    HeaderPresync,
    HeaderSync,
    BlockSync,
};

/// Where blocks come from at the moment.
enum class BlockSource {
    NONE,
    DISK,
    NETWORK,
};

/// The GUI's one view of the in-process node: its notifications as Qt signals, the mempool and traffic counters
/// polled every 250 ms on a thread of its own, and cached answers to the questions that the windows ask often. Made
/// after a successful start-up, with no parent; `stop` ends its work.
///
/// The node's notifications and the polled counters arrive on node threads and on the polling thread; the model
/// updates its caches there and emits the signals on its own (GUI) thread: one queued call for each notification it
/// passes on and for each poll.
/// The caches may be read from any thread.
class BanTableModel;
class PeerTableModel;
class PeerTableSortProxy;

class ClientModel : public QObject
{
    Q_OBJECT

public:
    /// `node` must outlive the model; `options_model` is not owned.
    ClientModel(interfaces::Node& node, OptionsModel* options_model, QObject* parent = nullptr);
    ~ClientModel() override;

    /// Ends every subscription, then quits and joins the polling thread. Safe to call again.
    void stop();

    interfaces::Node& node() const { return m_node; }
    OptionsModel* getOptionsModel() const { return m_options_model; }

    /// `flags` is a mask of 1 (inbound) and 2 (outbound).
    int getNumConnections(unsigned int flags = 3) const;
    std::map<CNetAddr, LocalAddressInfo> getNetLocalAddresses() const;
    int getNumBlocks() const;
    /// Both -1 while the node knows no header.
    int getHeaderTipHeight() const;
    int64_t getHeaderTipTime() const;
    /// Zero while the node has no tip. Never holds a lock while it asks the node.
    uint256 getBestBlockHash() const EXCLUSIVE_LOCKS_REQUIRED(!m_tip_hash_mutex);
    BlockSource getBlockSource() const;
    QString getStatusBarWarnings() const;
    QString formatFullVersion() const;
    QString formatSubVersion() const;
    bool isReleaseVersion() const;
    QString formatClientStartupTime() const;
    QString dataDir() const;
    QString blocksDir() const;
    /// The connected peers, sorted for the node window through `peerTableSortProxy`, and the banned subnets. All
    /// three are owned by the model and live on the GUI thread.
    PeerTableModel* getPeerTableModel() const { return m_peer_table_model; }
    PeerTableSortProxy* peerTableSortProxy() const { return m_peer_table_sort_proxy; }
    BanTableModel* getBanTableModel() const { return m_ban_table_model; }
    /// True, with `ip_port` set to the IPv4 proxy, only when both the IPv4 and the IPv6 proxy are set.
    bool getProxyInfo(std::string& ip_port) const;

Q_SIGNALS:
    void numConnectionsChanged(int count);
    void numBlocksChanged(int count, const QDateTime& blockDate, double nVerificationProgress, SyncType header,
                          SynchronizationState sync_state);
    void mempoolSizeChanged(long count, size_t mempoolSizeInBytes, size_t mempoolMaxSizeInBytes);
    void networkActiveChanged(bool networkActive);
    void alertsChanged(const QString& warnings);
    void bytesChanged(quint64 totalBytesIn, quint64 totalBytesOut);
    void message(const QString& title, const QString& message, unsigned int style);
    void showProgress(const QString& title, int nProgress);

private:
    void subscribeToCoreSignals();
    void unsubscribeFromCoreSignals();
    /// Caches the tip and passes it on; in initial download at most one tip of each kind per 250 ms gets through.
    void tipChanged(SynchronizationState sync_state, interfaces::BlockTip tip, double verification_progress,
                    SyncType synctype) EXCLUSIVE_LOCKS_REQUIRED(!m_tip_hash_mutex);
    /// Runs on the poll thread: reads the node's counters there and fires their signals on the model's thread.
    void pollCounters();
    /// Runs `fire`, which emits the model's signals, on the model's own thread: at once when called there, and queued
    /// when called from a node thread, so that no signal fires while the GUI thread is still connecting to it.
    template <typename Fire>
    void announce(Fire fire)
    {
        QMetaObject::invokeMethod(this, std::move(fire));
    }
    /// Fills both header caches together, when the node knows a header.
    void cacheHeaderTip() const;

    interfaces::Node& m_node;
    OptionsModel* const m_options_model;
    QThread* const m_poll_thread;
    PeerTableModel* m_peer_table_model{nullptr};
    PeerTableSortProxy* m_peer_table_sort_proxy{nullptr};
    BanTableModel* m_ban_table_model{nullptr};
    std::vector<std::unique_ptr<interfaces::Handler>> m_node_handlers;
    mutable std::atomic<int> m_header_tip_height{-1};
    mutable std::atomic<int64_t> m_header_tip_time{-1};
    mutable std::atomic<int> m_block_count{-1};
    mutable Mutex m_tip_hash_mutex;
    mutable uint256 m_tip_hash GUARDED_BY(m_tip_hash_mutex);
};

Q_DECLARE_METATYPE(SyncType)
Q_DECLARE_METATYPE(SynchronizationState)
