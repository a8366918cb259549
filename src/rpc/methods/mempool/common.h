#pragma once

// What several of the mempool commands read, check or show alike.

#include "mempool/mempool.h"
#include "primitives/transaction.h"
#include "rpc/method.h"
#include "json/json_value.h"

#include <string>
#include <vector>

struct MempoolAcceptResult;

/// The first argument, "txid", and its entry. The second throws an error object if the pool has none.
Txid ParseTxidArg(const RPCCall& call);
const CTxMemPoolEntry& EnsureMempoolEntry(const CTxMemPool& pool, const Txid& txid) EXCLUSIVE_LOCKS_REQUIRED(pool.cs);

/// The txids of a range of entries, as an array.
JsonValue TxidsToJSON(const auto& entries)
{
    JsonValue txids{JsonValue::Array};
    txids.ReserveValues(entries.size());
    for (const CTxMemPoolEntry* entry : entries)
        txids.Append(entry->GetTxid().GetHex());
    return txids;
}

/// A new object with "txid" and "wtxid", and the descriptions of those and of "hex".
JsonValue IdentifyTransaction(const CTransaction& tx);
RPCResult TxidDoc();
RPCResult WtxidDoc();
RPCResult TxHexDoc();

/// The two limits with which a client guards against its own mistakes.
RPCArg MaxFeeRateArg();
RPCArg MaxBurnAmountArg();
/// Throws an error object if an output that can never be spent holds more than `max_burn`.
void CheckBurnLimit(const CMutableTransaction& tx, CAmount max_burn);

/// The elements of a list of raw transactions, and one of them decoded. Both throw an error object.
const std::vector<JsonValue>& ParsePackageList(const JsonValue& list);
CMutableTransaction DecodePackageMember(const JsonValue& hex);

/// Adds to `out` the sizes and the fees of a transaction that has passed, or was in the pool already.
void AddSizesAndFees(const CTransaction& tx, const MempoolAcceptResult& result, JsonValue& out);
/// The description of "vsize", which is the same wherever "vsize_adjusted" has superseded it.
RPCResult DeprecatedVsizeDoc(RPCResult::Presence presence);

/// The examples that make and sign the transaction that a later example submits.
std::string SigningExamples();
