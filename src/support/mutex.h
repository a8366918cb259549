#pragma once

#include "support/thread_annotations.h"

#include <mutex>

/// A standard mutex that the thread-safety analysis can follow.
template <typename Native>
class LOCKABLE AnnotatedMutex : public Native
{
public:
    using NativeLock = std::unique_lock<Native>;

    void lock() ACQUIRES_LOCK() NO_THREAD_SAFETY_ANALYSIS { Native::lock(); }
    bool try_lock() TRIES_LOCK(true) NO_THREAD_SAFETY_ANALYSIS { return Native::try_lock(); }
    void unlock() RELEASES_LOCK() NO_THREAD_SAFETY_ANALYSIS { Native::unlock(); }

    /// Lets an annotation say `!mutex`: the caller must not hold it.
    const AnnotatedMutex& operator!() const { return *this; }
};

using Mutex = AnnotatedMutex<std::mutex>;
using RecursiveMutex = AnnotatedMutex<std::recursive_mutex>;

/// Holds a mutex for a scope. It is a `std::unique_lock`, so over a `Mutex` a `std::condition_variable` can wait on it.
template <typename MutexType>
class SCOPED_LOCKABLE UniqueLock : public MutexType::NativeLock
{
    using Base = typename MutexType::NativeLock;

public:
    explicit UniqueLock(MutexType& mutex) ACQUIRES_LOCK(mutex) : Base{mutex} {}

    /// Does not wait: test the lock before relying on it.
    UniqueLock(MutexType& mutex, std::try_to_lock_t tag) ACQUIRES_LOCK(mutex) : Base{mutex, tag} {}

    /// Locks nothing when `mutex` is null.
    explicit UniqueLock(MutexType* mutex) ACQUIRES_LOCK(mutex) : Base{mutex ? Base{*mutex} : Base{}} {}

    ~UniqueLock() RELEASES_LOCK() {}
};
