/*
 * Keeps one proxy per network and one name proxy in globals behind a single mutex. Setters check
 * validity before they store, and getters return copies made under the lock, so a caller's proxy
 * stays unchanged when another thread sets a new one.
 */
#include "netbase/proxy.h"

#include "netbase/resolve.h"
#include "util/sync.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace {

Mutex g_proxy_settings_mutex;
std::array<Proxy, NET_MAX> g_network_proxies GUARDED_BY(g_proxy_settings_mutex);
Proxy g_name_proxy GUARDED_BY(g_proxy_settings_mutex);

// Entries that were never set are default proxies, which are invalid; this turns them into an
// empty optional.
std::optional<Proxy> IfValid(const Proxy& proxy)
{
    if (!proxy.IsValid()) return std::nullopt;
    return proxy;
}

} // namespace

bool Proxy::IsValid() const
{
    return m_uses_socket_path ? IsUnixSocketPath(m_socket_path) : m_endpoint.IsValid();
}

std::string Proxy::ToString() const
{
    return m_uses_socket_path ? m_socket_path : m_endpoint.ToStringAddrPort();
}

bool SetProxy(Network net, const Proxy& proxy)
{
    // The network indexes an array of NET_MAX entries, so a value outside it must stop here.
    assert(net >= 0 && net < NET_MAX);
    if (!proxy.IsValid()) return false;
    LOCK(g_proxy_settings_mutex);
    g_network_proxies[net] = proxy;
    return true;
}

std::optional<Proxy> GetProxy(Network net)
{
    assert(net >= 0 && net < NET_MAX);
    LOCK(g_proxy_settings_mutex);
    return IfValid(g_network_proxies[net]);
}

bool SetNameProxy(const Proxy& proxy)
{
    if (!proxy.IsValid()) return false;
    LOCK(g_proxy_settings_mutex);
    g_name_proxy = proxy;
    return true;
}

std::optional<Proxy> GetNameProxy()
{
    LOCK(g_proxy_settings_mutex);
    return IfValid(g_name_proxy);
}

bool HaveNameProxy()
{
    // The answer can be outdated by the time it is used; to use the proxy, call GetNameProxy once
    // and test its result.
    return GetNameProxy().has_value();
}

bool IsProxy(const CNetAddr& address)
{
    LOCK(g_proxy_settings_mutex);
    return std::ranges::any_of(g_network_proxies, [&](const Proxy& proxy) {
        return address == static_cast<const CNetAddr&>(proxy.m_endpoint);
    });
}
