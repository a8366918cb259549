#pragma once

// The inside of mempool acceptance, shared by the files that implement accept.h.

#include "coins/coins_cache.h"
#include "kernel/cs_main.h"
#include "mempool/accept_result.h"
#include "mempool/change_set.h"
#include "mempool/coins_view.h"
#include "mempool/mempool.h"
#include "mempool/packages.h"
#include "mempool/saturation.h"
#include "script/sighash.h"

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

class Chainstate;

/// How one call of acceptance treats its transactions.
struct ATMPArgs {
    static ATMPArgs ForSingle(int64_t accept_time, bool bypass_limits, bool test_accept);
    static ATMPArgs ForPackageTest(int64_t accept_time);
    static ATMPArgs ForPackageSubmit(int64_t accept_time, const std::optional<CFeeRate>& client_maxfeerate);
    /// For a member of a package that is tried alone.
    static ATMPArgs ForSingleInPackage(const ATMPArgs& package_args);

    int64_t m_accept_time{0};
    bool m_bypass_limits{false};
    bool m_test_accept{false};
    bool m_allow_replacement{false};
    /// Whether a version-3 child may replace its sibling without spending the same output.
    bool m_allow_sibling_eviction{false};
    /// The pool is then trimmed once, after the whole package.
    bool m_package_submission{false};
    /// Whether the fee floor applies to the sum of the transactions instead of to each.
    bool m_package_feerates{false};
    std::optional<CFeeRate> m_client_maxfeerate{};
};

/// One call of acceptance. The caller holds `cs_main` for as long as the object lives, and the pool's lock while it
/// judges transactions, except around `AcceptPackage`, which takes that lock itself.
///
/// Transactions are judged in sub-packages, often of one, which enter the pool together or not at all. The cheap
/// checks come first and the scripts last. A check that fails returns false and leaves the reason in the state.
class MemPoolAccept
{
public:
    MemPoolAccept(CTxMemPool& pool, Chainstate& active_chainstate) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    MempoolAcceptResult AcceptSingleTransaction(const CTransactionRef& tx, const ATMPArgs& args)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Judges all of `txs` as one sub-package.
    PackageMempoolAcceptResult AcceptMultipleTransactions(const Package& txs, const ATMPArgs& args)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Tries each member alone, and then together those that a child's fee might help.
    PackageMempoolAcceptResult AcceptPackage(const Package& package, const ATMPArgs& args)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Drops what this call has pulled into the chain state's cache, so that rejected transactions cannot fill it.
    void UncacheFetchedCoins() EXCLUSIVE_LOCKS_REQUIRED(cs_main);

private:
    /// What the checks learn about one transaction.
    struct Workspace {
        explicit Workspace(CTransactionRef tx) : m_ptx{std::move(tx)} {}

        CFeeRate FeeRate() const { return {BoundFee(m_modified_fees), m_vsize}; }
        /// The result for the failure in `m_state`, judged by the transaction's own rate.
        MempoolAcceptResult Rejection() const;

        CTransactionRef m_ptx;
        TxValidationState m_state;
        /// The transactions that it replaces directly, an evicted sibling included.
        std::set<Txid> m_conflicts;
        CTxMemPool::setEntries m_conflicting_entries;
        bool m_sibling_eviction{false};
        std::vector<CTxMemPool::txiter> m_pool_parents;
        CTxMemPool::txiter m_staged_entry{nullptr};
        int32_t m_vsize{0};
        CAmount m_base_fees{0};
        CAmount m_modified_fees{0};
        PrecomputedTransactionData m_txdata;
    };

    struct SubPackageState {
        CFeeRate FeeRate() const { return {BoundFee(m_total_modified_fees), m_total_vsize}; }
        /// What it brings beyond the transactions that it replaces.
        CAmount AdditionalFees() const;
        int64_t AdditionalSize() const { return m_total_vsize - m_conflicting_size; }

        bool m_has_conflicts{false};
        CAmount m_total_modified_fees{0};
        int32_t m_total_vsize{0};
        /// The sums over all that would be replaced, descendants included.
        CAmount m_conflicting_fees{0};
        int64_t m_conflicting_size{0};
        /// Filled when the changes are committed.
        std::list<CTransactionRef> m_replaced_transactions;
        std::unique_ptr<CTxMemPool::ChangeSet> m_changeset;
    };

    /// Everything that needs no script and no other member of the sub-package. It stages the transaction.
    bool PreChecks(const ATMPArgs& args, Workspace& ws) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool CheckStandalone(Workspace& ws) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool FindConflicts(const ATMPArgs& args, Workspace& ws) const;
    bool FetchInputs(Workspace& ws) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool CheckInputsAndStage(const ATMPArgs& args, Workspace& ws) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool CheckInputStandardness(Workspace& ws) const;
    bool CheckCostAndFee(const ATMPArgs& args, Workspace& ws) const;
    bool CheckTopology(const ATMPArgs& args, Workspace& ws) const;
    bool CheckFeeRate(int32_t vsize, CAmount fee, TxValidationState& state) const;
    static bool CheckClientMaxFeeRate(const ATMPArgs& args, Workspace& ws);

    /// These two stage the removal of what is replaced.
    bool ReplacementChecks(Workspace& ws);
    bool PackageRBFChecks(const Package& txs, std::span<const Workspace> workspaces, PackageValidationState& state);
    void StageReplacement(const CTxMemPool::setEntries& replaced);

    bool PolicyScriptChecks(Workspace& ws) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Repeats them under the rules of the tip, so that the verdict is cached for when the transaction is mined.
    bool ConsensusScriptChecks(Workspace& ws) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Whether the coins that the scripts were run against are still those of the pool and the chain.
    bool InputsMatchTheirSources(const CTransaction& tx) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    MempoolAcceptResult AcceptSingleTransactionInternal(const CTransactionRef& tx, const ATMPArgs& args)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool CheckSingleTransaction(const ATMPArgs& args, Workspace& ws) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    PackageMempoolAcceptResult AcceptSubPackage(const Package& txs, const ATMPArgs& args)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// The phases of a sub-package of several. They record their verdicts in `result`.
    bool PreCheckMembers(const ATMPArgs& args, std::span<Workspace> workspaces, PackageMempoolAcceptResult& result)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool CheckMembersTogether(const ATMPArgs& args, const Package& txs, std::span<const Workspace> workspaces,
                              PackageMempoolAcceptResult& result);
    bool CheckMemberScripts(const ATMPArgs& args, std::span<Workspace> workspaces, PackageMempoolAcceptResult& result)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void SubmitPackage(const ATMPArgs& args, std::span<Workspace> workspaces, PackageMempoolAcceptResult& result)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Turns the results of members that are no longer in the pool into failures.
    void ReportEvictedMembers(const Package& package, PackageMempoolAcceptResult& result) const;

    /// The change set of the sub-package, opened if need be.
    CTxMemPool::ChangeSet& Changes();
    /// Commits the sub-package to the pool.
    void FinalizeSubpackage();
    void LogReplacements() const;
    void AnnounceAddition(const ATMPArgs& args, const Workspace& ws) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// The result for an accepted member of `subpackage`. The first to ask gets the list of what was replaced.
    MempoolAcceptResult SuccessOf(const ATMPArgs& args, const Workspace& ws, std::span<const Workspace> subpackage);
    static std::vector<Wtxid> WtxidsOf(std::span<const Workspace> workspaces);

    /// Discards what has not been committed, and the coins that may have gone stale.
    void ClearSubPackageState();
    void CleanupTemporaryCoins();

    CTxMemPool& m_pool;
    Chainstate& m_active_chainstate;
    CCoinsViewMemPool m_viewmempool;
    /// The coins that the transactions spend. It reaches `m_viewmempool` only while they are being fetched.
    CCoinsViewCache m_view;
    /// The outpoints that were not in the chain state's cache before this call.
    std::vector<COutPoint> m_coins_to_uncache;
    SubPackageState m_subpackage;
};
