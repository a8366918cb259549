#include "validation/listener_queue.h"

#include "support/mutex.h"
#include "util/thread.h"

#include <utility>

ListenerQueue::ListenerQueue(std::string thread_name)
    : m_thread{&util::TraceThread, std::move(thread_name), std::function<void()>{[this] { Run(); }}}
{}

ListenerQueue::~ListenerQueue()
{
    Close();
    m_thread.join();
}

void ListenerQueue::Push(std::function<void()> event, bool holds_block)
{
    LOCK(m_mutex);
    if (m_closed) return;
    m_events.push_back({std::move(event), holds_block});
    ++m_pushed;
    if (holds_block) ++m_blocks;
    m_pushed_cv.notify_one();
}

void ListenerQueue::WaitForBlocksAtMost(std::size_t limit)
{
    WAIT_LOCK(m_mutex, lock);
    if (m_closed || m_blocks <= limit) return;
    // A listener's events take the wallets' locks and those after them.
    lock_order::Waiting(LockRank::WALLET);
    m_ended_cv.wait(lock, [&]() EXCLUSIVE_LOCKS_REQUIRED(m_mutex) { return m_closed || m_blocks <= limit; });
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
    std::deque<Event> dropped;
    {
        LOCK(m_mutex);
        m_closed = true;
        m_ended += m_events.size();
        for (const Event& event : m_events)
            m_blocks -= event.holds_block;
        dropped.swap(m_events);
    }
    m_pushed_cv.notify_all();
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
        Event event{std::move(m_events.front())};
        m_events.pop_front();
        {
            REVERSE_LOCK(lock, m_mutex);
            event.run();
            // What the event holds goes before it counts as delivered, so that a waiter finds it let go.
            event.run = nullptr;
        }
        ++m_ended;
        m_blocks -= event.holds_block;
        m_ended_cv.notify_all();
    }
    m_exited = true;
}
