#pragma once

#include "util/sync.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>

/// The events of one listener, run in their order on a thread of its own, so that a listener that waits holds up no
/// other: on a worker of a shared pool it would hold the worker, and as many such listeners as workers would hold up
/// the rest. At most `capacity` of them wait: a producer that finds the queue full waits for room, and so holds back
/// the events that it has still to hand out. Its mutex guards the queue alone: nothing else is locked under it, and no
/// event runs with it held.
class ListenerQueue
{
public:
    /// Starts the thread, named `thread_name`.
    ListenerQueue(std::string thread_name, std::size_t capacity);
    ListenerQueue(const ListenerQueue&) = delete;
    ListenerQueue& operator=(const ListenerQueue&) = delete;
    /// Drops what is queued and waits for the event under way. Never on the queue's own thread.
    ~ListenerQueue();

    /// Waits while the queue is full. Once it is closed, `event` is dropped.
    void Push(std::function<void()> event) LOCKS_EXCLUDED(m_mutex);
    /// Waits until every event pushed so far has run, and let go of what it held, or been dropped.
    void Wait() LOCKS_EXCLUDED(m_mutex);
    /// Drops the events that have not started, and ends the thread once the one under way, if any, has run. A producer
    /// waiting for room goes on at once.
    void Close() LOCKS_EXCLUDED(m_mutex);

    /// How many events have not started.
    std::size_t Pending() LOCKS_EXCLUDED(m_mutex);
    /// Whether the thread has ended, after a `Close`.
    bool Exited() LOCKS_EXCLUDED(m_mutex);

private:
    void Run() LOCKS_EXCLUDED(m_mutex);

    const std::size_t m_capacity;
    Mutex m_mutex;
    std::condition_variable m_pushed_cv;
    std::condition_variable m_taken_cv;
    std::condition_variable m_ended_cv;
    std::deque<std::function<void()>> m_events GUARDED_BY(m_mutex);
    /// Events pushed, and those of them that have run or been dropped.
    uint64_t m_pushed GUARDED_BY(m_mutex){0};
    uint64_t m_ended GUARDED_BY(m_mutex){0};
    bool m_closed GUARDED_BY(m_mutex){false};
    bool m_exited GUARDED_BY(m_mutex){false};
    /// Last, so that the thread starts once the rest is ready.
    std::thread m_thread;
};
