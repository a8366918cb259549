#pragma once

// The rules by which a transaction may replace others in the pool. A rule that is met returns nothing; one that is
// broken returns the reason.

#include "mempool/mempool.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

/// How many clusters the direct conflicts of a replacement may lie in.
inline constexpr size_t MAX_REPLACEMENT_CLUSTERS{100};

/// What a transaction says about being replaced. This is for display: the pool replaces without asking.
enum class RBFTransactionState {
    UNKNOWN,     ///< It gives no signal, and its ancestors are not known.
    REPLACEABLE, ///< It, or an unconfirmed ancestor, signals.
    FINAL,
};

enum class DiagramCheckFailure {
    NOT_CALCULABLE,
    NOT_IMPROVED,
};

RBFTransactionState IsRBFOptIn(const CTransaction& tx, const CTxMemPool& pool) EXCLUSIVE_LOCKS_REQUIRED(pool.cs);
RBFTransactionState IsRBFOptInWithoutMempool(const CTransaction& tx);

/// A transaction cannot descend from what it replaces.
std::optional<std::string> FindConflictingAncestor(const CTxMemPool::setEntries& ancestors,
                                                   const std::set<Txid>& direct_conflicts, const Txid& txid);

/// Adds the direct conflicts and their descendants to `all_conflicts`, unless they lie in too many clusters.
std::optional<std::string> CollectReplacedEntries(const CTransaction& tx, const CTxMemPool& pool,
                                                  const CTxMemPool::setEntries& direct_conflicts,
                                                  CTxMemPool::setEntries& all_conflicts)
    EXCLUSIVE_LOCKS_REQUIRED(pool.cs);

/// A replacement pays all that the replaced transactions did, and for its own relay on top.
std::optional<std::string> CheckReplacementFees(CAmount replaced_fees, CAmount replacement_fees,
                                                int32_t replacement_vsize, const CFeeRate& relay_rate,
                                                const Txid& txid);

/// With the changes a miner must earn more at some block size, and less at none.
std::optional<std::pair<DiagramCheckFailure, std::string>> CheckDiagramImprovement(CTxMemPool::ChangeSet& changes);
