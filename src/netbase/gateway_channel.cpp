/*
 * Exchanges requests and responses with a gateway over one UDP socket. Open must succeed before
 * PCPSendRecv is called, as it creates the socket that the exchange uses. PCPSendRecv sends the
 * request once per try, AwaitResponse collects datagrams until the caller's check accepts one or
 * the deadline passes, and AwaitDatagram waits in short slices to notice an interrupt. A timeout
 * leads to the next try, while a failure ends the exchange.
 */
#include "netbase/gateway_channel.h"

#include "logging/log.h"
#include "netbase/connect.h"
#include "netbase/pcp.h"
#include "support/bytes.h"
#include "util/encodings.h"
#include "util/format.h"
#include "util/thread_interrupt.h"
#include "util/time.h"

#include <algorithm>

using std::chrono::milliseconds;

namespace {

/// The longest message that PCP allows.
constexpr size_t MAX_DATAGRAM_SIZE{1100};
// Bounds how long an interrupt can go unnoticed during a wait.
constexpr milliseconds INTERRUPT_POLL_PERIOD{100};

} // namespace

std::optional<CNetAddr> GatewayChannel::Open(const CNetAddr& gateway, const std::optional<CNetAddr>& bind)
{
    const auto remote{CService{gateway, PCP_SERVER_PORT}.GetSockAddr()};
    // A socket has a single address family, so a bind address of another family than the gateway's
    // cannot work.
    if (!remote || (bind && CService{*bind, 0}.GetSAFamily() != remote->family)) return std::nullopt;

    m_sock = g_socket_factory(remote->family, platform::SocketType::Udp);
    if (!m_sock) {
        LogWarning("%s: Could not create UDP socket: %s\n", m_protocol, LastNetworkErrorString());
        return std::nullopt;
    }
    // Port 0 lets the system pick a free one. Binding has to precede Connect, which would
    // otherwise choose the local address itself.
    if (bind && !m_sock->Bind(*CService{*bind, 0}.GetSockAddr())) {
        LogWarning("%s: Could not bind to address: %s\n", m_protocol, LastNetworkErrorString());
        return std::nullopt;
    }
    // Connecting also makes the system drop datagrams from anyone but the gateway.
    if (!m_sock->Connect(*remote)) {
        LogWarning("%s: Could not connect to gateway: %s\n", m_protocol, LastNetworkErrorString());
        return std::nullopt;
    }
    // Asked only after Connect, when the system has settled on a local address for the route to
    // the gateway, even if `bind` was not given.
    const auto local{m_sock->GetSockName()};
    if (!local) {
        LogWarning("%s: Could not get sock name: %s\n", m_protocol, LastNetworkErrorString());
        return std::nullopt;
    }
    CService internal;
    if (!internal.SetSockAddr(*local)) return std::nullopt;
    // Only the address part survives the conversion to the return type; the local port is dropped.
    return internal;
}

std::optional<GatewayChannel::Datagram> GatewayChannel::PCPSendRecv(std::span<const uint8_t> request,
                                                                    const ResponseCheck& check) const
{
    for (int attempt = 0; attempt < m_tries; ++attempt) {
        if (attempt > 0) LogDebug(QZLog::NET, "%s: Retrying (%d)\n", m_protocol, attempt);
        if (m_sock->Send(AsBytes(request)) != std::ssize(request)) {
            LogDebug(QZLog::NET, "%s: Could not send request: %s\n", m_protocol, LastNetworkErrorString());
            return std::nullopt;
        }

        Datagram response;
        const Status status{AwaitResponse(check, response)};
        if (status == Status::Ready) return response;
        // An interrupt arrives here as a failure too, so it stops the remaining tries.
        if (status == Status::Failed) return std::nullopt;
        LogDebug(QZLog::NET, "%s: Timeout\n", m_protocol);
    }
    LogDebug(QZLog::NET, "%s: Giving up after %d tries\n", m_protocol, m_tries);
    return std::nullopt;
}

GatewayChannel::Status GatewayChannel::AwaitResponse(const ResponseCheck& check, Datagram& response) const
{
    // Fixed once per try, so a stream of unrelated datagrams cannot prolong the wait.
    const auto deadline{MockableSteadyClock::now() + m_timeout_per_try};
    while (true) {
        // Rounds up so that the last 0.4 ms still count as 1 ms. Once the deadline has passed, the
        // value is zero or less and AwaitDatagram reports a timeout at once.
        const Status status{AwaitDatagram(std::chrono::ceil<milliseconds>(deadline - MockableSteadyClock::now()))};
        if (status != Status::Ready) return status;

        // Needed in each round, because the previous datagram left the buffer cut to its own size.
        response.resize(MAX_DATAGRAM_SIZE);
        const std::ptrdiff_t received{m_sock->Recv(AsWritableBytes(response))};
        if (received < 0) {
            LogDebug(QZLog::NET, "%s: Could not receive response: %s\n", m_protocol, LastNetworkErrorString());
            return Status::Failed;
        }
        response.resize(static_cast<size_t>(received));
        LogDebug(QZLog::NET, "%s: Received response of %d bytes: %s\n", m_protocol, received, HexStr(response));
        if (check(response)) return Status::Ready;
    }
}

GatewayChannel::Status GatewayChannel::AwaitDatagram(milliseconds timeout) const
{
    // A timeout of 250 ms becomes waits of 100, 100 and 50 ms; the next subtraction goes below
    // zero and ends the loop.
    for (; timeout > milliseconds::zero(); timeout -= INTERRUPT_POLL_PERIOD) {
        if (m_interrupt.IsInterrupted()) return Status::Failed;

        Sock::Event occurred{0};
        if (!m_sock->Wait(std::min(timeout, INTERRUPT_POLL_PERIOD), Sock::RECV, &occurred)) {
            LogWarning("%s: Could not wait on socket: %s\n", m_protocol, LastNetworkErrorString());
            return Status::Failed;
        }
        if (occurred != 0) return Status::Ready;
    }
    return Status::TimedOut;
}

std::string DescribeResultCode(std::span<const std::string_view> names, unsigned code)
{
    // Codes index the table directly, so with five names code 4 is the last known one and code 5
    // prints as "(unknown) (code 5)".
    return strprintf("%s (code %d)", code < names.size() ? names[code] : "(unknown)", code);
}
