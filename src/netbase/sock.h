#pragma once

#include "platform/socket.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

class CThreadInterrupt;

/// The longest that a deadline-bound operation waits before it looks at its interrupt again.
inline constexpr std::chrono::milliseconds IO_WAIT_SLICE{1000};

/// Owns one socket. All socket traffic goes through these virtual operations, so that tests can stand in for them.
///
/// The thin wrappers never throw: after a failure `platform::LastSocketError()` gives the reason.
/// A `Sock` takes no lock; threads that share one arrange their own turns.
class Sock
{
public:
    using Event = uint8_t;
    /// A read or an accept would not block.
    static constexpr Event RECV{0b001};
    /// A write would not block, or a connect has ended.
    static constexpr Event SEND{0b010};
    /// An error is pending. It cannot be requested, and is reported only where `RECV` was.
    static constexpr Event ERR{0b100};

    struct Events {
        Event requested{0};
        Event occurred{0};
    };

    struct HashByHandle {
        size_t operator()(const std::shared_ptr<const Sock>& sock) const
        {
            return static_cast<size_t>(sock ? sock->m_socket : platform::INVALID_SOCKET);
        }
    };
    struct EqualByHandle {
        bool operator()(const std::shared_ptr<const Sock>& a, const std::shared_ptr<const Sock>& b) const
        {
            return a && b && a->m_socket == b->m_socket;
        }
    };
    /// The keys keep the sockets open for as long as a wait is using them.
    using EventsPerSock = std::unordered_map<std::shared_ptr<const Sock>, Events, HashByHandle, EqualByHandle>;

    /// Takes ownership of `socket`; `platform::INVALID_SOCKET` gives an empty object.
    explicit Sock(platform::SocketHandle socket) : m_socket{socket} {}
    Sock(Sock&& other) noexcept;
    /// Closes the socket held so far.
    virtual Sock& operator=(Sock&& other);
    virtual ~Sock();

    bool operator==(platform::SocketHandle socket) const { return m_socket == socket; }

    /// The number of bytes sent, or -1.
    [[nodiscard]] virtual std::ptrdiff_t Send(std::span<const std::byte> data) const;
    /// The number of bytes received, 0 at the end of the stream, or -1.
    [[nodiscard]] virtual std::ptrdiff_t Recv(std::span<std::byte> buffer,
                                              platform::RecvMode mode = platform::RecvMode::Consume) const;

    [[nodiscard]] virtual bool Connect(const platform::SocketAddress& address) const;
    [[nodiscard]] virtual bool Bind(const platform::SocketAddress& address) const;
    [[nodiscard]] virtual bool Listen(int backlog = platform::MAX_LISTEN_BACKLOG) const;
    /// The next pending connection, already non-blocking, or null.
    [[nodiscard]] virtual std::unique_ptr<Sock> Accept(platform::SocketAddress& peer) const;

    [[nodiscard]] virtual std::optional<int> GetSockOpt(platform::SocketOption option) const;
    [[nodiscard]] virtual bool SetSockOpt(platform::SocketOption option, int value) const;
    [[nodiscard]] virtual std::optional<platform::SocketAddress> GetSockName() const;
    [[nodiscard]] virtual bool SetNonBlocking() const;

    /// Whether the waits can watch this socket, which they can for every real one.
    [[nodiscard]] virtual bool IsSelectable() const;

    /// Waits for one of the `requested` events. A time-out is a success in which nothing `occurred`.
    [[nodiscard]] virtual bool Wait(std::chrono::milliseconds timeout, Event requested,
                                    Event* occurred = nullptr) const;
    /// The same for any number of sockets, among which this one need not be. A failure leaves the map alone.
    [[nodiscard]] virtual bool WaitMany(std::chrono::milliseconds timeout, EventsPerSock& events_per_sock) const;

    /// Sends all of `data`. Throws `std::runtime_error` on a socket error, a time-out or an interruption.
    virtual void SendComplete(std::span<const std::byte> data, std::chrono::milliseconds timeout,
                              const CThreadInterrupt& interrupt) const;
    virtual void SendComplete(std::string_view text, std::chrono::milliseconds timeout,
                              const CThreadInterrupt& interrupt) const;

    /// Returns what precedes the next `terminator`, leaving what follows it in the socket.
    /// Throws like `SendComplete`, and also when the stream ends or the first `max_data` bytes hold no terminator.
    [[nodiscard]] virtual std::string RecvUntilTerminator(uint8_t terminator, std::chrono::milliseconds timeout,
                                                          const CThreadInterrupt& interrupt, size_t max_data) const;

    /// Probes the connection without consuming anything, and says in `errmsg` why it is gone.
    [[nodiscard]] virtual bool IsConnected(std::string& errmsg) const;

private:
    void Close();

    platform::SocketHandle m_socket;
};

/// False for the errors after which the same call may simply be made again.
bool IsPermanentSocketError(int error);

/// The system's message for a socket error, followed by its number.
std::string NetworkErrorString(int error);

/// The text of `platform::LastSocketError()`.
std::string LastNetworkErrorString();
