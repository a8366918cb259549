#pragma once

#include "logging/log.h"
#include "util/format.h"
#include "util/sync.h"
#include "util/thread.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

template <typename Check>
class CCheckQueueControl;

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

private:
    friend class CCheckQueueControl<Check>;

    enum class Role { Worker, Master };

    void Add(std::vector<Check>& checks) LOCKS_EXCLUDED(m_mutex)
    {
        if (checks.empty()) return;
        {
            LOCK(m_mutex);
            m_queue.insert(m_queue.end(), std::move_iterator{checks.begin()}, std::move_iterator{checks.end()});
            m_unfinished += checks.size();
        }
        // A check keeps at most one worker busy, so waking more workers than there are new checks only has them
        // find an empty queue and sleep again; with many workers that costs a block more than its signatures do.
        if (checks.size() >= m_workers.size()) {
            m_worker_wakeup.notify_all();
        } else {
            for (size_t i{0}; i < checks.size(); ++i)
                m_worker_wakeup.notify_one();
        }
        checks.clear();
    }

    /// A worker returns when the queue is destroyed. The master returns the first failure once every check is done.
    Result Loop(Role role) LOCKS_EXCLUDED(m_mutex)
    {
        std::vector<Check> batch;
        batch.reserve(m_batch_size);

        WAIT_LOCK(m_mutex, lock);
        ++m_participants;
        while (WaitForChecks(role, lock)) {
            TakeBatch(batch);
            // After a failure the remaining checks only need counting off.
            Result failure;
            if (!m_failure) {
                REVERSE_LOCK(lock, m_mutex);
                failure = RunBatch(batch);
            }
            if (failure && !m_failure) m_failure = std::move(failure);
            m_unfinished -= batch.size();
            batch.clear();
            if (m_unfinished == 0 && role == Role::Worker) m_master_wakeup.notify_one();
        }
        --m_participants;
        return role == Role::Master ? std::exchange(m_failure, {}) : Result{};
    }

    /// False when it is time to leave the loop.
    bool WaitForChecks(Role role, UniqueLock<Mutex>& lock) EXCLUSIVE_LOCKS_REQUIRED(m_mutex)
    {
        while (m_queue.empty() && !m_stopping) {
            if (role == Role::Master && m_unfinished == 0) return false;
            ++m_idle;
            (role == Role::Master ? m_master_wakeup : m_worker_wakeup).wait(lock);
            --m_idle;
        }
        return !m_stopping;
    }

    /// Batches shrink as the queue drains, so that all threads finish at about the same time.
    void TakeBatch(std::vector<Check>& batch) EXCLUSIVE_LOCKS_REQUIRED(m_mutex)
    {
        const size_t share{m_queue.size() / (m_participants + m_idle + 1)};
        const auto first{m_queue.end() - std::max<size_t>(1, std::min(m_batch_size, share))};
        batch.assign(std::move_iterator{first}, std::move_iterator{m_queue.end()});
        m_queue.erase(first, m_queue.end());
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
        WITH_LOCK(m_mutex, m_stopping = true);
        m_worker_wakeup.notify_all();
        for (std::thread& worker : m_workers)
            worker.join();
    }

    const size_t m_batch_size;
    Mutex m_mutex;
    std::condition_variable m_worker_wakeup;
    std::condition_variable m_master_wakeup;
    /// The checks that nobody has taken yet.
    std::vector<Check> m_queue GUARDED_BY(m_mutex);
    /// Those and the ones being run.
    size_t m_unfinished GUARDED_BY(m_mutex){0};
    size_t m_participants GUARDED_BY(m_mutex){0};
    size_t m_idle GUARDED_BY(m_mutex){0};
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
