#pragma once

#include "netbase/net_address.h"
#include "netbase/proxy.h"
#include "netbase/sock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

/// The default of -timeout, in milliseconds.
inline constexpr int DEFAULT_CONNECT_TIMEOUT{5000};

/// How long a connection attempt may take, in milliseconds. Set before the network threads start.
extern int g_connect_timeout;

using SocketFactory = std::function<std::unique_ptr<Sock>(platform::AddressFamily, platform::SocketType)>;

/// A new non-blocking socket that, for TCP, does not delay small segments. Null on failure.
[[nodiscard]] std::unique_ptr<Sock> CreateSockOS(platform::AddressFamily family, platform::SocketType type);

/// The source of every socket: `CreateSockOS`, unless a test replaced it while no other thread was using it.
extern SocketFactory g_socket_factory;

/// Connects to `destination` without a proxy, or logs why not and returns null. A refusal is logged at info level
/// when the user asked for the connection (`manual_connection`), and otherwise only as a debug line.
[[nodiscard]] std::unique_ptr<Sock> ConnectDirectly(const CService& destination, bool manual_connection,
                                                    std::chrono::milliseconds timeout);

/// `ConnectDirectly` within `g_connect_timeout`.
[[nodiscard]] std::unique_ptr<Sock> ConnectDirectlyDefaultTimeout(const CService& destination, bool manual_connection);

/// Opens a stream to `destination` through a SOCKS5 proxy, or returns null.
/// `proxy_connection_failed` is set when the proxy itself cannot be reached, and is otherwise left alone.
[[nodiscard]] std::unique_ptr<Sock> ConnectThroughProxy(const Proxy& proxy, std::string_view destination, uint16_t port,
                                                        bool& proxy_connection_failed);

/// The local end of `sock`, or the default, invalid service when it is not known.
CService GetBindAddress(const Sock& sock);

/// Whether `port` belongs to a well-known service that a stray peer-to-peer connection could disturb.
bool IsBadPort(uint16_t port);
