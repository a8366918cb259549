#pragma once

#include "interfaces/tip_info.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <exception>

namespace interfaces {
class Node;
} // namespace interfaces

/// Runs the node's main initialisation and its shutdown on a thread of its own, so that the GUI thread keeps
/// painting the splash and the shutdown window meanwhile. Tasks run one at a time, in the order they are asked for.
/// The executor itself belongs to the thread that made it; its signals are emitted on its own thread.
class InitExecutor : public QObject
{
    Q_OBJECT

public:
    /// `node` must outlive the executor. Starts the thread.
    explicit InitExecutor(interfaces::Node& node);
    /// Waits, without a limit, for a running task and for the thread to end.
    ~InitExecutor() override;

    /// Returns once the tasks asked for so far have run. For the GUI thread when no event loop runs any more; never
    /// from a task.
    void waitForTasks();

public Q_SLOTS:
    void initialize();
    void shutdown();

Q_SIGNALS:
    void initializeResult(bool success, interfaces::BlockAndHeaderTipInfo tip_info);
    void shutdownResult();
    /// `message` is the node's warnings text.
    void runawayException(QString message);

private:
    /// Logs what escaped a task (`exception` is null for anything but a standard exception) and reports it.
    void reportRunawayException(const std::exception* exception);

    interfaces::Node& m_node;
    QObject m_context;
    QThread m_thread;
};
