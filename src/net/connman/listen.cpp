// The listening sockets and the I2P session on which peers reach us.

#include "net/connman/connman.h"

#include "logging/log.h"
#include "net/local_addresses.h"
#include "netbase/bind_failure.h"
#include "netbase/connect.h"
#include "netbase/reachable.h"
#include "util/format.h"
#include "util/translation.h"

#include <algorithm>
#include <cerrno>

namespace {

// Opens the listening sockets and turns what arrives on them, or over I2P, into calls of
// `CreateNodeFromAcceptedSocket`. `BindAll` goes through the configured addresses, and each
// listener is stored in `m_listen_sockets` with the permissions that its peers start with.
// `AcceptOnListenSockets` then takes connections from the sockets reported as readable. I2P has no
// listening socket here: `ThreadI2PAccept` runs its own loop on the session and advertises our I2P
// address for as long as listening works.
constexpr std::chrono::seconds I2P_RETRY_STEP{1s};
constexpr std::chrono::seconds I2P_RETRY_LIMIT{5min};

/// Null, with the reason in `error`, on failure.
std::unique_ptr<Sock> OpenListener(const CService& service, bilingual_str& error)
{
    const auto address{service.GetSockAddr()};
    if (!address) {
        error = Untranslated(strprintf("Bind address family for %s not supported", service.ToStringAddrPort()));
        return nullptr;
    }
    auto sock{g_socket_factory(address->family, platform::SocketType::Tcp)};
    if (!sock) {
        error = Untranslated(strprintf("Couldn't open socket for incoming connections (socket returned error %s)",
                                       LastNetworkErrorString()));
        return nullptr;
    }

    // On Unix this lets a restarted node bind its port again while old connections linger in
    // TIME_WAIT.
    if (!sock->SetSockOpt(platform::SocketOption::ReuseAddress, 1)) {
        LogInfo("Error setting SO_REUSEADDR on socket: %s, continuing anyway", LastNetworkErrorString());
    }
    // `BindAll` uses the same port for the IPv6 and the IPv4 wildcard address. Where an IPv6
    // socket takes IPv4 traffic too, as is the default on Linux, the second bind would fail
    // without this option.
    if (service.IsIPv6() && !sock->SetSockOpt(platform::SocketOption::IPv6Only, 1)) {
        LogInfo("Error setting IPV6_V6ONLY on socket: %s, continuing anyway", LastNetworkErrorString());
    }

    if (!sock->Bind(*address)) {
        error = BindFailureText(service.ToStringAddrPort(), platform::LastSocketError());
        return nullptr;
    }
    LogInfo("Bound to %s\n", service.ToStringAddrPort());

    if (!sock->Listen()) {
        error = strprintf(Translate("Listening for incoming connections failed (listen returned error %s)"),
                          LastNetworkErrorString());
        return nullptr;
    }
    return sock;
}

} // namespace

// The first failure among the configured addresses ends the work; listeners opened before it stay
// in `m_listen_sockets` until `StopNodes`. For the wildcard addresses the IPv4 result decides.
bool CConnman::BindAll(const Options& options)
{
    for (const CService& service : options.binds) {
        if (!BindOne(service, {}, NetPermissionFlags::None)) return false;
    }
    for (const NetWhitebindPermissions& bind : options.white_binds) {
        if (!BindOne(bind.m_service, {}, bind.m_flags)) return false;
    }
    for (const CService& service : options.tor_binds) {
        if (!BindOne(service, {.advertise = false}, NetPermissionFlags::None)) return false;
    }
    if (!options.bind_any) return true;

    // A host without IPv6 is no error.
    const uint16_t port{ConfiguredListenPort()};
    BindOne({CNetAddr::FromIPv6({}), port}, {.report_error = false}, NetPermissionFlags::None);
    return BindOne({CNetAddr::FromIPv4({}), port}, {}, NetPermissionFlags::None);
}

// `report_error` governs the message box alone, as `BindListenPort` logs each failure in any case.
bool CConnman::BindOne(const CService& service, BindFlags flags, NetPermissionFlags permissions)
{
    const CService local{ReclassifyAsCJDNS(service)};
    if (bilingual_str error; !BindListenPort(local, error, permissions)) {
        if (flags.report_error) ShowError(error);
        return false;
    }
    // An address that grants noban to all comers is not for strangers to learn of.
    if (flags.advertise && !NetPermissions::HasFlag(permissions, NetPermissionFlags::NoBan)) {
        AddLocal(local, SCORE_BOUND);
    }
    return true;
}

bool CConnman::BindListenPort(const CService& service, bilingual_str& error, NetPermissionFlags permissions)
{
    auto sock{OpenListener(service, error)};
    if (!sock) {
        LogError("%s\n", error.untranslated);
        return false;
    }
    m_listen_sockets.push_back({std::move(sock), permissions});
    return true;
}

// `at` throws for an unknown socket, so `events` must have an entry for every listener. One
// connection is accepted per listener and call; further ones wait for the next round.
void CConnman::AcceptOnListenSockets(const Sock::EventsPerSock& events)
{
    for (const ListenSocket& listener : m_listen_sockets) {
        if (m_interrupt_net->IsInterrupted()) return;
        if (events.at(listener.sock).occurred & Sock::RECV) AcceptConnection(listener);
    }
}

void CConnman::AcceptConnection(const ListenSocket& listener)
{
    platform::SocketAddress peer;
    auto sock{listener.sock->Accept(peer)};
    if (!sock) {
        // Read before anything else is called, since another system call could overwrite it.
        const int error{platform::LastSocketError()};
        // A connection can vanish between the readiness report and the accept, so having nothing
        // to accept is not worth a log line.
        if (error != EWOULDBLOCK) LogInfo("socket error accept failed: %s\n", NetworkErrorString(error));
        return;
    }

    CService address;
    if (!address.SetSockAddr(peer)) LogWarning("Unknown socket family\n");
    // Asks the socket for its local end, so it must come before `sock` is moved away.
    const CService bind_address{ReclassifyAsCJDNS(GetBindAddress(*sock))};
    CreateNodeFromAcceptedSocket(std::move(sock), listener.permissions, bind_address, ReclassifyAsCJDNS(address));
}

// Each failure in a row waits a second longer than the one before: 1 s, 2 s, 3 s, up to 300 s. An
// accepted peer resets the delay to 1 s.
void CConnman::ThreadI2PAccept()
{
    std::optional<CService> advertised;
    std::chrono::seconds retry_delay{I2P_RETRY_STEP};

    while (!m_interrupt_net->IsInterrupted()) {
        i2p::Connection connection;
        if (m_i2p_sam_session->Listen(connection)) {
            if (!advertised) AddLocal(advertised.emplace(connection.me), SCORE_MANUAL);
            if (m_i2p_sam_session->Accept(connection)) {
                CreateNodeFromAcceptedSocket(std::move(connection.sock), NetPermissionFlags::None, connection.me,
                                             connection.peer);
                retry_delay = I2P_RETRY_STEP;
                continue;
            }
        } else if (advertised) {
            // The address is withdrawn while nobody can reach us there; the next successful
            // `Listen` advertises it again. A failed `Accept` leaves it in place.
            RemoveLocal(*advertised);
            advertised.reset();
        }

        m_interrupt_net->SleepFor(retry_delay);
        retry_delay = std::min(retry_delay + I2P_RETRY_STEP, I2P_RETRY_LIMIT);
    }
}
