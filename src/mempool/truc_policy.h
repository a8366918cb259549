#pragma once

// Version-3 transactions accept a narrow topology, one parent and one small child, so that nobody can make them costly
// to replace by attaching more. The checks change nothing, and return nothing when the rules are met.

#include "mempool/packages.h"
#include "primitives/transaction.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

class CTxMemPool;
class CTxMemPoolEntry;

inline constexpr uint32_t TRUC_TX_VERSION{3};
/// Both count the transaction itself.
inline constexpr size_t TRUC_MAX_ANCESTORS{2};
inline constexpr size_t TRUC_MAX_DESCENDANTS{2};
inline constexpr int64_t TRUC_MAX_TX_VSIZE{10'000};
/// For one that has an unconfirmed parent.
inline constexpr int64_t TRUC_MAX_CHILD_VSIZE{1'000};

struct TRUCViolation {
    std::string message;
    /// The parent's present child, if replacing that would mend the violation.
    CTransactionRef sibling{};
};

/// Checks a transaction of any version against the pool, in which `pool_parents` are its parents.
std::optional<TRUCViolation> SingleTRUCChecks(const CTxMemPool& pool, const CTransactionRef& tx,
                                              std::span<const CTxMemPoolEntry* const> pool_parents,
                                              const std::set<Txid>& direct_conflicts, int64_t vsize);

/// Checks a member of `package` against the other members and the pool together.
std::optional<std::string> PackageTRUCChecks(const CTxMemPool& pool, const CTransactionRef& tx, int64_t vsize,
                                             const Package& package,
                                             std::span<const CTxMemPoolEntry* const> pool_parents);

/// The positions of the members that stand before `tx` and that it spends.
std::vector<size_t> CollectPackageParentIndexes(const Package& package, const CTransactionRef& tx);
