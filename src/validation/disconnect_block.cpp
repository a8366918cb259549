/*
 * Undoes one block on a coins view, removing the outputs its transactions created and putting back
 * the coins they spent from the block's undo data. Transactions go last to first, because a later
 * one may spend an output of an earlier one, and that coin must be back before the earlier one's
 * outputs are removed. A mismatch that can be worked past makes the result unclean, while unusable
 * undo data ends the work as failed, possibly with the view half changed.
 */
#include "coins/undo.h"
#include "logging/log.h"
#include "validation/block_rules.h"
#include "validation/chainstate.h"

namespace {

/// Removes the outputs of `tx`, and returns whether they were all there as it had created them.
bool RemoveOutputs(const CTransaction& tx, int height, CCoinsViewCache& view)
{
    bool as_expected{true};
    for (uint32_t index{0}; index < tx.vout.size(); ++index) {
        const CTxOut& output{tx.vout[index]};
        // Skipped outputs are not looked up, so their absence does not count as a mismatch.
        if (output.scriptPubKey.IsUnspendable()) continue;
        Coin coin;
        const bool found{view.SpendCoin({tx.GetHash(), index}, &coin)};
        as_expected &= found && coin.out == output && coin.nHeight == height && coin.IsCoinBase() == tx.IsCoinBase();
    }
    return as_expected;
}

DisconnectResult RestoreInputs(const CTransaction& tx, CTxUndo& undo, CCoinsViewCache& view)
{
    if (undo.spent_coins.size() != tx.vin.size()) {
        LogError("DisconnectBlock(): transaction and undo data inconsistent\n");
        return DISCONNECT_FAILED;
    }
    DisconnectResult overall{DISCONNECT_OK};
    // Three inputs are visited as 2, 1, 0. A later OK does not overwrite an earlier unclean
    // result.
    for (size_t index{tx.vin.size()}; index-- > 0 && overall != DISCONNECT_FAILED;) {
        const DisconnectResult result{ApplyTxInUndo(std::move(undo.spent_coins[index]), view, tx.vin[index].prevout)};
        if (result != DISCONNECT_OK) overall = result;
    }
    return overall;
}

} // namespace

DisconnectResult ApplyTxInUndo(Coin&& coin, CCoinsViewCache& view, const COutPoint& outpoint)
{
    const bool overwrites{view.HaveCoin(outpoint)};
    // Old undo data records the origin only with the last output of a transaction to be spent.
    if (coin.nHeight == 0) {
        // Undoing in reverse brings back first the output that was spent last, which carries the
        // origin, so the others can copy it from there.
        const Coin& sibling{AccessByTxid(view, outpoint.hash)};
        if (sibling.IsSpent()) return DISCONNECT_FAILED;
        coin.SetOriginCode(sibling.OriginCode());
    }
    view.AddCoin(outpoint, std::move(coin), overwrites);
    return overwrites ? DISCONNECT_UNCLEAN : DISCONNECT_OK;
}

DisconnectResult Chainstate::DisconnectBlock(const CBlock& block, const CBlockIndex* entry, CCoinsViewCache& view)
{
    CBlockUndo undo;
    if (!m_blockman.ReadBlockUndo(undo, *entry)) {
        LogError("DisconnectBlock(): failure reading undo data\n");
        return DISCONNECT_FAILED;
    }
    // The coinbase has no undo entry: five transactions need four entries, and transaction `index`
    // uses entry `index - 1`.
    if (undo.tx_undos.size() + 1 != block.vtx.size()) {
        LogError("DisconnectBlock(): block and undo data inconsistent\n");
        return DISCONNECT_FAILED;
    }

    bool clean{true};
    for (size_t index{block.vtx.size() - 1}; index > 0; --index) {
        const CTransaction& tx{*block.vtx[index]};
        clean &= RemoveOutputs(tx, entry->nHeight, view);
        const DisconnectResult restored{RestoreInputs(tx, undo.tx_undos[index - 1], view)};
        if (restored == DISCONNECT_FAILED) return DISCONNECT_FAILED;
        clean &= restored == DISCONNECT_OK;
    }
    // The removal stands on the left so that it runs for every block; the exemption only forgives
    // a mismatch.
    clean &= RemoveOutputs(*block.vtx.front(), entry->nHeight, view) ||
             IsZQP30Unspendable(entry->GetBlockHash(), entry->nHeight);

    view.SetBestBlock(entry->pprev->GetBlockHash());
    return clean ? DISCONNECT_OK : DISCONNECT_UNCLEAN;
}
