/*
 * Turns a handler's answer into an HTTP reply and looks up query parameters in a target. SendReply
 * takes the headers gathered so far, lets CompleteResponseHeaders fill them in and decide whether
 * the connection stays open, and passes head and body to the client's Send. The other reply
 * methods end in that one. The client is held by a weak reference, so a reply to a connection that
 * has gone is dropped.
 */
#include "http/request.h"

#include "http/remote_client.h"
#include "util/encodings.h"
#include "util/format.h"
#include "util/text.h"
#include "util/time.h"

#include <utility>

namespace {

constexpr const char* DEFAULT_CONTENT_TYPE{"text/html; charset=ISO-8859-1"};

// False for 100 to 199 and for 204; such a reply gets no Content-Length or Content-Type added, and
// no body.
bool MayHaveBody(HTTPStatusCode status)
{
    const bool informational{status >= 100 && status < HTTP_OK};
    return !informational && status != HTTP_NO_CONTENT;
}

} // namespace

std::string_view RequestMethodName(HTTPRequest::RequestMethod method)
{
    switch (method) {
    case HTTPRequest::GET: return "GET";
    case HTTPRequest::POST: return "POST";
    case HTTPRequest::HEAD: return "HEAD";
    case HTTPRequest::PUT: return "PUT";
    case HTTPRequest::UNKNOWN: break;
    }
    return "unknown";
}

std::optional<std::string> GetQueryParameterFromUri(std::string_view uri, std::string_view key)
{
    const size_t question_mark{uri.find('?')};
    if (question_mark == std::string_view::npos) return std::nullopt;
    std::string_view query{uri.substr(question_mark + 1)};
    query = query.substr(0, query.find('#'));

    // Splitting comes before decoding, so an encoded "&" stays in its value. The first match wins,
    // and a name without "=" gives an empty string, not nullopt.
    for (const std::string_view parameter : SplitAtSeparators<std::string_view>(query, "&")) {
        const size_t equals{parameter.find('=')};
        if (UrlDecode(parameter.substr(0, equals)) != key) continue;
        return equals == std::string_view::npos ? std::string{} : UrlDecode(parameter.substr(equals + 1));
    }
    return std::nullopt;
}

std::optional<std::string> HTTPRequest::QueryParameter(std::string_view key) const
{
    return GetQueryParameterFromUri(m_uri, key);
}

CService HTTPRequest::ClientAddress() const
{
    const auto client{m_client.lock()};
    return client ? client->Address() : CService{};
}

void HTTPRequest::AddResponseHeader(std::string name, std::string value)
{
    m_response_headers.Write(std::move(name), std::move(value));
}

bool HTTPRequest::CompleteResponseHeaders(HTTPHeaders& headers, std::optional<size_t> body_size) const
{
    const bool close_requested{m_headers.HasValue("Connection", "close") || headers.HasValue("Connection", "close")};
    const bool persistent_by_default{m_version_minor >= 1};
    const bool persistent{persistent_by_default || m_headers.HasValue("Connection", "keep-alive")};

    if (persistent_by_default) {
        headers.Write("Date", FormatHttpDate(GetTimeSeconds()));
    } else if (persistent) {
        headers.Write("Connection", "keep-alive");
    }
    if (body_size) {
        // Without this length, the end of the connection marks the end of the body.
        if (persistent) headers.Write("Content-Length", LocaleIndependentToString(*body_size));
        if (!headers.Find("Content-Type")) headers.Write("Content-Type", DEFAULT_CONTENT_TYPE);
    }
    if (close_requested) {
        // Write only appends, so a keep-alive added above would otherwise stand beside close.
        headers.Remove("Connection");
        headers.Write("Connection", "close");
    }
    return persistent && !close_requested;
}

void HTTPRequest::SendReply(HTTPStatusCode status, std::string_view body)
{
    HTTPHeaders headers{std::exchange(m_response_headers, {})};
    const bool has_body{MayHaveBody(status)};
    // Uses the body's size before it is emptied below, so a HEAD reply states the length that a
    // GET would.
    const bool keep_alive{CompleteResponseHeaders(headers, has_body ? std::optional{body.size()} : std::nullopt)};
    // The client would take any bytes after these headers for the start of the next reply.
    if (!has_body || m_method == HEAD) body = {};

    // The shared reference keeps the client alive until Send returns.
    const auto client{m_client.lock()};
    if (!client) return;
    const std::string head{strprintf("HTTP/1.%d %d %s\r\n%s", int{m_version_minor}, int{status},
                                     HTTPReasonPhrase(status), headers.Format())};
    client->Send(status, head, body, keep_alive);
}

void HTTPRequest::SendReply(HTTPStatusCode status, std::span<const std::byte> body)
{
    SendReply(status, std::string_view{reinterpret_cast<const char*>(body.data()), body.size()});
}

void HTTPRequest::SendUncachedReply(HTTPStatusCode status, std::string_view body)
{
    AddResponseHeader("Cache-Control", "no-store");
    SendReply(status, body);
}
