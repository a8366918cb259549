#pragma once

#include "netbase/sock.h"

#include <atomic>
#include <memory>

/// Lets any thread end another's wait on sockets, when what it should be waiting for has changed.
class SocketWaker
{
public:
    /// Throws `std::runtime_error` if the system has no sockets left.
    SocketWaker();

    /// Makes `Socket` readable. Costs no system call while it already is.
    void Wake();

    /// For the waiting thread to watch for `Sock::RECV`.
    const std::shared_ptr<const Sock>& Socket() const { return m_reader; }

    /// Makes `Socket` quiet again. The waiting thread calls it before it looks at what has changed.
    void Reset();

private:
    std::shared_ptr<const Sock> m_reader;
    std::unique_ptr<const Sock> m_writer;
    std::atomic<bool> m_pending{false};
};
