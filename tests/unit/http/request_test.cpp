/*
 * Tests the incremental HTTP request parser and the lookup of query parameters. Parse removes what
 * it has used from the front of the caller's buffer, keeps its progress in the request, and throws
 * when the input is malformed or too large. Verdict turns each outcome into text for the table of
 * refusals; the second test instead cuts valid requests at each position and expects the same
 * result.
 */
#include "http/request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Ends after the request line, so that a case can add its own headers.
const std::string POST{"POST / HTTP/1.1\r\n"};
// The capital C checks that the coding's name is compared without regard to case.
const std::string CHUNKED{POST + "Transfer-Encoding: Chunked\r\n\r\n"};
// "GET /" and " HTTP/1.1" take 14 of the 8192 characters.
const std::string LINE_OF_8192{"GET /" + std::string(8192 - 14, 'a') + " HTTP/1.1"};

/// The failure's text, behind "413 " if the body is too large; otherwise whether the request is complete.
std::string Verdict(std::string bytes)
{
    // `bytes` is a copy, because Parse consumes its argument.
    HTTPRequest request;
    try {
        request.Parse(bytes);
    } catch (const quorvane_http::ContentTooLargeError& error) {
        return "413 "s + error.what();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return request.IsComplete() ? "complete" : "incomplete";
}

TEST(HttpRequest, RefusesWhatIsMalformedOrOverALimit)
{
    // Many cases sit on both sides of a limit. "A:", 8186 letters, their line end and the blank
    // line make 8192 bytes of headers, and one letter more is refused. Trailers count together
    // with the headers: 8184 bytes would fit alone, but not after the 30 that CHUNKED holds. The
    // body may have 33554432 bytes, hexadecimal 2000000, so that chunk is one too many after a
    // chunk of 1, and ffffffffffffffff must not wrap to 0 when added to it. Lengths of 10 and 010
    // differ because they are compared as text.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"GET / HTTP/1.1\r\n\r\n", "complete"},
        {"get / HTTP/1.9\n\n", "complete"},
        {"GET / HTTP/1.\r\n", "HTTP request line too short"},
        {"GET /\0 HTTP/1.1\r\n"s, "Invalid request line contains NUL"},
        {"GET  /x HTTP/1.1\r\n", "HTTP request line malformed"},
        {"GET / HTTPS/1.1\r\n", "HTTP request line malformed"},
        {"GET / HTTP/2.0\r\n", "HTTP bad version"},
        {"GET / HTTP/1.10\r\n", "HTTP bad version"},
        {std::string(8193, 'a'), "max_line_length exceeded by LineReader"},
        // A CR before the LF counts towards the longest line.
        {LINE_OF_8192 + "\n\n", "complete"},
        {LINE_OF_8192.substr(1) + "\r\n\r\n", "complete"},
        {LINE_OF_8192 + "\r\n", "max_line_length exceeded by LineReader"},
        {POST + "Host : x\r\n", "Invalid header field-name contains whitespace"},
        {POST + ": x\r\n", "Empty HTTP header name"},
        {POST + "Host\r\n", "HTTP header missing colon (:)"},
        {POST + "A: b\rc\r\n", "Header contains invalid character"},
        {POST + "A:" + std::string(8186, 'b') + "\r\n\r\n", "complete"},
        {POST + "A:" + std::string(8187, 'b') + "\r\n\r\n", "HTTP headers exceed size limit"},
        {POST + "Content-Length: 10\r\ncontent-length: 010\r\n\r\n", "Differing Content-Length values"},
        {POST + "Content-Length: -1\r\n\r\n", "Cannot parse Content-Length value"},
        {POST + "Content-Length: 33554432\r\n\r\n", "incomplete"},
        {POST + "Content-Length: 33554433\r\n\r\n", "413 Max body size exceeded"},
        {POST + "Transfer-Encoding: gzip, chunked\r\n\r\n", "Unsupported Transfer-Encoding"},
        {POST + "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n", "Unsupported Transfer-Encoding"},
        {CHUNKED + "zz\r\n", "Cannot parse chunk length value"},
        {CHUNKED + "4\r\nWikiX\r\n", "Improperly terminated chunk"},
        {CHUNKED + "1\r\na\r\n2000000\r\n", "413 Chunk will exceed max body size"},
        {CHUNKED + "1\r\na\r\nffffffffffffffff\r\n", "413 Chunk will exceed max body size"},
        {CHUNKED + "0\r\nA:" + std::string(8180, 'b') + "\r\n", "HTTP headers exceed size limit"},
    };
    for (const auto& [bytes, verdict] : cases) {
        // Long inputs are cut in the message, where their beginning identifies the case.
        EXPECT_EQ(Verdict(bytes), verdict) << bytes.substr(0, 100);
    }
}

TEST(HttpRequest, ParsesAlikeWhereverTheBytesAreCutAndLeavesTheNextRequest)
{
    // The extra spaces around the value must be trimmed, and the name must be found in lower case.
    const std::string head{"PUT /a?b HTTP/1.1\r\nX-A:   b  \r\n"};
    for (const std::string& bytes : {
             head + "content-length: 9\r\n\r\nWikipedia",
             head + "Transfer-Encoding: chunked\r\n\r\n4;ext=1\r\nWiki\r\n5\r\npedia\r\n0\r\nTrailer: x\r\n\r\n",
         }) {
        // Stops one byte short of the whole, so the first Parse can't complete the request. A cut
        // of 0 parses an empty buffer.
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            HTTPRequest request;
            std::string buffer{bytes.substr(0, cut)};
            request.Parse(buffer);
            ASSERT_FALSE(request.IsComplete()) << cut;
            // Whatever the first call left unused is still at the front of the buffer, so the rest
            // is appended to it. "GET" plays the start of a pipelined request and must remain
            // untouched.
            buffer += bytes.substr(cut) + "GET";
            request.Parse(buffer);

            ASSERT_TRUE(request.IsComplete()) << cut;
            EXPECT_EQ(request.GetRequestMethod(), HTTPRequest::PUT);
            EXPECT_EQ(request.GetURI(), "/a?b");
            EXPECT_EQ(request.GetHeaderValue("x-a"), "b");
            // Trailers are read past but not added to the headers.
            EXPECT_EQ(request.GetHeaderValue("Trailer"), std::nullopt);
            EXPECT_EQ(request.GetBody(), "Wikipedia");
            EXPECT_EQ(buffer, "GET");
        }
    }
}

TEST(HttpRequest, FindsTheFirstQueryParameterDecoded)
{
    EXPECT_EQ(GetQueryParameterFromUri("/x?a=1&a=2", "a"), "1");
    EXPECT_EQ(GetQueryParameterFromUri("/x?flag", "flag"), "");
    // The name is decoded before it is compared, %6b being "k", and the value ends at the
    // fragment. A "k=1" inside the fragment, or in a path without a question mark, doesn't count.
    EXPECT_EQ(GetQueryParameterFromUri("/x?%6b=%41#frag", "k"), "A");
    EXPECT_EQ(GetQueryParameterFromUri("/x?a#k=1", "k"), std::nullopt);
    EXPECT_EQ(GetQueryParameterFromUri("/k=1", "k"), std::nullopt);
}

} // namespace
