#pragma once

// What RPC, REST and the wallet ask of the node about single transactions and coins.

#include "coins/coin.h"
#include "common/transaction_error.h"
#include "interfaces/broadcast_method.h"
#include "kernel/cs_main.h"
#include "primitives/transaction.h"
#include "util/amount.h"

#include <map>
#include <string>

class CBlockIndex;
class CTxMemPool;

namespace node {

class BlockManager;
struct NodeContext;

/// Looks for a transaction in `mempool` (unless `block` is given), in the transaction index if there is one, and in
/// `block`. Either pointer may be null. With `block`, only a transaction of that block is found.
///
/// Null if it is not found or its block cannot be read. `block_hash` is set only for a confirmed transaction.
CTransactionRef GetTransaction(const CBlockIndex* block, const CTxMemPool* mempool, const Txid& txid,
                               const BlockManager& blockman, uint256& block_hash);

/// Submits one of our own transactions. One that the mempool already holds is only sent again.
///
/// A `max_fee` that is not positive sets no limit. `error` receives the reason when the mempool refuses. With
/// `wait_for_listeners`, wallets and other listeners have seen a new transaction by the time this returns.
[[nodiscard]] TransactionError BroadcastTransaction(NodeContext& node, const CTransactionRef& tx, std::string& error,
                                                    CAmount max_fee, BroadcastMethod method, bool wait_for_listeners)
    LOCKS_EXCLUDED(cs_main);

/// Sets each coin to what the mempool or the chain has at its outpoint, or to an empty one. Coins that the mempool
/// spends are still found.
void FindCoins(const NodeContext& node, std::map<COutPoint, Coin>& coins);

} // namespace node
