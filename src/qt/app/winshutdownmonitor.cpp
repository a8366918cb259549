/*
 * Answers the desktop session's end messages with zero, running the shutdown callback first when
 * the message is a query, and leaves every other event to Qt.
 */
#include "qt/app/winshutdownmonitor.h"

#include "platform/session_end.h"

#include <QDebug>

bool WinShutdownMonitor::nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result)
{
    // The type must be checked before the cast, which is valid only for session messages.
    if (event_type != platform::SESSION_MESSAGE_TYPE) return false;
    switch (static_cast<const platform::SessionMessage*>(message)->number) {
    case platform::SESSION_END_QUERY:
        m_shutdown_fn();
        *result = 0;
        // True stops further handling, so the zero in `result` stands as the answer.
        return true;
    case platform::SESSION_END: *result = 0; return true;
    }
    return false;
}

void WinShutdownMonitor::registerShutdownBlockReason(const QString& reason, quintptr window_id)
{
    qInfo() << "registerShutdownBlockReason: Shutdown block reason for window" << window_id << ":" << reason;
}
