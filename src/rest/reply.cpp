/*
 * Turns a handler's result into one HTTP reply, adding the caching and content type headers before
 * `SendReply` sends the status and body. Byte results go out raw or pass through `RestSendText` as
 * hexadecimal. A format that does not fit is thrown before the reply is touched, so the error can
 * still be sent with its own headers.
 */
#include "rest/reply.h"

#include "common/json_forms.h"
#include "http/request.h"
#include "primitives/transaction.h"
#include "util/encodings.h"

#include <utility>

namespace {

// An immutable reply may be reused for 86400 seconds, which is one day, without asking the node
// again.
void AddHeaders(HTTPRequest& http, RestCaching caching, const char* content_type)
{
    http.AddResponseHeader("Cache-Control",
                           caching == RestCaching::IMMUTABLE ? "public, immutable, max-age=86400" : "no-store");
    http.AddResponseHeader("Content-Type", content_type);
}

RestError FormatNotFound(const std::string& available)
{
    return {HTTP_NOT_FOUND, "output format not found (available: " + available + ")"};
}

} // namespace

void RestSendBytes(const RestRequest& request, RestCaching caching, std::span<const std::byte> bytes)
{
    // The bytes 00 ff go out as the text "00ff" and a newline.
    if (request.format == RestDataFormat::HEX) return RestSendText(request, caching, HexStr(bytes));
    if (request.format != RestDataFormat::BINARY) throw FormatNotFound(RestAvailableFormatsText());
    AddHeaders(request.http, caching, "application/octet-stream");
    request.http.SendReply(HTTP_OK, bytes);
}

void RestSendText(const RestRequest& request, RestCaching caching, std::string line)
{
    line += '\n';
    AddHeaders(request.http, caching, "text/plain");
    request.http.SendReply(HTTP_OK, line);
}

void RestSendJson(const RestRequest& request, RestCaching caching, const JsonValue& value)
{
    const std::string body{value.Write() + '\n'};
    AddHeaders(request.http, caching, "application/json");
    request.http.SendReply(HTTP_OK, body);
}

// Errors are not stored by caches, since a block that is missing now may be there at the next
// request.
void RestSendError(HTTPRequest& http, const RestError& error)
{
    AddHeaders(http, RestCaching::NO_STORE, "text/plain");
    http.SendReply(error.status, error.message + "\r\n");
}

void RequireKnownFormat(const RestRequest& request)
{
    if (request.format == RestDataFormat::UNKNOWN) throw FormatNotFound(RestAvailableFormatsText());
}

void RequireJsonFormat(const RestRequest& request)
{
    if (request.format != RestDataFormat::JSON) throw FormatNotFound("json");
}

// JSON is a known format that the endpoint lacks, so it gives status 400; an unknown suffix gives
// 404 and a list without ".json".
void RequireByteFormat(const RestRequest& request)
{
    if (request.format == RestDataFormat::JSON) {
        throw RestError{HTTP_BAD_REQUEST, "JSON output is not supported for this request type"};
    }
    if (request.format == RestDataFormat::UNKNOWN) throw FormatNotFound(RestByteFormatsText());
}

void AppendOutputMembers(const CTxOut& output, JsonValue& object)
{
    object.AppendMember("value", ValueFromAmount(output.nValue));
    object.AppendMember("scriptPubKey", OutputScriptJson(output.scriptPubKey));
}
