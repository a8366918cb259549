#include "http/remote_client.h"

#include "logging/log.h"

#include <array>
#include <span>
#include <utility>

namespace {

constexpr size_t MAX_RECEIVE_SIZE{65536};
/// A client that has left more than this unread gets no further request served.
constexpr size_t MAX_UNSENT_REPLY_SIZE{32 * 1024 * 1024};
/// An emptied send buffer beyond this size is given back, so that one large reply is not paid for by an idle client.
constexpr size_t MAX_IDLE_BUFFER_CAPACITY{1024 * 1024};

} // namespace

HTTPRemoteClient::TimePoint HTTPRemoteClient::Now()
{
    return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::steady_clock::now());
}

HTTPRemoteClient::HTTPRemoteClient(uint64_t id, const CService& address, std::unique_ptr<Sock> sock,
                                   std::shared_ptr<const LoopWaker> waker)
    : m_id{id},
      m_addr{address},
      m_origin{address.ToStringAddrPort()},
      m_sock{std::move(sock)},
      m_waker{std::move(waker)}
{}

Sock::Event HTTPRemoteClient::WantedEvents() const
{
    LOCK(m_send_mutex);
    if (UnsentSize() > 0) return Sock::SEND;
    return m_req || m_recv_buffer.empty() ? Sock::RECV : Sock::Event{0};
}

void HTTPRemoteClient::Receive()
{
    std::array<char, MAX_RECEIVE_SIZE> bytes;
    const std::ptrdiff_t count{m_sock->Recv(std::as_writable_bytes(std::span{bytes}))};
    if (count < 0) {
        const int error{platform::LastSocketError()};
        if (!IsPermanentSocketError(error)) return;
        LogDebug(QZLog::HTTP, "Permanent read error from %s (id=%llu): %s", m_origin, m_id, NetworkErrorString(error));
        m_disconnect = true;
        return;
    }
    if (count == 0) {
        LogDebug(QZLog::HTTP, "Received EOF from %s (id=%llu)", m_origin, m_id);
        m_disconnect = true;
        return;
    }
    m_last_active = Now();
    m_exchange_pending = true;
    m_recv_buffer.append(bytes.data(), count);
    m_total_received += count;
    LogDebug(QZLog::HTTP, "Received %d bytes from %s (id=%llu): total=%llu buffered=%zu", count, m_origin, m_id,
             m_total_received, m_recv_buffer.size());
}

std::unique_ptr<HTTPRequest> HTTPRemoteClient::TryReadRequest()
{
    if (!MayParseNextRequest() || !ParsePendingRequest()) return nullptr;
    {
        LOCK(m_send_mutex);
        if (UnsentSize() > MAX_UNSENT_REPLY_SIZE) return nullptr;
        m_req_busy = true;
        m_input_waiting = !m_recv_buffer.empty();
    }
    LogDebug(QZLog::HTTP, "Received a %s request for %s from %s (id=%llu)",
             RequestMethodName(m_req->GetRequestMethod()), m_req->GetURI(), m_origin, m_id);
    return std::move(m_req);
}

bool HTTPRemoteClient::MayParseNextRequest()
{
    LOCK(m_send_mutex);
    m_input_waiting = m_req_busy && !m_recv_buffer.empty();
    return !m_req_busy && !m_closing;
}

bool HTTPRemoteClient::ParsePendingRequest()
{
    if (!m_req) {
        if (m_recv_buffer.empty()) return false;
        m_req = std::make_unique<HTTPRequest>(weak_from_this());
    }
    try {
        m_req->Parse(m_recv_buffer);
    } catch (const quorvane_http::ContentTooLargeError& error) {
        LogDebug(QZLog::HTTP, "HTTP request body too large from client %s (id=%llu): %s", m_origin, m_id, error.what());
        RefusePendingRequest(HTTP_CONTENT_TOO_LARGE);
    } catch (const std::runtime_error& error) {
        LogDebug(QZLog::HTTP, "Error reading HTTP request from client %s (id=%llu): %s", m_origin, m_id, error.what());
        RefusePendingRequest(HTTP_BAD_REQUEST);
    }
    return m_req->IsComplete();
}

void HTTPRemoteClient::RefusePendingRequest(HTTPStatusCode status)
{
    m_req->SendUncachedReply(status);
    m_disconnect = true;
}

void HTTPRemoteClient::Send(HTTPStatusCode status, std::string_view head, std::string_view body, bool keep_alive)
{
    LogDebug(QZLog::HTTP, "HTTPResponse (status code: %d size: %lld) added to send buffer for client %s (id=%llu)",
             int{status}, head.size() + body.size(), m_origin, m_id);

    // All of this is one step to the socket thread: it sees the client's next request only once this one is over, and
    // the decision to close only together with the bytes that must go out first.
    LOCK(m_send_mutex);
    const bool first_in_line{UnsentSize() == 0};
    m_send_buffer.append(head).append(body);
    m_closing = !keep_alive;
    m_req_busy = false;
    if (first_in_line) Flush();

    // An ordinary exchange leaves the socket thread nothing to do until the next request arrives.
    if (m_input_waiting || m_disconnect || UnsentSize() > 0) m_waker->Wake();
}

bool HTTPRemoteClient::MaybeSendBytesFromBuffer()
{
    LOCK(m_send_mutex);
    return UnsentSize() == 0 || Flush();
}

bool HTTPRemoteClient::Flush()
{
    // Cleared before the send, since the client's next bytes may set it again as soon as it has the reply.
    m_exchange_pending = false;
    const std::ptrdiff_t count{m_sock->Send(std::as_bytes(std::span{m_send_buffer}).subspan(m_send_offset))};
    if (count >= 0) {
        LogDebug(QZLog::HTTP, "Sent %d bytes to client %s (id=%llu)", count, m_origin, m_id);
        DiscardSent(count);
        m_last_active = Now();
    } else if (const int error{platform::LastSocketError()}; IsPermanentSocketError(error)) {
        LogDebug(QZLog::HTTP, "Error sending HTTP response data to client %s (id=%llu): %s", m_origin, m_id,
                 NetworkErrorString(error));
        m_disconnect = true;
        return false;
    }

    if (UnsentSize() > 0) {
        m_exchange_pending = true;
        return true;
    }
    if (m_closing) m_disconnect = true;
    return !m_closing;
}

void HTTPRemoteClient::DiscardSent(size_t count)
{
    m_send_offset += count;
    // Moving the rest to the front only when half has gone keeps a large reply linear.
    if (m_send_offset < UnsentSize()) return;
    m_send_buffer.erase(0, std::exchange(m_send_offset, 0));
    if (m_send_buffer.empty() && m_send_buffer.capacity() > MAX_IDLE_BUFFER_CAPACITY) m_send_buffer.shrink_to_fit();
}

bool HTTPRemoteClient::MaybeDisconnect(TimePoint now, std::chrono::seconds idle_timeout, bool server_stopping) const
{
    LOCK(m_send_mutex);
    if (idle_timeout.count() > 0 && !m_req_busy && now - m_last_active.load() > idle_timeout) {
        LogDebug(QZLog::HTTP, "HTTP client idle timeout %s (id=%llu)", m_origin, m_id);
    } else if (!m_disconnect && !(server_stopping && !m_exchange_pending)) {
        return false;
    }
    LogDebug(QZLog::HTTP, "Disconnecting HTTP client %s (id=%llu)", m_origin, m_id);
    return true;
}
