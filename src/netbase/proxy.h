#pragma once

#include "netbase/net_address.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

class Sock;

/// Where a proxy listens and how it is to be used. The default is no proxy, and is not valid.
class Proxy
{
public:
    Proxy() = default;
    explicit Proxy(const CService& endpoint, bool stream_isolation = false)
        : m_endpoint{endpoint}, m_stream_isolation{stream_isolation}
    {}
    /// A proxy on a local socket, which is never valid: see `IsUnixSocketPath`.
    explicit Proxy(std::string socket_path, bool stream_isolation = false)
        : m_socket_path{std::move(socket_path)}, m_uses_socket_path{true}, m_stream_isolation{stream_isolation}
    {}

    bool IsValid() const;
    std::string ToString() const;

    /// Opens a connection to the proxy itself, or logs why not and returns null.
    [[nodiscard]] std::unique_ptr<Sock> Connect() const;

    CService m_endpoint;
    std::string m_socket_path;
    bool m_uses_socket_path{false};
    /// Every connection presents credentials of its own, which makes Tor give it a circuit of its own.
    bool m_stream_isolation{false};
};

// The proxies of this process. Any thread may use them.

/// Refuses an invalid proxy and keeps the earlier one.
bool SetProxy(Network net, const Proxy& proxy);
std::optional<Proxy> GetProxy(Network net);

/// The name proxy reaches hosts by name, so that the name is not resolved here. An invalid one is refused.
bool SetNameProxy(const Proxy& proxy);
std::optional<Proxy> GetNameProxy();
bool HaveNameProxy();

/// Whether the proxy of some network is on this address, whatever the port. The name proxy does not count.
bool IsProxy(const CNetAddr& address);
