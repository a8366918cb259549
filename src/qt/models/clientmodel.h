#pragma once

#include "kernel/notifications.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstddef>

class OptionsModel;

namespace interfaces {
class Node;
} // namespace interfaces

/// The kind of tip that `ClientModel::numBlocksChanged` reports.
enum class SyncType {
    HeaderPresync,
    HeaderSync,
    BlockSync,
};

/// The GUI's one view of the in-process node: its notifications as Qt signals, and cached answers to the questions
/// that the windows ask often. Made after a successful start-up, with no parent; `stop` ends its work.
///
/// Only what start-up and shutdown need is here so far: the subscriptions, the polling thread, the caches and the
/// peer and ban tables are still to come.
class ClientModel : public QObject
{
    Q_OBJECT

public:
    /// `node` must outlive the model; `options_model` is not owned.
    ClientModel(interfaces::Node& node, OptionsModel* options_model, QObject* parent = nullptr);
    ~ClientModel() override;

    /// Ends every subscription and the polling. Safe to call again.
    void stop();

    interfaces::Node& node() const { return m_node; }
    OptionsModel* getOptionsModel() const { return m_options_model; }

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
    interfaces::Node& m_node;
    OptionsModel* const m_options_model;
};

Q_DECLARE_METATYPE(SyncType)
Q_DECLARE_METATYPE(SynchronizationState)
