#pragma once

#include "netbase/sock.h"

#include <memory>

/// Lets other threads end the socket thread's wait when they have left it work.
class LoopWaker
{
public:
    /// Throws `std::runtime_error` if the process is out of descriptors.
    LoopWaker();

    /// Ends the current wait, or the next one. Never blocks.
    void Wake() const;

    /// Readable from a `Wake` until the next `Clear`.
    const std::shared_ptr<const Sock>& Socket() const { return m_reader; }
    void Clear() const;

private:
    std::shared_ptr<const Sock> m_reader;
    std::unique_ptr<const Sock> m_writer;
};
