#pragma once

// The ways into the mempool. Most callers want `ChainstateManager::ProcessTransaction` for a single transaction.

#include "kernel/cs_main.h"
#include "mempool/accept_result.h"
#include "mempool/packages.h"
#include "policy/fee_rate.h"

#include <cstdint>
#include <optional>

class Chainstate;
class CTxMemPool;

/// Validates `tx` and, unless `test_accept`, adds it to the pool of `active_chainstate`, which must have one.
///
/// `bypass_limits` is for transactions of disconnected blocks: it waives the fee floor, the version-3 rules and the
/// spending of dust, and leaves it to the caller to trim the pool.
MempoolAcceptResult AcceptToMemoryPool(Chainstate& active_chainstate, const CTransactionRef& tx, int64_t accept_time,
                                       bool bypass_limits, bool test_accept) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

/// Submits a child with its parents, letting it pay for those that cannot enter alone. Some members may have entered
/// the pool even if the package fails. None may pay a rate above `client_maxfeerate`.
///
/// With `test_accept` the package may have any shape, each member must pay for itself, and none may replace anything.
/// It must not be empty either way.
PackageMempoolAcceptResult ProcessNewPackage(Chainstate& active_chainstate, CTxMemPool& pool, const Package& package,
                                             bool test_accept, const std::optional<CFeeRate>& client_maxfeerate)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main);
