#pragma once

#include "util/expected.h"
#include "util/sync.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

/// A fixed set of named workers that take tasks from one queue, first in, first out. Every task that was accepted
/// runs, even if the pool stops first; its result or its exception arrives through its future.
class ThreadPool
{
public:
    enum class SubmitError {
        NoActiveWorkers,
        Interrupted,
    };

    /// The workers will be called `name.00`, `name.01` and so on.
    explicit ThreadPool(std::string name) : m_name{std::move(name)} {}
    ~ThreadPool() { Stop(); }

    /// Throws `std::runtime_error` unless the pool is new or was stopped. `num_workers` must be positive.
    void Start(int num_workers) LOCKS_EXCLUDED(m_mutex);

    /// Queues a callable without arguments.
    template <std::invocable Callable, typename Result = std::invoke_result_t<Callable>>
    [[nodiscard]] util::Expected<std::future<Result>, SubmitError> Submit(Callable&& callable) LOCKS_EXCLUDED(m_mutex)
    {
        std::packaged_task<Result()> task{std::forward<Callable>(callable)};
        std::future<Result> future{task.get_future()};
        const auto queued{Enqueue(Task{std::move(task)})};
        if (!queued) return util::Unexpected{queued.error()};
        return future;
    }

    /// Queues all of `callables` next to each other, or none. The futures are in the same order.
    [[nodiscard]] util::Expected<std::vector<std::future<void>>, SubmitError>
    Submit(std::vector<std::function<void()>> callables) LOCKS_EXCLUDED(m_mutex);

    /// Tasks that are being run do not count.
    std::size_t QueuedTaskCount() const LOCKS_EXCLUDED(m_mutex);

    /// 0 unless the pool was started and has not been stopped.
    std::size_t WorkerCount() const LOCKS_EXCLUDED(m_mutex);

    /// Refuses further tasks and lets the workers end once the queue is empty. Does not wait.
    void Interrupt() LOCKS_EXCLUDED(m_mutex);
    /// True from `Interrupt` until `Stop` has joined the workers.
    bool IsInterrupted() const LOCKS_EXCLUDED(m_mutex);

    /// Helps to empty the queue and joins the workers; the pool can then be started again. Not for use by a worker.
    void Stop() LOCKS_EXCLUDED(m_mutex);

private:
    using Task = std::packaged_task<void()>;

    util::Expected<void, SubmitError> CheckAccepting() const EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    util::Expected<void, SubmitError> Enqueue(Task task) LOCKS_EXCLUDED(m_mutex);

    void WorkerThread() LOCKS_EXCLUDED(m_mutex);

    /// Blocks until a task is queued. False when the pool is interrupted and none is left.
    bool WaitForWork() LOCKS_EXCLUDED(m_mutex);

    /// False when the queue is empty.
    bool RunNextTask() LOCKS_EXCLUDED(m_mutex);

    const std::string m_name;
    mutable Mutex m_mutex;
    std::condition_variable m_work_or_interrupt;
    std::deque<Task> m_queue GUARDED_BY(m_mutex);
    bool m_interrupted GUARDED_BY(m_mutex){false};
    std::vector<std::thread> m_workers GUARDED_BY(m_mutex);
};

std::string_view SubmitErrorText(ThreadPool::SubmitError error);
