#pragma once

#include "util/sync.h"

#include <atomic>
#include <condition_variable>

namespace util {

/// The request to shut down: any thread may raise or poll it, and one thread waits for it.
/// It takes a mutex, so it must not be triggered from inside a signal handler.
class SignalInterrupt
{
public:
    bool IsSet() const { return m_flag.load(); }

    /// Sets the flag and wakes the waiter. True on success, as are `Wait` and `Reset`.
    bool Trigger();

    /// Blocks until the flag is set.
    bool Wait();

    bool Reset();

private:
    std::atomic<bool> m_flag{false};
    Mutex m_mutex;
    std::condition_variable m_triggered;
};

} // namespace util
