/*
 * Keeps tasks in a multimap sorted by due time, from which serving threads take the first entry
 * and run it unlocked. One condition variable reports each change a sleeping thread must react to:
 * a new task, shifted due times or a stop. `SerialTaskRunner` builds on this with its own queue
 * and lock: it schedules tasks that each run at most one callback, and the end of a callback
 * schedules the next.
 */
#include "util/scheduler.h"

#include <cassert>
#include <utility>

using namespace std::chrono_literals;

namespace {

// Scheduling again only after the task returns keeps its runs from overlapping: with a period of
// 10 s, a run from 10 s to 13 s is followed by one at 23 s. A task that throws is not repeated.
void Repeat(CScheduler& scheduler, const CScheduler::Function& task, std::chrono::milliseconds period)
{
    task();
    scheduler.scheduleEvery(task, period);
}

} // namespace

CScheduler::~CScheduler()
{
    assert(!AreThreadsServicingQueue());
}

void CScheduler::schedule(Function task, Clock::time_point due)
{
    WITH_LOCK(m_mutex, m_tasks.emplace(due, std::move(task)));
    m_queue_changed.notify_one();
}

void CScheduler::scheduleAfter(Function task, std::chrono::milliseconds delay)
{
    schedule(std::move(task), Clock::now() + delay);
}

void CScheduler::scheduleEvery(Function task, std::chrono::milliseconds period)
{
    scheduleAfter([this, task = std::move(task), period] { Repeat(*this, task, period); }, period);
}

void CScheduler::ServiceQueue()
{
    // Both exits must lower the count, or `AreThreadsServicingQueue` would stay true and the
    // destructor's assertion would fail.
    const auto leave{[this] {
        LOCK(m_mutex);
        --m_serving_threads;
        m_queue_changed.notify_one();
    }};

    WITH_LOCK(m_mutex, ++m_serving_threads);
    try {
        // An empty node handle converts to false and ends the loop.
        while (const auto task{TakeDueTask()})
            task.mapped()();
    } catch (...) {
        leave();
        throw;
    }
    leave();
}

CScheduler::TaskQueue::node_type CScheduler::TakeDueTask()
{
    WAIT_LOCK(m_mutex, lock);
    while (!m_stop_requested) {
        if (m_tasks.empty()) {
            m_queue_changed.wait(lock);
            continue;
        }
        // A copy, since the entry may leave the queue during the wait.
        const Clock::time_point due{m_tasks.begin()->first};
        if (due <= Clock::now()) return m_tasks.extract(m_tasks.begin());
        // A wakeup proves nothing, so the loop looks again at the stop flag and the first entry.
        // If a lone thread waits for a task due in 60 s and one due in 5 s arrives, it wakes and
        // then waits for the new one.
        m_queue_changed.wait_until(lock, due);
    }
    return {};
}

void CScheduler::RequestStop()
{
    WITH_LOCK(m_mutex, m_stop_requested = true);
    // Every waiting thread must see the flag, but only `m_service_thread` is joined below.
    m_queue_changed.notify_all();
    if (m_service_thread.joinable()) m_service_thread.join();
}

void CScheduler::AdvanceMockTime(std::chrono::seconds delta_seconds)
{
    assert(delta_seconds > 0s && delta_seconds <= 1h);
    {
        LOCK(m_mutex);
        TaskQueue advanced;
        // Keys of a map cannot change, so the queue is rebuilt. Inserting at the end keeps tasks
        // with equal due times in order.
        for (auto& [due, task] : m_tasks)
            advanced.emplace_hint(advanced.end(), due - delta_seconds, std::move(task));
        m_tasks = std::move(advanced);
    }
    m_queue_changed.notify_one();
}

std::size_t CScheduler::GetQueueInfo(Clock::time_point& first, Clock::time_point& last) const
{
    LOCK(m_mutex);
    if (!m_tasks.empty()) {
        first = m_tasks.begin()->first;
        last = m_tasks.rbegin()->first;
    }
    return m_tasks.size();
}

bool CScheduler::AreThreadsServicingQueue() const
{
    return WITH_LOCK(m_mutex, return m_serving_threads != 0);
}

void SerialTaskRunner::Enqueue(std::function<void()> callback)
{
    WITH_LOCK(m_mutex, m_pending.push_back(std::move(callback)));
    MaybeScheduleProcessQueue();
}

void SerialTaskRunner::DrainQueue()
{
    assert(!m_scheduler.AreThreadsServicingQueue());
    // Callbacks run on the calling thread, and those that they enqueue are drained as well.
    while (PendingCount() != 0)
        ProcessQueue();
}

std::size_t SerialTaskRunner::PendingCount()
{
    return WITH_LOCK(m_mutex, return m_pending.size());
}

void SerialTaskRunner::MaybeScheduleProcessQueue()
{
    // Several of these tasks may be queued at once; the surplus ones find nothing to do.
    if (WITH_LOCK(m_mutex, return CanStartCallback())) {
        m_scheduler.schedule([this] { ProcessQueue(); }, CScheduler::Clock::now());
    }
}

void SerialTaskRunner::ProcessQueue()
{
    std::function<void()> callback;
    {
        LOCK(m_mutex);
        // Checked again, since another thread may have started or taken the callback after this
        // task was scheduled.
        if (!CanStartCallback()) return;
        m_running = true;
        callback = std::move(m_pending.front());
        m_pending.pop_front();
    }
    try {
        callback();
    } catch (...) {
        // Without this, `m_running` would stay true after an exception and no later callback could
        // start.
        FinishCallback();
        throw;
    }
    FinishCallback();
}

void SerialTaskRunner::FinishCallback()
{
    // The flag must fall first, because `CanStartCallback` refuses while it is set.
    WITH_LOCK(m_mutex, m_running = false);
    MaybeScheduleProcessQueue();
}
