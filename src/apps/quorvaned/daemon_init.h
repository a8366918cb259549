#pragma once

#include <memory>

namespace interfaces {
class Init;
} // namespace interfaces

namespace node {
struct NodeContext;
} // namespace node

/// Runs `InitContext` on `node`, and makes the daemon's init object, to which `node` then points.
std::unique_ptr<interfaces::Init> MakeQuorvanedInit(node::NodeContext& node);
