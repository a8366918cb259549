#pragma once

#include "util/sync.h"

#include <chrono>
#include <deque>

namespace node {
class Warnings;
}

/// How far the clocks of our latest outbound peers are from ours. No clock is ever adjusted by it: the user is only
/// told when ours seems wrong. Any thread may use it.
class TimeOffsets
{
public:
    /// `warnings` must outlive the object.
    explicit TimeOffsets(node::Warnings& warnings) : m_warnings{warnings} {}

    /// Records a peer's clock minus ours, in place of the oldest sample if there are enough.
    void Add(std::chrono::seconds offset) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    /// Zero while there are too few samples to trust.
    std::chrono::seconds MedianOffset() const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    /// Sets or clears the warning about the clock, and returns whether it is now set.
    bool WarnIfOutOfSync() const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

private:
    mutable Mutex m_mutex;
    /// Oldest first.
    std::deque<std::chrono::seconds> m_samples GUARDED_BY(m_mutex);
    node::Warnings& m_warnings;
};
