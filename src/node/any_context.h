#pragma once

#include <any>

namespace node {

struct NodeContext;

/// The node behind the context value of an RPC or REST request; null if the value holds anything else.
inline NodeContext* FindNodeContext(const std::any& context)
{
    const auto* const held{std::any_cast<NodeContext*>(&context)};
    return held ? *held : nullptr;
}

} // namespace node
