/*
 * Runs a transaction's scripts twice: first under the standard policy flags, then under the block
 * flags of the chain's tip. The first pass caches signatures but not the full verdict, which
 * spares the second pass most of the work; the second caches the verdict as well. Both read the
 * spent coins from m_view, which the second pass first compares with the pool and the chain.
 */
#include "logging/log.h"
#include "mempool/acceptance.h"
#include "policy/policy.h"
#include "util/check.h"
#include "validation/block_rules.h"
#include "validation/chainstate.h"
#include "validation/chainstate_manager.h"
#include "validation/script_check.h"

bool MemPoolAccept::PolicyScriptChecks(Workspace& ws)
{
    const CTransaction& tx{*ws.m_ptx};
    if (CheckInputScripts(tx, ws.m_state, m_view, STANDARD_VERIFY_FLAG_SET, /*cache_sig_store=*/true,
                          /*cache_full_script_store=*/false, ws.m_txdata,
                          m_active_chainstate.m_chainman.GetValidationCache())) {
        return true;
    }
    // Anyone can strip a witness, so the failure must not be held against the txid.
    if (!tx.HasWitness() && SpendsWitnessProgram(tx, m_view)) {
        // Only the result code changes; the reason and message of the script failure are carried
        // over.
        ws.m_state.Invalid(TxValidationResult::TX_WITNESS_STRIPPED, ws.m_state.GetRejectReason(),
                           ws.m_state.GetDebugMessage());
    }
    return false;
}

bool MemPoolAccept::ConsensusScriptChecks(Workspace& ws)
{
    const CTransaction& tx{*ws.m_ptx};
    Assert(!tx.IsCoinBase());
    const ChainstateManager& chainman{m_active_chainstate.m_chainman};
    const ScriptVerifyFlags flags{GetBlockScriptFlags(*m_active_chainstate.m_chain.Tip(), chainman)};
    // The coins are compared first, so that no verdict is cached if one turns out to be spent.
    if (InputsMatchTheirSources(tx) &&
        CheckInputScripts(tx, ws.m_state, m_view, flags, /*cache_sig_store=*/true, /*cache_full_script_store=*/true,
                          ws.m_txdata, chainman.GetValidationCache())) {
        return true;
    }
    LogError("BUG! PLEASE REPORT THIS! CheckInputScripts failed against latest-block but not STANDARD flags %s, %s",
             tx.GetHash().ToString(), ws.m_state.ToString());
    return false;
}

bool MemPoolAccept::InputsMatchTheirSources(const CTransaction& tx) const
{
    // Blocks will trust the cached verdict, so one reached on a wrong coin would be worse than stopping.
    for (const CTxIn& input : tx.vin) {
        const Coin& coin{m_view.AccessCoin(input.prevout)};
        if (coin.IsSpent()) return false;
        // A parent from the same package has to be in the pool by now. Otherwise it is looked up
        // among the confirmed coins, where it is missing, and the Assert fails.
        if (const CTransactionRef parent{m_pool.get(input.prevout.hash)}) {
            Assert(parent->GetHash() == input.prevout.hash && input.prevout.n < parent->vout.size());
            Assert(parent->vout[input.prevout.n] == coin.out);
        } else {
            const Coin& confirmed{m_active_chainstate.CoinsTip().AccessCoin(input.prevout)};
            Assert(!confirmed.IsSpent() && confirmed.out == coin.out);
        }
    }
    return true;
}
