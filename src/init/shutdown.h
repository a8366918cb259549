#pragma once

namespace node {
struct NodeContext;
} // namespace node

// Both must be called, in this order, however far start-up has come.

/// Runs the -shutdownnotify commands to their end, then asks every part of the node to stop, without waiting for it.
void InterruptNode(node::NodeContext& node);

/// Asks every part of the node to stop once more, joins the threads, writes what must survive, and destroys the parts
/// of the node. It returns at once if another thread is already doing so.
void Shutdown(node::NodeContext& node);
