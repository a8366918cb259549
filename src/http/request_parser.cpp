/*
 * Parses one HTTP/1.x request in steps from a buffer that may hold only part of it, or several.
 * `Parse` keeps its place in `m_parse_state` and passes one reader through the request line, the
 * headers and the body. A step that lacks bytes returns false, and the next call resumes there
 * with more data. In a chunked body, `m_chunk_size` and `m_bytes_missing` hold the place within
 * the current chunk. Malformed or oversized input throws and ends the request for good.
 */
#include "http/request.h"
#include "util/line_reader.h"
#include "util/parse.h"
#include "util/text.h"

#include <algorithm>

using quorvane_http::ContentTooLargeError;

namespace {

constexpr std::string_view SHORTEST_REQUEST_LINE{"GET / HTTP/1.1"};
constexpr std::string_view VERSION_PREFIX{"HTTP/"};

// The match is exact, so "get" gives `UNKNOWN`. That is no parse error here; the request is still
// read to its end.
HTTPRequest::RequestMethod ParseMethod(std::string_view word)
{
    for (const auto method : {HTTPRequest::POST, HTTPRequest::GET, HTTPRequest::HEAD, HTTPRequest::PUT}) {
        if (word == RequestMethodName(method)) return method;
    }
    return HTTPRequest::UNKNOWN;
}

// For "HTTP/1.0" the rest, "1.0", splits into "1" and "0", which gives 0. "HTTP/1" has a single
// part and is malformed, while "HTTP/2.0" and "HTTP/1.10" are bad versions.
uint8_t ParseMinorVersion(std::string_view word)
{
    if (word.rfind(VERSION_PREFIX) != 0) throw std::runtime_error{"HTTP request line malformed"};
    const auto parts{SplitAtSeparators<std::string_view>(word.substr(VERSION_PREFIX.size()), ".")};
    if (parts.size() != 2) throw std::runtime_error{"HTTP request line malformed"};
    if (parts[0] != "1" || parts[1].size() != 1 || !IsDigit(parts[1][0])) throw std::runtime_error{"HTTP bad version"};
    return static_cast<uint8_t>(parts[1][0] - '0');
}

uint64_t DeclaredBodySize(const HTTPHeaders& headers)
{
    const auto values{headers.FindAll("Content-Length")};
    if (values.empty()) return 0;
    // A repeated header is accepted if its values are the same text; otherwise the end of the body
    // would be ambiguous.
    if (std::ranges::adjacent_find(values, std::not_equal_to{}) != values.end()) {
        throw std::runtime_error{"Differing Content-Length values"};
    }
    const auto size{ToIntegral<uint64_t>(values.front())};
    if (!size) throw std::runtime_error{"Cannot parse Content-Length value"};
    if (*size > MAX_HTTP_BODY_SIZE) throw ContentTooLargeError{"Max body size exceeded"};
    return *size;
}

} // namespace

void HTTPRequest::Parse(std::string& buffer)
{
    if (buffer.empty()) return;
    LineReader reader{buffer, MAX_HTTP_HEADERS_SIZE};
    try {
        if (m_parse_state == ParseState::REQUEST_LINE && ReadRequestLine(reader)) m_parse_state = ParseState::HEADERS;
        if (m_parse_state == ParseState::HEADERS && m_headers.Read(reader)) {
            ChooseFraming();
            m_parse_state = ParseState::BODY;
        }
        if (m_parse_state == ParseState::BODY && ReadBody(reader)) m_parse_state = ParseState::COMPLETE;
    } catch (...) {
        // This state matches none of the steps above, so a later call parses nothing more.
        m_parse_state = ParseState::FAILED;
        buffer.clear();
        throw;
    }
    // Comes last because the reader's views point into the buffer; the target and the body have
    // been copied out by now.
    buffer.erase(0, reader.Consumed());
}

bool HTTPRequest::ReadRequestLine(LineReader& reader)
{
    const auto line{reader.ReadLine()};
    if (!line) return false;
    if (line->size() < SHORTEST_REQUEST_LINE.size()) throw std::runtime_error{"HTTP request line too short"};
    if (ContainsNul(*line)) throw std::runtime_error{"Invalid request line contains NUL"};

    const auto words{SplitAtSeparators<std::string_view>(*line, " ")};
    if (words.size() != 3) throw std::runtime_error{"HTTP request line malformed"};
    m_method = ParseMethod(words[0]);
    m_uri = words[1];
    m_version_minor = ParseMinorVersion(words[2]);
    return true;
}

void HTTPRequest::ChooseFraming()
{
    const auto codings{m_headers.FindAll("Transfer-Encoding")};
    if (codings.empty()) {
        m_bytes_missing = DeclaredBodySize(m_headers);
        return;
    }
    // Under any other coding we could not tell where the body ends, and would take it for the next request.
    if (codings.size() > 1 || !CaseInsensitiveEqual(codings.front(), "chunked")) {
        throw std::runtime_error{"Unsupported Transfer-Encoding"};
    }
    m_chunked = true;
}

bool HTTPRequest::ReadBody(LineReader& reader)
{
    return m_chunked ? ReadChunkedBody(reader) : ReadBodyBytes(reader);
}

bool HTTPRequest::ReadChunkedBody(LineReader& reader)
{
    // A set `m_chunk_size` means that an earlier call stopped inside this chunk, so its size line
    // must not be read again. This also covers the last chunk, of size 0, while its trailers are
    // still arriving.
    while (m_chunk_size || ReadChunkSize(reader)) {
        if (*m_chunk_size == 0) return m_headers.Read(reader, /*store=*/false);
        if (!ReadBodyBytes(reader)) return false;

        const auto chunk_end{reader.ReadLine()};
        if (!chunk_end) return false;
        if (!chunk_end->empty()) throw std::runtime_error{"Improperly terminated chunk"};
        m_chunk_size.reset();
    }
    return false;
}

bool HTTPRequest::ReadChunkSize(LineReader& reader)
{
    const auto line{reader.ReadLine()};
    if (!line) return false;

    // "1a; name=x" is cut to "1a", which is 26 bytes in hexadecimal.
    const std::string_view without_extensions{line->substr(0, line->find(';'))};
    m_chunk_size = ToIntegral<uint64_t>(TrimStringView(without_extensions), /*base=*/16);
    if (!m_chunk_size) throw std::runtime_error{"Cannot parse chunk length value"};
    // The subtraction cannot wrap, since this check on each chunk keeps the body within the limit.
    // Adding a huge chunk size to the body's size could.
    if (*m_chunk_size > MAX_HTTP_BODY_SIZE - m_body.size()) {
        throw ContentTooLargeError{"Chunk will exceed max body size"};
    }
    m_bytes_missing = *m_chunk_size;
    return true;
}

bool HTTPRequest::ReadBodyBytes(LineReader& reader)
{
    const size_t count{std::min<size_t>(reader.Remaining(), m_bytes_missing)};
    m_body += reader.ReadBytes(count);
    m_bytes_missing -= count;
    return m_bytes_missing == 0;
}
