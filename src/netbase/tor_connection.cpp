#include "netbase/tor_connection.h"

#include "logging/log.h"
#include "netbase/connect.h"
#include "netbase/resolve.h"
#include "support/bytes.h"
#include "util/format.h"
#include "util/line_reader.h"
#include "util/parse.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace {

constexpr size_t RECEIVE_CHUNK_SIZE{4096};
constexpr std::chrono::seconds SEND_TIMEOUT{10};

/// A line begins with a status of this many digits and one separator, which is a space on the last line of a reply.
constexpr size_t STATUS_LENGTH{3};
/// From here on, a status marks an event instead of the reply to a command.
constexpr int FIRST_ASYNC_STATUS{600};

} // namespace

bool TorControlConnection::Connect(const std::string& tor_control_center)
{
    Disconnect();

    const std::optional<CService> service{Lookup(tor_control_center, DEFAULT_TOR_CONTROL_PORT, g_allow_name_lookup)};
    if (!service) {
        LogWarning("tor: Failed to look up control center %s", tor_control_center);
        return false;
    }
    m_sock = ConnectDirectlyDefaultTimeout(*service, /*manual_connection=*/true);
    if (!m_sock) {
        LogWarning("tor: Error connecting to address %s", tor_control_center);
        return false;
    }
    LogDebug(QZLog::TOR, "Successfully connected to Tor control port");
    return true;
}

void TorControlConnection::Disconnect()
{
    m_sock.reset();
    m_recv_buffer.clear();
    m_message.Clear();
    m_reply_handlers.clear();
}

bool TorControlConnection::IsConnected() const
{
    if (!m_sock) return false;
    std::string error;
    if (m_sock->IsConnected(error)) return true;
    if (!error.empty()) LogDebug(QZLog::TOR, "Connection check failed: %s", error);
    return false;
}

bool TorControlConnection::Command(const std::string& command, ReplyHandlerCB handler)
{
    if (!m_sock) return false;
    try {
        m_sock->SendComplete(command + "\r\n", SEND_TIMEOUT, m_interrupt);
    } catch (const std::runtime_error& error) {
        LogWarning("tor: Error sending command: %s", error.what());
        return false;
    }
    m_reply_handlers.push_back(std::move(handler));
    return true;
}

bool TorControlConnection::WaitForData(std::chrono::milliseconds timeout)
{
    Sock::Event occurred{0};
    if (!m_sock || !m_sock->Wait(timeout, Sock::RECV, &occurred)) return false;
    if ((occurred & Sock::ERR) != 0) {
        LogDebug(QZLog::TOR, "Socket error detected");
        Disconnect();
        return false;
    }
    return (occurred & Sock::RECV) != 0;
}

bool TorControlConnection::ReceiveAndProcess()
{
    if (!m_sock) return false;

    std::array<char, RECEIVE_CHUNK_SIZE> chunk;
    const std::ptrdiff_t received{m_sock->Recv(AsWritableBytes(chunk))};
    if (received < 0) {
        if (!IsPermanentSocketError(platform::LastSocketError())) return true;
        LogWarning("tor: Error reading from socket: %s", LastNetworkErrorString());
        return false;
    }
    if (received == 0) {
        LogDebug(QZLog::TOR, "End of stream");
        return false;
    }

    m_recv_buffer.append(chunk.data(), static_cast<size_t>(received));
    try {
        ProcessBuffer();
    } catch (const std::runtime_error& error) {
        LogWarning("tor: Error processing receive buffer: %s", error.what());
        return false;
    }
    return true;
}

void TorControlConnection::ProcessBuffer()
{
    // Held apart from the members, which a handler that disconnects would clear.
    std::string buffer{std::exchange(m_recv_buffer, {})};
    LineReader reader{buffer, MAX_LINE_LENGTH};
    while (const auto line{reader.ReadLine()}) {
        ProcessLine(*line);
        if (!m_sock) return;
    }
    m_recv_buffer = std::move(buffer.erase(0, reader.Consumed()));
}

void TorControlConnection::ProcessLine(std::string_view line)
{
    if (m_message.lines.size() == MAX_LINE_COUNT) {
        throw std::runtime_error{strprintf("Control port reply exceeded %d lines, disconnecting", MAX_LINE_COUNT)};
    }
    if (line.size() <= STATUS_LENGTH) return;

    m_message.code = ToIntegral<int>(line.substr(0, STATUS_LENGTH)).value_or(0);
    m_message.lines.emplace_back(line.substr(STATUS_LENGTH + 1));
    if (line[STATUS_LENGTH] == ' ') Dispatch(std::exchange(m_message, {}));
}

void TorControlConnection::Dispatch(const TorControlReply& reply)
{
    if (reply.code >= FIRST_ASYNC_STATUS) {
        LogDebug(QZLog::TOR, "Received async notification %i", reply.code);
    } else if (m_reply_handlers.empty()) {
        LogDebug(QZLog::TOR, "Received unexpected sync reply %i", reply.code);
    } else {
        const ReplyHandlerCB handler{std::move(m_reply_handlers.front())};
        m_reply_handlers.pop_front();
        handler(*this, reply);
    }
}
