/*
 * Puts the system's socket calls behind the program's own address, option and handle types.
 * Addresses pass through the native conversions on their way in and out, and options are mapped to
 * a level and a name. On failure nothing runs after the system call that would disturb `errno`,
 * which is where `LastSocketError` finds the reason. No call is retried here, so an interrupted or
 * would-block call reaches the caller as a failure, except in closing.
 */
#include "platform/socket.h"

#include "platform/native_address.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

struct NativeOption {
    int level;
    int name;
};

NativeOption ToNativeOption(SocketOption option)
{
    switch (option) {
    case SocketOption::ReuseAddress: return {SOL_SOCKET, SO_REUSEADDR};
    case SocketOption::NoDelay: return {IPPROTO_TCP, TCP_NODELAY};
    case SocketOption::IPv6Only: return {IPPROTO_IPV6, IPV6_V6ONLY};
    case SocketOption::PendingError: return {SOL_SOCKET, SO_ERROR};
    }
    // Reached only by a value outside the enumeration. With no default case above, a compiler can
    // warn when a new option has no mapping.
    std::abort();
}

sockaddr* AsSockaddr(sockaddr_storage& storage)
{
    return reinterpret_cast<sockaddr*>(&storage);
}

} // namespace

int LastSocketError()
{
    return errno;
}

SocketHandle OpenSocket(AddressFamily family, SocketType type)
{
    const bool tcp{type == SocketType::Tcp};
    // Setting close-on-exec in the same call leaves no gap in which another thread's fork and exec
    // could inherit the socket.
    return ::socket(NativeFamily(family), (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC,
                    tcp ? IPPROTO_TCP : IPPROTO_UDP);
}

std::optional<std::array<SocketHandle, 2>> OpenSocketPair()
{
    std::array<SocketHandle, 2> ends;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends.data()) != 0) return std::nullopt;
    return ends;
}

// Closing again after an interruption could hit a descriptor number that another thread has just
// been given.
bool CloseSocket(SocketHandle socket)
{
    // Linux releases the descriptor even when the call is interrupted.
    return ::close(socket) == 0 || errno == EINTR;
}

bool SetSocketNonBlocking(SocketHandle socket)
{
    // `F_SETFL` replaces the whole set of status flags, so the current ones are read first and
    // kept.
    const int flags{::fcntl(socket, F_GETFL)};
    return flags != -1 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != -1;
}

std::ptrdiff_t SocketSend(SocketHandle socket, std::span<const std::byte> data)
{
    // The count may be less than `data.size()`, in which case the caller has to send the rest.
    return ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
}

std::ptrdiff_t SocketRecv(SocketHandle socket, std::span<std::byte> buffer, RecvMode mode)
{
    return ::recv(socket, buffer.data(), buffer.size(), mode == RecvMode::Peek ? MSG_PEEK : 0);
}

bool SocketConnect(SocketHandle socket, const SocketAddress& address)
{
    sockaddr_storage native;
    const socklen_t length{ToNativeAddress(address, native)};
    // On a non-blocking socket, false with `EINPROGRESS` means that the attempt is under way;
    // `PendingError` gives its outcome later.
    return ::connect(socket, AsSockaddr(native), length) == 0;
}

bool SocketBind(SocketHandle socket, const SocketAddress& address)
{
    sockaddr_storage native;
    const socklen_t length{ToNativeAddress(address, native)};
    return ::bind(socket, AsSockaddr(native), length) == 0;
}

bool SocketListen(SocketHandle socket, int backlog)
{
    return ::listen(socket, backlog) == 0;
}

SocketHandle SocketAccept(SocketHandle socket, SocketAddress& peer)
{
    sockaddr_storage native{};
    socklen_t length{sizeof(native)};
    // On Linux an accepted socket does not inherit the listener's non-blocking flag, so both flags
    // are asked for here.
    const SocketHandle accepted{::accept4(socket, AsSockaddr(native), &length, SOCK_NONBLOCK | SOCK_CLOEXEC)};
    // On failure `peer` keeps its earlier value.
    if (accepted != INVALID_SOCKET) peer = FromNativeAddress(*AsSockaddr(native));
    return accepted;
}

std::optional<int> GetSocketOption(SocketHandle socket, SocketOption option)
{
    const auto [level, name] = ToNativeOption(option);
    int value{0};
    socklen_t length{sizeof(value)};
    // Reading `PendingError` also clears it, so the caller must keep the value.
    if (::getsockopt(socket, level, name, &value, &length) != 0) return std::nullopt;
    return value;
}

bool SetSocketOption(SocketHandle socket, SocketOption option, int value)
{
    const auto [level, name] = ToNativeOption(option);
    return ::setsockopt(socket, level, name, &value, sizeof(value)) == 0;
}

std::optional<SocketAddress> GetSocketName(SocketHandle socket)
{
    sockaddr_storage native{};
    socklen_t length{sizeof(native)};
    // After a bind to port 0, this is how the port that the system chose is learned.
    if (::getsockname(socket, AsSockaddr(native), &length) != 0) return std::nullopt;
    return FromNativeAddress(*AsSockaddr(native));
}

} // namespace platform
