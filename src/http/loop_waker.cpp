#include "http/loop_waker.h"

#include "platform/socket.h"

#include <array>
#include <stdexcept>
#include <tuple>

LoopWaker::LoopWaker()
{
    const auto ends{platform::OpenSocketPair()};
    if (!ends) throw std::runtime_error{"Cannot create a socket pair: " + LastNetworkErrorString()};
    m_reader = std::make_shared<const Sock>(ends->front());
    m_writer = std::make_unique<const Sock>(ends->back());
}

void LoopWaker::Wake() const
{
    // The send fails only when the stream is full, and then the reader is awake already.
    std::ignore = m_writer->Send(std::array{std::byte{}});
}

void LoopWaker::Clear() const
{
    std::array<std::byte, 256> signals;
    std::ignore = m_reader->Recv(signals);
}
