#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace platform {

/// While it lives, SIGINT and SIGTERM do not end the process but call a function. That runs on a thread of the
/// watcher's own, not in a signal handler, so it may lock and log. At most one watcher exists at a time.
class TerminationWatcher
{
public:
    explicit TerminationWatcher(std::function<void()> on_termination_request);

    /// Waits for a call in progress, and gives both signals their default effect back.
    ~TerminationWatcher();

    TerminationWatcher(const TerminationWatcher&) = delete;
    TerminationWatcher& operator=(const TerminationWatcher&) = delete;

private:
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace platform
