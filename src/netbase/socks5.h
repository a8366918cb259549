#pragma once

#include "util/thread_interrupt.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

class Sock;

struct ProxyCredentials {
    std::string username;
    std::string password;
};

/// The time allowed for each single send or receive of a handshake. Only tests change it.
extern std::chrono::milliseconds g_proxy_timeout;

/// Ends every handshake in progress within about a second, and every later one until it is reset.
extern CThreadInterrupt g_proxy_interrupt;

/// Asks the proxy at the other end of the non-blocking `sock` to connect it to `destination`, which the proxy
/// resolves (RFC 1928 and 1929). `credentials` may be null. On failure the reason is logged and the socket is of
/// no further use.
[[nodiscard]] bool Socks5(std::string_view destination, uint16_t port, const ProxyCredentials* credentials,
                          const Sock& sock);

/// The meaning of a reply code, Tor's extensions included.
std::string Socks5ReplyText(uint8_t code);

/// Credentials that no other connection has had, from this process or (but for chance) from any other.
ProxyCredentials NextIsolationCredentials();
