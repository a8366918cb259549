#pragma once

#include "netbase/sock.h"
#include "util/time.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

/// The server could not be reached, or the exchange broke off. Only this is worth another attempt, and only while
/// `request_sent` is false: once the whole request has gone out, the server may have carried it out.
struct CConnectionFailed : std::runtime_error {
    explicit CConnectionFailed(const std::string& message, bool request_sent = false)
        : std::runtime_error{message}, request_sent{request_sent}
    {}

    bool request_sent;
};

/// One POST over a connection of its own. Every failure, a malformed reply included, throws `CConnectionFailed`; those
/// that come after the whole request was written say so.
class HTTPClient
{
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    struct Reply {
        int status{0};
        std::string body;
    };

    /// `timeout` bounds connecting, sending the request and reading the reply, each on its own.
    static HTTPClient Connect(const std::string& host, uint16_t port, std::chrono::seconds timeout);

    Reply SendRequest(std::string_view path, const Headers& headers, std::string_view body);

private:
    struct RecvEOF : CConnectionFailed {
        RecvEOF() : CConnectionFailed{"EOF"} {}
    };

    HTTPClient(std::unique_ptr<Sock> socket, std::string host, std::chrono::seconds timeout);

    /// False once the deadline has passed.
    bool WaitFor(Sock::Event event) const;
    bool SendAll(std::string_view data);
    /// Appends at least one byte to the buffer.
    void Recv();
    /// Consumes everything up to and including `end`.
    std::string ReadThrough(std::string_view end);
    std::string ReadBytes(size_t count);
    std::string ReadChunks();
    std::string ReadUntilClosed();
    Reply ReadResponse();

    std::unique_ptr<Sock> m_socket;
    std::string m_host;
    std::chrono::seconds m_timeout;
    SteadyClock::time_point m_deadline;
    /// Received and not yet consumed.
    std::string m_buffer;
};
