/*
 * Counts permits under a mutex and lets `SlotGrant` tie one permit to an object's lifetime. A
 * grant's `m_held` is true only while it has a semaphore, and it decides whether `Release` gives
 * anything back.
 */
#include "util/semaphore.h"

#include <cassert>
#include <utility>

void Semaphore::Acquire()
{
    WAIT_LOCK(m_mutex, lock);
    // A loop, since a wakeup may be spurious or another thread may take the permit first.
    while (m_permits <= 0)
        m_released.wait(lock);
    --m_permits;
}

bool Semaphore::TryAcquire()
{
    LOCK(m_mutex);
    if (m_permits <= 0) return false;
    --m_permits;
    return true;
}

void Semaphore::Release()
{
    LOCK(m_mutex);
    ++m_permits;
    m_released.notify_one();
}

SlotGrant::SlotGrant(Semaphore& semaphore, bool try_only) : m_semaphore{&semaphore}
{
    if (try_only) {
        TryAcquire();
    } else {
        Acquire();
    }
}

SlotGrant::SlotGrant(SlotGrant&& other) noexcept
    : m_semaphore{std::exchange(other.m_semaphore, nullptr)}, m_held{std::exchange(other.m_held, false)}
{}

SlotGrant& SlotGrant::operator=(SlotGrant&& other) noexcept
{
    if (this != &other) {
        // Gives back this grant's own permit before its semaphore is overwritten. Without the
        // self-check, moving a grant to itself would lose the permit.
        Release();
        m_semaphore = std::exchange(other.m_semaphore, nullptr);
        m_held = std::exchange(other.m_held, false);
    }
    return *this;
}

void SlotGrant::Acquire()
{
    assert(m_semaphore != nullptr);
    if (m_held) return;
    m_semaphore->Acquire();
    m_held = true;
}

bool SlotGrant::TryAcquire()
{
    if (!m_held && m_semaphore != nullptr) m_held = m_semaphore->TryAcquire();
    return m_held;
}

void SlotGrant::Release()
{
    // Clearing the flag in the same step lets a second call, or the destructor, do nothing.
    if (std::exchange(m_held, false)) m_semaphore->Release();
}
