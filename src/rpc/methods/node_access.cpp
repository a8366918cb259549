/*
 * Turns possibly absent parts of the node into references that a command can use without further
 * checks. The Any accessors first find the NodeContext in the request's context and then hand it
 * to the accessor for the single part, so both routes give the same error. FillNextBlockIndex
 * stands apart: it prepares an index entry for the block that would follow a given tip.
 */
#include "rpc/methods/node_access.h"

#include "consensus/block_index.h"
#include "consensus/pow.h"
#include "mining/block_time.h"
#include "node/any_context.h"
#include "node/context.h"
#include "primitives/pure_header.h"
#include "rpc/errors.h"
#include "rpc/request.h"
#include "json/json_value.h"

using node::NodeContext;

namespace {

constexpr const char* NO_NODE_CONTEXT{"Node context not found"};
constexpr const char* NO_NETWORK{"Error: Peer-to-peer functionality missing or disabled"};

// All the accessors end here: a null pointer becomes a JSON-RPC error with the given code, and any
// other is returned as a reference. Ownership stays with the node, so the reference must not
// outlive it.
template <typename T>
T& Require(T* part, int32_t code, const char* message)
{
    if (!part) throw JSONRPCErrorObject(code, message);
    return *part;
}

} // namespace

NodeContext& EnsureAnyNodeContext(const std::any& context)
{
    return Require(node::FindNodeContext(context), RPC_INTERNAL_ERROR, NO_NODE_CONTEXT);
}

// The first context wins if it holds a node. Otherwise the second is tried through the throwing
// accessor, so a request with neither ends in RPC_INTERNAL_ERROR.
NodeContext& EnsureAuxMiningNodeContext(const JSONRPCRequest& request)
{
    NodeContext* const node{node::FindNodeContext(request.context)};
    return node ? *node : EnsureAnyNodeContext(request.node_context);
}

// The arguments are held by plain pointer, so there is no get() as for the other parts.
ArgsManager& EnsureNodeArgs(const NodeContext& node)
{
    return Require(node.args, RPC_INTERNAL_ERROR, "Node args not found");
}

CTxMemPool& EnsureNodeMempool(const NodeContext& node)
{
    return Require(node.mempool.get(), RPC_MEMPOOL_DISABLED, "Mempool disabled or instance not found");
}

BanMan& EnsureNodeBanman(const NodeContext& node)
{
    return Require(node.banman.get(), RPC_DATABASE_ERROR, "Error: Ban database not loaded");
}

ChainstateManager& EnsureNodeChainman(const NodeContext& node)
{
    return Require(node.chainman.get(), RPC_INTERNAL_ERROR, "Node chainman not found");
}

FeeRateEstimatorManager& EnsureNodeFeeEstimator(const NodeContext& node)
{
    return Require(node.fee_estimator_man.get(), RPC_INTERNAL_ERROR, "Fee estimation disabled");
}

CConnman& EnsureNodeConnman(const NodeContext& node)
{
    return Require(node.connman.get(), RPC_P2P_DISABLED, NO_NETWORK);
}

interfaces::Mining& EnsureNodeMining(const NodeContext& node)
{
    return Require(node.mining.get(), RPC_INTERNAL_ERROR, "Node miner not found");
}

PeerManager& EnsureNodePeerman(const NodeContext& node)
{
    return Require(node.peerman.get(), RPC_P2P_DISABLED, NO_NETWORK);
}

AddrMan& EnsureNodeAddrman(const NodeContext& node)
{
    return Require(node.addrman.get(), RPC_P2P_DISABLED, "Error: Address manager functionality missing or disabled");
}

ArgsManager& EnsureAnyNodeArgs(const std::any& context)
{
    return EnsureNodeArgs(EnsureAnyNodeContext(context));
}

CTxMemPool& EnsureAnyNodeMempool(const std::any& context)
{
    return EnsureNodeMempool(EnsureAnyNodeContext(context));
}

BanMan& EnsureAnyNodeBanman(const std::any& context)
{
    return EnsureNodeBanman(EnsureAnyNodeContext(context));
}

ChainstateManager& EnsureAnyNodeChainman(const std::any& context)
{
    return EnsureNodeChainman(EnsureAnyNodeContext(context));
}

FeeRateEstimatorManager& EnsureAnyNodeFeeEstimator(const std::any& context)
{
    return EnsureNodeFeeEstimator(EnsureAnyNodeContext(context));
}

AddrMan& EnsureAnyNodeAddrman(const std::any& context)
{
    return EnsureNodeAddrman(EnsureAnyNodeContext(context));
}

void FillNextBlockIndex(CBlockIndex& tip, const Consensus::Params& consensus, CBlockIndex& next)
{
    CPureBlockHeader header;
    header.hashPrevBlock = tip.GetBlockHash();
    // The time must be set before the work is computed below, because GetNextWorkRequired is given
    // this header.
    node::UpdateTime(header, consensus, tip);

    // The entry points at the caller's tip without owning it, so tip must outlive next. Fields not
    // assigned here keep their values.
    next.pprev = &tip;
    next.nHeight = tip.nHeight + 1;
    next.nTime = header.nTime;
    next.nBits = GetNextWorkRequired(&tip, header, consensus);
    next.nNonce = 0;
}
