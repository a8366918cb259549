#pragma once

#include "netbase/i2p_destination.h"
#include "netbase/net_address.h"
#include "netbase/proxy.h"
#include "netbase/sock.h"
#include "util/fs.h"
#include "util/sync.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

class CThreadInterrupt;

namespace i2p {

/// A stream to or from an I2P peer.
struct Connection {
    std::unique_ptr<Sock> sock;
    CService me;
    CService peer;
};

namespace sam {

/// The longest line that is read from the bridge, its line feed included.
inline constexpr size_t SAM_MAX_LINE{65536};
/// Building tunnels and finding a peer can take minutes.
inline constexpr std::chrono::minutes SAM_REPLY_TIMEOUT{3};

/// A session with the SAM 3.1 bridge of an I2P router. It is created at first use, and again whenever it was lost.
///
/// Several threads may use one session; every stream has its own connection to the bridge. The operations log their
/// failures, and end within about a second of the interrupt being set.
class Session
{
public:
    /// A session whose address lasts, because its key is kept in `private_key_file`. The key is generated only if
    /// that file does not exist.
    Session(const fs::path& private_key_file, const Proxy& control_host, std::shared_ptr<CThreadInterrupt> interrupt);
    /// A session with a throw-away address.
    Session(const Proxy& control_host, std::shared_ptr<CThreadInterrupt> interrupt);
    ~Session();

    /// Prepares `conn` for one incoming stream, filling in `me` and `sock`.
    [[nodiscard]] bool Listen(Connection& conn) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    /// Waits for a peer on a `conn` that `Listen` prepared, and fills in `peer`.
    [[nodiscard]] bool Accept(Connection& conn) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    /// Opens a stream to `to`. After a failure `proxy_error` says whether the bridge, not the peer, is to blame.
    [[nodiscard]] bool Connect(const CService& to, Connection& conn, bool& proxy_error)
        EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

private:
    struct Reply {
        std::string full;
        /// The request as messages may quote it, that is without a private key.
        std::string request;
        std::unordered_map<std::string, std::optional<std::string>> keys;

        /// Throws if `key` is missing or has no value.
        const std::string& Get(const std::string& key) const;
    };

    struct AcceptFailure {
        std::string message;
        bool close_session{false};
    };

    // These report failure by throwing `std::runtime_error`.
    Reply SendRequestAndGetReply(const Sock& sock, const std::string& request, bool check_result_ok = true) const;
    /// A new connection to the bridge, with the version agreed.
    std::unique_ptr<Sock> Hello() const;
    void CreateIfNotCreatedAlready() EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    void CreateTransient(const Sock& sock, const std::string& session_id) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    void CreatePersistent(const Sock& sock, const std::string& session_id) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    void GeneratePrivateKey(const Sock& sock) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    void GenerateAndSavePrivateKey(const Sock& sock) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    std::span<const uint8_t> MyDestination() const EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    std::unique_ptr<Sock> StreamAccept() EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    void StreamConnect(Connection& conn, bool& proxy_error) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    /// Gives nothing once `conn.peer` is set.
    std::optional<AcceptFailure> AwaitPeer(Connection& conn) const;
    /// Forgets the session if its control socket has died.
    void CheckControlSock() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    void Disconnect() EXCLUSIVE_LOCKS_REQUIRED(m_mutex);

    const fs::path m_private_key_file;
    const Proxy m_control_host;
    const std::shared_ptr<CThreadInterrupt> m_interrupt;
    const bool m_transient;

    Mutex m_mutex;
    /// Our destination, followed by its secret keys.
    Binary m_private_key GUARDED_BY(m_mutex);
    /// The session lives for as long as this connection does. Null while there is none.
    std::unique_ptr<Sock> m_control_sock GUARDED_BY(m_mutex);
    CService m_my_addr GUARDED_BY(m_mutex);
    std::string m_session_id GUARDED_BY(m_mutex);
};

} // namespace sam
} // namespace i2p
