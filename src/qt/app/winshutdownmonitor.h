#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QString>

#include <functional>

/// Turns the desktop session's end into an orderly shutdown of the node: a query whether the session may end starts
/// the shutdown and asks the session to wait, and the end itself is consumed. Lives until the process ends.
class WinShutdownMonitor : public QAbstractNativeEventFilter
{
public:
    /// `shutdown_fn` runs on the GUI thread, for each query.
    explicit WinShutdownMonitor(std::function<void()> shutdown_fn) : m_shutdown_fn{std::move(shutdown_fn)} {}

    /// Reads only events of the type `platform::SESSION_MESSAGE_TYPE`, whose `message` is a `platform::SessionMessage`.
    bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override;

    /// Records the text that the session may show while the program holds its end up. This desktop has no place to
    /// show it, so it is only logged.
    static void registerShutdownBlockReason(const QString& reason, quintptr window_id);

private:
    const std::function<void()> m_shutdown_fn;
};
