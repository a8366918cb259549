/*
 * Flushes the coins cache into the database and reads the coins back through a cursor, turning a
 * failed flush or read into a JSON-RPC error. The flush must precede the cursor, which sees the
 * database and not the cache.
 */
#include "rpc/methods/blockchain/utxo_access.h"

#include "rpc/errors.h"
#include "storage/coins_db.h"
#include "util/format.h"
#include "validation/chainstate.h"

void FlushCoinsOrThrow(Chainstate& chainstate)
{
    BlockValidationState state;
    if (!chainstate.FlushStateToDisk(state, FlushStateMode::FORCE_SYNC)) {
        throw JSONRPCErrorObject(RPC_DATABASE_ERROR, strprintf("Failed to force flush state (%s)", state.ToString()));
    }
}

std::unique_ptr<CCoinsViewCursor> OpenCursorAtTip(Chainstate& chainstate)
{
    FlushCoinsOrThrow(chainstate);
    return chainstate.CoinsDB().Cursor();
}

void ReadCoinOrThrow(const CCoinsViewCursor& cursor, COutPoint& outpoint, Coin& coin)
{
    if (!cursor.GetKey(outpoint) || !cursor.GetValue(coin)) ThrowUnreadableUtxoSet();
}

void ThrowUnreadableUtxoSet()
{
    throw JSONRPCErrorObject(RPC_INTERNAL_ERROR, "Unable to read UTXO set");
}
