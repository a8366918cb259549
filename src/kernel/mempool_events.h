#pragma once

// What listeners are told about transactions that enter and leave the mempool.

#include "primitives/transaction.h"
#include "util/amount.h"

#include <cstdint>
#include <string>

enum class MemPoolRemovalReason {
    EXPIRY,    ///< It waited for too long.
    SIZELIMIT, ///< It was evicted to make room.
    REORG,     ///< A reorganisation made it invalid.
    BLOCK,     ///< A block confirmed it.
    CONFLICT,  ///< A block spent one of its inputs otherwise.
    REPLACED,  ///< A transaction that pays more took its place.
};

std::string RemovalReasonToString(MemPoolRemovalReason reason);

/// A transaction that has been accepted.
struct NewMempoolTransactionInfo {
    CTransactionRef tx;
    /// Without any prioritisation.
    CAmount fee{0};
    int64_t virtual_size{0};
    /// The height of the chain when it entered.
    unsigned int entry_height{0};
    bool limits_bypassed{false};
    bool submitted_in_package{false};
    /// Whether the tip was recent enough for the transaction to say something about fees.
    bool chainstate_is_current{false};
    bool has_no_mempool_parents{false};
};

/// A transaction that has left because a block confirmed it.
struct RemovedMempoolTransactionInfo {
    CTransactionRef tx;
    /// Without any prioritisation.
    CAmount fee{0};
    int64_t virtual_size{0};
    unsigned int entry_height{0};
};
