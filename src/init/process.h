#pragma once

class ArgsManager;

namespace node {
struct NodeContext;
} // namespace node

/// Gives the context the options and the shutdown signal of the process. Call it once, before anything else.
void InitContext(node::NodeContext& node);

bool ShutdownRequested(const node::NodeContext& node);
/// Whether the shutdown requested is one that SIGINT or SIGTERM asked for: the process is told to end, by whoever
/// started it, and no one is there to answer a question first.
bool TerminationRequested(const node::NodeContext& node);

/// Configures the logger and logs the version. Lines are buffered until `AppInitMain` opens the file.
void InitLogOptions(const ArgsManager& args);

/// From here on SIGINT and SIGTERM request a shutdown, which `TerminationRequested` then tells, in place of ending the
/// process. For a program that has windows to close before the node starts; needs `InitContext` first.
void WatchForTermination();

/// From here on SIGINT and SIGTERM request a shutdown, and running out of memory ends the process at once.
/// A failure has been reported to the user.
[[nodiscard]] bool AppInitProcessSetup();

/// Creates the warnings, the kernel context and the signing context, in that order.
void AppInitKernel(node::NodeContext& node);

/// Creates the interfaces through which wallets and miners reach the node. They may be used once the chain is loaded.
void AppInitCreateInterfaces(node::NodeContext& node);
