// The "net" thread: waits on every socket, and moves bytes between the sockets and the transports.

#include "net/connman/connman.h"

#include "logging/log.h"

#include <array>

namespace {

/// The pace of the time-out checks and of the removal of marked peers. No data waits for it: whoever gives the loop
/// something new to wait for wakes it.
constexpr auto SELECT_TIMEOUT{50ms};
/// The most that one peer may deliver in one pass, so that it cannot starve the others.
constexpr size_t RECV_CHUNK_SIZE{65'536};

int64_t WholeSeconds(NodeClock::duration duration)
{
    return Ticks<std::chrono::seconds>(duration);
}

} // namespace

void CConnman::ThreadSocketIO()
{
    while (!m_interrupt_net->IsInterrupted()) {
        // Runs before the wait, so peers marked during the previous pass are dealt with before a
        // new snapshot of the list is taken.
        DisconnectNodes();
        ReportConnectionCountChange();
        ServiceSockets();
    }
}

// The snapshot holds references to the peers, so they outlive the wait and the handling without
// m_node_list_mutex being held throughout. It is released before new connections are accepted.
void CConnman::ServiceSockets()
{
    Sock::EventsPerSock events;
    {
        NodeRefList snapshot{*this};
        events = GenerateWaitSockets(snapshot.Nodes());

        const auto& waker{m_socket_waker.Socket()};
        // If the wait itself fails it may return at once; sleeping for the same time keeps the
        // loop from spinning.
        if (!waker->WaitMany(SELECT_TIMEOUT, events)) m_interrupt_net->SleepFor(SELECT_TIMEOUT);
        // Reset before any peer is serviced: a wake-up that arrives later in the pass stays
        // pending and ends the next wait at once.
        if (events.at(waker).occurred != 0) m_socket_waker.Reset();

        SocketHandlerConnected(snapshot.Nodes(), events);
    }
    AcceptOnListenSockets(events);
}

// Builds the wait set afresh on each pass, since pauses and queues change in between. The one
// extra place reserved is for the waker.
Sock::EventsPerSock CConnman::GenerateWaitSockets(std::span<CNode* const> nodes) const
{
    Sock::EventsPerSock events;
    events.reserve(1 + m_listen_sockets.size() + nodes.size());
    events.emplace(m_socket_waker.Socket(), Sock::Events{Sock::RECV});
    for (const ListenSocket& listener : m_listen_sockets) {
        events.emplace(listener.sock, Sock::Events{Sock::RECV});
    }

    for (const CNode* node : nodes) {
        // A paused peer is not read from, so its data stays in the system's buffers and TCP flow
        // control slows it down.
        Sock::Event wanted{node->m_pause_recv ? Sock::Event{0} : Sock::RECV};
        LOCK(node->m_send_lock);
        const auto pending{node->m_transport->PeekBytesToSend(!node->m_send_queue.empty())};
        // Sending is waited for only when there is something to write; an idle socket is nearly
        // always writable and would end every wait immediately.
        if (!pending.bytes.empty() || pending.more) wanted |= Sock::SEND;

        // Taken inside m_send_lock, the same order as when SocketSendData calls WriteToSocket.
        // Reversing it in one place could deadlock.
        LOCK(node->m_sock_lock);
        if (wanted != 0 && node->m_sock) events.emplace(node->m_sock, Sock::Events{wanted});
    }
    return events;
}

void CConnman::SocketHandlerConnected(std::span<CNode* const> nodes, const Sock::EventsPerSock& events)
{
    const auto now{NodeClock::now()};
    for (CNode* node : nodes) {
        if (m_interrupt_net->IsInterrupted()) return;

        Sock::Event occurred{0};
        {
            LOCK(node->m_sock_lock);
            if (!node->m_sock) continue;
            // A socket may be absent from the set, for example when the peer was paused with
            // nothing to send. The peer then has no events but still goes through the inactivity
            // check.
            if (const auto found{events.find(node->m_sock)}; found != events.end()) occurred = found->second.occurred;
        }

        bool readable{(occurred & Sock::RECV) != 0};
        if (occurred & Sock::SEND) {
            // A peer that is slow to take our data may not give us more to answer. Only progress suspends the reading,
            // or two peers that both want to send would wait for each other.
            const SendProgress progress{ResumeSending(*node)};
            if (progress.bytes_written > 0 && progress.data_left) readable = false;
        }
        // An error is handled by reading: the receive call returns the error or the end of the
        // stream, and SocketReceiveData closes the connection accordingly.
        if (readable || (occurred & Sock::ERR)) SocketReceiveData(*node);

        if (InactivityCheck(*node, now)) node->m_disconnect = true;
    }
}

// Sends what is queued and, if that ends a pause, wakes the message handler, which may have been
// holding back work for this peer. The notification waits until m_send_lock is released.
CConnman::SendProgress CConnman::ResumeSending(CNode& node)
{
    SendProgress progress;
    bool unpaused{false};
    {
        LOCK(node.m_send_lock);
        const bool was_paused{node.m_pause_send};
        progress = SocketSendData(node);
        unpaused = was_paused && !node.m_pause_send;
    }
    if (progress.bytes_written > 0) RecordBytesSent(progress.bytes_written);
    if (unpaused) NotifyMessageHandler();
    return progress;
}

void CConnman::SocketReceiveData(CNode& node)
{
    std::array<std::byte, RECV_CHUNK_SIZE> buffer;
    std::ptrdiff_t count{0};
    int error{0};
    {
        LOCK(node.m_sock_lock);
        if (!node.m_sock) return;
        count = node.m_sock->Recv(buffer);
        error = platform::LastSocketError();
    }

    // Zero from a stream socket means that the peer has closed its side; it is not an error and
    // sets no error code.
    if (count == 0) {
        if (!node.m_disconnect) LogDebug(QZLog::NET, "socket closed, %s", node.DisconnectMessage());
        node.CloseSocketDisconnect();
        return;
    }
    if (count < 0) {
        // A temporary error, such as no data being ready after all, leaves the connection open for
        // the next pass.
        if (!IsPermanentSocketError(error)) return;
        if (!node.m_disconnect) {
            LogDebug(QZLog::NET, "socket recv error, %s: %s", node.DisconnectMessage(), NetworkErrorString(error));
        }
        node.CloseSocketDisconnect();
        return;
    }

    bool complete{false};
    if (!node.FeedReceivedBytes(std::span{buffer}.first(count), complete)) {
        LogDebug(QZLog::NET, "receiving message bytes failed, %s", node.DisconnectMessage());
        node.CloseSocketDisconnect();
    }
    // Bytes that the transport rejected are counted as well, since they did use bandwidth.
    RecordBytesReceived(count);
    if (complete) {
        // Complete messages are moved before the handler is notified, so that it finds them when
        // it wakes.
        node.MoveReceivedToProcessQueue(*m_msgproc);
        NotifyMessageHandler();
    }
}

bool CConnman::InactivityChecksDue(const CNode& node, NodeClock::time_point now) const
{
    // Compared in whole seconds: a time-out of centuries does not fit the clock's unit.
    const auto age{now - node.m_connected};
    // Rounding up keeps the test exact: with a time-out of 60 s, an age of 60.5 s becomes 61 and
    // is due, while exactly 60 s is not.
    return std::chrono::ceil<std::chrono::seconds>(age) > m_connect_timeout;
}

// Returns true when the peer should be dropped; the caller sets the mark. The tests run from no
// traffic at all, through stalled traffic, to an unfinished handshake, and the first that applies
// decides the log line.
bool CConnman::InactivityCheck(const CNode& node, NodeClock::time_point now) const
{
    if (!InactivityChecksDue(node, now)) return false;

    const NodeClock::time_point last_send{node.m_last_send};
    const NodeClock::time_point last_recv{node.m_last_recv};
    // A peer that is not paused gets the current time, which makes the stall zero and the test
    // below false.
    const NodeClock::time_point full_since{node.m_pause_send ? node.m_send_full_since.load() : now};
    // A time at the clock's epoch is the initial value and means that nothing has happened yet.
    const bool never_sent{last_send <= NodeClock::time_point{}};
    const bool never_received{last_recv <= NodeClock::time_point{}};

    if (never_received || never_sent) {
        const std::string detail{std::string{never_received ? ", never received from peer" : ""} +
                                 (never_sent ? ", never sent to peer" : "")};
        LogDebug(QZLog::NET, "socket no message in first %i seconds%s, %s", m_connect_timeout.count(), detail,
                 node.DisconnectMessage());
    } else if (now - last_send > INACTIVITY_TIMEOUT) {
        LogDebug(QZLog::NET, "socket sending timeout: %is, %s", WholeSeconds(now - last_send),
                 node.DisconnectMessage());
    } else if (now - last_recv > INACTIVITY_TIMEOUT) {
        LogDebug(QZLog::NET, "socket receive timeout: %is, %s", WholeSeconds(now - last_recv),
                 node.DisconnectMessage());
    } else if (now - full_since > INACTIVITY_TIMEOUT) {
        LogDebug(QZLog::NET, "send buffer full for %is, %s", WholeSeconds(now - full_since), node.DisconnectMessage());
    } else if (node.m_handshake_done) {
        // Traffic is recent and the handshake is done, so the peer stays. The branches below are
        // reached only by peers that exchange bytes but never finish the handshake.
        return false;
    } else if (node.m_transport->GetTransportInfo().transport_type == TransportProtocolType::DETECTING) {
        LogDebug(QZLog::NET, "V2 handshake timeout, %s", node.DisconnectMessage());
    } else {
        LogDebug(QZLog::NET, "version handshake timeout, %s", node.DisconnectMessage());
    }
    return true;
}
