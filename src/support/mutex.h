#pragma once

#include "support/thread_annotations.h"

#include <cstdint>
#include <mutex>
#include <source_location>

/// Where a lock stands in the order in which one thread may take locks: a thread that holds a lock of some rank
/// takes no lock of a lower rank, unless it holds that very lock already. Locks without a rank are not checked.
/// These are the wallet's locks and the node's locks as the wallet meets them; `wallet/wallet.h` says why they come
/// in this order.
enum class LockRank : uint8_t {
    NONE,
    WALLET_UNLOCK,
    WALLET_RELOCK,
    WALLET,
    CHAIN,
    MEMPOOL,
    KEY_MANAGER,
    WALLET_KEY,
};

namespace lock_order {

/// Records that this thread is about to wait for `mutex` of `rank`, taken at `where`. A lock that the order forbids
/// ends the process with a report of both places, so that the test that took it fails however rarely the two
/// threads would meet.
void Acquiring(const void* mutex, LockRank rank, const std::source_location& where);
/// Records a lock that this thread has taken without waiting, which no order can make deadlock.
void Acquired(const void* mutex, LockRank rank, const std::source_location& where);
/// Records that this thread has let go of one hold of `mutex`.
void Released(const void* mutex);

} // namespace lock_order

/// A standard mutex that the thread-safety analysis can follow, with a rank in the lock order if it is given one.
template <typename Native>
class LOCKABLE AnnotatedMutex : public Native
{
public:
    using NativeLock = std::unique_lock<Native>;

    AnnotatedMutex() = default;
    explicit AnnotatedMutex(LockRank rank) : m_rank{rank} {}

    void lock() ACQUIRES_LOCK() NO_THREAD_SAFETY_ANALYSIS { Native::lock(); }
    bool try_lock() TRIES_LOCK(true) NO_THREAD_SAFETY_ANALYSIS { return Native::try_lock(); }
    void unlock() RELEASES_LOCK() NO_THREAD_SAFETY_ANALYSIS { Native::unlock(); }

    /// Lets an annotation say `!mutex`: the caller must not hold it.
    const AnnotatedMutex& operator!() const { return *this; }

    LockRank Rank() const { return m_rank; }

private:
    LockRank m_rank{LockRank::NONE};
};

using Mutex = AnnotatedMutex<std::mutex>;
using RecursiveMutex = AnnotatedMutex<std::recursive_mutex>;

/// Holds a mutex for a scope. It is a `std::unique_lock`, so over a `Mutex` a `std::condition_variable` can wait on it.
/// A ranked mutex is checked against the lock order when it is taken; a wait on a condition variable lets it go and
/// takes it again unseen, which the order allows, since the thread holds nothing else meanwhile that it did not
/// hold before.
template <typename MutexType>
class SCOPED_LOCKABLE UniqueLock : public MutexType::NativeLock
{
    using Base = typename MutexType::NativeLock;

public:
    explicit UniqueLock(MutexType& mutex, std::source_location where = std::source_location::current())
        ACQUIRES_LOCK(mutex)
        : Base{(Acquiring(&mutex, where), Base{mutex})}, m_rank{mutex.Rank()}
    {}

    /// Does not wait: test the lock before relying on it.
    UniqueLock(MutexType& mutex, std::try_to_lock_t tag, std::source_location where = std::source_location::current())
        ACQUIRES_LOCK(mutex)
        : Base{mutex, tag}, m_rank{mutex.Rank()}
    {
        if (m_rank != LockRank::NONE && this->owns_lock()) lock_order::Acquired(this->mutex(), m_rank, where);
    }

    /// Locks nothing when `mutex` is null.
    explicit UniqueLock(MutexType* mutex, std::source_location where = std::source_location::current())
        ACQUIRES_LOCK(mutex)
        : Base{mutex ? (Acquiring(mutex, where), Base{*mutex}) : Base{}}, m_rank{mutex ? mutex->Rank() : LockRank::NONE}
    {}

    ~UniqueLock() RELEASES_LOCK()
    {
        if (m_rank != LockRank::NONE && this->owns_lock()) lock_order::Released(this->mutex());
    }

    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    /// Takes the mutex again after `unlock`, checked as when it was first taken.
    void lock(std::source_location where = std::source_location::current())
    {
        if (m_rank != LockRank::NONE) lock_order::Acquiring(this->mutex(), m_rank, where);
        Base::lock();
    }
    void unlock()
    {
        if (m_rank != LockRank::NONE) lock_order::Released(this->mutex());
        Base::unlock();
    }

private:
    /// Ranked locks are known by the address of their standard mutex, which `mutex()` gives back.
    static void Acquiring(MutexType* mutex, const std::source_location& where)
    {
        using Native = typename Base::mutex_type;
        if (mutex->Rank() != LockRank::NONE) lock_order::Acquiring(static_cast<Native*>(mutex), mutex->Rank(), where);
    }

    LockRank m_rank;
};
