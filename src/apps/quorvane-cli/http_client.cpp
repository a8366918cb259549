#include "apps/quorvane-cli/http_client.h"

#include "netbase/connect.h"
#include "netbase/resolve.h"
#include "util/format.h"
#include "util/line_reader.h"
#include "util/parse.h"
#include "util/text.h"

#include <algorithm>
#include <array>
#include <limits>

namespace {

constexpr std::string_view CRLF{"\r\n"};
constexpr unsigned MAX_ADDRESSES{256};
constexpr size_t RECV_SIZE{4096};
/// The system counts a wait in 32-bit milliseconds, so a longer one is made in steps.
constexpr std::chrono::milliseconds LONGEST_WAIT{std::chrono::hours{24}};

/// The reply breaks the protocol.
struct HTTPError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::optional<std::chrono::milliseconds> NextWait(SteadyClock::time_point deadline)
{
    const auto remaining{std::chrono::floor<std::chrono::milliseconds>(deadline - SteadyClock::now())};
    if (remaining.count() <= 0) return std::nullopt;
    return std::min(remaining, LONGEST_WAIT);
}

int ParseStatusLine(std::optional<std::string_view> line)
{
    constexpr std::string_view SHORTEST{"HTTP/1.1 200"};
    constexpr size_t CODE_DIGITS{3};
    if (!line) throw HTTPError{"Failed to read status line"};
    if (line->size() < SHORTEST.size() || !line->starts_with("HTTP/")) throw HTTPError{"Invalid status line"};
    const size_t space{line->find(' ')};
    if (space == std::string_view::npos || line->size() <= space + CODE_DIGITS)
        throw HTTPError{"Invalid status line format"};
    const auto code{ToIntegral<uint16_t>(line->substr(space + 1, CODE_DIGITS))};
    if (!code) throw HTTPError{"Invalid status code"};
    return *code;
}

HTTPClient::Headers ParseHeaders(LineReader& lines)
{
    HTTPClient::Headers headers;
    for (auto line{lines.ReadLine()}; line && !line->empty(); line = lines.ReadLine()) {
        const size_t colon{line->find(':')};
        if (colon == std::string_view::npos) throw HTTPError{"Header missing colon (:)"};
        headers.emplace_back(TrimString(line->substr(0, colon)), TrimString(line->substr(colon + 1)));
        if (headers.back().first.empty()) throw HTTPError{"Empty header name"};
    }
    return headers;
}

std::optional<std::string> FindHeader(const HTTPClient::Headers& headers, std::string_view name)
{
    for (const auto& [candidate, value] : headers) {
        if (CaseInsensitiveEqual(candidate, name)) return value;
    }
    return std::nullopt;
}

} // namespace

HTTPClient::HTTPClient(std::unique_ptr<Sock> socket, std::string host, std::chrono::seconds timeout)
    : m_socket{std::move(socket)}, m_host{std::move(host)}, m_timeout{timeout}
{}

HTTPClient HTTPClient::Connect(const std::string& host, uint16_t port, std::chrono::seconds timeout)
{
    const std::vector<CService> addresses{LookupServices(host, port, /*allow_lookup=*/true, MAX_ADDRESSES)};
    if (addresses.empty()) throw CConnectionFailed{strprintf("Could not resolve host: %s", host)};
    const auto deadline{SteadyClock::now() + timeout};
    for (const CService& address : addresses) {
        const auto wait{NextWait(deadline)};
        if (!wait) break;
        if (auto socket{ConnectDirectly(address, /*manual_connection=*/true, *wait)})
            return {std::move(socket), host, timeout};
    }
    throw CConnectionFailed{"Could not connect to the server"};
}

HTTPClient::Reply HTTPClient::SendRequest(std::string_view path, const Headers& headers, std::string_view body)
{
    std::string request{strprintf("POST %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\nContent-Length: %d\r\n", path,
                                  m_host, body.size())};
    for (const auto& [name, value] : headers) {
        request += strprintf("%s: %s\r\n", name, value);
    }
    request.append(CRLF).append(body);
    if (!SendAll(request)) throw CConnectionFailed{"Failed to send HTTP request"};
    try {
        return ReadResponse();
    } catch (const HTTPError& error) {
        throw CConnectionFailed{strprintf("HTTP error: %s", error.what()), /*request_sent=*/true};
    } catch (const CConnectionFailed& error) {
        throw CConnectionFailed{error.what(), /*request_sent=*/true};
    }
}

bool HTTPClient::WaitFor(Sock::Event event) const
{
    while (const auto wait{NextWait(m_deadline)}) {
        Sock::Event occurred{0};
        if (!m_socket->Wait(*wait, event, &occurred)) break;
        if (occurred != 0) return true;
    }
    return false;
}

bool HTTPClient::SendAll(std::string_view data)
{
    m_deadline = SteadyClock::now() + m_timeout;
    while (!data.empty() && WaitFor(Sock::SEND)) {
        const auto sent{m_socket->Send(std::as_bytes(std::span{data}))};
        if (sent >= 0) {
            data.remove_prefix(sent);
        } else if (IsPermanentSocketError(platform::LastSocketError())) {
            break;
        }
    }
    return data.empty();
}

void HTTPClient::Recv()
{
    std::array<char, RECV_SIZE> piece;
    while (WaitFor(Sock::RECV)) {
        const auto received{m_socket->Recv(std::as_writable_bytes(std::span{piece}))};
        if (received == 0) throw RecvEOF{};
        if (received > 0) {
            m_buffer.append(piece.data(), received);
            return;
        }
        if (const int error{platform::LastSocketError()}; IsPermanentSocketError(error)) {
            throw CConnectionFailed{strprintf("Read error: %s", NetworkErrorString(error))};
        }
    }
    throw CConnectionFailed{"timeout"};
}

std::string HTTPClient::ReadThrough(std::string_view end)
{
    while (m_buffer.find(end) == std::string::npos) {
        Recv();
    }
    return ReadBytes(m_buffer.find(end) + end.size());
}

std::string HTTPClient::ReadBytes(size_t count)
{
    while (m_buffer.size() < count) {
        Recv();
    }
    std::string bytes{std::exchange(m_buffer, m_buffer.substr(count))};
    bytes.resize(count);
    return bytes;
}

std::string HTTPClient::ReadChunks()
{
    std::string body;
    while (true) {
        const std::string line{ReadThrough(CRLF)};
        const auto size{ToIntegral<size_t>(TrimString(line.substr(0, line.find(';'))), /*base=*/16)};
        if (!size) throw HTTPError{"Invalid chunk size"};
        if (*size == 0) break;
        if (*size > std::numeric_limits<size_t>::max() - line.size() - CRLF.size())
            throw HTTPError{"Chunk size too large"};
        body.append(ReadBytes(*size + CRLF.size()), 0, *size);
    }
    // Trailers are of no interest.
    while (ReadThrough(CRLF) != CRLF) {
    }
    return body;
}

std::string HTTPClient::ReadUntilClosed()
{
    try {
        while (true) {
            Recv();
        }
    } catch (const RecvEOF&) {
        return std::move(m_buffer);
    }
}

HTTPClient::Reply HTTPClient::ReadResponse()
{
    m_deadline = SteadyClock::now() + m_timeout;
    const std::string head{ReadThrough("\r\n\r\n")};
    LineReader lines{head, head.size()};
    const int status{ParseStatusLine(lines.ReadLine())};
    const Headers headers{ParseHeaders(lines)};

    const std::string encoding{AsciiToLower(FindHeader(headers, "transfer-encoding").value_or(""))};
    if (encoding.find("chunked") != std::string::npos) return {status, ReadChunks()};
    const auto length{ToIntegral<size_t>(FindHeader(headers, "content-length").value_or("0"))};
    if (!length) throw HTTPError{"Invalid Content-Length"};
    return {status, *length > 0 ? ReadBytes(*length) : ReadUntilClosed()};
}
