#pragma once

// What the mempool tells others about its transactions. These are copies, good after the pool's lock is released.

#include "primitives/transaction.h"
#include "util/amount.h"

#include <chrono>
#include <cstdint>
#include <optional>

/// A transaction that is in the pool.
struct MempoolEntryInfo {
    CTransactionRef tx;
    std::chrono::seconds time{0};
    CAmount fee{0};
    int32_t vsize{0};
    CAmount fee_delta{0};
};

/// Sums over a transaction and its ancestors, or its descendants.
struct AncestryTotals {
    CAmount modified_fees{0};
    int64_t vsize{0};
    uint64_t count{0};
};

/// A fee delta that the operator has set.
struct PrioritisationInfo {
    bool in_mempool{false};
    CAmount delta{0};
    /// Present when the transaction is in the pool.
    std::optional<CAmount> modified_fee;
    Txid txid;
};
