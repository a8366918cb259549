#pragma once

#include "netbase/net_address.h"
#include "netbase/sock.h"
#include "unit/support/patience.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

/// The far end of a connection, which a test drives step by step. A step that cannot finish in good time throws.
class ScriptedPeer
{
public:
    explicit ScriptedPeer(std::unique_ptr<Sock> sock) : m_sock{std::move(sock)} {}

    void Write(std::string_view data) const;
    std::string Read(size_t count) const;
    /// The next line, without its line feed.
    std::string ReadLine() const;
    /// Everything that arrives until the other end closes or resets the connection.
    std::string ReadToEnd() const;
    void Close() { m_sock.reset(); }

private:
    std::unique_ptr<Sock> m_sock;
};

/// A TCP listener on 127.0.0.1.
class LoopbackListener
{
public:
    /// Port 0 takes any free port.
    explicit LoopbackListener(uint16_t port = 0);

    CService Address() const;
    /// Waits for the next connection, and throws if none comes in good time.
    ScriptedPeer Accept() const;
    bool HasPendingConnection() const;

private:
    std::unique_ptr<Sock> m_sock;
};

/// A port on 127.0.0.1 that this process holds without listening on it. The system gives it to no other socket of
/// its own choosing, and a connection to it is refused; yet a server that asks to reuse addresses, as ours and the
/// test proxy do, may bind it and listen on it while it is held. So a test that starts a server on a port of its
/// choosing holds that port for as long as the server may need it, and nothing else can take it first.
class HeldPort
{
public:
    HeldPort();

    CService Address() const;

private:
    std::unique_ptr<Sock> m_sock;
};
