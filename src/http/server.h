#pragma once

#include "http/loop_waker.h"
#include "http/remote_client.h"
#include "netbase/net_address.h"
#include "netbase/sock.h"
#include "netbase/subnet.h"
#include "util/expected.h"
#include "util/sync.h"
#include "util/thread_interrupt.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

/// The listening sockets, the connected clients, and the one thread that moves bytes for all of them. That thread never
/// blocks on a client. The members below are called from one other thread.
class HTTPServer
{
public:
    /// Is given each complete request, on the socket thread.
    using Dispatcher = std::function<void(std::unique_ptr<HTTPRequest>)>;

    struct Options {
        /// Clients from anywhere else are closed unanswered.
        std::vector<CSubNet> allowed_subnets;
        /// Not positive for none.
        std::chrono::seconds idle_timeout;
        /// Further connections wait in the system's backlog.
        size_t max_connections;
    };

    HTTPServer(Options options, Dispatcher dispatcher);
    ~HTTPServer();

    /// Must come before `StartSocketsThreads`. The error is a message for the log.
    [[nodiscard]] util::Expected<void, std::string> BindAndStartListening(const CService& address);

    /// The addresses bound so far, in the order of binding. They stay known after `Stop`.
    const std::vector<CService>& BoundAddresses() const { return m_bound; }

    void StartSocketsThreads();

    /// When this returns, the previous dispatcher has been called for the last time.
    void SetDispatcher(Dispatcher dispatcher) EXCLUSIVE_LOCKS_REQUIRED(!m_dispatcher_mutex);

    /// Stops accepting, and waits a limited time for the clients to finish their exchanges.
    void Drain();

    /// Ends the socket thread and closes every socket.
    void Stop();

private:
    void SocketLoop() EXCLUSIVE_LOCKS_REQUIRED(!m_dispatcher_mutex);
    Sock::EventsPerSock BuildWaitSet() const;
    void WaitForEvents(Sock::EventsPerSock& events);
    void ServiceClients(const Sock::EventsPerSock& events) EXCLUSIVE_LOCKS_REQUIRED(!m_dispatcher_mutex);
    void AcceptNewConnections(const Sock::EventsPerSock& events);
    void DropFinishedClients();

    bool MayAccept() const;
    /// Null if no connection is pending, or the pending one is refused.
    std::unique_ptr<Sock> AcceptConnection(const Sock& listener, CService& address) const;
    bool IsClientAllowed(const CNetAddr& address) const;
    void NewSockAccepted(std::unique_ptr<Sock> sock, const CService& address);
    void ClearConnectedClients();

    const Options m_options;
    const std::shared_ptr<const LoopWaker> m_waker{std::make_shared<const LoopWaker>()};

    /// Written by `BindAndStartListening` alone, which comes before the socket thread.
    std::vector<CService> m_bound;
    // The socket thread's own while it runs.
    std::vector<std::shared_ptr<const Sock>> m_listen;
    std::vector<std::shared_ptr<HTTPRemoteClient>> m_connected;
    uint64_t m_next_id{0};

    /// The size of `m_connected`, for `Drain` to watch.
    std::atomic<size_t> m_num_clients{0};
    std::atomic<bool> m_stopping{false};
    CThreadInterrupt m_interrupt_net;
    std::thread m_thread_socket_handler;

    Mutex m_dispatcher_mutex;
    Dispatcher m_request_dispatcher GUARDED_BY(m_dispatcher_mutex);
};
