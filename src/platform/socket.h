#pragma once

#include "platform/socket_address.h"

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>

/// The socket calls of the operating system. The rest of the program reaches them through `Sock`.
/// After any failure `LastSocketError()` gives the reason as an `errno` value.
namespace platform {

using SocketHandle = int;
inline constexpr SocketHandle INVALID_SOCKET{-1};

/// Asks for the longest queue of pending connections that the system allows.
inline constexpr int MAX_LISTEN_BACKLOG{std::numeric_limits<int>::max()};

enum class SocketType {
    Tcp,
    Udp,
};

enum class SocketOption {
    /// Lets a listener bind while old connections linger on its port. It never admits a second listener.
    ReuseAddress,
    /// Sends small TCP segments at once.
    NoDelay,
    /// Keeps an IPv6 listener from taking IPv4 connections too.
    IPv6Only,
    /// Read-only: the outcome of a non-blocking connect, 0 on success.
    PendingError,
};

enum class RecvMode {
    Consume,
    /// Leaves the bytes in the socket for the next read.
    Peek,
};

/// The error of this thread's latest failed socket call. Read it before making any other system call.
int LastSocketError();

/// A new close-on-exec socket, or `INVALID_SOCKET`.
[[nodiscard]] SocketHandle OpenSocket(AddressFamily family, SocketType type);
/// The two ends of a new stream within this process, both non-blocking and close-on-exec.
[[nodiscard]] std::optional<std::array<SocketHandle, 2>> OpenSocketPair();
bool CloseSocket(SocketHandle socket);
[[nodiscard]] bool SetSocketNonBlocking(SocketHandle socket);

/// The number of bytes sent, or -1. Never raises SIGPIPE.
[[nodiscard]] std::ptrdiff_t SocketSend(SocketHandle socket, std::span<const std::byte> data);
/// The number of bytes received, 0 at the end of the stream, or -1.
[[nodiscard]] std::ptrdiff_t SocketRecv(SocketHandle socket, std::span<std::byte> buffer, RecvMode mode);

[[nodiscard]] bool SocketConnect(SocketHandle socket, const SocketAddress& address);
[[nodiscard]] bool SocketBind(SocketHandle socket, const SocketAddress& address);
[[nodiscard]] bool SocketListen(SocketHandle socket, int backlog);
/// The next pending connection as a non-blocking, close-on-exec socket, or `INVALID_SOCKET`.
[[nodiscard]] SocketHandle SocketAccept(SocketHandle socket, SocketAddress& peer);

[[nodiscard]] std::optional<int> GetSocketOption(SocketHandle socket, SocketOption option);
[[nodiscard]] bool SetSocketOption(SocketHandle socket, SocketOption option, int value);
[[nodiscard]] std::optional<SocketAddress> GetSocketName(SocketHandle socket);

} // namespace platform
