#pragma once

#include "util/sync.h"

#include <atomic>
#include <chrono>
#include <condition_variable>

/// A stop flag for a service thread, with a sleep that ends as soon as the flag is set.
class CThreadInterrupt
{
public:
    using Clock = std::chrono::steady_clock;

    CThreadInterrupt() = default;
    CThreadInterrupt(const CThreadInterrupt&) = delete;
    CThreadInterrupt& operator=(const CThreadInterrupt&) = delete;
    virtual ~CThreadInterrupt() = default;

    virtual bool IsInterrupted() const;
    virtual bool WasInterrupted() const;

    /// Sets the flag and wakes every sleeper. Any thread may call it.
    virtual void Interrupt();

    /// Clears the flag, before the owner starts its thread again.
    virtual void Reset();

    /// True when the whole `duration` passed, false when the flag is or became set.
    virtual bool SleepFor(Clock::duration duration);

private:
    std::condition_variable m_wake;
    Mutex m_mutex;
    std::atomic<bool> m_flag{false};
};
