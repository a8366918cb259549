#pragma once

#include "netbase/sock.h"
#include "netbase/tor_reply.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

inline constexpr uint16_t DEFAULT_TOR_CONTROL_PORT{9051};

/// A connection to Tor's control port: sends commands, and hands each reply to the handler of its command.
///
/// One thread does everything, and the handlers run on it. Handlers that are still waiting when the connection ends
/// are dropped. Every failure is logged.
class TorControlConnection
{
public:
    using ReplyHandlerCB = std::function<void(TorControlConnection&, const TorControlReply&)>;

    static constexpr size_t MAX_LINE_LENGTH{100'000};
    /// Of one reply.
    static constexpr size_t MAX_LINE_COUNT{1000};

    /// `interrupt` aborts a send that is blocked, and must outlive this object.
    explicit TorControlConnection(const CThreadInterrupt& interrupt) : m_interrupt{interrupt} {}

    /// Connects to "host" or "host:port", dropping any earlier connection.
    [[nodiscard]] bool Connect(const std::string& tor_control_center);
    void Disconnect();
    bool IsConnected() const;

    /// Sends one line as it is, and queues `handler` for its reply. A handler may send further commands.
    bool Command(const std::string& command, ReplyHandlerCB handler);

    /// Whether there is something to read before `timeout` has passed. A socket error disconnects.
    [[nodiscard]] bool WaitForData(std::chrono::milliseconds timeout);
    /// Reads once and dispatches every reply that is complete. False means that the connection is of no further use.
    [[nodiscard]] bool ReceiveAndProcess();

private:
    /// Throws `std::runtime_error` at a line or a reply that is too long.
    void ProcessBuffer();
    void ProcessLine(std::string_view line);
    void Dispatch(const TorControlReply& reply);

    const CThreadInterrupt& m_interrupt;
    std::unique_ptr<Sock> m_sock;
    /// The reply that is being assembled.
    TorControlReply m_message;
    /// Tor answers commands in the order in which they were sent.
    std::deque<ReplyHandlerCB> m_reply_handlers;
    /// What has arrived of the next line.
    std::string m_recv_buffer;
};
