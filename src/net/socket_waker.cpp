#include "net/socket_waker.h"

#include "platform/socket.h"
#include "util/format.h"

#include <array>
#include <cstddef>
#include <stdexcept>

SocketWaker::SocketWaker()
{
    const auto pair{platform::OpenSocketPair()};
    if (!pair) throw std::runtime_error{strprintf("Cannot create a socket pair: %s", LastNetworkErrorString())};
    m_reader = std::make_shared<const Sock>(pair->front());
    m_writer = std::make_unique<const Sock>(pair->back());
}

void SocketWaker::Wake()
{
    if (m_pending.exchange(true)) return;
    const std::array<std::byte, 1> signal{};
    if (m_writer->Send(signal) <= 0) m_pending = false;
}

void SocketWaker::Reset()
{
    // A wake-up between these two steps sends nothing, and need not: its change is seen after the second.
    std::array<std::byte, 1> signal;
    if (m_reader->Recv(signal) > 0) m_pending.exchange(false);
}
