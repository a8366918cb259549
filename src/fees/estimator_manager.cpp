/*
 * Passes mempool and block events on to the two estimators and combines their answers. Single
 * additions and removals reach only the block policy estimator, while a connected block goes to
 * both. A combined estimate starts from the block policy's answer, which the mempool's can replace
 * but not stand in for.
 */
#include "fees/estimator_manager.h"

#include "logging/log.h"

#include <algorithm>
#include <cassert>

FeeRateEstimatorManager::FeeRateEstimatorManager(fs::path block_policy_path, bool accept_stale,
                                                 fs::path mempool_policy_path, const CTxMemPool& mempool,
                                                 ChainstateManager& chainman)
    : m_block_policy_estimator{std::move(block_policy_path), accept_stale},
      m_mempool_estimator{std::move(mempool_policy_path), mempool, chainman}
{}

FeeRateEstimate FeeRateEstimatorManager::GetFeeRateEstimate(int target, bool conservative) const
{
    FeeRateEstimate best{m_block_policy_estimator.EstimateFeeRate(target, conservative)};
    if (!best) {
        LogDebug(QZLog::ESTIMATEFEE, "%s", best.error().message);
        return best;
    }

    // No target is passed, since this answer is for `MemPoolFeeRateEstimator::TARGET` blocks
    // whatever was asked. A failure here is only logged, and the block policy's answer stands.
    const FeeRateEstimate from_mempool{m_mempool_estimator.EstimateFeeRate(conservative)};
    if (!from_mempool) {
        LogDebug(QZLog::ESTIMATEFEE, "%s", from_mempool.error().message);
    } else if (from_mempool->feerate < best->feerate) {
        best = from_mempool;
    }
    LogDebug(QZLog::ESTIMATEFEE, "Fee rate estimated using %s: target=%s feerate=%s %s/kvB.",
             StringForFeeSource(best->source), best->target, best->feerate.GetFeePerK(), CURRENCY_ATOM);
    return best;
}

FeeRateEstimate FeeRateEstimatorManager::GetFeeRateEstimateFrom(FeeSource source, int target, bool conservative) const
{
    switch (source) {
    case FeeSource::AUTO: return GetFeeRateEstimate(target, conservative);
    case FeeSource::BLOCK_POLICY: return m_block_policy_estimator.EstimateFeeRate(target, conservative);
    case FeeSource::MEMPOOL_POLICY: return m_mempool_estimator.EstimateFeeRate(conservative);
    }
    // Each case returns, so only a value without a case gets here.
    assert(false);
}

unsigned int FeeRateEstimatorManager::MaxConfirmTarget() const
{
    return std::max<unsigned int>(m_block_policy_estimator.MaxConfirmTarget(), MemPoolFeeRateEstimator::TARGET);
}

void FeeRateEstimatorManager::FlushFeeEstimates() const
{
    m_block_policy_estimator.FlushFeeEstimates();
    m_mempool_estimator.FlushMinedBlockStats();
}

void FeeRateEstimatorManager::Flush()
{
    // Only this call differs from `FlushFeeEstimates`. The mempool estimator records connected
    // blocks and no waiting transactions, so it has nothing to settle at shutdown.
    m_block_policy_estimator.Flush();
    m_mempool_estimator.FlushMinedBlockStats();
}

void FeeRateEstimatorManager::TransactionAddedToMempool(const NewMempoolTransactionInfo& info, uint64_t)
{
    m_block_policy_estimator.processTransaction(info);
}

void FeeRateEstimatorManager::TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason, uint64_t)
{
    m_block_policy_estimator.forgetTx(tx->GetHash());
}

void FeeRateEstimatorManager::MempoolTransactionsRemovedForBlock(
    const std::shared_ptr<const CBlock>& block, const std::vector<RemovedMempoolTransactionInfo>& removed,
    unsigned int height)
{
    // Both get the same removed transactions, but only the mempool estimator needs the block too,
    // to weigh what the mempool did not hold.
    m_block_policy_estimator.processBlock(removed, height);
    m_mempool_estimator.MempoolTxsRemovedForBlock(block, removed, height);
}
