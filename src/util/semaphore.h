#pragma once

#include "util/sync.h"

#include <condition_variable>
#include <cstddef>

/// A counting semaphore. Any thread may release a permit, whichever thread took it.
class Semaphore
{
public:
    explicit Semaphore(std::ptrdiff_t permits) : m_permits{permits} {}

    /// Waits until a permit is free and takes it.
    void Acquire();

    /// Takes a permit if one is free.
    [[nodiscard]] bool TryAcquire();

    /// Adds a permit and wakes one waiter.
    void Release();

private:
    Mutex m_mutex;
    std::condition_variable m_released;
    std::ptrdiff_t m_permits GUARDED_BY(m_mutex);
};

/// A claim on one permit of a semaphore, which must outlive it. The permit moves with the grant and returns when the
/// grant goes.
class SlotGrant
{
public:
    /// Belongs to no semaphore and holds nothing.
    SlotGrant() = default;

    /// Waits for a permit, or with `try_only` takes one only if it is free.
    explicit SlotGrant(Semaphore& semaphore, bool try_only = false);

    SlotGrant(SlotGrant&& other) noexcept;
    SlotGrant& operator=(SlotGrant&& other) noexcept;
    ~SlotGrant() { Release(); }

    /// Waits for a permit unless one is held already.
    void Acquire();

    /// Whether a permit is held after trying once.
    bool TryAcquire();

    /// Returns the permit, if one is held.
    void Release();

    explicit operator bool() const noexcept { return m_held; }

private:
    Semaphore* m_semaphore{nullptr};
    bool m_held{false};
};
