#include "node/transaction.h"

#include "mempool/accept_result.h"
#include "mempool/coins_view.h"
#include "mempool/mempool.h"
#include "node/context.h"
#include "peer/peer_manager.h"
#include "util/check.h"
#include "validation/chainstate_manager.h"
#include "validation/signals.h"

#include <cassert>

namespace node {
namespace {

TransactionError TransactionErrorFromState(const TxValidationState& state, std::string& error)
{
    error = state.ToString();
    if (!state.IsInvalid()) return TransactionError::MEMPOOL_ERROR;
    if (state.GetResult() == TxValidationResult::TX_MISSING_INPUTS) return TransactionError::MISSING_INPUTS;
    return TransactionError::MEMPOOL_REJECTED;
}

bool HasUnspentOutput(const CCoinsViewCache& coins, const CTransaction& tx)
{
    for (uint32_t index{0}; index < tx.vout.size(); ++index) {
        if (coins.HaveCoin({tx.GetHash(), index})) return true;
    }
    return false;
}

/// Holds a transaction that is new to the mempool against its rules and `max_fee`, and unless it is private adds it.
TransactionError Admit(ChainstateManager& chainman, CTxMemPool& pool, const CTransactionRef& tx, std::string& error,
                       CAmount max_fee, BroadcastMethod method) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    if (max_fee > 0 || method == BroadcastMethod::PRIVATE) {
        const MempoolAcceptResult trial{chainman.ProcessTransaction(tx, /*test_accept=*/true)};
        if (trial.m_result_type != MempoolAcceptResult::ResultType::VALID)
            return TransactionErrorFromState(trial.m_state, error);
        if (max_fee > 0 && trial.m_base_fees.value() > max_fee) return TransactionError::MAX_FEE_EXCEEDED;
    }
    if (method == BroadcastMethod::PRIVATE) return TransactionError::OK;

    const MempoolAcceptResult result{chainman.ProcessTransaction(tx)};
    if (result.m_result_type != MempoolAcceptResult::ResultType::VALID)
        return TransactionErrorFromState(result.m_state, error);
    if (method == BroadcastMethod::MEMPOOL_AND_RELAY) pool.AddUnbroadcastTx(tx->GetHash());
    return TransactionError::OK;
}

} // namespace

TransactionError BroadcastTransaction(NodeContext& node, const CTransactionRef& tx, std::string& error, CAmount max_fee,
                                      BroadcastMethod method, bool wait_for_listeners)
{
    assert(node.chainman);
    assert(node.mempool);
    assert(node.peerman);

    // The pool's copy may have another witness, and that is the one that peers can fetch.
    CTransactionRef pooled;
    {
        LOCK(cs_main);
        if (HasUnspentOutput(node.chainman->ActiveChainstate().CoinsTip(), *tx))
            return TransactionError::ALREADY_IN_UTXO_SET;
        pooled = node.mempool->get(tx->GetHash());
        if (!pooled) {
            const TransactionError outcome{Admit(*node.chainman, *node.mempool, tx, error, max_fee, method)};
            if (outcome != TransactionError::OK) return outcome;
        }
    }
    if (!pooled && wait_for_listeners && node.validation_signals)
        node.validation_signals->SyncWithValidationInterfaceQueue();

    if (method == BroadcastMethod::PRIVATE) return node.peerman->InitiateTxBroadcastPrivate(tx);
    if (method == BroadcastMethod::MEMPOOL_AND_RELAY)
        node.peerman->AnnounceTransaction((pooled ? pooled : tx)->GetWitnessHash());
    return TransactionError::OK;
}

void FindCoins(const NodeContext& node, std::map<COutPoint, Coin>& coins)
{
    assert(node.mempool);
    assert(node.chainman);
    LOCK2(cs_main, node.mempool->cs);
    const CCoinsViewMemPool view{&node.chainman->ActiveChainstate().CoinsTip(), *node.mempool};
    for (auto& [outpoint, coin] : coins)
        coin = view.GetCoin(outpoint).value_or(Coin{});
}

} // namespace node
