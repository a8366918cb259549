#pragma once

#include <cstddef>
#include <functional>

namespace util {

/// Runs callbacks one at a time, in the order in which they were queued.
class TaskRunnerInterface
{
public:
    virtual ~TaskRunnerInterface() = default;

    virtual void Enqueue(std::function<void()> callback) = 0;

    /// Runs everything that is queued, and whatever that queues, on the calling thread.
    virtual void DrainQueue() = 0;

    /// How many callbacks have not started yet.
    virtual std::size_t PendingCount() = 0;
};

} // namespace util
