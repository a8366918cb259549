#include "validation/listener_queue.h"

#include "support/mutex.h"
#include "util/thread.h"

#include <utility>

ListenerQueue::ListenerQueue(std::string thread_name, std::size_t capacity)
    : m_capacity{capacity}, m_thread{&util::TraceThread, std::move(thread_name), std::function<void()>{[this] {
                                         Run();
                                     }}}
{}

ListenerQueue::~ListenerQueue()
{
    Close();
    m_thread.join();
}

void ListenerQueue::Push(std::function<void()> event)
{
    WAIT_LOCK(m_mutex, lock);
    if (m_events.size() >= m_capacity) {
        // A listener's events take the wallets' locks and those after them.
        lock_order::Waiting(LockRank::WALLET);
        m_taken_cv.wait(lock,
                        [&]() EXCLUSIVE_LOCKS_REQUIRED(m_mutex) { return m_closed || m_events.size() < m_capacity; });
    }
    if (m_closed) return;
    m_events.push_back(std::move(event));
    ++m_pushed;
    m_pushed_cv.notify_one();
}

void ListenerQueue::Wait()
{
    WAIT_LOCK(m_mutex, lock);
    const uint64_t pushed{m_pushed};
    if (m_ended >= pushed) return;
    lock_order::Waiting(LockRank::WALLET);
    m_ended_cv.wait(lock, [&]() EXCLUSIVE_LOCKS_REQUIRED(m_mutex) { return m_ended >= pushed; });
}

void ListenerQueue::Close()
{
    // Dropped with the lock let go: an event may hold the last reference to its listener, whose end may close this.
    std::deque<std::function<void()>> dropped;
    {
        LOCK(m_mutex);
        m_closed = true;
        m_ended += m_events.size();
        dropped.swap(m_events);
    }
    m_pushed_cv.notify_all();
    m_taken_cv.notify_all();
    m_ended_cv.notify_all();
}

std::size_t ListenerQueue::Pending()
{
    return WITH_LOCK(m_mutex, return m_events.size());
}

bool ListenerQueue::Exited()
{
    return WITH_LOCK(m_mutex, return m_exited);
}

void ListenerQueue::Run()
{
    WAIT_LOCK(m_mutex, lock);
    while (true) {
        m_pushed_cv.wait(lock, [&]() EXCLUSIVE_LOCKS_REQUIRED(m_mutex) { return m_closed || !m_events.empty(); });
        if (m_events.empty()) break;
        std::function<void()> event{std::move(m_events.front())};
        m_events.pop_front();
        m_taken_cv.notify_one();
        {
            REVERSE_LOCK(lock, m_mutex);
            event();
            // What the event holds goes before it counts as delivered, so that a waiter finds it let go.
            event = nullptr;
        }
        ++m_ended;
        m_ended_cv.notify_all();
    }
    m_exited = true;
}
