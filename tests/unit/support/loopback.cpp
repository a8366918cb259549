#include "unit/support/loopback.h"

#include "netbase/connect.h"
#include "support/bytes.h"
#include "util/thread_interrupt.h"

#include <array>
#include <limits>
#include <stdexcept>

namespace {

bool IsReadable(const Sock& sock, std::chrono::milliseconds timeout)
{
    Sock::Event occurred{0};
    // A successful wait is not enough: only an event reported in `occurred` counts as readable.
    return sock.Wait(timeout, Sock::RECV, &occurred) && occurred != 0;
}

void AwaitReadable(const Sock& sock)
{
    if (!IsReadable(sock, TEST_PATIENCE)) throw std::runtime_error{"nothing arrived on the socket"};
}

// Returns fewer than `count` bytes when the connection ends first, and leaves it to the caller
// whether that is an error. The patience starts anew for each receive, not once for the whole
// read.
std::string ReadUpTo(const Sock& sock, size_t count)
{
    std::string data;
    std::array<char, 4096> chunk;
    while (data.size() < count) {
        AwaitReadable(sock);
        // Asks for no more than is still missing, so later bytes stay in the socket for the next
        // read: for 5000 bytes, after a full first chunk of 4096, at most 904.
        const auto received{sock.Recv(AsWritableBytes(chunk).first(std::min(chunk.size(), count - data.size())))};
        if (received <= 0) break;
        data.append(chunk.data(), static_cast<size_t>(received));
    }
    return data;
}

} // namespace

void ScriptedPeer::Write(std::string_view data) const
{
    m_sock->SendComplete(data, TEST_PATIENCE, CThreadInterrupt{});
}

std::string ScriptedPeer::Read(size_t count) const
{
    std::string data{ReadUpTo(*m_sock, count)};
    if (data.size() != count) throw std::runtime_error{"the connection ended early"};
    return data;
}

std::string ScriptedPeer::ReadLine() const
{
    return m_sock->RecvUntilTerminator('\n', TEST_PATIENCE, CThreadInterrupt{}, std::numeric_limits<size_t>::max());
}

std::string ScriptedPeer::ReadToEnd() const
{
    // This count is out of reach, so the loop stops at the end of the connection.
    return ReadUpTo(*m_sock, std::numeric_limits<size_t>::max());
}

LoopbackListener::LoopbackListener(uint16_t port)
    : m_sock{CreateSockOS(platform::AddressFamily::IPv4, platform::SocketType::Tcp)}
{
    const CService address{CNetAddr::FromIPv4({127, 0, 0, 1}), port};
    // The option must be set before the bind that it is meant to affect.
    if (!m_sock || !m_sock->SetSockOpt(platform::SocketOption::ReuseAddress, 1) ||
        !m_sock->Bind(*address.GetSockAddr()) || !m_sock->Listen()) {
        throw std::runtime_error{"cannot listen on loopback: " + LastNetworkErrorString()};
    }
}

HeldPort::HeldPort() : m_sock{CreateSockOS(platform::AddressFamily::IPv4, platform::SocketType::Tcp)}
{
    const CService any_port{CNetAddr::FromIPv4({127, 0, 0, 1}), 0};
    if (!m_sock || !m_sock->SetSockOpt(platform::SocketOption::ReuseAddress, 1) ||
        !m_sock->Bind(*any_port.GetSockAddr())) {
        throw std::runtime_error{"cannot bind on loopback: " + LastNetworkErrorString()};
    }
}

CService HeldPort::Address() const
{
    // Reads the address back from the socket, since the bind asked for port 0 and the system chose
    // the real one.
    return GetBindAddress(*m_sock);
}

CService LoopbackListener::Address() const
{
    return GetBindAddress(*m_sock);
}

ScriptedPeer LoopbackListener::Accept() const
{
    AwaitReadable(*m_sock);
    platform::SocketAddress peer;
    auto sock{m_sock->Accept(peer)};
    if (!sock) throw std::runtime_error{"cannot accept: " + LastNetworkErrorString()};
    return ScriptedPeer{std::move(sock)};
}

bool LoopbackListener::HasPendingConnection() const
{
    return IsReadable(*m_sock, std::chrono::milliseconds::zero());
}
