#pragma once

#include "json/json_value.h"

#include <memory>
#include <string>

namespace node {
struct NodeContext;
} // namespace node

namespace interfaces {

/// JSON-RPC without a socket.
class Rpc
{
public:
    virtual ~Rpc() = default;

    /// Runs a request or a batch on the calling thread, as if `user` had logged in and posted it to `uri`, and returns
    /// the reply. That user's list of allowed methods applies.
    virtual JsonValue executeRpc(const JsonValue& request, const std::string& uri, const std::string& user) = 0;
};

/// `node` must outlive the interface.
std::unique_ptr<Rpc> MakeRpc(node::NodeContext& node);

} // namespace interfaces
