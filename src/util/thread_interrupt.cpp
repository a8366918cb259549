#include "util/thread_interrupt.h"

bool CThreadInterrupt::IsInterrupted() const
{
    return m_flag.load(std::memory_order_acquire);
}

bool CThreadInterrupt::WasInterrupted() const
{
    return IsInterrupted();
}

void CThreadInterrupt::Interrupt()
{
    // Under the mutex, so that a sleeper that has just tested the flag cannot miss the wake-up.
    WITH_LOCK(m_mutex, m_flag.store(true, std::memory_order_release));
    m_wake.notify_all();
}

void CThreadInterrupt::Reset()
{
    m_flag.store(false, std::memory_order_release);
}

bool CThreadInterrupt::SleepFor(Clock::duration duration)
{
    WAIT_LOCK(m_mutex, lock);
    return !m_wake.wait_for(lock, duration, [this] { return m_flag.load(std::memory_order_acquire); });
}
