/*
 * Posts its work as functors to m_context, a plain object moved to m_thread, so the thread's event
 * loop runs them in posting order and initialize() and shutdown() return at once. Results leave by
 * signals; an exception goes to reportRunawayException() instead, and no result signal follows it.
 */
#include "qt/app/initexecutor.h"

#include "interfaces/node.h"
#include "util/exception_report.h"
#include "util/thread.h"
#include "util/translation.h"

#include <QDebug>
#include <QMetaObject>

InitExecutor::InitExecutor(interfaces::Node& node) : QObject(), m_node{node}
{
    m_context.moveToThread(&m_thread);
    m_thread.start(QThread::InheritPriority);
}

InitExecutor::~InitExecutor()
{
    qDebug() << __func__ << ": Stopping thread";
    // The loop ends after the task it is running; a task still queued may not start. The wait must
    // finish before the members go, since destroying a running QThread aborts the process.
    m_thread.quit();
    m_thread.wait();
    qDebug() << __func__ << ": Stopped thread";
}

void InitExecutor::reportRunawayException(const std::exception* exception)
{
    PrintExceptionContinue(exception, "Runaway exception");
    Q_EMIT runawayException(QString::fromStdString(m_node.getWarnings().translated));
}

void InitExecutor::waitForTasks()
{
    // The empty functor queues behind the earlier tasks, and the blocking call returns once it has
    // run.
    QMetaObject::invokeMethod(
        &m_context, [] {}, Qt::BlockingQueuedConnection);
}

void InitExecutor::initialize()
{
    QMetaObject::invokeMethod(&m_context, [this] {
        try {
            RenameThread("qt-init");
            qDebug() << "Running initialization in thread";
            interfaces::BlockAndHeaderTipInfo tip_info;
            const bool success{m_node.appInitMain(&tip_info)};
            Q_EMIT initializeResult(success, tip_info);
        } catch (const std::exception& exception) {
            reportRunawayException(&exception);
        } catch (...) {
            reportRunawayException(nullptr);
        }
    });
}

void InitExecutor::shutdown()
{
    QMetaObject::invokeMethod(&m_context, [this] {
        try {
            qDebug() << "Running Shutdown in thread";
            m_node.appShutdown();
            qDebug() << "Shutdown finished";
            Q_EMIT shutdownResult();
        } catch (const std::exception& exception) {
            reportRunawayException(&exception);
        } catch (...) {
            reportRunawayException(nullptr);
        }
    });
}
