#include "util/thread_pool.h"

#include "util/format.h"
#include "util/thread.h"

#include <cassert>
#include <stdexcept>

void ThreadPool::Start(int num_workers)
{
    assert(num_workers > 0);
    LOCK(m_mutex);
    if (m_interrupted) throw std::runtime_error{"Thread pool has been interrupted or is stopping"};
    if (!m_workers.empty()) throw std::runtime_error{"Thread pool already started"};

    m_workers.reserve(num_workers);
    for (int i{0}; i < num_workers; ++i) {
        m_workers.emplace_back(util::TraceThread, strprintf("%s.%02d", m_name, i), [this] { WorkerThread(); });
    }
}

util::Expected<void, ThreadPool::SubmitError> ThreadPool::CheckAccepting() const
{
    if (m_workers.empty()) return util::Unexpected{SubmitError::NoActiveWorkers};
    if (m_interrupted) return util::Unexpected{SubmitError::Interrupted};
    return {};
}

util::Expected<void, ThreadPool::SubmitError> ThreadPool::Enqueue(Task task)
{
    {
        LOCK(m_mutex);
        if (const auto accepting{CheckAccepting()}; !accepting) return accepting;
        m_queue.push_back(std::move(task));
    }
    m_work_or_interrupt.notify_one();
    return {};
}

util::Expected<std::vector<std::future<void>>, ThreadPool::SubmitError>
ThreadPool::Submit(std::vector<std::function<void()>> callables)
{
    std::vector<std::future<void>> futures;
    futures.reserve(callables.size());
    {
        LOCK(m_mutex);
        if (const auto accepting{CheckAccepting()}; !accepting) return util::Unexpected{accepting.error()};
        for (auto& callable : callables)
            futures.push_back(m_queue.emplace_back(std::move(callable)).get_future());
    }
    m_work_or_interrupt.notify_all();
    return futures;
}

bool ThreadPool::IsInterrupted() const
{
    return WITH_LOCK(m_mutex, return m_interrupted);
}

std::size_t ThreadPool::QueuedTaskCount() const
{
    return WITH_LOCK(m_mutex, return m_queue.size());
}

std::size_t ThreadPool::WorkerCount() const
{
    return WITH_LOCK(m_mutex, return m_workers.size());
}

void ThreadPool::Interrupt()
{
    WITH_LOCK(m_mutex, m_interrupted = true);
    m_work_or_interrupt.notify_all();
}

void ThreadPool::Stop()
{
    std::vector<std::thread> workers;
    {
        LOCK(m_mutex);
        const std::thread::id id{std::this_thread::get_id()};
        for (const std::thread& worker : m_workers)
            assert(worker.get_id() != id);
        workers.swap(m_workers);
        m_interrupted = true;
    }
    m_work_or_interrupt.notify_all();

    while (RunNextTask()) {
    }
    for (std::thread& worker : workers)
        worker.join();
    WITH_LOCK(m_mutex, m_interrupted = false);
}

void ThreadPool::WorkerThread()
{
    while (WaitForWork())
        RunNextTask();
}

bool ThreadPool::WaitForWork()
{
    WAIT_LOCK(m_mutex, lock);
    while (!m_interrupted && m_queue.empty())
        m_work_or_interrupt.wait(lock);
    return !m_queue.empty();
}

bool ThreadPool::RunNextTask()
{
    Task task;
    {
        LOCK(m_mutex);
        if (m_queue.empty()) return false;
        task = std::move(m_queue.front());
        m_queue.pop_front();
    }
    task();
    return true;
}

std::string_view SubmitErrorText(ThreadPool::SubmitError error)
{
    switch (error) {
    case ThreadPool::SubmitError::NoActiveWorkers: return "No active workers";
    case ThreadPool::SubmitError::Interrupted: return "Interrupted";
    }
    return "Unknown error";
}
