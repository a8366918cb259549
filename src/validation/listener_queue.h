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
/// the rest. A push never waits, so that the one who hands the events out goes on to the other listeners; those who
/// make the events that hold blocks wait instead, through `WaitForBlocksAtMost`, so that few blocks stay in memory for
/// a listener that is slow. Its mutex guards the queue alone: nothing else is locked under it, and no event runs with
/// it held.
class ListenerQueue
{
public:
    /// Starts the thread, named `thread_name`.
    explicit ListenerQueue(std::string thread_name);
    ListenerQueue(const ListenerQueue&) = delete;
    ListenerQueue& operator=(const ListenerQueue&) = delete;
    /// Drops what is queued and waits for the event under way. Never on the queue's own thread.
    ~ListenerQueue();

    /// Queues `event`, which `holds_block` says keeps a block in memory until it has run. Once the queue is closed,
    /// `event` is dropped.
    void Push(std::function<void()> event, bool holds_block) LOCKS_EXCLUDED(m_mutex);
    /// Waits until every event pushed so far has run, and let go of what it held, or been dropped.
    void Wait() LOCKS_EXCLUDED(m_mutex);
    /// Waits while more than `limit` of the events that hold a block have not run, or until the queue is closed.
    void WaitForBlocksAtMost(std::size_t limit) LOCKS_EXCLUDED(m_mutex);
    /// Drops the events that have not started, and ends the thread once the one under way, if any, has run. Whoever
    /// waits for the blocks to go goes on at once.
    void Close() LOCKS_EXCLUDED(m_mutex);

    /// How many events have not started.
    std::size_t Pending() LOCKS_EXCLUDED(m_mutex);
    /// Whether the thread has ended, after a `Close`.
    bool Exited() LOCKS_EXCLUDED(m_mutex);

private:
    void Run() LOCKS_EXCLUDED(m_mutex);

    struct Event {
        std::function<void()> run;
        bool holds_block;
    };

    Mutex m_mutex;
    std::condition_variable m_pushed_cv;
    std::condition_variable m_ended_cv;
    std::deque<Event> m_events GUARDED_BY(m_mutex);
    /// The events that hold a block, queued or under way.
    std::size_t m_blocks GUARDED_BY(m_mutex){0};
    /// Events pushed, and those of them that have run or been dropped.
    uint64_t m_pushed GUARDED_BY(m_mutex){0};
    uint64_t m_ended GUARDED_BY(m_mutex){0};
    bool m_closed GUARDED_BY(m_mutex){false};
    bool m_exited GUARDED_BY(m_mutex){false};
    /// Last, so that the thread starts once the rest is ready.
    std::thread m_thread;
};
