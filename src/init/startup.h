#pragma once

namespace interfaces {
struct BlockAndHeaderTipInfo;
} // namespace interfaces

namespace node {
struct NodeContext;
} // namespace node

/// Creates the parts of the node and starts its threads. The options must have been checked and the directories locked.
///
/// True once the node runs, and also when a shutdown request cut start-up short. A failure has been reported to the
/// user. Nothing is undone in any case: the caller must follow with `InterruptNode` and `Shutdown`.
[[nodiscard]] bool AppInitMain(node::NodeContext& node, interfaces::BlockAndHeaderTipInfo* tip_info = nullptr);
