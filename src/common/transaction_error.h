#pragma once

namespace node {

/// The outcome of submitting a transaction to the mempool and relaying it.
enum class TransactionError {
    OK,
    MISSING_INPUTS,
    ALREADY_IN_UTXO_SET,
    MEMPOOL_REJECTED,
    MEMPOOL_ERROR,
    MAX_FEE_EXCEEDED,
    MAX_BURN_EXCEEDED,
    INVALID_PACKAGE,
    PRIVATE_BROADCAST_FULL,
};

} // namespace node
