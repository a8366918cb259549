#pragma once

// How a command reaches the parts of the node. Every accessor throws a JSON-RPC error object if its part is absent.
// The `Any` forms take a request's context value, which must hold a `node::NodeContext*`.

#include <any>

class AddrMan;
class ArgsManager;
class BanMan;
class CBlockIndex;
class CConnman;
class ChainstateManager;
class CTxMemPool;
class FeeRateEstimatorManager;
class PeerManager;
struct JSONRPCRequest;

namespace Consensus {
struct Params;
} // namespace Consensus

namespace interfaces {
class Mining;
} // namespace interfaces

namespace node {
struct NodeContext;
} // namespace node

node::NodeContext& EnsureAnyNodeContext(const std::any& context);

/// Looks in both context values of the request, because a wallet command finds the node in the second.
node::NodeContext& EnsureAuxMiningNodeContext(const JSONRPCRequest& request);

ArgsManager& EnsureNodeArgs(const node::NodeContext& node);
CTxMemPool& EnsureNodeMempool(const node::NodeContext& node);
BanMan& EnsureNodeBanman(const node::NodeContext& node);
ChainstateManager& EnsureNodeChainman(const node::NodeContext& node);
FeeRateEstimatorManager& EnsureNodeFeeEstimator(const node::NodeContext& node);
CConnman& EnsureNodeConnman(const node::NodeContext& node);
interfaces::Mining& EnsureNodeMining(const node::NodeContext& node);
PeerManager& EnsureNodePeerman(const node::NodeContext& node);
AddrMan& EnsureNodeAddrman(const node::NodeContext& node);

ArgsManager& EnsureAnyNodeArgs(const std::any& context);
CTxMemPool& EnsureAnyNodeMempool(const std::any& context);
BanMan& EnsureAnyNodeBanman(const std::any& context);
ChainstateManager& EnsureAnyNodeChainman(const std::any& context);
FeeRateEstimatorManager& EnsureAnyNodeFeeEstimator(const std::any& context);
AddrMan& EnsureAnyNodeAddrman(const std::any& context);

/// Gives `next` the predecessor, height, time, target and nonce of an empty block mined on `tip` now.
void FillNextBlockIndex(CBlockIndex& tip, const Consensus::Params& consensus, CBlockIndex& next);
