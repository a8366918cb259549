#pragma once

#include "json/json_value.h"

#include <any>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The shape of a reply.
enum class JSONRPCDialect {
    /// JSON-RPC 1.0 and 1.1: both "result" and "error", one of them null.
    Legacy,
    /// JSON-RPC 2.0: exactly one of the two.
    V2,
};

/// One call of a command, and where it came from.
struct JSONRPCRequest {
    enum Mode {
        EXECUTE,
        /// The command throws `HelpResult` instead of running.
        HELP,
        /// The command lists the positions of its arguments instead of running.
        ARG_MAP,
    };

    /// Absent if the request object had no "id", which is not the same as a null one.
    std::optional<JsonValue> id{JsonValue{}};
    std::string method;
    /// An array or an object. A handler always sees an array, in which a missing position reads as null.
    JsonValue params;
    Mode mode{EXECUTE};
    /// The HTTP path, which names the wallet of a wallet command.
    std::string uri;
    std::string auth_user;
    std::string peer_addr;
    /// A `node::NodeContext*`, or for a wallet command a `wallet::WalletContext*`.
    std::any context;
    /// Where a wallet command finds the `node::NodeContext*`.
    std::any node_context;
    JSONRPCDialect json_version{JSONRPCDialect::Legacy};

    /// Fills `id`, `json_version`, `method` and `params` from a request object, in that order. Throws an error object
    /// if it is malformed; what was read until then stays, so that the error reply can carry the id.
    void parse(const JsonValue& request);

    /// Whether the client wants no reply.
    bool IsNotification() const { return !id && json_version == JSONRPCDialect::V2; }
};

/// The reply that carries `error`, or `result` if `error` is null.
JsonValue JSONRPCReplyObject(JsonValue result, JsonValue error, std::optional<JsonValue> id, JSONRPCDialect dialect);

/// The JSON-RPC 2.0 request that a client sends.
JsonValue JSONRPCRequestObject(std::string_view method, const JsonValue& params, const JsonValue& id);

/// Puts the replies to a batch whose requests were numbered from 0 into that order. A request without a reply leaves
/// a null. Throws `std::runtime_error` if `replies` is not such a batch.
std::vector<JsonValue> OrderBatchReplies(const JsonValue& replies);
