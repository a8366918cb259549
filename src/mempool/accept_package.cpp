/*
 * Accepts a package, first member by member and then jointly for those that a higher fee or a
 * parent could help. `AcceptPackage` drives a submission, hands the leftovers to
 * `AcceptSubPackage` and trims the pool once at the end. `AcceptMultipleTransactions` judges
 * several transactions as a unit: checks on each member, joint checks, scripts, then
 * `SubmitPackage`. The later stages rely on the workspaces and the `m_subpackage` totals that
 * `PreCheckMembers` fills. Verdicts are kept by wtxid, beside one state for the whole package.
 */
#include "logging/log.h"
#include "mempool/acceptance.h"
#include "mempool/ephemeral_dust.h"
#include "mempool/truc_policy.h"
#include "util/check.h"
#include "util/format.h"
#include "validation/chainstate.h"

namespace {

using enum PackageValidationResult;
using ResultType = MempoolAcceptResult::ResultType;

/// Records the failure of one member as that of the package. Returns false.
bool FailMember(PackageMempoolAcceptResult& result, const Wtxid& wtxid, MempoolAcceptResult failure,
                const char* reason = "transaction failed")
{
    result.m_tx_results.insert_or_assign(wtxid, std::move(failure));
    return result.m_state.Invalid(PACKAGE_TX, reason);
}

/// Whether the rest of a package could change the verdict, by paying more or by supplying a parent.
bool MayPassInPackage(const TxValidationState& state)
{
    return state.GetResult() == TxValidationResult::TX_RECONSIDERABLE ||
           state.GetResult() == TxValidationResult::TX_MISSING_INPUTS;
}

// The pool is searched by txid, so the entry found may carry another witness; the offered
// transaction is then not added.
MempoolAcceptResult AlreadyInPool(const CTxMemPoolEntry& entry, const CTransaction& offered)
{
    if (entry.GetWtxid() != offered.GetWitnessHash()) return MempoolAcceptResult::InPoolOtherWitness(entry.GetWtxid());
    return MempoolAcceptResult::InPool(entry.GetTxSize(), entry.GetFee());
}

} // namespace

PackageMempoolAcceptResult MemPoolAccept::AcceptPackage(const Package& package, const ATMPArgs& args)
{
    PackageMempoolAcceptResult result;
    if (!CheckPackageForm(package, result.m_state)) return result;
    if (package.size() > 1 && !IsChildWithParents(package)) {
        result.m_state.Invalid(PACKAGE_POLICY, "package-not-child-with-parents");
        return result;
    }
    LOCK(m_pool.cs);

    // A member that can enter alone does so, which keeps a rich parent from paying for a poor child.
    Package retry_together;
    for (const CTransactionRef& tx : package) {
        const Wtxid& wtxid{tx->GetWitnessHash()};
        const CTxMemPool::txiter known{m_pool.GetEntry(tx->GetHash())};
        MempoolAcceptResult alone{known ? AlreadyInPool(*known, *tx)
                                        : AcceptSingleTransaction(tx, ATMPArgs::ForSingleInPackage(args))};
        if (alone.m_result_type == ResultType::INVALID) {
            // A package of one has nothing to be paired with, so its failure is final. The loop
            // goes on after a final failure, as later members may still enter by themselves.
            if (package.size() == 1 || !MayPassInPackage(alone.m_state)) {
                FailMember(result, wtxid, std::move(alone));
                continue;
            }
            retry_together.push_back(tx);
        }
        result.m_tx_results.emplace(wtxid, std::move(alone));
    }

    // A final failure of one member rules out the joint attempt, while members that entered alone
    // stay in the pool.
    if (result.m_state.IsValid() && !retry_together.empty()) {
        PackageMempoolAcceptResult together{AcceptSubPackage(retry_together, args)};
        // A member without a new verdict keeps the one that it got alone.
        together.m_tx_results.merge(result.m_tx_results);
        // The state so far is valid, so nothing is lost when that of the joint attempt replaces
        // it.
        result = std::move(together);
    }

    LimitMempoolSize(m_pool, m_active_chainstate.CoinsTip());
    ReportEvictedMembers(package, result);
    return result;
}

// Turns an acceptance into a failure if trimming took the member out again. `at` relies on
// `AcceptPackage` having recorded a verdict for each member. The pool is asked by txid, so a
// member present with another witness counts as still there.
void MemPoolAccept::ReportEvictedMembers(const Package& package, PackageMempoolAcceptResult& result) const
{
    for (const CTransactionRef& tx : package) {
        const Wtxid& wtxid{tx->GetWitnessHash()};
        if (result.m_tx_results.at(wtxid).m_result_type == ResultType::INVALID || m_pool.exists(tx->GetHash()))
            continue;
        TxValidationState state;
        state.Invalid(TxValidationResult::TX_MEMPOOL_POLICY, "mempool full");
        FailMember(result, wtxid, MempoolAcceptResult::Failure(state));
    }
}

// A lone leftover takes the single path, which judges it by its own fee and allows sibling
// eviction.
PackageMempoolAcceptResult MemPoolAccept::AcceptSubPackage(const Package& txs, const ATMPArgs& args)
{
    if (txs.size() > 1) return AcceptMultipleTransactions(txs, args);

    PackageMempoolAcceptResult result;
    const Wtxid& wtxid{txs.front()->GetWitnessHash()};
    MempoolAcceptResult single{AcceptSingleTransaction(txs.front(), ATMPArgs::ForSingleInPackage(args))};
    if (single.m_result_type == ResultType::VALID) {
        result.m_tx_results.emplace(wtxid, std::move(single));
    } else {
        FailMember(result, wtxid, std::move(single));
    }
    return result;
}

PackageMempoolAcceptResult MemPoolAccept::AcceptMultipleTransactions(const Package& txs, const ATMPArgs& args)
{
    PackageMempoolAcceptResult result;
    // This return needs no cleanup, as nothing is staged yet; past it, every outcome reaches
    // `ClearSubPackageState`.
    if (!CheckPackageForm(txs, result.m_state)) return result;

    std::vector<Workspace> workspaces(txs.begin(), txs.end());
    const bool passed{PreCheckMembers(args, workspaces, result) &&
                      CheckMembersTogether(args, txs, workspaces, result) &&
                      CheckMemberScripts(args, workspaces, result)};
    if (passed && !args.m_test_accept) SubmitPackage(args, workspaces, result);
    ClearSubPackageState();
    return result;
}

bool MemPoolAccept::PreCheckMembers(const ATMPArgs& args, std::span<Workspace> workspaces,
                                    PackageMempoolAcceptResult& result)
{
    for (Workspace& ws : workspaces) {
        if (!PreChecks(args, ws) || !CheckClientMaxFeeRate(args, ws)) {
            return FailMember(result, ws.m_ptx->GetWitnessHash(), MempoolAcceptResult::Failure(ws.m_state));
        }
        // Parents have to come before their children: the outputs added here are what lets
        // `FetchInputs` find them for a later member.
        m_viewmempool.AddPackageOutputs(ws.m_ptx);
    }
    return true;
}

bool MemPoolAccept::CheckMembersTogether(const ATMPArgs& args, const Package& txs,
                                         std::span<const Workspace> workspaces, PackageMempoolAcceptResult& result)
{
    for (const Workspace& ws : workspaces) {
        if (const auto violation{PackageTRUCChecks(m_pool, ws.m_ptx, ws.m_vsize, txs, ws.m_pool_parents)}) {
            return result.m_state.Invalid(PACKAGE_POLICY, "TRUC-violation", *violation);
        }
    }

    TxValidationState state;
    // Lets a child pay for its parent. At a floor of 1 per vbyte, a parent of 200 vbytes without a
    // fee and a child of 200 vbytes paying 800 need 400 and offer 800, though the parent alone
    // would fail. A shortfall is recorded under the last member.
    if (args.m_package_feerates &&
        !CheckFeeRate(m_subpackage.m_total_vsize, m_subpackage.m_total_modified_fees, state)) {
        return FailMember(result, txs.back()->GetWitnessHash(),
                          MempoolAcceptResult::FeeFailure(state, m_subpackage.FeeRate(), WtxidsOf(workspaces)));
    }
    if (m_subpackage.m_has_conflicts && !PackageRBFChecks(txs, workspaces, result.m_state)) return false;
    if (!Changes().FitsClusterLimits()) return result.m_state.Invalid(PACKAGE_POLICY, "too-large-cluster");

    Wtxid child;
    if (m_pool.m_opts.standard_only && !CheckEphemeralSpends(txs, m_pool.m_opts.dust_fee_rate, m_pool, state, child)) {
        return FailMember(result, child, MempoolAcceptResult::Failure(state), "unspent-dust");
    }
    return true;
}

// Stops at the first failure, so members after it get no verdict here. A test records its
// successes in this loop, as it does not go on to `SubmitPackage`; those before a failing member
// therefore stay listed.
bool MemPoolAccept::CheckMemberScripts(const ATMPArgs& args, std::span<Workspace> workspaces,
                                       PackageMempoolAcceptResult& result)
{
    for (Workspace& ws : workspaces) {
        const Wtxid& wtxid{ws.m_ptx->GetWitnessHash()};
        if (!PolicyScriptChecks(ws)) return FailMember(result, wtxid, MempoolAcceptResult::Failure(ws.m_state));
        if (args.m_test_accept) result.m_tx_results.emplace(wtxid, SuccessOf(args, ws, workspaces));
    }
    return true;
}

void MemPoolAccept::SubmitPackage(const ATMPArgs& args, std::span<Workspace> workspaces,
                                  PackageMempoolAcceptResult& result)
{
    // The consensus checks look for each parent in the pool, so they have to follow the commit.
    FinalizeSubpackage();
    for (Workspace& ws : workspaces) {
        if (!ConsensusScriptChecks(ws)) {
            result.m_tx_results.emplace(ws.m_ptx->GetWitnessHash(), MempoolAcceptResult::Failure(ws.m_state));
            result.m_state.Invalid(PACKAGE_MEMPOOL_ERROR,
                                   strprintf("BUG! PolicyScriptChecks succeeded but ConsensusScriptChecks failed: %s",
                                             ws.m_ptx->GetHash().ToString()));
        }
        // From the first failure on, each member is staged for removal, since a later one may
        // spend what the failed one creates. `FinalizeSubpackage` has dropped the old changeset,
        // so `Changes` opens a new one.
        if (!result.m_state.IsValid()) Changes().StageEntryRemoval(ws.m_staged_entry);
    }
    // Leaves before the loop below, so no member is announced or reported as a success.
    if (!result.m_state.IsValid()) return Changes().CommitToPool();

    if (!m_subpackage.m_replaced_transactions.empty()) {
        LogDebug(QZLog::MEMPOOL,
                 "replaced %u mempool transactions with %u new one(s) for %s additional fees, %d delta bytes\n",
                 m_subpackage.m_replaced_transactions.size(), workspaces.size(), m_subpackage.AdditionalFees(),
                 m_subpackage.AdditionalSize());
    }
    for (const Workspace& ws : workspaces) {
        result.m_tx_results.emplace(ws.m_ptx->GetWitnessHash(), SuccessOf(args, ws, workspaces));
        AnnounceAddition(args, ws);
    }
}
