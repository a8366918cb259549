#pragma once

// How RPC and REST show the mempool.

#include "mempool/mempool.h"
#include "rpc/result.h"
#include "json/json_value.h"

/// The size, the limits and the policy of the pool, all from one moment.
JsonValue MempoolSummaryToJSON(const CTxMemPool& pool);
RPCResults MempoolSummaryResultDoc();

/// Everything that is told about one entry of the pool.
JsonValue MempoolEntryToJSON(const CTxMemPool& pool, const CTxMemPoolEntry& entry) EXCLUSIVE_LOCKS_REQUIRED(pool.cs);
RPCResults MempoolEntryResultDoc();
/// An object of those by txid, in the given order.
JsonValue MempoolEntriesToJSON(const CTxMemPool& pool, std::span<const CTxMemPool::txiter> entries)
    EXCLUSIVE_LOCKS_REQUIRED(pool.cs);

/// The whole pool in mining order: its txids, those with its sequence number, or with `verbose` its entries by txid.
/// Throws an error object if both flags are set.
JsonValue MempoolContentsToJSON(const CTxMemPool& pool, bool verbose, bool include_sequence);
