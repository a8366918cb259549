// The way of a message to the socket. Whichever thread queues it writes it at once if the connection is idle; the
// socket thread takes over only when the socket is full.

#include "net/connman/connman.h"

#include "logging/log.h"
#include "net/message_capture.h"
#include "support/bytes.h"

#include <cassert>
#include <string_view>

namespace {

/// Anything else could tell the peer something about who we are.
bool IsAllowedInPrivateBroadcast(std::string_view type)
{
    return type == NetMsgType::VERSION || type == NetMsgType::VERACK || type == NetMsgType::INV ||
           type == NetMsgType::TX || type == NetMsgType::PING;
}

} // namespace

void CConnman::PushMessage(CNode& node, CSerializedNetMsg&& message)
{
    if (node.IsPrivateBroadcast() && !IsAllowedInPrivateBroadcast(message.m_type)) {
        LogDebug(QZLog::PRIVATEBROADCAST, "Omitting send of message '%s', %s", message.m_type, node.PeerLogLabel());
        return;
    }
    // We answer a peer's version message with a verack, so sending one to an outbound onion peer
    // shows that data has come back through the proxy. ProvenTorProxy relies on this flag.
    if (!node.IsInbound() && node.m_addr.IsOnion() && message.m_type == NetMsgType::VERACK) {
        m_private_broadcast.m_tor_proxy_proven = true;
    }
    LogDebug(QZLog::NET, "sending %s (%d bytes) peer=%d\n", message.m_type, message.m_payload.size(), node.m_id);
    if (m_capture_messages) {
        CaptureMessage(node.m_addr, message.m_type, AsBytes(message.m_payload), /*is_incoming=*/false);
    }

    SendProgress progress;
    {
        LOCK(node.m_send_lock);
        const auto pending{node.m_transport->PeekBytesToSend(/*have_next_message=*/true)};
        // Idle means that the transport has no bytes waiting, that it could send this message now,
        // and that no earlier message is queued. The last condition keeps messages in order; the
        // second is false while a transport handshake still blocks application data.
        const bool idle{pending.bytes.empty() && pending.more && node.m_send_queue.empty()};

        node.m_send_memusage += SerializedNetMsgMemoryUsage(message);
        node.m_send_queue.push_back(std::move(message));
        // When not idle, the message only joins the queue, and the pause state is brought up to
        // date because the queue has grown.
        if (idle) {
            progress = SocketSendData(node);
        } else if (!node.m_pause_send) {
            UpdateSendPause(node);
        }
    }
    if (progress.bytes_written > 0) RecordBytesSent(progress.bytes_written);
    // The socket thread may already be waiting with a set that does not include sending on this
    // socket. Waking it makes it build a new set.
    if (progress.data_left) m_socket_waker.Wake();
}

// Needs node.m_send_lock held. Alternates between handing the front message to the transport and
// writing the transport's bytes, until nothing can be sent or the socket takes less than it was
// offered.
CConnman::SendProgress CConnman::SocketSendData(CNode& node) const
{
    SendProgress progress;
    auto& queue{node.m_send_queue};
    while (!progress.data_left) {
        if (!queue.empty()) {
            // Measured before the hand-over, since the transport may move the contents out of the
            // message and the later subtraction must equal what PushMessage added.
            const size_t memory{SerializedNetMsgMemoryUsage(queue.front())};
            if (node.m_transport->QueueMessageToSend(queue.front())) {
                node.m_send_memusage -= memory;
                queue.pop_front();
            }
        }

        const auto pending{node.m_transport->PeekBytesToSend(!queue.empty())};
        if (pending.bytes.empty()) break;

        const size_t written{WriteToSocket(node, pending.bytes)};
        progress.bytes_written += written;
        progress.data_left = written < pending.bytes.size();
        if (written == 0) break;

        node.m_last_send = NodeClock::now();
        node.m_bytes_sent += written;
        // Has to come before MarkBytesSent, which changes the transport's state and may invalidate
        // what was peeked.
        if (!pending.message_type.empty()) node.mapSendBytesPerMsgType[pending.message_type] += written;
        node.m_transport->MarkBytesSent(written);
    }

    assert(!queue.empty() || node.m_send_memusage == 0);
    UpdateSendPause(node);
    return progress;
}

// Returns 0 for a missing socket, a temporary error and a permanent one alike. Only the permanent
// one closes the connection.
size_t CConnman::WriteToSocket(CNode& node, std::span<const std::byte> bytes)
{
    int error{0};
    {
        LOCK(node.m_sock_lock);
        if (!node.m_sock) return 0;
        const std::ptrdiff_t written{node.m_sock->Send(bytes)};
        if (written >= 0) return static_cast<size_t>(written);
        // Read at once, still under the lock, before another call in this thread can overwrite the
        // error code.
        error = platform::LastSocketError();
    }
    if (IsPermanentSocketError(error)) {
        LogDebug(QZLog::NET, "socket send error, %s: %s", node.DisconnectMessage(), NetworkErrorString(error));
        node.CloseSocketDisconnect();
    }
    return 0;
}

// Counts both the queued messages and the bytes held by the transport. The time is stored only on
// the change from not full to full, so it marks the start of the stall, and it is stored before
// the flag so that InactivityCheck does not pair a new pause with an old time.
void CConnman::UpdateSendPause(CNode& node) const
{
    const bool full{node.m_send_memusage + node.m_transport->SendBufferMemoryUsage() > m_send_buffer_limit};
    if (full && !node.m_pause_send) node.m_send_full_since = NodeClock::now();
    node.m_pause_send = full;
}
