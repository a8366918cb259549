/*
 * Creates sockets and opens TCP connections, either straight to a service or through a SOCKS5
 * proxy. ConnectDirectly takes a socket from g_socket_factory, ConnectToSocket starts the
 * connection, and AwaitConnection waits for the outcome if it is still pending. A proxied
 * connection follows the same path to the proxy and then runs the SOCKS5 handshake on that socket.
 * A failure at any stage comes back as null.
 */
#include "netbase/connect.h"

#include "logging/log.h"
#include "netbase/socks5.h"
#include "util/format.h"

#include <algorithm>
#include <array>
#include <cerrno>

using std::chrono::milliseconds;

int g_connect_timeout{DEFAULT_CONNECT_TIMEOUT};
SocketFactory g_socket_factory{CreateSockOS};

namespace {

constexpr auto BAD_PORTS{std::to_array<uint16_t>({
    1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,   42,   43,    53,
    69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,  111,  113,  115,  117,  119,   123,
    135,  137,  139,  143,  161,  179,  389,  427,  465,  512,  513,  514,  515,  526,  530,  531,   532,
    540,  548,  554,  556,  563,  587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049,  3306,
    3389, 3659, 4045, 5060, 5061, 5432, 5900, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6697, 10080, 27017,
})};
// IsBadPort uses a binary search, which can miss ports in an unsorted list. The check makes a
// misplaced addition fail to compile.
static_assert(std::ranges::is_sorted(BAD_PORTS));

void LogConnectFailure(bool manual_connection, const std::string& message)
{
    if (manual_connection) {
        LogInfo("%s\n", message);
    } else {
        LogDebug(QZLog::NET, "%s\n", message);
    }
}

bool AwaitConnection(const Sock& sock, const std::string& name, bool manual_connection, milliseconds timeout)
{
    Sock::Event occurred{0};
    // False means that the wait itself failed. A timeout returns true with `occurred` still 0,
    // which is why the two are handled apart.
    if (!sock.Wait(timeout, Sock::RECV | Sock::SEND, &occurred)) {
        LogInfo("wait for connect to %s failed: %s\n", name, LastNetworkErrorString());
        return false;
    }
    if (occurred == 0) {
        LogDebug(QZLog::NET, "connection attempt to %s timed out\n", name);
        return false;
    }

    // A socket also wakes up when the attempt was refused, so readiness alone does not prove a
    // connection. The pending error tells the cases apart: 0 means connected.
    const std::optional<int> error{sock.GetSockOpt(platform::SocketOption::PendingError)};
    if (!error) {
        LogInfo("getsockopt() for %s failed: %s\n", name, LastNetworkErrorString());
        return false;
    }
    if (*error != 0) {
        LogConnectFailure(manual_connection,
                          strprintf("connect() to %s failed after wait: %s", name, NetworkErrorString(*error)));
        return false;
    }
    return true;
}

bool ConnectToSocket(const Sock& sock, const platform::SocketAddress& address, const std::string& name,
                     bool manual_connection, milliseconds timeout)
{
    if (sock.Connect(address)) return true;

    // Fetched straight after Connect, before another system call can overwrite it.
    const int error{platform::LastSocketError()};
    // The socket is already connected, which is the result wanted.
    if (error == EISCONN) return true;
    // Only these two leave an attempt under way. After any other error a wait would find the idle socket
    // writable with nothing pending, and take that for success.
    if (error == EINPROGRESS || error == EINTR) return AwaitConnection(sock, name, manual_connection, timeout);

    LogConnectFailure(manual_connection, strprintf("connect() to %s failed: %s", name, NetworkErrorString(error)));
    return false;
}

} // namespace

std::unique_ptr<Sock> CreateSockOS(platform::AddressFamily family, platform::SocketType type)
{
    if (family == platform::AddressFamily::Unspecified) return nullptr;

    const platform::SocketHandle handle{platform::OpenSocket(family, type)};
    if (handle == platform::INVALID_SOCKET) return nullptr;
    auto sock{std::make_unique<Sock>(handle)};

    // The timeout depends on this: on a blocking socket, connect would not return until the system
    // itself gave up, and AwaitConnection would get no say.
    if (!sock->SetNonBlocking()) {
        LogInfo("Error setting socket to non-blocking: %s\n", LastNetworkErrorString());
        return nullptr;
    }
    // Losing this option costs only some latency, so unlike the failure above it does not discard
    // the socket.
    if (type == platform::SocketType::Tcp && !sock->SetSockOpt(platform::SocketOption::NoDelay, 1)) {
        LogDebug(QZLog::NET, "Unable to set TCP_NODELAY on a newly created socket, continuing anyway\n");
    }
    return sock;
}

std::unique_ptr<Sock> ConnectDirectly(const CService& destination, bool manual_connection, milliseconds timeout)
{
    const std::string name{destination.ToStringAddrPort()};
    auto sock{g_socket_factory(destination.GetSAFamily(), platform::SocketType::Tcp)};
    if (!sock) {
        LogError("Cannot create a socket for connecting to %s\n", name);
        return nullptr;
    }
    // Networks that the system cannot address directly have no socket address, so the attempt ends
    // here.
    const auto address{destination.GetSockAddr()};
    if (!address) {
        LogInfo("Cannot get sockaddr for %s: unsupported network\n", name);
        return nullptr;
    }
    if (!ConnectToSocket(*sock, *address, name, manual_connection, timeout)) return nullptr;
    return sock;
}

std::unique_ptr<Sock> ConnectDirectlyDefaultTimeout(const CService& destination, bool manual_connection)
{
    return ConnectDirectly(destination, manual_connection, milliseconds{g_connect_timeout});
}

std::unique_ptr<Sock> Proxy::Connect() const
{
    if (!IsValid() || m_uses_socket_path) return nullptr;
    // Passing true puts a refusal by the proxy in the log at info level, whoever asked for the
    // connection behind it.
    return ConnectDirectlyDefaultTimeout(m_endpoint, /*manual_connection=*/true);
}

std::unique_ptr<Sock> ConnectThroughProxy(const Proxy& proxy, std::string_view destination, uint16_t port,
                                          bool& proxy_connection_failed)
{
    auto sock{proxy.Connect()};
    if (!sock) {
        // Set only on this path. A failed handshake below returns null without it, which lets the
        // caller tell an unreachable proxy from an unreachable destination.
        proxy_connection_failed = true;
        return nullptr;
    }

    // Declared out here because Socks5 gets a pointer to the content, which must live until the
    // handshake is over. Without stream isolation it stays empty and the pointer is null.
    std::optional<ProxyCredentials> credentials;
    if (proxy.m_stream_isolation) credentials = NextIsolationCredentials();
    if (!Socks5(destination, port, credentials ? &*credentials : nullptr, *sock)) return nullptr;
    return sock;
}

CService GetBindAddress(const Sock& sock)
{
    if (const auto address{sock.GetSockName()}) return CService{*address};
    LogWarning("getsockname failed\n");
    return {};
}

bool IsBadPort(uint16_t port)
{
    return std::ranges::binary_search(BAD_PORTS, port);
}
