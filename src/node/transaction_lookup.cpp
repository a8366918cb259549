#include "index/tx_index.h"
#include "mempool/mempool.h"
#include "node/transaction.h"
#include "primitives/block.h"
#include "storage/block_manager.h"

namespace node {

CTransactionRef GetTransaction(const CBlockIndex* block, const CTxMemPool* mempool, const Txid& txid,
                               const BlockManager& blockman, uint256& block_hash)
{
    if (mempool && !block) {
        if (CTransactionRef tx{mempool->get(txid)}) return tx;
    }

    // After a reorganisation the index may name another block than the one asked about, though both hold it.
    const auto indexed{g_txindex ? g_txindex->FindTx(txid) : std::nullopt};
    if (indexed && (!block || block->GetBlockHash() == indexed->block_hash)) {
        block_hash = indexed->block_hash;
        return indexed->tx;
    }

    CBlock contents;
    if (!block || !blockman.ReadBlock(contents, *block)) return nullptr;
    for (const CTransactionRef& tx : contents.vtx) {
        if (tx->GetHash() != txid) continue;
        block_hash = block->GetBlockHash();
        return tx;
    }
    return nullptr;
}

} // namespace node
