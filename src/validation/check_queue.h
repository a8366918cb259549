#pragma once

#include "logging/log.h"
#include "util/format.h"
#include "util/sync.h"
#include "util/thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

template <typename Check>
class CCheckQueueControl;

/// How long a thread that finds the queue empty keeps looking for new checks before it sleeps. The thread that
/// connects a block adds a transaction's checks every few microseconds, so that with many workers the queue is empty
/// between most of them; a worker that slept there would have to be woken for each, and the wake, paid by the adding
/// thread, costs more than the check.
inline constexpr std::chrono::microseconds CHECK_QUEUE_SPIN_TIME{100};

/// Runs checks on a fixed pool of workers, which the thread that added them joins once it has added the last.
/// A `Check` is movable, and calling it gives a `std::optional` that holds its failure, if any.
/// It is used through a `CCheckQueueControl`.
template <typename Check>
class CCheckQueue
{
public:
    using Result = std::invoke_result_t<Check&>;

    /// A thread takes at most `batch_size` checks at a time.
    CCheckQueue(size_t batch_size, int worker_count) : m_batch_size{batch_size}
    {
        LogInfo("Script verification uses %d additional threads", worker_count);
        try {
            for (int number{0}; number < worker_count; ++number) {
                m_workers.emplace_back([this, number] {
                    RenameThread(strprintf("scriptch.%02i", number));
                    Loop(Role::Worker);
                });
            }
        } catch (...) {
            StopWorkers();
            throw;
        }
    }

    CCheckQueue(const CCheckQueue&) = delete;
    CCheckQueue& operator=(const CCheckQueue&) = delete;
    ~CCheckQueue() { StopWorkers(); }

    bool HasThreads() const { return !m_workers.empty(); }

    /// How many threads sleep on an empty queue, for tests.
    size_t SleepingWorkers() const LOCKS_EXCLUDED(m_mutex) { return WITH_LOCK(m_mutex, return m_idle); }

private:
    friend class CCheckQueueControl<Check>;

    enum class Role { Worker, Master };

    /// Holds the queue's mutex. It tries for a while before it sleeps, since the mutex is held for a few instructions
    /// at a time, and a thread that sleeps on it must be woken by the one that lets it go.
    class SCOPED_LOCKABLE QueueLock
    {
    public:
        explicit QueueLock(Mutex& mutex) ACQUIRES_LOCK(mutex) NO_THREAD_SAFETY_ANALYSIS : m_lock{mutex, std::defer_lock}
        {
            Lock();
        }
        ~QueueLock() RELEASES_LOCK() = default;
        QueueLock(const QueueLock&) = delete;
        QueueLock& operator=(const QueueLock&) = delete;

        void Lock() ACQUIRES_LOCK() NO_THREAD_SAFETY_ANALYSIS
        {
            for (int attempt{0}; attempt < LOCK_ATTEMPTS; ++attempt) {
                if (m_lock.try_lock()) return;
                std::this_thread::yield();
            }
            m_lock.lock();
        }
        /// Takes the mutex only if it is free. The thread-safety analysis does not follow this one.
        bool TryLock() { return m_lock.try_lock(); }
        void Unlock() RELEASES_LOCK() NO_THREAD_SAFETY_ANALYSIS { m_lock.unlock(); }

        /// For waiting on a condition variable.
        std::unique_lock<std::mutex>& Native() { return m_lock; }

    private:
        static constexpr int LOCK_ATTEMPTS{100};
        std::unique_lock<std::mutex> m_lock;
    };

    void Add(std::vector<Check>& checks) LOCKS_EXCLUDED(m_mutex)
    {
        if (checks.empty()) return;
        size_t wake;
        bool wake_all;
        {
            QueueLock lock{m_mutex};
            m_queue.insert(m_queue.end(), std::move_iterator{checks.begin()}, std::move_iterator{checks.end()});
            m_unfinished += checks.size();
            m_available.store(m_queue.size(), std::memory_order_relaxed);
            // Each thread that is looking for work takes a check without being woken, and a check keeps at most one
            // thread busy, so only the checks beyond those threads need a sleeping worker.
            wake = checks.size() > m_searching ? std::min(checks.size() - m_searching, m_idle) : 0;
            wake_all = wake > 1 && wake == m_idle;
        }
        if (wake_all) {
            m_worker_wakeup.notify_all();
        } else {
            for (size_t i{0}; i < wake; ++i)
                m_worker_wakeup.notify_one();
        }
        checks.clear();
    }

    /// A worker returns when the queue is destroyed. The master returns the first failure once every check is done.
    Result Loop(Role role) LOCKS_EXCLUDED(m_mutex)
    {
        std::vector<Check> batch;
        batch.reserve(m_batch_size);

        QueueLock lock{m_mutex};
        ++m_participants;
        while (WaitForChecks(role, lock)) {
            TakeBatch(batch);
            // After a failure the remaining checks only need counting off.
            Result failure;
            if (!m_failure) {
                lock.Unlock();
                failure = RunBatch(batch);
                lock.Lock();
            }
            if (failure && !m_failure) m_failure = std::move(failure);
            m_unfinished -= batch.size();
            batch.clear();
            if (m_unfinished == 0 && role == Role::Worker) {
                Tell(Role::Master);
                if (m_master_sleeping) m_master_wakeup.notify_one();
            }
        }
        --m_participants;
        return role == Role::Master ? std::exchange(m_failure, {}) : Result{};
    }

    /// False when it is time to leave the loop.
    bool WaitForChecks(Role role, QueueLock& lock) EXCLUSIVE_LOCKS_REQUIRED(m_mutex)
    {
        bool looked{false};
        while (m_queue.empty() && !m_stopping) {
            if (role == Role::Master && m_unfinished == 0) return false;
            // Whatever the look found, the conditions are read again before the thread sleeps.
            looked = !looked;
            if (looked) {
                LookForChange(role, lock);
                continue;
            }
            ++m_idle;
            if (role == Role::Master) {
                m_master_sleeping = true;
                m_master_wakeup.wait(lock.Native());
                m_master_sleeping = false;
            } else {
                m_worker_wakeup.wait(lock.Native());
            }
            --m_idle;
        }
        return !m_stopping;
    }

    /// Lets the mutex go until checks are added or the news that this thread waits for comes (for the master the end
    /// of the last check, for a worker the stop), but for no more than `CHECK_QUEUE_SPIN_TIME`. Of the threads that see
    /// new checks, those that find the mutex taken look again rather than wait for it, since the checks may well be
    /// gone by then.
    void LookForChange(Role role, QueueLock& lock) EXCLUSIVE_LOCKS_REQUIRED(m_mutex) NO_THREAD_SAFETY_ANALYSIS
    {
        const std::atomic<uint64_t>& news{News(role)};
        const uint64_t seen{news.load(std::memory_order_relaxed)};
        if (role == Role::Worker) ++m_searching;
        lock.Unlock();
        const auto deadline{std::chrono::steady_clock::now() + CHECK_QUEUE_SPIN_TIME};
        while (!(m_available.load(std::memory_order_relaxed) > 0 && lock.TryLock())) {
            if (news.load(std::memory_order_relaxed) != seen || std::chrono::steady_clock::now() >= deadline) {
                lock.Lock();
                break;
            }
            std::this_thread::yield();
        }
        if (role == Role::Worker) --m_searching;
    }

    /// Tells the master that looks for work that the last check is done, or the workers that they are to stop. The
    /// workers go on looking when the last check is done: in a block whose checks they keep up with, that happens
    /// between nearly every two transactions, and a worker that slept there would have to be woken for the next.
    std::atomic<uint64_t>& News(Role role) { return role == Role::Master ? m_master_news : m_worker_news; }
    void Tell(Role role) EXCLUSIVE_LOCKS_REQUIRED(m_mutex) { News(role).fetch_add(1, std::memory_order_relaxed); }

    /// Batches shrink as the queue drains, so that all threads finish at about the same time.
    void TakeBatch(std::vector<Check>& batch) EXCLUSIVE_LOCKS_REQUIRED(m_mutex)
    {
        const size_t share{m_queue.size() / (m_participants + m_idle + 1)};
        const auto first{m_queue.end() - std::max<size_t>(1, std::min(m_batch_size, share))};
        batch.assign(std::move_iterator{first}, std::move_iterator{m_queue.end()});
        m_queue.erase(first, m_queue.end());
        m_available.store(m_queue.size(), std::memory_order_relaxed);
    }

    static Result RunBatch(std::vector<Check>& batch)
    {
        for (Check& check : batch) {
            if (Result failure{check()}) return failure;
        }
        return {};
    }

    void StopWorkers() LOCKS_EXCLUDED(m_mutex)
    {
        {
            QueueLock lock{m_mutex};
            m_stopping = true;
            Tell(Role::Worker);
        }
        m_worker_wakeup.notify_all();
        for (std::thread& worker : m_workers)
            worker.join();
    }

    const size_t m_batch_size;
    mutable Mutex m_mutex;
    std::condition_variable m_worker_wakeup;
    std::condition_variable m_master_wakeup;
    /// The checks that nobody has taken yet.
    std::vector<Check> m_queue GUARDED_BY(m_mutex);
    /// Those and the ones being run.
    size_t m_unfinished GUARDED_BY(m_mutex){0};
    size_t m_participants GUARDED_BY(m_mutex){0};
    /// Threads that sleep on their condition variable.
    size_t m_idle GUARDED_BY(m_mutex){0};
    /// Workers that look for work without sleeping.
    size_t m_searching GUARDED_BY(m_mutex){0};
    bool m_master_sleeping GUARDED_BY(m_mutex){false};
    /// The size of `m_queue`, and counts moved by the other news that the master and the workers look for, read
    /// without the mutex.
    std::atomic<size_t> m_available{0};
    std::atomic<uint64_t> m_master_news{0};
    std::atomic<uint64_t> m_worker_news{0};
    Result m_failure GUARDED_BY(m_mutex);
    bool m_stopping GUARDED_BY(m_mutex){false};
    std::vector<std::thread> m_workers;
    /// Held by the one control that may use the queue at a time.
    std::mutex m_control_mutex;
};

/// The sole use of a queue for one round of checks. No check outlives it.
template <typename Check>
class CCheckQueueControl
{
public:
    explicit CCheckQueueControl(CCheckQueue<Check>& queue) : m_queue{queue}, m_lock{queue.m_control_mutex} {}
    CCheckQueueControl(const CCheckQueueControl&) = delete;
    CCheckQueueControl& operator=(const CCheckQueueControl&) = delete;

    ~CCheckQueueControl()
    {
        if (!m_done) Complete();
    }

    /// Moves the checks out of `checks`, which is left empty and keeps its capacity.
    void Add(std::vector<Check>& checks)
    {
        m_done = false;
        m_queue.Add(checks);
    }

    /// Helps until all checks are done. Which of several failures it returns depends on timing.
    typename CCheckQueue<Check>::Result Complete()
    {
        m_done = true;
        return m_queue.Loop(CCheckQueue<Check>::Role::Master);
    }

private:
    CCheckQueue<Check>& m_queue;
    const std::lock_guard<std::mutex> m_lock;
    bool m_done{false};
};
