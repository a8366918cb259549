/*
 * Raises, awaits and clears one flag, which stays set until `Reset`.
 */
#include "util/signal_interrupt.h"

namespace util {

bool SignalInterrupt::Trigger()
{
    LOCK(m_mutex);
    // Set under the mutex, so that `Wait` cannot miss it between its check and its sleep.
    m_flag = true;
    m_triggered.notify_one();
    return true;
}

bool SignalInterrupt::Wait()
{
    WAIT_LOCK(m_mutex, lock);
    m_triggered.wait(lock, [this] { return IsSet(); });
    return true;
}

bool SignalInterrupt::Reset()
{
    m_flag = false;
    return true;
}

} // namespace util
