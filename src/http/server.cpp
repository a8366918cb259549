/*
 * Runs the HTTP connections on a single socket thread. Each round of `SocketLoop` collects the
 * sockets to watch, waits, serves the clients, accepts new ones and drops those that are done.
 * Complete requests go to the dispatcher on that same thread, so a slow dispatcher delays every
 * client. Other threads reach the loop through the waker, the atomics, the interrupt and the
 * dispatcher's mutex, while `m_connected` belongs to the socket thread until `Stop` has joined it.
 * For a graceful end, `Drain` comes before `Stop`.
 */
#include "http/server.h"

#include "logging/log.h"
#include "netbase/bind_failure.h"
#include "netbase/connect.h"
#include "util/format.h"
#include "util/thread.h"
#include "util/time.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {

/// The longest wait of the socket loop. Only idle timeouts depend on it; everything else wakes the loop.
constexpr auto LOOP_WAIT{50ms};
// Bounds how long shutdown waits for clients; `Stop` closes whatever is left after that.
constexpr auto DRAIN_TIMEOUT{30s};
constexpr auto DRAIN_CHECK_INTERVAL{5ms};

// A socket that was not in the wait set counts as one without events. This happens to the
// listeners whenever `BuildWaitSet` leaves them out.
Sock::Event Occurred(const Sock::EventsPerSock& events, const std::shared_ptr<const Sock>& sock)
{
    const auto found{events.find(sock)};
    return found == events.end() ? Sock::Event{0} : found->second.occurred;
}

} // namespace

HTTPServer::HTTPServer(Options options, Dispatcher dispatcher)
    : m_options{std::move(options)}, m_request_dispatcher{std::move(dispatcher)}
{}

HTTPServer::~HTTPServer()
{
    Stop();
}

// The socket joins `m_listen`, and its address `m_bound`, only after every step has succeeded. An
// early return closes the socket and leaves both lists as they were, so the caller can go on with
// another address.
util::Expected<void, std::string> HTTPServer::BindAndStartListening(const CService& address)
{
    const std::string name{address.ToStringAddrPort()};
    const auto socket_address{address.GetSockAddr()};
    if (!socket_address) return util::Unexpected{strprintf("Bind address family for %s not supported", name)};

    std::unique_ptr<Sock> sock{g_socket_factory(address.GetSAFamily(), platform::SocketType::Tcp)};
    if (!sock) {
        return util::Unexpected{strprintf("Cannot create %s listen socket: %s", name, LastNetworkErrorString())};
    }
    if (!sock->SetSockOpt(platform::SocketOption::ReuseAddress, 1)) {
        return util::Unexpected{
            strprintf("Cannot set SO_REUSEADDR on %s listen socket: %s", name, LastNetworkErrorString())};
    }
    // Keeps an IPv6 wildcard socket from also claiming the IPv4 port, which may be bound
    // separately.
    if (address.IsIPv6() && !sock->SetSockOpt(platform::SocketOption::IPv6Only, 1)) {
        LogDebug(QZLog::HTTP, "Cannot set IPV6_V6ONLY on %s listen socket: %s, continuing anyway", name,
                 LastNetworkErrorString());
    }
    if (!sock->Bind(*socket_address))
        return util::Unexpected{BindFailureText(name, platform::LastSocketError()).untranslated};
    if (!sock->Listen()) return util::Unexpected{strprintf("Cannot listen on %s: %s", name, LastNetworkErrorString())};

    m_listen.push_back(std::move(sock));
    m_bound.push_back(address);
    return {};
}

void HTTPServer::StartSocketsThreads()
{
    // Must not be called while an earlier thread is unjoined: assigning to a joinable
    // `std::thread` terminates the process.
    m_thread_socket_handler = std::thread{util::TraceThread, "http", [this] { SocketLoop(); }};
}

void HTTPServer::SetDispatcher(Dispatcher dispatcher)
{
    // `ServiceClients` holds this mutex during the call, so this waits for a dispatch in progress.
    // A dispatcher must therefore not call this method itself.
    LOCK(m_dispatcher_mutex);
    m_request_dispatcher = std::move(dispatcher);
}

void HTTPServer::Drain()
{
    // Set before the wake-up, so that the round it triggers already refuses new connections and
    // tells the clients that the server is stopping.
    m_stopping = true;
    m_waker->Wake();
    LogDebug(QZLog::HTTP, "Waiting for HTTP clients to disconnect gracefully");

    // Not the node's clock, which a test may have frozen.
    const auto deadline{SteadyClock::now() + DRAIN_TIMEOUT};
    // Only the socket thread lowers this count, in `DropFinishedClients`. If that thread was never
    // started, the count is 0 and the wait ends at once.
    while (m_num_clients > 0) {
        if (SteadyClock::now() > deadline) {
            LogWarning("Timeout waiting for HTTP clients to disconnect gracefully, continuing shutdown");
            return;
        }
        SleepUninterruptible(DRAIN_CHECK_INTERVAL);
    }
}

void HTTPServer::Stop()
{
    // The interrupt must precede the wake-up, or the loop could go back to waiting. The clients
    // are cleared only after the join, because until then the socket thread uses them without a
    // lock. A second call finds nothing left to do, which lets the destructor call this again.
    m_interrupt_net.Interrupt();
    m_waker->Wake();
    if (m_thread_socket_handler.joinable()) m_thread_socket_handler.join();
    ClearConnectedClients();
    m_listen.clear();
}

void HTTPServer::ClearConnectedClients()
{
    if (m_connected.empty()) return;
    LogWarning("Force-disconnecting %d HTTP client(s) that did not disconnect gracefully", m_connected.size());
    m_connected.clear();
    m_num_clients = 0;
}

void HTTPServer::SocketLoop()
{
    while (!m_interrupt_net.WasInterrupted()) {
        Sock::EventsPerSock events{BuildWaitSet()};
        WaitForEvents(events);
        ServiceClients(events);
        AcceptNewConnections(events);
        DropFinishedClients();
    }
}

Sock::EventsPerSock HTTPServer::BuildWaitSet() const
{
    Sock::EventsPerSock events;
    events.emplace(m_waker->Socket(), Sock::Events{Sock::RECV});
    // A listener with a pending connection stays readable, so watching it while no client may be
    // added would make every wait return at once.
    if (MayAccept()) {
        for (const auto& listener : m_listen) {
            events.emplace(listener, Sock::Events{Sock::RECV});
        }
    }
    for (const auto& client : m_connected) {
        events.emplace(client->Socket(), Sock::Events{client->WantedEvents()});
    }
    return events;
}

void HTTPServer::WaitForEvents(Sock::EventsPerSock& events)
{
    // If the wait itself fails, sleeping keeps the loop from spinning.
    if (!m_waker->Socket()->WaitMany(LOOP_WAIT, events)) m_interrupt_net.SleepFor(LOOP_WAIT);
    // Cleared before the clients are served, so that a wake-up arriving during that work still
    // cuts the next wait short.
    if (Occurred(events, m_waker->Socket()) & Sock::RECV) m_waker->Clear();
}

void HTTPServer::ServiceClients(const Sock::EventsPerSock& events)
{
    for (const auto& client : m_connected) {
        if (m_interrupt_net.WasInterrupted()) return;

        const Sock::Event occurred{Occurred(events, client->Socket())};
        // Sending comes first: when it reports the connection's end, there is no point in reading
        // more from it, unless the socket also signals an error.
        const bool ended{(occurred & Sock::SEND) && !client->MaybeSendBytesFromBuffer()};
        if ((occurred & Sock::ERR) || ((occurred & Sock::RECV) && !ended)) client->Receive();

        // Also without an event: a pipelined request falls due when the one before it has been answered.
        if (auto request{client->TryReadRequest()}) {
            LOCK(m_dispatcher_mutex);
            m_request_dispatcher(std::move(request));
        }
    }
}

bool HTTPServer::MayAccept() const
{
    // With a limit of 16 and 15 clients, one more is accepted; then 16 < 16 fails and the rest
    // stay in the backlog.
    return !m_stopping && m_connected.size() < m_options.max_connections;
}

void HTTPServer::AcceptNewConnections(const Sock::EventsPerSock& events)
{
    for (const auto& listener : m_listen) {
        if (m_interrupt_net.WasInterrupted()) return;
        if (!(Occurred(events, listener) & Sock::RECV)) continue;

        while (MayAccept()) {
            CService address;
            std::unique_ptr<Sock> sock{AcceptConnection(*listener, address)};
            // A refused peer ends the batch just as an empty backlog does; connections behind it
            // are left for a later round.
            if (!sock) break;
            NewSockAccepted(std::move(sock), address);
        }
    }
}

std::unique_ptr<Sock> HTTPServer::AcceptConnection(const Sock& listener, CService& address) const
{
    platform::SocketAddress peer;
    std::unique_ptr<Sock> sock{listener.Accept(peer)};
    if (!sock) {
        const int error{platform::LastSocketError()};
        // `EWOULDBLOCK` only means that the backlog is empty, which is how the accept loop
        // normally ends.
        if (error != EWOULDBLOCK) LogDebug(QZLog::HTTP, "Cannot accept new connection: %s", NetworkErrorString(error));
        return nullptr;
    }
    if (!address.SetSockAddr(peer)) LogDebug(QZLog::HTTP, "Unknown socket family");
    if (!IsClientAllowed(address)) {
        LogDebug(QZLog::HTTP, "Connection from %s rejected: Client network is not allowed HTTP access\n",
                 address.ToStringAddrPort());
        return nullptr;
    }
    return sock;
}

bool HTTPServer::IsClientAllowed(const CNetAddr& address) const
{
    return std::ranges::any_of(m_options.allowed_subnets, [&](const CSubNet& subnet) { return subnet.Match(address); });
}

void HTTPServer::NewSockAccepted(std::unique_ptr<Sock> sock, const CService& address)
{
    // Returning here destroys the socket before it counts as a client, so it takes up no slot.
    if (!sock->IsSelectable()) {
        LogDebug(QZLog::HTTP, "connection from %s dropped: non-selectable socket", address.ToStringAddrPort());
        return;
    }
    if (!sock->SetSockOpt(platform::SocketOption::NoDelay, 1)) {
        LogDebug(QZLog::HTTP, "connection from %s: unable to set TCP_NODELAY, continuing anyway",
                 address.ToStringAddrPort());
    }
    const uint64_t id{m_next_id++};
    m_connected.push_back(std::make_shared<HTTPRemoteClient>(id, address, std::move(sock), m_waker));
    m_num_clients = m_connected.size();
    LogDebug(QZLog::HTTP, "HTTP Connection accepted from %s (id=%llu)", address.ToStringAddrPort(), id);
}

void HTTPServer::DropFinishedClients()
{
    const auto now{HTTPRemoteClient::Now()};
    // Dropping a client here does not invalidate requests still with a handler: they hold weak
    // pointers, and their replies are discarded.
    std::erase_if(m_connected,
                  [&](const auto& client) { return client->MaybeDisconnect(now, m_options.idle_timeout, m_stopping); });
    m_num_clients = m_connected.size();
}
