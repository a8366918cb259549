#include "interfaces/rpc.h"
#include "rpc/http_endpoint.h"

namespace node {
namespace {

class RpcImpl final : public interfaces::Rpc
{
public:
    explicit RpcImpl(NodeContext& node) : m_node{node} {}

    JsonValue executeRpc(const JsonValue& request, const std::string& uri, const std::string& user) override
    {
        JSONRPCRequest call;
        call.context = &m_node;
        call.uri = uri;
        call.auth_user = user;
        HTTPStatusCode status{};
        return ExecuteHTTPRPC(request, call, status);
    }

private:
    NodeContext& m_node;
};

} // namespace
} // namespace node

std::unique_ptr<interfaces::Rpc> interfaces::MakeRpc(node::NodeContext& node)
{
    return std::make_unique<node::RpcImpl>(node);
}
