/*
 * Owns one socket handle and offers plain calls on it, as well as sending and line reading with a
 * deadline. The plain calls hand the platform's result straight back, while the two looping
 * methods throw std::runtime_error on permanent errors, timeout and interruption. Both loops try
 * the transfer first, then check the deadline and the interrupt, then wait for readiness. Single
 * waits go through WaitMany, so there is one polling path.
 */
#include "netbase/sock.h"

#include "logging/log.h"
#include "platform/socket_poll.h"
#include "util/error_text.h"
#include "util/format.h"
#include "util/thread_interrupt.h"
#include "util/time.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

using std::chrono::milliseconds;

namespace {

// Bounds a single peek; longer lines are gathered over several calls.
constexpr size_t PEEK_SIZE{512};

milliseconds NowInMilliseconds()
{
    return std::chrono::duration_cast<milliseconds>(NodeClock::now().time_since_epoch());
}

// Must run directly after the failed call, before anything else can overwrite the last socket
// error. It returns normally for an error that a retry may get past.
void ThrowIfErrorIsPermanent(std::string_view call)
{
    const int error{platform::LastSocketError()};
    if (IsPermanentSocketError(error)) throw std::runtime_error{strprintf("%s: %s", call, NetworkErrorString(error))};
}

/// Moves what has arrived, up to `limit` bytes or through the first terminator, from the socket to `line`.
/// Returns whether the terminator was reached; it is consumed but not appended.
bool ReadTowardsTerminator(const Sock& sock, uint8_t terminator, size_t limit, std::string& line)
{
    std::array<std::byte, PEEK_SIZE> storage;
    // The caller passes a limit above zero. With an empty buffer, a result of 0 could not be told
    // from a closed connection.
    const std::span buffer{storage.data(), std::min(limit, storage.size())};

    // Peeking leaves the bytes in the socket, so whatever follows the terminator stays there for
    // the next reader.
    const std::ptrdiff_t peeked{sock.Recv(buffer, platform::RecvMode::Peek)};
    if (peeked == 0) throw std::runtime_error{"Connection unexpectedly closed by peer"};
    if (peeked < 0) {
        ThrowIfErrorIsPermanent("recv()");
        return false;
    }

    // If "OK\nNEXT" has arrived and the terminator is a newline, peeked is 7, length is 2 and
    // wanted is 3. The second read takes "OK\n", only "OK" is appended, and "NEXT" remains.
    const std::ptrdiff_t length{std::find(buffer.begin(), buffer.begin() + peeked, std::byte{terminator}) -
                                buffer.begin()};
    const bool terminated{length < peeked};
    const std::ptrdiff_t wanted{terminated ? length + 1 : length};
    const std::ptrdiff_t received{sock.Recv(buffer.first(static_cast<size_t>(wanted)))};
    // The bytes were just seen by the peek, so a different count, or an error, means the stream
    // position can no longer be relied on.
    if (received != wanted) {
        throw std::runtime_error{strprintf(
            "recv() returned %u bytes on attempt to read %u bytes but previous peek claimed %u bytes are available",
            received, wanted, peeked)};
    }
    line.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(length));
    return terminated;
}

} // namespace

// Leaving the invalid value behind keeps the moved-from object from closing the handle in its
// destructor.
Sock::Sock(Sock&& other) noexcept : m_socket{std::exchange(other.m_socket, platform::INVALID_SOCKET)} {}

Sock& Sock::operator=(Sock&& other)
{
    // On self-assignment, Close would destroy the very handle that is to be kept.
    if (this != &other) {
        Close();
        m_socket = std::exchange(other.m_socket, platform::INVALID_SOCKET);
    }
    return *this;
}

Sock::~Sock()
{
    Close();
}

void Sock::Close()
{
    if (m_socket == platform::INVALID_SOCKET) return;
    if (!platform::CloseSocket(m_socket)) LogWarning("Error closing socket %d: %s", m_socket, LastNetworkErrorString());
    // Reset even when closing failed, so that the handle is never closed a second time by the
    // destructor.
    m_socket = platform::INVALID_SOCKET;
}

std::ptrdiff_t Sock::Send(std::span<const std::byte> data) const
{
    return platform::SocketSend(m_socket, data);
}

std::ptrdiff_t Sock::Recv(std::span<std::byte> buffer, platform::RecvMode mode) const
{
    return platform::SocketRecv(m_socket, buffer, mode);
}

bool Sock::Connect(const platform::SocketAddress& address) const
{
    return platform::SocketConnect(m_socket, address);
}

bool Sock::Bind(const platform::SocketAddress& address) const
{
    return platform::SocketBind(m_socket, address);
}

bool Sock::Listen(int backlog) const
{
    return platform::SocketListen(m_socket, backlog);
}

std::unique_ptr<Sock> Sock::Accept(platform::SocketAddress& peer) const
{
    Sock accepted{platform::SocketAccept(m_socket, peer)};
    if (accepted == platform::INVALID_SOCKET) return nullptr;
    // If the allocation fails, the constructor does not run, so the local object still owns the
    // connection and closes it on return. The caller then gets null, as for a failed accept.
    return std::unique_ptr<Sock>{new (std::nothrow) Sock{std::move(accepted)}};
}

std::optional<int> Sock::GetSockOpt(platform::SocketOption option) const
{
    return platform::GetSocketOption(m_socket, option);
}

bool Sock::SetSockOpt(platform::SocketOption option, int value) const
{
    return platform::SetSocketOption(m_socket, option, value);
}

std::optional<platform::SocketAddress> Sock::GetSockName() const
{
    return platform::GetSocketName(m_socket);
}

bool Sock::SetNonBlocking() const
{
    return platform::SetSocketNonBlocking(m_socket);
}

bool Sock::IsSelectable() const
{
    return true;
}

bool Sock::Wait(milliseconds timeout, Event requested, Event* occurred) const
{
    // Aliasing an empty shared_ptr gives a pointer without ownership, so the map can hold this
    // object without ever deleting it.
    const std::shared_ptr<const Sock> unowned{std::shared_ptr<const Sock>{}, this};
    EventsPerSock events{{unowned, Events{requested}}};
    // On failure the caller's event variable is left untouched.
    if (!WaitMany(timeout, events)) return false;
    if (occurred) *occurred = events.begin()->second.occurred;
    return true;
}

bool Sock::WaitMany(milliseconds timeout, EventsPerSock& events_per_sock) const
{
    // Kept between calls so that the socket loops do not allocate on every pass.
    thread_local std::vector<platform::PollEntry> entries;
    // Clearing keeps the capacity; entries of an earlier call must not survive, since results are
    // matched by position.
    entries.clear();
    for (const auto& [sock, events] : events_per_sock) {
        if (!sock->IsSelectable()) return false;
        entries.push_back({
            .socket = sock->m_socket,
            .want_read = (events.requested & RECV) != 0,
            .want_write = (events.requested & SEND) != 0,
        });
    }

    if (!platform::PollSockets(entries, timeout)) return false;

    // Entries were added in the map's iteration order, and the map's keys do not change in
    // between, so walking both in step pairs each socket with its result.
    auto entry{entries.cbegin()};
    for (auto& [sock, events] : events_per_sock) {
        // ERR is reported whether or not it was requested.
        events.occurred = (entry->readable ? RECV : 0) | (entry->writable ? SEND : 0) | (entry->failed ? ERR : 0);
        ++entry;
    }
    return true;
}

void Sock::SendComplete(std::span<const std::byte> data, milliseconds timeout, const CThreadInterrupt& interrupt) const
{
    const milliseconds deadline{NowInMilliseconds() + timeout};
    size_t sent{0};
    while (true) {
        // Resumes behind what was accepted: after 4 of 10 bytes, the next call offers the last 6.
        // As sending precedes the deadline check, even a zero timeout gets one attempt.
        const std::ptrdiff_t count{Send(data.subspan(sent))};
        if (count < 0) {
            ThrowIfErrorIsPermanent("send()");
        } else {
            sent += static_cast<size_t>(count);
        }
        // Checked before the deadline, so a transfer that completes late still succeeds.
        if (sent == data.size()) return;

        const milliseconds left{deadline - NowInMilliseconds()};
        if (left <= milliseconds::zero()) {
            throw std::runtime_error{
                strprintf("Send timeout (sent only %u of %u bytes before that)", sent, data.size())};
        }
        // The wait that follows lasts at most one slice, so an interrupt is noticed without
        // waiting for the full timeout. Its result can be ignored because the next Send shows the
        // socket's state.
        if (interrupt.IsInterrupted()) {
            throw std::runtime_error{
                strprintf("Send interrupted (sent only %u of %u bytes before that)", sent, data.size())};
        }
        (void)Wait(std::min(left, IO_WAIT_SLICE), SEND);
    }
}

void Sock::SendComplete(std::string_view text, milliseconds timeout, const CThreadInterrupt& interrupt) const
{
    SendComplete(std::as_bytes(std::span{text}), timeout, interrupt);
}

std::string Sock::RecvUntilTerminator(uint8_t terminator, milliseconds timeout, const CThreadInterrupt& interrupt,
                                      size_t max_data) const
{
    const milliseconds deadline{NowInMilliseconds() + timeout};
    std::string line;
    // The terminator must lie within the first max_data bytes. With max_data 5, "four\n" is
    // returned as "four", but "hello\n" fails because its first 5 bytes hold no newline. A limit
    // of 0 fails without reading.
    while (line.size() < max_data) {
        if (ReadTowardsTerminator(*this, terminator, max_data - line.size(), line)) return line;
        // Leaves at once with the error for excess data, instead of waiting for more or reporting
        // a timeout.
        if (line.size() == max_data) break;

        const milliseconds left{deadline - NowInMilliseconds()};
        if (left <= milliseconds::zero()) {
            throw std::runtime_error{
                strprintf("Receive timeout (received %u bytes without terminator before that)", line.size())};
        }
        if (interrupt.IsInterrupted()) {
            throw std::runtime_error{
                strprintf("Receive interrupted (received %u bytes without terminator before that)", line.size())};
        }
        (void)Wait(std::min(left, IO_WAIT_SLICE), RECV);
    }
    throw std::runtime_error{strprintf("Received too many bytes without a terminator (%u)", line.size())};
}

bool Sock::IsConnected(std::string& errmsg) const
{
    if (m_socket == platform::INVALID_SOCKET) {
        errmsg = "not connected";
        return false;
    }
    std::array<std::byte, 1> probe;
    // The peek consumes nothing, so a later reader still gets the byte. Zero means that the peer
    // closed; a temporary error, such as no data yet, counts as connected.
    const std::ptrdiff_t peeked{Recv(probe, platform::RecvMode::Peek)};
    if (peeked > 0 || (peeked < 0 && !IsPermanentSocketError(platform::LastSocketError()))) return true;
    errmsg = peeked == 0 ? "closed" : LastNetworkErrorString();
    return false;
}

bool IsPermanentSocketError(int error)
{
    // Where the two codes are equal, one comparison below covers both; a platform where they
    // differ fails to build.
    static_assert(EWOULDBLOCK == EAGAIN);
    return error != EAGAIN && error != EINTR && error != EINPROGRESS;
}

std::string NetworkErrorString(int error)
{
    return SystemErrorString(error);
}

std::string LastNetworkErrorString()
{
    return NetworkErrorString(platform::LastSocketError());
}
