#pragma once

#include "validation/signals.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

/// Holds the queue of validation events behind a task that waits until it is opened, with enough others queued behind
/// it that the next invalidation step waits for the queue, with `cs_main` released.
class HeldQueue
{
public:
    explicit HeldQueue(ValidationSignals& signals) : m_signals{signals}
    {
        const auto started{std::make_shared<std::promise<void>>()};
        std::future<void> running{started->get_future()};
        m_signals.EnqueueCallback([started, opened = m_opened.get_future().share()] {
            started->set_value();
            opened.wait();
        });
        running.wait();
        for (int filler{0}; filler < QUEUED_FILLERS; ++filler)
            m_signals.EnqueueCallback([] {});
        m_pending = m_signals.PendingCallbackCount();
    }
    HeldQueue(const HeldQueue&) = delete;
    HeldQueue& operator=(const HeldQueue&) = delete;
    ~HeldQueue() { Open(); }

    /// Returns once some thread waits for the queue to drain, which it does by queueing a task of its own.
    void AwaitWaiter() const
    {
        while (m_signals.PendingCallbackCount() == m_pending)
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    void Open()
    {
        if (m_open) return;
        m_open = true;
        m_opened.set_value();
    }

private:
    /// More than the events that an invalidation lets wait before it waits for the queue itself.
    static constexpr int QUEUED_FILLERS{11};

    ValidationSignals& m_signals;
    std::promise<void> m_opened;
    bool m_open{false};
    size_t m_pending{0};
};
