#pragma once

// The rules for packages that need neither the chain nor the pool.

#include "consensus/validation_state.h"
#include "primitives/transaction.h"
#include "util/uint256.h"

#include <cstddef>
#include <cstdint>
#include <vector>

/// Related transactions that are judged together. No element may be null.
using Package = std::vector<CTransactionRef>;

inline constexpr size_t MAX_PACKAGE_COUNT{25};
/// Does not apply to a package of one.
inline constexpr int64_t MAX_PACKAGE_WEIGHT{404'000};

/// Checks the count and the weight, and that the members are distinct, sorted and free of conflicts.
[[nodiscard]] bool CheckPackageForm(const Package& package, PackageValidationState& state);

/// Whether no member spends itself or a later one.
bool IsTopologicallySorted(const Package& package);

/// Whether every member has inputs, and no two spend the same output.
bool IsConflictFreePackage(const Package& package);

/// Whether there are several members and the last spends each of the others.
bool IsChildWithParents(const Package& package);

/// The same, with no parent spending another.
bool IsChildWithParentsTree(const Package& package);

/// Identifies a package by the witness hashes of its members, in whatever order they stand.
uint256 ComputePackageHash(const Package& package);
