#pragma once

#include "http/headers.h"
#include "http/status.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

class CService;
class HTTPRemoteClient;
class LineReader;

inline constexpr size_t MAX_HTTP_BODY_SIZE{32 * 1024 * 1024};

namespace quorvane_http {

/// A request announced a body beyond `MAX_HTTP_BODY_SIZE`.
class ContentTooLargeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace quorvane_http

/// One request and the way to answer it. The socket thread fills it as bytes arrive; once complete it belongs to one
/// handler, which must reply exactly once.
class HTTPRequest
{
public:
    enum RequestMethod { UNKNOWN, GET, POST, HEAD, PUT };

    explicit HTTPRequest(std::weak_ptr<HTTPRemoteClient> client = {}) : m_client{std::move(client)} {}

    /// Carries on with the request at the front of `buffer` and removes what it used; later requests stay there.
    /// Throws `ContentTooLargeError`, or `std::runtime_error` for a malformed request, after emptying the buffer.
    void Parse(std::string& buffer);
    bool IsComplete() const { return m_parse_state == ParseState::COMPLETE; }

    RequestMethod GetRequestMethod() const { return m_method; }
    /// The target as it was sent, with its query and not decoded.
    const std::string& GetURI() const { return m_uri; }
    const std::string& GetBody() const { return m_body; }
    std::optional<std::string_view> GetHeaderValue(std::string_view name) const { return m_headers.Find(name); }
    std::optional<std::string> QueryParameter(std::string_view key) const;
    /// The default, invalid service once the client is gone.
    CService ClientAddress() const;

    void AddResponseHeader(std::string name, std::string value);
    /// Sends the reply or queues it, without blocking. If the client is gone, it is dropped.
    void SendReply(HTTPStatusCode status, std::string_view body = {});
    void SendReply(HTTPStatusCode status, std::span<const std::byte> body);
    /// The same for an answer that no cache may keep.
    void SendUncachedReply(HTTPStatusCode status, std::string_view body = {});

private:
    enum class ParseState { REQUEST_LINE, HEADERS, BODY, COMPLETE, FAILED };

    // Each reader returns whether its part of the request is complete.
    bool ReadRequestLine(LineReader& reader);
    bool ReadBody(LineReader& reader);
    bool ReadChunkedBody(LineReader& reader);
    bool ReadChunkSize(LineReader& reader);
    bool ReadBodyBytes(LineReader& reader);
    /// Decides from the headers how the body is delimited.
    void ChooseFraming();

    /// Adds the headers that delimit the reply, and returns whether the connection outlives it.
    bool CompleteResponseHeaders(HTTPHeaders& headers, std::optional<size_t> body_size) const;

    RequestMethod m_method{UNKNOWN};
    std::string m_uri;
    /// The major version is always 1. A request that fails before its version is known is answered in HTTP/1.1.
    uint8_t m_version_minor{1};
    HTTPHeaders m_headers;
    std::string m_body;
    std::weak_ptr<HTTPRemoteClient> m_client;
    HTTPHeaders m_response_headers;

    ParseState m_parse_state{ParseState::REQUEST_LINE};
    bool m_chunked{false};
    /// Of the chunk being read, once its size line is in.
    std::optional<uint64_t> m_chunk_size;
    /// What the body, or the chunk being read, still lacks.
    uint64_t m_bytes_missing{0};
};

std::string_view RequestMethodName(HTTPRequest::RequestMethod method);

/// The decoded value of the first query parameter called `key`; empty if it has no '='.
std::optional<std::string> GetQueryParameterFromUri(std::string_view uri, std::string_view key);
