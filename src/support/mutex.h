#pragma once

#include "support/thread_annotations.h"

#include <cstdint>
#include <mutex>
#include <source_location>

/// Where a lock stands in the order in which one thread may take locks: a thread that holds a lock of some rank
/// takes no lock of a lower rank, unless it holds that very lock already, and no other lock of the same rank, unless
/// a `lock_order::SameRank` of this thread allows it. One exception is written with the order: a wallet's write gate
/// may be taken under a key manager's lock that the thread took with a wallet's lock held. Locks without a rank are
/// not checked. These are the wallet's locks and the node's locks as the wallet meets them; `wallet/wallet.h` writes
/// the order: which locks have each rank, and why they come in this order.
enum class LockRank : uint8_t {
    NONE,
    WALLET_LIST,
    MINING_PAYOUT,
    WALLET_UNLOCK,
    WALLET_RELOCK,
    WALLET,
    WALLET_WRITE_GATE,
    CHAIN,
    MEMPOOL,
    KEY_MANAGER,
    WALLET_KEY,
    LEAF,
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

/// Says that this thread is about to wait for another thread that may take the locks of `rank` and of the ranks after
/// it: a thread that holds one of them meanwhile ends the process, as for a lock taken against the order, since the
/// other thread could never finish.
void Waiting(LockRank rank, const std::source_location& where = std::source_location::current());

/// While it lives, this thread may take a lock of `rank` while it holds another of that rank. The caller owes an order
/// between those locks that every thread keeps, or a proof that no other thread can reach the later ones.
class SameRank
{
public:
    explicit SameRank(LockRank rank);
    ~SameRank();
    SameRank(const SameRank&) = delete;
    SameRank& operator=(const SameRank&) = delete;

private:
    LockRank m_rank;
};

} // namespace lock_order

/// A standard mutex that the thread-safety analysis can follow, with a rank in the lock order if it is given one.
template <typename Native>
class LOCKABLE AnnotatedMutex : public Native
{
public:
    using NativeLock = std::unique_lock<Native>;

    AnnotatedMutex() = default;
    explicit AnnotatedMutex(LockRank rank) : m_rank{rank} {}

    /// Checked against the lock order as a `UniqueLock` is, for the standard library's locks over this mutex.
    void lock(const std::source_location& where = std::source_location::current())
        ACQUIRES_LOCK() NO_THREAD_SAFETY_ANALYSIS
    {
        if (m_rank != LockRank::NONE) lock_order::Acquiring(static_cast<Native*>(this), m_rank, where);
        Native::lock();
    }
    bool try_lock(const std::source_location& where = std::source_location::current())
        TRIES_LOCK(true) NO_THREAD_SAFETY_ANALYSIS
    {
        const bool locked{Native::try_lock()};
        if (locked && m_rank != LockRank::NONE) lock_order::Acquired(static_cast<Native*>(this), m_rank, where);
        return locked;
    }
    void unlock() RELEASES_LOCK() NO_THREAD_SAFETY_ANALYSIS
    {
        if (m_rank != LockRank::NONE) lock_order::Released(static_cast<Native*>(this));
        Native::unlock();
    }

    /// Lets an annotation say `!mutex`: the caller must not hold it.
    const AnnotatedMutex& operator!() const { return *this; }

    LockRank Rank() const { return m_rank; }

private:
    LockRank m_rank{LockRank::NONE};
};

using Mutex = AnnotatedMutex<std::mutex>;
using RecursiveMutex = AnnotatedMutex<std::recursive_mutex>;

/// Holds a mutex for a scope. It is a `std::unique_lock`, so over a `Mutex` a `std::condition_variable` can wait on it.
/// A ranked mutex is checked against the lock order when it is taken. A wait on a condition variable lets it go and
/// takes it again unseen: that keeps the order only while the thread holds no lock that it took after this one, which
/// is why the ranked locks that a condition variable waits on are of the last rank, and why the wait says first, with
/// `lock_order::Waiting`, which locks the thread that wakes it may need.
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
