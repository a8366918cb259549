/*
 * Turns a hash or height from a client into a block index entry, and an entry into a header, block
 * or undo data. Lookups hold `cs_main` while they search. Readers hold it to confirm that the data
 * is stored and release it before the slow disk read, so a block may still be pruned in between;
 * the failed read is then reported as an error of its own.
 */
#include "rpc/methods/blockchain/block_access.h"

#include "rpc/errors.h"
#include "rpc/parsers.h"
#include "util/format.h"
#include "validation/chainstate_manager.h"

#include <utility>

namespace {

[[noreturn]] void ThrowUnreadableBlock()
{
    throw JSONRPCErrorObject(RPC_GENERAL_ERROR, "Block not found on disk");
}

} // namespace

CBlockIndex& LookupBlockOrThrow(ChainstateManager& chainman, const uint256& hash)
{
    LOCK(cs_main);
    CBlockIndex* const entry{chainman.m_blockman.LookupBlockIndex(hash)};
    if (!entry) throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
    return *entry;
}

const CBlockIndex& LookupActiveBlockOrThrow(ChainstateManager& chainman, const uint256& hash)
{
    // Held over both steps, so the chain is tested in the state in which the entry was found.
    // `LookupBlockOrThrow` locks `cs_main` again, which relies on the mutex being recursive.
    LOCK(cs_main);
    const CBlockIndex& entry{LookupBlockOrThrow(chainman, hash)};
    if (!chainman.ActiveChain().Contains(&entry))
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Block is not in main chain");
    return entry;
}

const CBlockIndex* ParseHashOrHeight(const JsonValue& param, ChainstateManager& chainman)
{
    // Anything but a number is parsed as a hash, and may name a block outside the active chain.
    if (!param.IsNumber()) return &LookupBlockOrThrow(chainman, ParseHashValue(param, "hash_or_height"));

    const int height{param.GetInt<int>()};
    if (height < 0) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, strprintf("Target block height %d is negative", height));
    }
    // Covers the comparison and the access together; otherwise the chain could shrink in between
    // and leave nothing at `height`. With the tip at 100, 100 is accepted and 101 refused.
    LOCK(cs_main);
    const CChain& chain{chainman.ActiveChain()};
    if (height > chain.Height()) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                 strprintf("Target block height %d after current tip %d", height, chain.Height()));
    }
    return chain[height];
}

void EnsureBlockDataAvailable(const node::BlockManager& blockman, const CBlockIndex& entry, bool check_for_undo)
{
    if (entry.nStatus & (check_for_undo ? BLOCK_HAVE_UNDO : BLOCK_HAVE_DATA)) return;
    // Asked only once the flag is known to be missing, to tell deleted data from data that never
    // arrived.
    if (blockman.IsBlockPruned(entry)) {
        throw JSONRPCErrorObject(RPC_GENERAL_ERROR,
                                 strprintf("%s not available (pruned data)", check_for_undo ? "Undo data" : "Block"));
    }
    throw JSONRPCErrorObject(RPC_GENERAL_ERROR,
                             check_for_undo ? "Undo data not available" : "Block not available (not fully downloaded)");
}

CBlockHeader ReadHeaderOrThrow(const node::BlockManager& blockman, const CBlockIndex& entry)
{
    if (entry.GetPureHeader().IsAuxpow()) {
        // Checked ahead of the read, so that a pruned block gets its specific message and not the
        // general one below.
        LOCK(cs_main);
        EnsureBlockDataAvailable(blockman, entry, /*check_for_undo=*/false);
    }
    auto header{entry.GetBlockHeader(blockman)};
    if (!header) ThrowUnreadableBlock();
    return std::move(*header);
}

std::vector<std::byte> ReadRawBlockOrThrow(const node::BlockManager& blockman, const CBlockIndex& entry)
{
    // Copied out under the lock, so that the read below can do without it.
    FlatFilePos position;
    {
        LOCK(cs_main);
        EnsureBlockDataAvailable(blockman, entry, /*check_for_undo=*/false);
        position = node::BlockPosition(entry);
    }
    auto bytes{blockman.ReadRawBlock(position)};
    if (!bytes) ThrowUnreadableBlock();
    // `*bytes` is not a local variable by itself, so without the move the whole block would be
    // copied.
    return std::move(*bytes);
}

CBlock ReadBlockOrThrow(const node::BlockManager& blockman, const CBlockIndex& entry)
{
    WITH_LOCK(cs_main, EnsureBlockDataAvailable(blockman, entry, /*check_for_undo=*/false));
    CBlock block;
    if (!blockman.ReadBlock(block, entry)) ThrowUnreadableBlock();
    return block;
}

CBlockUndo ReadUndoOrThrow(const node::BlockManager& blockman, const CBlockIndex& entry)
{
    CBlockUndo undo;
    // Must precede the check: the genesis block has no undo data and would be refused, which would
    // also fail a scan that verifies a match at height 0.
    if (entry.nHeight == 0) return undo;
    WITH_LOCK(cs_main, EnsureBlockDataAvailable(blockman, entry, /*check_for_undo=*/true));
    if (!blockman.ReadBlockUndo(undo, entry))
        throw JSONRPCErrorObject(RPC_GENERAL_ERROR, "Can't read undo data from disk");
    return undo;
}
