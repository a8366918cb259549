/*
 * Takes transactions, alone or as a package, through validation into the mempool. The free
 * functions build a `MemPoolAccept` for one call, choose its `ATMPArgs` and afterwards tidy the
 * coins cache. A `Workspace` carries the findings on one transaction, while `m_subpackage` gathers
 * the totals, replacements and staged changes of those judged together. A lone transaction is
 * checked, committed, subjected to the trimming of the pool, and only then announced.
 * `ClearSubPackageState` has to follow each attempt, or the next would inherit its totals and
 * temporary coins.
 */
#include "mempool/accept.h"

#include "logging/log.h"
#include "mempool/acceptance.h"
#include "mempool/ephemeral_dust.h"
#include "mempool/replacement.h"
#include "mempool/saturation.h"
#include "util/check.h"
#include "util/time.h"
#include "validation/chainstate.h"
#include "validation/chainstate_manager.h"
#include "validation/signals.h"

#include <algorithm>

namespace {

/// Fetching inputs may have taken the coins cache to its limit.
void FlushIfDue(Chainstate& chainstate)
{
    BlockValidationState state;
    chainstate.FlushStateToDisk(state, FlushStateMode::PERIODIC);
}

} // namespace

MempoolAcceptResult ChainstateManager::ProcessTransaction(const CTransactionRef& tx, bool test_accept)
{
    Chainstate& chainstate{ActiveChainstate()};
    const CTxMemPool* pool{chainstate.GetMempool()};
    if (!pool) {
        TxValidationState state;
        state.Invalid(TxValidationResult::TX_NO_MEMPOOL, "no-mempool");
        return MempoolAcceptResult::Failure(state);
    }
    auto result{AcceptToMemoryPool(chainstate, tx, GetTimeSeconds(), /*bypass_limits=*/false, test_accept)};
    // Runs after rejections and test runs too, as they must leave the pool consistent as well. The
    // height is that of the next block, the earliest that could hold a pool transaction.
    pool->check(chainstate.CoinsTip(), chainstate.m_chain.Height() + 1);
    return result;
}

MempoolAcceptResult AcceptToMemoryPool(Chainstate& active_chainstate, const CTransactionRef& tx, int64_t accept_time,
                                       bool bypass_limits, bool test_accept)
{
    CTxMemPool& pool{*Assert(active_chainstate.GetMempool())};
    MemPoolAccept acceptance{pool, active_chainstate};
    const ATMPArgs args{ATMPArgs::ForSingle(accept_time, bypass_limits, test_accept)};
    // A block rather than `WITH_LOCK`, whose lambda would hide from the analysis that `cs_main` is held.
    MempoolAcceptResult result;
    {
        LOCK(pool.cs);
        result = acceptance.AcceptSingleTransaction(tx, args);
    }
    // A rejected transaction gives no reason to keep its inputs cached; coins that were cached
    // before the call were not recorded and stay. The flush comes afterwards, so it sees the
    // smaller cache.
    if (result.m_result_type != MempoolAcceptResult::ResultType::VALID) acceptance.UncacheFetchedCoins();
    FlushIfDue(active_chainstate);
    return result;
}

PackageMempoolAcceptResult ProcessNewPackage(Chainstate& active_chainstate, CTxMemPool& pool, const Package& package,
                                             bool test_accept, const std::optional<CFeeRate>& client_maxfeerate)
{
    Assert(!package.empty());
    Assert(std::ranges::count(package, nullptr) == 0);

    MemPoolAccept acceptance{pool, active_chainstate};
    const int64_t now{GetTimeSeconds()};
    PackageMempoolAcceptResult result;
    if (test_accept) {
        LOCK(pool.cs);
        result = acceptance.AcceptMultipleTransactions(package, ATMPArgs::ForPackageTest(now));
    } else {
        // A submission takes the pool's lock itself, once the shape of the package is known to be sound.
        result = acceptance.AcceptPackage(package, ATMPArgs::ForPackageSubmit(now, client_maxfeerate));
    }
    // A test adds nothing to the pool, so its coins go even on success. After a failed package the
    // coins of members that did enter go too, which costs at most a later read.
    if (test_accept || result.m_state.IsInvalid()) acceptance.UncacheFetchedCoins();
    FlushIfDue(active_chainstate);
    return result;
}

ATMPArgs ATMPArgs::ForSingle(int64_t accept_time, bool bypass_limits, bool test_accept)
{
    return {.m_accept_time = accept_time,
            .m_bypass_limits = bypass_limits,
            .m_test_accept = test_accept,
            .m_allow_replacement = true,
            .m_allow_sibling_eviction = true};
}

ATMPArgs ATMPArgs::ForPackageTest(int64_t accept_time)
{
    return {.m_accept_time = accept_time, .m_test_accept = true};
}

// `m_package_feerates` makes `CheckCostAndFee` skip the fee floor for the single member;
// `CheckMembersTogether` applies it to the whole.
ATMPArgs ATMPArgs::ForPackageSubmit(int64_t accept_time, const std::optional<CFeeRate>& client_maxfeerate)
{
    return {.m_accept_time = accept_time,
            .m_allow_replacement = true,
            .m_package_submission = true,
            .m_package_feerates = true,
            .m_client_maxfeerate = client_maxfeerate};
}

// Judges a member by its own fee although it came in a package. `m_package_submission` still has
// to be set, as it keeps `AcceptSingleTransactionInternal` from trimming the pool before the rest
// of the package has been tried.
ATMPArgs ATMPArgs::ForSingleInPackage(const ATMPArgs& package_args)
{
    ATMPArgs args{ForSingle(package_args.m_accept_time, /*bypass_limits=*/false, package_args.m_test_accept)};
    args.m_package_submission = true;
    args.m_client_maxfeerate = package_args.m_client_maxfeerate;
    return args;
}

// A rejection that a higher fee could cure also carries the fee rate and the transactions it was
// computed from, here this one alone.
MempoolAcceptResult MemPoolAccept::Workspace::Rejection() const
{
    if (m_state.GetResult() != TxValidationResult::TX_RECONSIDERABLE) return MempoolAcceptResult::Failure(m_state);
    return MempoolAcceptResult::FeeFailure(m_state, FeeRate(), {m_ptx->GetWitnessHash()});
}

CAmount MemPoolAccept::SubPackageState::AdditionalFees() const
{
    return Saturate<CAmount>(WideInt{m_total_modified_fees} - m_conflicting_fees);
}

// The view starts on an empty backend, so it has no coins to offer until `FetchInputs` attaches
// the view of the pool.
MemPoolAccept::MemPoolAccept(CTxMemPool& pool, Chainstate& active_chainstate)
    : m_pool{pool},
      m_active_chainstate{active_chainstate},
      m_viewmempool{&active_chainstate.CoinsTip(), pool},
      m_view{&CoinsViewEmpty::Get()}
{}

// The work sits in a separate method so that all its early returns pass through the one cleanup
// here.
MempoolAcceptResult MemPoolAccept::AcceptSingleTransaction(const CTransactionRef& tx, const ATMPArgs& args)
{
    MempoolAcceptResult result{AcceptSingleTransactionInternal(tx, args)};
    ClearSubPackageState();
    return result;
}

MempoolAcceptResult MemPoolAccept::AcceptSingleTransactionInternal(const CTransactionRef& tx, const ATMPArgs& args)
{
    AssertLockHeld(m_pool.cs);
    Workspace ws{tx};
    if (!CheckSingleTransaction(args, ws)) return ws.Rejection();
    // A test stops before the commit; what it staged is dropped with the sub-package state.
    if (args.m_test_accept) return SuccessOf(args, ws, {&ws, 1});

    FinalizeSubpackage();
    // Trimming may evict the newcomer itself, so it is looked up again before it is announced or
    // reported as accepted. A member of a package skips this, as `AcceptPackage` trims once at the
    // end.
    if (!args.m_package_submission && !args.m_bypass_limits) {
        LimitMempoolSize(m_pool, m_active_chainstate.CoinsTip());
        if (!m_pool.exists(tx->GetHash())) {
            ws.m_state.Invalid(TxValidationResult::TX_RECONSIDERABLE, "mempool full");
            return ws.Rejection();
        }
    }

    AnnounceAddition(args, ws);
    // Logged before `SuccessOf`, which moves the list of replaced transactions out.
    if (!m_subpackage.m_replaced_transactions.empty()) {
        LogDebug(QZLog::MEMPOOL,
                 "replaced %u mempool transactions with 1 new transaction for %s additional fees, %d delta bytes\n",
                 m_subpackage.m_replaced_transactions.size(), m_subpackage.AdditionalFees(),
                 m_subpackage.AdditionalSize());
    }
    return SuccessOf(args, ws, {&ws, 1});
}

// Stops at the first failure and leaves the costly script checks for last. `PreChecks` must come
// first: it fills the workspace and stages the entry that the later steps read.
bool MemPoolAccept::CheckSingleTransaction(const ATMPArgs& args, Workspace& ws)
{
    if (!PreChecks(args, ws)) return false;
    if (m_subpackage.m_has_conflicts && !ReplacementChecks(ws)) return false;
    if (!Changes().FitsClusterLimits()) {
        return ws.m_state.Invalid(TxValidationResult::TX_MEMPOOL_POLICY, "too-large-cluster");
    }
    if (m_subpackage.m_has_conflicts) {
        // Computed only once the cluster limits hold, which bounds the ancestors to walk. A
        // transaction that spends from one it conflicts with can never be valid, hence a consensus
        // failure.
        const CTxMemPool::setEntries& ancestors{Changes().CalculateMemPoolAncestors(ws.m_staged_entry)};
        if (const auto error{FindConflictingAncestor(ancestors, ws.m_conflicts, ws.m_ptx->GetHash())}) {
            return ws.m_state.Invalid(TxValidationResult::TX_CONSENSUS, "bad-txns-spends-conflicting-tx", *error);
        }
    }
    if (!CheckClientMaxFeeRate(args, ws)) return false;

    // Without a parent in the pool there is no dust to spend.
    if (!args.m_bypass_limits && m_pool.m_opts.standard_only && !ws.m_pool_parents.empty()) {
        Wtxid culprit;
        if (!CheckEphemeralSpends({ws.m_ptx}, m_pool.m_opts.dust_fee_rate, m_pool, ws.m_state, culprit)) return false;
    }
    return PolicyScriptChecks(ws) && ConsensusScriptChecks(ws);
}

// Created on demand, so the first use after a commit opens a fresh changeset.
CTxMemPool::ChangeSet& MemPoolAccept::Changes()
{
    if (!m_subpackage.m_changeset) m_subpackage.m_changeset = std::make_unique<CTxMemPool::ChangeSet>(m_pool);
    return *m_subpackage.m_changeset;
}

void MemPoolAccept::FinalizeSubpackage()
{
    LogReplacements();
    // Collected before the commit, which takes these entries out of the pool; the shared pointers
    // keep the transactions alive for the log and the result.
    for (const CTxMemPool::txiter replaced : Changes().GetRemovals())
        m_subpackage.m_replaced_transactions.push_back(replaced->GetSharedTx());
    Changes().CommitToPool();
    m_subpackage.m_changeset.reset();
}

void MemPoolAccept::AnnounceAddition(const ATMPArgs& args, const Workspace& ws) const
{
    AssertLockHeld(m_pool.cs);
    if (!m_pool.m_opts.signals) return;
    const NewMempoolTransactionInfo info{.tx = ws.m_ptx,
                                         .fee = ws.m_base_fees,
                                         .virtual_size = ws.m_vsize,
                                         .entry_height = ws.m_staged_entry->GetHeight(),
                                         .limits_bypassed = args.m_bypass_limits,
                                         .submitted_in_package = args.m_package_submission,
                                         .chainstate_is_current = m_active_chainstate.IsTipCurrentForFees(),
                                         .has_no_mempool_parents = m_pool.HasNoInputsOf(*ws.m_ptx)};
    m_pool.m_opts.signals->TransactionAddedToMempool(info, m_pool.TakeSequenceNumber());
}

// The replaced transactions are moved out, so just the first success of a sub-package lists them.
// With package fee rates, the rate and the ids cover the whole sub-package instead of this
// transaction alone.
MempoolAcceptResult MemPoolAccept::SuccessOf(const ATMPArgs& args, const Workspace& ws,
                                             std::span<const Workspace> subpackage)
{
    return MempoolAcceptResult::Success(std::exchange(m_subpackage.m_replaced_transactions, {}), ws.m_vsize,
                                        ws.m_base_fees, args.m_package_feerates ? m_subpackage.FeeRate() : ws.FeeRate(),
                                        WtxidsOf(args.m_package_feerates ? subpackage : std::span{&ws, 1}));
}

std::vector<Wtxid> MemPoolAccept::WtxidsOf(std::span<const Workspace> workspaces)
{
    std::vector<Wtxid> wtxids;
    for (const Workspace& ws : workspaces)
        wtxids.push_back(ws.m_ptx->GetWitnessHash());
    return wtxids;
}

void MemPoolAccept::ClearSubPackageState()
{
    m_subpackage = {};
    CleanupTemporaryCoins();
}

void MemPoolAccept::CleanupTemporaryCoins()
{
    // Their transactions may have been rejected or replaced, and the next sub-package must not find them.
    for (const COutPoint& outpoint : m_viewmempool.GetNonBaseCoins())
        m_view.Uncache(outpoint);
    m_viewmempool.ClearTemporaryCoins();
}

// The list spans all sub-packages of this object and is not cleared with their state, so one call
// covers whatever they fetched.
void MemPoolAccept::UncacheFetchedCoins()
{
    for (const COutPoint& outpoint : m_coins_to_uncache)
        m_active_chainstate.CoinsTip().Uncache(outpoint);
}
