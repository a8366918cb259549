/*
 * Checks how RPC helpers find the node in a type-erased context, and which JSON error they throw
 * when the node or its mempool is absent.
 */
#include "rpc/methods/node_access.h"

#include "node/context.h"
#include "rpc/errors.h"
#include "rpc/request.h"
#include "json/json_value.h"

#include <gtest/gtest.h>

namespace {

template <typename Accessor>
std::string ErrorOf(Accessor accessor)
{
    try {
        accessor();
    } catch (const JsonValue& error) {
        return error.Write();
    }
    return "no error";
}

TEST(NodeAccess, FindsTheNodeInEitherContextAndNamesWhatIsMissing)
{
    // An empty context, one of another type and a null node pointer must all give the same error.
    for (const std::any& context : {std::any{}, std::any{7}, std::any{static_cast<node::NodeContext*>(nullptr)}}) {
        EXPECT_EQ(ErrorOf([&] { EnsureAnyNodeMempool(context); }),
                  R"({"code":-32603,"message":"Node context not found"})");
    }

    node::NodeContext node;
    EXPECT_EQ(ErrorOf([&] { EnsureAnyNodeMempool(&node); }),
              R"({"code":-33,"message":"Mempool disabled or instance not found"})");

    JSONRPCRequest request;
    // This context holds no node, so the lookup has to fall back to node_context.
    request.context = "a wallet";
    request.node_context = &node;
    EXPECT_EQ(&EnsureAuxMiningNodeContext(request), &node);
}

} // namespace
