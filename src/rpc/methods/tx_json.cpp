#include "rpc/methods/tx_json.h"

#include "util/check.h"
#include "validation/chainstate.h"

void TxToJSON(const CTransaction& tx, const uint256& block_hash, JsonValue& entry, Chainstate& chainstate,
              const CTxUndo* undo, TxVerbosity verbosity)
{
    CheckNonFatal(verbosity >= TxVerbosity::SHOW_DETAILS);
    TxToJsonValue(tx, /*block_hash=*/{}, entry, /*include_hex=*/true, undo, verbosity);
    if (block_hash.IsNull()) return;

    entry.SetMember("blockhash", block_hash.GetHex());
    LOCK(cs_main);
    const CBlockIndex* const block{chainstate.m_blockman.LookupBlockIndex(block_hash)};
    if (!block) return;
    if (!chainstate.m_chain.Contains(block)) return entry.SetMember("confirmations", 0);
    entry.SetMember("confirmations", chainstate.m_chain.Height() - block->nHeight + 1);
    entry.SetMember("time", block->GetBlockTime());
    entry.SetMember("blocktime", block->GetBlockTime());
}
