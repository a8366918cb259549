#pragma once

#include "support/mutex.h"
#include "support/thread_annotations.h"

#include <cassert>
#include <condition_variable>
#include <memory>

/// Releases a held lock for a scope and takes it again at the end. Written with `REVERSE_LOCK`.
template <typename MutexType>
class SCOPED_LOCKABLE ReverseLock
{
public:
    /// The lock is taken again at the end as if at `where`, so that a report of the order names the caller.
    ReverseLock(UniqueLock<MutexType>& lock, [[maybe_unused]] const MutexType& mutex,
                std::source_location where = std::source_location::current()) RELEASES_LOCK(mutex)
        : m_lock{lock}, m_where{where}
    {
        assert(std::addressof(mutex) == lock.mutex());
        m_lock.unlock();
    }
    ~ReverseLock() RELEASES_LOCK() { m_lock.lock(m_where); }

    ReverseLock(const ReverseLock&) = delete;
    ReverseLock& operator=(const ReverseLock&) = delete;

private:
    UniqueLock<MutexType>& m_lock;
    const std::source_location m_where;
};

/// Tells the reader and the thread-safety analysis that the caller holds `mutex`, where the analysis cannot see it
/// (inside a lambda, behind a virtual call). Costs nothing at run time.
template <typename MutexType>
void AssertLockHeld([[maybe_unused]] const MutexType& mutex) ASSERTS_LOCK(mutex)
{}

#define SYNC_PASTE(prefix, number) prefix##number
#define SYNC_NUMBERED(prefix, number) SYNC_PASTE(prefix, number)
#define SYNC_UNIQUE_NAME(prefix) SYNC_NUMBERED(prefix, __COUNTER__)

/// Holds `mutex` to the end of the enclosing scope.
#define LOCK(mutex) const UniqueLock SYNC_UNIQUE_NAME(scoped_lock_)(mutex)

/// Holds both mutexes to the end of the enclosing scope, taking them in the order given.
#define LOCK2(first, second)                                                                                           \
    LOCK(first);                                                                                                       \
    LOCK(second)

/// Like `LOCK`, but names the lock so that it can be waited on or reversed.
#define WAIT_LOCK(mutex, name) UniqueLock name(mutex)

/// Takes `mutex` only if it is free; `name` tests true when it was.
#define TRY_LOCK(mutex, name) UniqueLock name(mutex, std::try_to_lock)

/// Lets go of `lock`, which holds `mutex`, to the end of the enclosing scope.
#define REVERSE_LOCK(lock, mutex) const ReverseLock SYNC_UNIQUE_NAME(reverse_lock_)(lock, mutex)

/// Runs one statement with `mutex` held and yields what it returns: `WITH_LOCK(m_mutex, return m_count)`.
#define WITH_LOCK(mutex, ...)                                                                                          \
    ([&]() -> decltype(auto) {                                                                                         \
        LOCK(mutex);                                                                                                   \
        __VA_ARGS__;                                                                                                   \
    }())
