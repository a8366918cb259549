/*
 * Builds the results of mempool acceptance, one factory for each kind of outcome. Each sets the
 * fields that mean something for its outcome and leaves the rest at their defaults, so an unset
 * optional tells a reader that the value does not apply.
 */
#include "mempool/accept_result.h"

#include <utility>

MempoolAcceptResult MempoolAcceptResult::Success(std::list<CTransactionRef> replaced, int64_t vsize, CAmount base_fees,
                                                 const CFeeRate& effective_feerate, std::vector<Wtxid> wtxids)
{
    return {.m_result_type = ResultType::VALID,
            .m_replaced_transactions = std::move(replaced),
            .m_vsize = vsize,
            .m_base_fees = base_fees,
            .m_effective_feerate = effective_feerate,
            .m_wtxids_fee_calculations = std::move(wtxids)};
}

MempoolAcceptResult MempoolAcceptResult::Failure(TxValidationState state)
{
    return {.m_result_type = ResultType::INVALID, .m_state = std::move(state)};
}

MempoolAcceptResult MempoolAcceptResult::FeeFailure(TxValidationState state, const CFeeRate& effective_feerate,
                                                    std::vector<Wtxid> wtxids)
{
    // The type is the same as for a plain failure; apart from the state, the two differ in that
    // the feerate and its transactions are set here.
    return {.m_result_type = ResultType::INVALID,
            .m_state = std::move(state),
            .m_effective_feerate = effective_feerate,
            .m_wtxids_fee_calculations = std::move(wtxids)};
}

MempoolAcceptResult MempoolAcceptResult::InPool(int64_t vsize, CAmount base_fees)
{
    return {.m_result_type = ResultType::MEMPOOL_ENTRY, .m_vsize = vsize, .m_base_fees = base_fees};
}

MempoolAcceptResult MempoolAcceptResult::InPoolOtherWitness(const Wtxid& other_wtxid)
{
    return {.m_result_type = ResultType::DIFFERENT_WITNESS, .m_other_wtxid = other_wtxid};
}
