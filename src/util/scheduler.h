#pragma once

#include "util/sync.h"
#include "util/task_runner.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <thread>

/// Runs tasks when they fall due on the real steady clock, those due together in the order they were scheduled.
/// Any thread may schedule, and so may a task: none runs with the scheduler's lock held.
class CScheduler
{
public:
    using Clock = std::chrono::steady_clock;
    using Function = std::function<void()>;

    /// Started by the owner to run `ServiceQueue`; joined by `RequestStop`.
    std::thread m_service_thread;

    /// No thread may still be serving the queue. Queued tasks are dropped.
    ~CScheduler();

    void schedule(Function task, Clock::time_point due) LOCKS_EXCLUDED(m_mutex);
    void scheduleAfter(Function task, std::chrono::milliseconds delay) LOCKS_EXCLUDED(m_mutex);

    /// Runs `task` one `period` from now, and again one `period` after the end of each run.
    void scheduleEvery(Function task, std::chrono::milliseconds period) LOCKS_EXCLUDED(m_mutex);

    /// Runs tasks until a stop is requested. An exception from a task leaves through here.
    void ServiceQueue() LOCKS_EXCLUDED(m_mutex);

    /// Lets the running task finish, ends the service for good and joins the service thread. Not for use by a task.
    void RequestStop() LOCKS_EXCLUDED(m_mutex);

    /// For tests: makes every queued task due `delta_seconds` (1 to 3600) earlier.
    void AdvanceMockTime(std::chrono::seconds delta_seconds) LOCKS_EXCLUDED(m_mutex);

    /// The number of queued tasks and, unless it is 0, the earliest and the latest due time.
    std::size_t GetQueueInfo(Clock::time_point& first, Clock::time_point& last) const LOCKS_EXCLUDED(m_mutex);

    bool AreThreadsServicingQueue() const LOCKS_EXCLUDED(m_mutex);

private:
    using TaskQueue = std::multimap<Clock::time_point, Function>;

    /// Waits for the first task to fall due and takes it out. Empty once a stop is requested.
    TaskQueue::node_type TakeDueTask() LOCKS_EXCLUDED(m_mutex);

    mutable Mutex m_mutex;
    std::condition_variable m_queue_changed;
    TaskQueue m_tasks GUARDED_BY(m_mutex);
    int m_serving_threads GUARDED_BY(m_mutex){0};
    bool m_stop_requested GUARDED_BY(m_mutex){false};
};

/// Runs callbacks on a scheduler, strictly in order and never two at once, however many threads serve it.
/// The scheduler must outlive the runner, and be stopped before the runner goes.
class SerialTaskRunner final : public util::TaskRunnerInterface
{
public:
    explicit SerialTaskRunner(CScheduler& scheduler) : m_scheduler{scheduler} {}

    void Enqueue(std::function<void()> callback) override LOCKS_EXCLUDED(m_mutex);

    /// Only while no thread serves the scheduler.
    void DrainQueue() override LOCKS_EXCLUDED(m_mutex);

    std::size_t PendingCount() override LOCKS_EXCLUDED(m_mutex);

private:
    bool CanStartCallback() const EXCLUSIVE_LOCKS_REQUIRED(m_mutex) { return !m_running && !m_pending.empty(); }
    void MaybeScheduleProcessQueue() LOCKS_EXCLUDED(m_mutex);
    void ProcessQueue() LOCKS_EXCLUDED(m_mutex);
    void FinishCallback() LOCKS_EXCLUDED(m_mutex);

    CScheduler& m_scheduler;
    Mutex m_mutex;
    std::deque<std::function<void()>> m_pending GUARDED_BY(m_mutex);
    bool m_running GUARDED_BY(m_mutex){false};
};
