#pragma once

#include "consensus/validation_state.h"
#include "policy/fee_rate.h"
#include "primitives/transaction.h"
#include "util/amount.h"

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <vector>

/// The outcome of offering one transaction to the mempool.
struct MempoolAcceptResult {
    enum class ResultType {
        VALID,
        INVALID,
        MEMPOOL_ENTRY,     ///< A member of a package that was in the pool already.
        DIFFERENT_WITNESS, ///< A member of a package whose txid was in the pool with another witness.
    };

    static MempoolAcceptResult Success(std::list<CTransactionRef> replaced, int64_t vsize, CAmount base_fees,
                                       const CFeeRate& effective_feerate, std::vector<Wtxid> wtxids);
    static MempoolAcceptResult Failure(TxValidationState state);
    /// A failure that a child's fee might overcome.
    static MempoolAcceptResult FeeFailure(TxValidationState state, const CFeeRate& effective_feerate,
                                          std::vector<Wtxid> wtxids);
    static MempoolAcceptResult InPool(int64_t vsize, CAmount base_fees);
    static MempoolAcceptResult InPoolOtherWitness(const Wtxid& other_wtxid);

    ResultType m_result_type{ResultType::INVALID};
    /// Valid unless the type is `INVALID`.
    TxValidationState m_state{};
    /// What was removed to make way; a test removes nothing.
    std::list<CTransactionRef> m_replaced_transactions{};
    /// These two are set for `VALID` and `MEMPOOL_ENTRY`.
    std::optional<int64_t> m_vsize{};
    std::optional<CAmount> m_base_fees{};
    /// The rate that the transaction was judged by, and the transactions whose modified fees and sizes make it up.
    /// Set for `VALID` and for fee failures.
    std::optional<CFeeRate> m_effective_feerate{};
    std::optional<std::vector<Wtxid>> m_wtxids_fee_calculations{};
    /// Set for `DIFFERENT_WITNESS`.
    std::optional<Wtxid> m_other_wtxid{};
};

/// The outcome of offering a package.
struct PackageMempoolAcceptResult {
    PackageValidationState m_state{};
    /// Lacks the transactions on which no verdict was reached.
    std::map<Wtxid, MempoolAcceptResult> m_tx_results{};
};
