#pragma once

#include "fees/block_policy_estimator.h"
#include "fees/estimate.h"
#include "fees/mempool_estimator.h"
#include "validation/signals.h"

/// The node's two fee estimators behind one door. Its owner registers it with the validation signals, which feed them.
/// Any thread may call any member.
class FeeRateEstimatorManager : public CValidationInterface
{
public:
    /// Both estimators read their files, so the chain must have been loaded. `mempool` and `chainman` must outlive it.
    FeeRateEstimatorManager(fs::path block_policy_path, bool accept_stale, fs::path mempool_policy_path,
                            const CTxMemPool& mempool, ChainstateManager& chainman);
    virtual ~FeeRateEstimatorManager() = default;

    /// The block policy estimate, or the mempool's if there is one and it is lower. Without the former it fails: a
    /// mempool is cheap to stuff, so it may only ever bring a fee down.
    virtual FeeRateEstimate GetFeeRateEstimate(int target, bool conservative) const;
    /// The same for `AUTO`, and otherwise the answer of one estimator. That of the mempool ignores `target`.
    virtual FeeRateEstimate GetFeeRateEstimateFrom(FeeSource source, int target, bool conservative) const;
    /// The highest target that can be asked for.
    virtual unsigned int MaxConfirmTarget() const;

    CFeeRate estimateRawFeeRate(int target, double success_threshold, FeeEstimateHorizon horizon,
                                EstimationResult* result = nullptr) const
    {
        return m_block_policy_estimator.estimateRawFeeRate(target, success_threshold, horizon, result);
    }
    unsigned int HighestTargetTracked(FeeEstimateHorizon horizon) const
    {
        return m_block_policy_estimator.HighestTargetTracked(horizon);
    }
    std::vector<MinedBlockStats> GetMinedBlockStats() const { return m_mempool_estimator.GetMinedBlockStats(); }
    void MempoolLoadFailed() { m_mempool_estimator.MempoolLoadFailed(); }

    /// Writes both files.
    void FlushFeeEstimates() const;
    /// The same at shutdown, when the transactions that still wait count as never confirmed.
    void Flush();

protected:
    void TransactionAddedToMempool(const NewMempoolTransactionInfo& info, uint64_t) override;
    void TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason, uint64_t) override;
    void MempoolTransactionsRemovedForBlock(const std::shared_ptr<const CBlock>& block,
                                            const std::vector<RemovedMempoolTransactionInfo>& removed,
                                            unsigned int height) override;

private:
    CBlockPolicyEstimator m_block_policy_estimator;
    MemPoolFeeRateEstimator m_mempool_estimator;
};
