/*
 * Turns request objects into `JSONRPCRequest` and builds the objects that answer or send them.
 * `parse` hands the version, method and parameters to small readers, which return a usable value
 * or throw an `RPC_INVALID_REQUEST` object. The dialect found there later decides which members
 * `JSONRPCReplyObject` writes. On the client's side, `OrderBatchReplies` matches replies to
 * requests by id, since their order in the array is not relied on.
 */
#include "rpc/request.h"

#include "logging/log.h"
#include "rpc/errors.h"
#include "util/text.h"

#include <stdexcept>
#include <utility>

namespace {

JSONRPCDialect ParseDialect(const JsonValue& version)
{
    // A request without a version counts as legacy, but an unknown one such as "1.1" is refused.
    if (version.IsNull()) return JSONRPCDialect::Legacy;
    if (!version.IsString()) throw JSONRPCErrorObject(RPC_INVALID_REQUEST, "jsonrpc field must be a string");
    if (version.GetString() == "1.0") return JSONRPCDialect::Legacy;
    if (version.GetString() == "2.0") return JSONRPCDialect::V2;
    throw JSONRPCErrorObject(RPC_INVALID_REQUEST, "JSON-RPC version not supported");
}

const std::string& ParseMethodName(const JsonValue& method)
{
    if (method.IsNull()) throw JSONRPCErrorObject(RPC_INVALID_REQUEST, "Missing method");
    if (!method.IsString()) throw JSONRPCErrorObject(RPC_INVALID_REQUEST, "Method must be a string");
    return method.GetString();
}

JsonValue ParseParams(const JsonValue& params)
{
    // Missing parameters become an empty array, so later code has just two shapes to handle.
    if (params.IsNull()) return JsonValue{JsonValue::Array};
    if (params.IsArray() || params.IsObject()) return params;
    throw JSONRPCErrorObject(RPC_INVALID_REQUEST, "Params must be an array or object");
}

void LogRequest(const JSONRPCRequest& request)
{
    // The id and the method are the client's own text, so both pass through `SanitizeString`
    // before they reach the log. An absent id is logged as an empty text.
    const auto id_text{[&] { return request.id ? SanitizeString(request.id->Text()) : std::string{}; }};
    if (g_log_ips) {
        LogDebug(QZLog::RPC, "ThreadRPCServer method=%s user=%s peeraddr=%s id=%s", SanitizeString(request.method),
                 request.auth_user, request.peer_addr, id_text());
    } else {
        LogDebug(QZLog::RPC, "ThreadRPCServer method=%s user=%s id=%s", SanitizeString(request.method),
                 request.auth_user, id_text());
    }
}

} // namespace

void JSONRPCRequest::parse(const JsonValue& request)
{
    if (!request.IsObject()) throw JSONRPCErrorObject(RPC_INVALID_REQUEST, "Invalid Request object");

    // `HasMember` tells a missing id from a null one; under version 2.0 only the missing one makes
    // a notification.
    id = request.HasMember("id") ? std::optional{request["id"]} : std::nullopt;
    // A bad version is itself answered in the legacy form.
    json_version = JSONRPCDialect::Legacy;
    // Read before the method, so that a 2.0 request with a bad method already has its dialect set
    // when the error is thrown.
    json_version = ParseDialect(request["jsonrpc"]);
    method = ParseMethodName(request["method"]);
    // Logged before the parameters are read, so a call with malformed ones still leaves a trace.
    LogRequest(*this);
    params = ParseParams(request["params"]);
}

JsonValue JSONRPCReplyObject(JsonValue result, JsonValue error, std::optional<JsonValue> id, JSONRPCDialect dialect)
{
    const bool legacy{dialect == JSONRPCDialect::Legacy};
    const bool failed{!error.IsNull()};
    // An error wins over any result passed along with it. A failed legacy reply then has a null
    // "result" beside its "error", while a 2.0 reply has no "result" at all.
    if (failed) result.SetNull();

    JsonValue reply{JsonValue::Object};
    if (!legacy) reply.AppendMember("jsonrpc", "2.0");
    if (legacy || !failed) reply.AppendMember("result", std::move(result));
    if (legacy || failed) reply.AppendMember("error", std::move(error));
    if (id) reply.AppendMember("id", std::move(*id));
    return reply;
}

JsonValue JSONRPCRequestObject(std::string_view method, const JsonValue& params, const JsonValue& id)
{
    JsonValue request{JsonValue::Object};
    request.AppendMember("method", method);
    request.AppendMember("params", params);
    request.AppendMember("id", id);
    request.AppendMember("jsonrpc", "2.0");
    return request;
}

std::vector<JsonValue> OrderBatchReplies(const JsonValue& replies)
{
    if (!replies.IsArray()) throw std::runtime_error{"Batch must be an array"};
    std::vector<JsonValue> ordered(replies.size());
    for (const JsonValue& reply : replies.GetValues()) {
        if (!reply.IsObject()) throw std::runtime_error{"Batch member must be an object"};
        // A negative id turns into a huge unsigned number, so the one comparison below refuses it
        // too. In a batch of 2, the ids 0 and 1 pass, while 2 and -1 throw. If an id occurs twice,
        // the later reply replaces the earlier one.
        const auto id{static_cast<size_t>(reply["id"].GetInt<int32_t>())};
        if (id >= ordered.size()) throw std::runtime_error{"Batch member id is larger than batch size"};
        ordered[id] = reply;
    }
    return ordered;
}
