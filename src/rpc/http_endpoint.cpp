/*
 * Serves JSON-RPC over HTTP. A POST request is authenticated first, then its body is parsed and
 * run as a single call or a batch, giving an outcome of a status and an optional reply. Errors
 * travel as exceptions up to the level that can still answer them: the batch element, or else the
 * whole request. Credentials and allow lists are globals filled at startup before the handlers are
 * registered, so requests read them without a lock.
 */
#include "rpc/http_endpoint.h"

#include "common/args.h"
#include "http/dispatch.h"
#include "http/request.h"
#include "logging/log.h"
#include "netbase/net_address.h"
#include "rpc/access.h"
#include "rpc/errors.h"
#include "rpc/table.h"
#include "util/text.h"
#include "util/time.h"

#include <utility>

namespace {

constexpr const char* NODE_PATH{"/"};
constexpr const char* WALLET_PATH_PREFIX{"/wallet/"};
/// Slows down the guessing of passwords.
constexpr auto FAILED_LOGIN_DELAY{250ms};

// Set before the handlers are registered, and only read from then on.
RPCCredentials g_rpc_credentials;
RPCAllowLists g_rpc_method_allowlist;

struct Outcome {
    HTTPStatusCode status;
    /// Null if no body is to be sent.
    JsonValue reply{};
};

// Answers under the id and version that the request holds so far, which need not come from the
// client if parsing failed.
JsonValue ErrorReply(JsonValue error, const JSONRPCRequest& request)
{
    return JSONRPCReplyObject(JsonValue{}, std::move(error), request.id, request.json_version);
}

HTTPStatusCode StatusOfError(const JsonValue& error)
{
    // A parse error, for instance, takes the default and gives 500, while an invalid request gives
    // 400.
    switch (error["code"].GetInt<int32_t>()) {
    case RPC_INVALID_REQUEST: return HTTP_BAD_REQUEST;
    case RPC_METHOD_NOT_FOUND: return HTTP_NOT_FOUND;
    default: return HTTP_INTERNAL_SERVER_ERROR;
    }
}

Outcome Failure(const JsonValue& error, const JSONRPCRequest& request)
{
    return {StatusOfError(error), ErrorReply(error, request)};
}

bool CheckMayCall(const std::string& user, const std::string& method)
{
    if (g_rpc_method_allowlist.MayCall(user, method)) return true;
    // The method name comes from the client, so it is sanitized for the log.
    LogWarning("RPC User %s not allowed to call method %s", user, SanitizeString(method));
    return false;
}

Outcome ExecuteSingle(const JsonValue& object, JSONRPCRequest& request)
{
    request.parse(object);
    // The method is known only after parsing, and the check has to come before execution.
    if (!CheckMayCall(request.auth_user, request.method)) return {HTTP_FORBIDDEN};

    // Legacy clients expect a failed command to show in the HTTP status too.
    JsonValue reply{JSONRPCExec(request, /*catch_errors=*/request.json_version == JSONRPCDialect::V2)};
    if (request.IsNotification()) return {HTTP_NO_CONTENT};
    return {HTTP_OK, std::move(reply)};
}

bool CheckMayCallAll(const std::string& user, const JsonValue& batch)
{
    // A user without a list skips these checks, so an element that is no object then gets its own
    // error reply instead of failing the batch.
    if (!g_rpc_method_allowlist.HasList(user)) return true;
    // This loop finishes before the first element runs, so one forbidden method refuses the batch
    // with none of its calls made.
    for (const JsonValue& element : batch.GetValues()) {
        if (!element.IsObject()) throw JSONRPCErrorObject(RPC_INVALID_REQUEST, "Invalid Request object");
        if (!CheckMayCall(user, element["method"].GetString())) return false;
    }
    return true;
}

JsonValue ExecuteBatchElement(const JsonValue& element, JSONRPCRequest& request)
{
    // An element that cannot be read must not be answered under the id of the one before it.
    request.id = JsonValue{};
    request.json_version = JSONRPCDialect::Legacy;
    try {
        request.parse(element);
        // Errors are caught for each element, so a failing call does not stop those after it.
        return JSONRPCExec(request, /*catch_errors=*/true);
    } catch (const JsonValue& error) {
        return ErrorReply(error, request);
    } catch (const std::exception& error) {
        return ErrorReply(JSONRPCErrorObject(RPC_PARSE_ERROR, error.what()), request);
    }
}

Outcome ExecuteBatch(const JsonValue& batch, JSONRPCRequest& request)
{
    if (!CheckMayCallAll(request.auth_user, batch)) return {HTTP_FORBIDDEN};

    JsonValue replies{JsonValue::Array};
    for (const JsonValue& element : batch.GetValues()) {
        JsonValue reply{ExecuteBatchElement(element, request)};
        if (!request.IsNotification()) replies.Append(std::move(reply));
    }
    // A batch of notifications alone gets no body, while an empty batch gets an empty array.
    if (replies.empty() && !batch.empty()) return {HTTP_NO_CONTENT};
    return {HTTP_OK, std::move(replies)};
}

Outcome Execute(const JsonValue& body, JSONRPCRequest& request)
{
    // This check does not depend on the body, so such a user is refused even for an empty batch.
    if (g_rpc_method_allowlist.IsShutOut(request.auth_user)) {
        LogWarning("RPC User %s not allowed to call any methods", request.auth_user);
        return {HTTP_FORBIDDEN};
    }
    try {
        if (body.IsObject()) return ExecuteSingle(body, request);
        if (body.IsArray()) return ExecuteBatch(body, request);
        return Failure(JSONRPCErrorObject(RPC_PARSE_ERROR, "Top-level object parse error"), request);
    } catch (const JsonValue& error) {
        return Failure(error, request);
    } catch (const std::exception& error) {
        return Failure(JSONRPCErrorObject(RPC_PARSE_ERROR, error.what()), request);
    }
}

Outcome ExecuteText(std::string_view text, JSONRPCRequest& request)
{
    JsonValue body;
    if (!body.Read(text)) return Failure(JSONRPCErrorObject(RPC_PARSE_ERROR, "Parse error"), request);
    return Execute(body, request);
}

/// The user whom the request proves, if any. A wrong attempt takes its time.
std::optional<std::string> Authenticate(const HTTPRequest& http, const std::string& peer_address)
{
    const auto header{http.GetHeaderValue("authorization")};
    // No password was tried, so there is neither a warning nor a delay.
    if (!header) return std::nullopt;

    auto user{g_rpc_credentials.Authorize(*header)};
    if (!user) {
        LogWarning("ThreadRPCServer incorrect password attempt from %s", peer_address);
        SleepUninterruptible(FAILED_LOGIN_DELAY);
    }
    return user;
}

void SendOutcome(HTTPRequest& http, const Outcome& outcome)
{
    std::string text;
    // Without a reply the body stays empty and no content type is declared.
    if (!outcome.reply.IsNull()) {
        http.AddResponseHeader("Content-Type", "application/json");
        text = outcome.reply.Write() + "\n";
    }
    http.SendReply(outcome.status, text);
}

void HTTPReq_JSONRPC(const std::any& context, HTTPRequest& http)
{
    if (http.GetRequestMethod() != HTTPRequest::POST) {
        http.SendReply(HTTP_METHOD_NOT_ALLOWED, "JSONRPC server handles only POST requests");
        return;
    }

    JSONRPCRequest request;
    // Set before authentication, whose warning names the peer.
    request.peer_addr = http.ClientAddress().ToStringAddrPort();
    auto user{Authenticate(http, request.peer_addr)};
    if (!user) {
        // The header has to be added before the reply is sent.
        http.AddResponseHeader("WWW-Authenticate", "Basic realm=\"jsonrpc\"");
        http.SendReply(HTTP_UNAUTHORIZED);
        return;
    }
    request.auth_user = std::move(*user);
    request.context = context;
    request.uri = http.GetURI();
    SendOutcome(http, ExecuteText(http.GetBody(), request));
}

} // namespace

// Runs an already parsed body with no password check. The caller must have set `auth_user`, since
// the allow lists still apply to it.
JsonValue ExecuteHTTPRPC(const JsonValue& body, JSONRPCRequest& request, HTTPStatusCode& status)
{
    Outcome outcome{Execute(body, request)};
    status = outcome.status;
    // A member of a local variable is not moved implicitly on return, so the move is spelled out
    // to avoid a copy.
    return std::move(outcome.reply);
}

bool StartHTTPRPC(const std::any& context, bool wallet_support)
{
    LogDebug(QZLog::RPC, "Starting HTTP RPC server");
    auto credentials{RPCCredentials::FromOptions(gArgs)};
    // No handler is registered yet at this point, so a failed start leaves none behind.
    if (!credentials) return false;
    g_rpc_credentials = std::move(*credentials);
    g_rpc_method_allowlist = RPCAllowLists{gArgs};

    // Both paths share this handler, which keeps its own copy of `context`; `request.uri` tells
    // the paths apart.
    const auto handler{[context](HTTPRequest* http, const std::string&) { HTTPReq_JSONRPC(context, *http); }};
    RegisterHTTPHandler(NODE_PATH, /*exact_match=*/true, handler);
    if (wallet_support) RegisterHTTPHandler(WALLET_PATH_PREFIX, /*exact_match=*/false, handler);
    return true;
}

void InterruptHTTPRPC()
{
    LogDebug(QZLog::RPC, "Interrupting HTTP RPC server");
}

void StopHTTPRPC()
{
    LogDebug(QZLog::RPC, "Stopping HTTP RPC server");
    // Path and match mode repeat those of the registration. The wallet path is unregistered
    // whether or not wallet support was on.
    UnregisterHTTPHandler(NODE_PATH, /*exact_match=*/true);
    UnregisterHTTPHandler(WALLET_PATH_PREFIX, /*exact_match=*/false);
}
