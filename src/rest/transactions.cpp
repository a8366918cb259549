// Single transactions, and the outputs that the transactions of a block spent.

#include "coins/undo.h"
#include "common/json_forms.h"
#include "index/tx_index.h"
#include "node/context.h"
#include "node/transaction.h"
#include "rest/endpoints.h"
#include "rest/reply.h"
#include "serialize/streams.h"
#include "validation/chainstate_manager.h"

#include <utility>

namespace {

// Undo data has no entry for the coinbase. Both forms add an empty one, so that positions are those in the block.

DataStream SerializeSpentOutputs(const CBlockUndo& undo)
{
    DataStream stream;
    // The added one is the coinbase. For a block of three transactions `tx_undos` has two entries,
    // so this writes 3, then 0 for the coinbase, then the two lists, each behind its own count.
    WriteCompactSize(stream, undo.tx_undos.size() + 1);
    WriteCompactSize(stream, 0);
    for (const CTxUndo& tx_undo : undo.tx_undos) {
        WriteCompactSize(stream, tx_undo.spent_coins.size());
        for (const Coin& coin : tx_undo.spent_coins)
            stream << coin.out;
    }
    return stream;
}

// Has the same shape as the serialized form: a block of three transactions gives `[[], [...],
// [...]]`. Only `coin.out` is used, so neither form tells the height at which a spent output was
// created.
JsonValue SpentOutputsToJSON(const CBlockUndo& undo)
{
    JsonValue result{JsonValue::Array};
    result.Append(JsonValue{JsonValue::Array});
    for (const CTxUndo& tx_undo : undo.tx_undos) {
        JsonValue outputs{JsonValue::Array};
        for (const Coin& coin : tx_undo.spent_coins) {
            JsonValue output{JsonValue::Object};
            AppendOutputMembers(coin.out, output);
            outputs.Append(std::move(output));
        }
        result.Append(std::move(outputs));
    }
    return result;
}

} // namespace

void ServeRestTransaction(const RestRequest& request)
{
    const Txid txid{Txid::FromUint256(ParseRestHash(request.param))};
    // The index runs behind the chain on its own thread. Without the wait, a transaction from a
    // block that was just connected could be reported as not found.
    if (g_txindex) g_txindex->BlockUntilSyncedToCurrentChain();

    // This stays a pointer because a node may have no mempool. The null block in the call below
    // means that the request names no block to search.
    const CTxMemPool* const mempool{GetNodeContext(request).mempool.get()};
    uint256 block_hash;
    const CTransactionRef tx{
        node::GetTransaction(/*block=*/nullptr, mempool, txid, GetChainman(request).m_blockman, block_hash)};
    if (!tx) throw RestError{HTTP_NOT_FOUND, request.param + " not found"};

    if (request.format == RestDataFormat::JSON) {
        JsonValue result{JsonValue::Object};
        TxToJsonValue(*tx, block_hash, result);
        // A transaction from the mempool may be mined later, which changes the block hash in its
        // JSON form, so the reply must not be stored.
        return RestSendJson(request, RestCaching::NO_STORE, result);
    }
    RestSendBytes(request, RestCaching::NO_STORE, DataStream{} << WITH_WITNESS(*tx));
}

void ServeRestSpentTxOuts(const RestRequest& request)
{
    if (request.Fields().size() != 1)
        throw RestError{HTTP_BAD_REQUEST, "Invalid URI format. Expected /rest/spenttxouts/<hash>.<ext>"};
    const uint256 hash{ParseRestHash(request.param)};
    ChainstateManager& chainman{GetChainman(request)};
    const CBlockIndex& entry{LookupRestBlock(chainman, hash, request.param)};

    CBlockUndo undo;
    // The genesis block has no undo data, so the read is skipped at height 0 and `undo` stays
    // empty. The reply is then the coinbase's entry alone: `[[]]` in JSON, or the bytes 01 00. For
    // any other block a failed read gives a 404.
    if (entry.nHeight > 0 && !chainman.m_blockman.ReadBlockUndo(undo, entry))
        throw RestError{HTTP_NOT_FOUND, request.param + " undo not available"};

    if (request.format == RestDataFormat::JSON)
        return RestSendJson(request, RestCaching::IMMUTABLE, SpentOutputsToJSON(undo));
    RestSendBytes(request, RestCaching::IMMUTABLE, SerializeSpentOutputs(undo));
}
