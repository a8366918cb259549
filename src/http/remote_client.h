#pragma once

#include "http/loop_waker.h"
#include "http/request.h"
#include "netbase/net_address.h"
#include "netbase/sock.h"
#include "util/sync.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

/// One accepted connection. It hands out one request at a time, so replies leave in the order of the requests.
///
/// `Send` and `Address` are for any thread; everything else is for the socket thread. The socket closes with the last
/// reference to the client.
class HTTPRemoteClient : public std::enable_shared_from_this<HTTPRemoteClient>
{
public:
    using TimePoint = std::chrono::time_point<std::chrono::steady_clock, std::chrono::seconds>;
    static TimePoint Now();

    HTTPRemoteClient(uint64_t id, const CService& address, std::unique_ptr<Sock> sock,
                     std::shared_ptr<const LoopWaker> waker);

    const CService& Address() const { return m_addr; }
    const std::shared_ptr<const Sock>& Socket() const { return m_sock; }

    /// What to wait for. Nothing while a pipelined request waits its turn, which bounds what a client can buffer.
    Sock::Event WantedEvents() const EXCLUSIVE_LOCKS_REQUIRED(!m_send_mutex);

    /// Takes what the socket has into the receive buffer.
    void Receive();

    /// The next complete request, unless the last one is unanswered or too much of the replies is unsent.
    /// A malformed request is answered here, and ends the connection.
    std::unique_ptr<HTTPRequest> TryReadRequest() EXCLUSIVE_LOCKS_REQUIRED(!m_send_mutex);

    /// Answers the current request. What the socket takes at once leaves from the calling thread, the rest from the
    /// socket thread. Without `keep_alive` the connection ends after the last byte.
    void Send(HTTPStatusCode status, std::string_view head, std::string_view body, bool keep_alive)
        EXCLUSIVE_LOCKS_REQUIRED(!m_send_mutex);

    /// Sends what the socket takes of the queued bytes. False if the connection has ended.
    bool MaybeSendBytesFromBuffer() EXCLUSIVE_LOCKS_REQUIRED(!m_send_mutex);

    /// Whether the client is to be dropped now. An `idle_timeout` that is not positive never expires.
    bool MaybeDisconnect(TimePoint now, std::chrono::seconds idle_timeout, bool server_stopping) const
        EXCLUSIVE_LOCKS_REQUIRED(!m_send_mutex);

private:
    bool MayParseNextRequest() EXCLUSIVE_LOCKS_REQUIRED(!m_send_mutex);
    bool ParsePendingRequest() EXCLUSIVE_LOCKS_REQUIRED(!m_send_mutex);
    void RefusePendingRequest(HTTPStatusCode status) EXCLUSIVE_LOCKS_REQUIRED(!m_send_mutex);

    size_t UnsentSize() const EXCLUSIVE_LOCKS_REQUIRED(m_send_mutex) { return m_send_buffer.size() - m_send_offset; }
    bool Flush() EXCLUSIVE_LOCKS_REQUIRED(m_send_mutex);
    void DiscardSent(size_t count) EXCLUSIVE_LOCKS_REQUIRED(m_send_mutex);

    const uint64_t m_id;
    const CService m_addr;
    const std::string m_origin;
    const std::shared_ptr<const Sock> m_sock;
    const std::shared_ptr<const LoopWaker> m_waker;

    std::string m_recv_buffer;
    uint64_t m_total_received{0};
    /// The request being parsed, or a complete one that is held back.
    std::unique_ptr<HTTPRequest> m_req;

    mutable Mutex m_send_mutex;
    std::string m_send_buffer GUARDED_BY(m_send_mutex);
    /// The bytes before it have been sent.
    size_t m_send_offset GUARDED_BY(m_send_mutex){0};
    /// A request has been handed out and not yet answered.
    bool m_req_busy GUARDED_BY(m_send_mutex){false};
    /// Received bytes wait behind that request, so no socket event will announce them.
    bool m_input_waiting GUARDED_BY(m_send_mutex){false};
    /// The last reply of the connection has been queued.
    bool m_closing GUARDED_BY(m_send_mutex){false};

    /// The client may still expect a reply, or the rest of one, so a stopping server waits for it.
    std::atomic<bool> m_exchange_pending{true};
    std::atomic<bool> m_disconnect{false};
    std::atomic<TimePoint> m_last_active{Now()};
};
