/*
 * Runs the checks on a transaction that come before its scripts are verified, and stages its pool
 * entry. `PreChecks` calls the steps in a fixed order, as later ones read what earlier ones left
 * behind: the coins in `m_view`, then the fees and the staged entry, then the parents and
 * conflicts. A step that fails records the reason in the workspace's `m_state` and ends the run. A
 * transaction that passes is added to the totals in `m_subpackage`, on which the joint checks
 * work.
 */
#include "consensus/limits.h"
#include "consensus/tx_check.h"
#include "consensus/tx_verify.h"
#include "mempool/acceptance.h"
#include "mempool/ephemeral_dust.h"
#include "mempool/truc_policy.h"
#include "policy/policy.h"
#include "util/check.h"
#include "util/format.h"
#include "util/overflow.h"
#include "validation/chainstate.h"

#include <algorithm>

namespace {

using enum TxValidationResult;

/// One of 64 bytes could pass for an inner node of a merkle tree.
constexpr unsigned int MIN_STANDARD_TX_STRIPPED_SIZE{65};
constexpr int64_t MAX_STANDARD_TX_SIGOPS_COST{MAX_BLOCK_SIGOPS_COST / 5};

bool HasCachedOutput(const CCoinsViewCache& coins, const CTransaction& tx)
{
    for (uint32_t n{0}; n < tx.vout.size(); ++n) {
        if (coins.HaveCoinInCache({tx.GetHash(), n})) return true;
    }
    return false;
}

bool SpendsCoinbase(const CTransaction& tx, const CCoinsViewCache& coins)
{
    return std::ranges::any_of(tx.vin,
                               [&](const CTxIn& input) { return coins.AccessCoin(input.prevout).IsCoinBase(); });
}

} // namespace

bool MemPoolAccept::PreChecks(const ATMPArgs& args, Workspace& ws)
{
    if (!CheckStandalone(ws) || !FindConflicts(args, ws) || !FetchInputs(ws) || !CheckInputsAndStage(args, ws) ||
        !CheckCostAndFee(args, ws) || !CheckTopology(args, ws)) {
        return false;
    }
    // Has to follow `CheckTopology`, which may add a sibling to the conflicts. One member with
    // conflicts is enough to set the flag for the whole sub-package.
    m_subpackage.m_has_conflicts |= !ws.m_conflicts.empty();
    m_subpackage.m_total_vsize += ws.m_vsize;
    m_subpackage.m_total_modified_fees = SaturatingAdd(m_subpackage.m_total_modified_fees, ws.m_modified_fees);
    return true;
}

bool MemPoolAccept::CheckStandalone(Workspace& ws) const
{
    const CTransaction& tx{*ws.m_ptx};
    const CTxMemPool::Options& options{m_pool.m_opts};

    if (!CheckTransaction(tx, ws.m_state)) return false;
    // A coinbase is valid only inside a block, never as a loose transaction.
    if (tx.IsCoinBase()) return ws.m_state.Invalid(TX_CONSENSUS, "coinbase");

    std::string reason;
    if (options.standard_only && !IsStandardTx(tx, options.datacarrier_limit_bytes, options.allow_bare_multisig,
                                               options.dust_fee_rate, reason)) {
        return ws.m_state.Invalid(TX_NOT_STANDARD, reason);
    }
    // Applies even where non-standard transactions are allowed. The witness does not count: 64
    // bytes without it are refused, 65 pass.
    if (tx.ComputeStrippedSize() < MIN_STANDARD_TX_STRIPPED_SIZE) {
        return ws.m_state.Invalid(TX_NOT_STANDARD, "tx-size-small");
    }
    if (!ContextualCheckTransactionFinality(*Assert(m_active_chainstate.m_chain.Tip()), tx)) {
        return ws.m_state.Invalid(TX_PREMATURE_SPEND, "non-final");
    }
    return true;
}

bool MemPoolAccept::FindConflicts(const ATMPArgs& args, Workspace& ws) const
{
    AssertLockHeld(m_pool.cs);
    const CTransaction& tx{*ws.m_ptx};
    // The txid leaves the witness out, so the same transaction with another witness is found too
    // and gets a reason of its own.
    if (const CTxMemPool::txiter known{m_pool.GetEntry(tx.GetHash())}) {
        const bool same_witness{known->GetWtxid() == tx.GetWitnessHash()};
        return ws.m_state.Invalid(TX_CONFLICT,
                                  same_witness ? "txn-already-in-mempool" : "txn-same-nonwitness-data-in-mempool");
    }
    for (const CTxIn& input : tx.vin) {
        const CTransaction* conflict{m_pool.GetConflictTx(input.prevout)};
        if (!conflict) continue;
        if (!args.m_allow_replacement) return ws.m_state.Invalid(TX_MEMPOOL_POLICY, "zqp125-replacement-disallowed");
        ws.m_conflicts.insert(conflict->GetHash());
    }
    return true;
}

bool MemPoolAccept::FetchInputs(Workspace& ws)
{
    const CCoinsViewCache& tip_coins{m_active_chainstate.CoinsTip()};
    m_view.SetBackend(m_viewmempool);
    for (const CTxIn& input : ws.m_ptx->vin) {
        // Has to be asked before `HaveCoin`, which may itself bring the coin into the tip's cache;
        // the coin would then go unrecorded and `UncacheFetchedCoins` would leave it there.
        if (!tip_coins.HaveCoinInCache(input.prevout)) m_coins_to_uncache.push_back(input.prevout);
        if (m_view.HaveCoin(input.prevout)) continue;
        // Only the cache is asked whether it has confirmed already: an orphan is not worth a read for each output.
        if (HasCachedOutput(tip_coins, *ws.m_ptx)) return ws.m_state.Invalid(TX_CONFLICT, "txn-already-known");
        return ws.m_state.Invalid(TX_MISSING_INPUTS, "bad-txns-inputs-missingorspent");
    }
    // Asked while the real backend is attached, as the empty one knows no block. Detaching it
    // afterwards confines later steps to the coins fetched above, so none gets into the tip's
    // cache unrecorded.
    Assert(m_view.GetBestBlock() == m_active_chainstate.m_chain.Tip()->GetBlockHash());
    m_view.SetBackend(CoinsViewEmpty::Get());
    return true;
}

bool MemPoolAccept::CheckInputsAndStage(const ATMPArgs& args, Workspace& ws)
{
    AssertLockHeld(m_pool.cs);
    const CTransaction& tx{*ws.m_ptx};
    CBlockIndex* tip{m_active_chainstate.m_chain.Tip()};

    const std::optional<LockPoints> lock_points{CalculateLockPointsAtTip(tip, m_view, tx)};
    if (!lock_points || !SequenceLocksMetAtTip(tip, *lock_points)) {
        return ws.m_state.Invalid(TX_PREMATURE_SPEND, "non-ZQP68-final");
    }
    // Judged for the next block, the first that could hold the transaction: with the tip at height
    // 100, that is 101. The call also yields the base fee, which the staging below needs.
    if (!CheckTxInputs(tx, ws.m_state, m_view, tip->nHeight + 1, ws.m_base_fees)) return false;
    if (m_pool.m_opts.standard_only && !CheckInputStandardness(ws)) return false;

    // What comes back from a block is no news to peers, so they may ask for it without an announcement.
    const uint64_t sequence{args.m_bypass_limits ? 0 : m_pool.SequenceNumber()};
    ws.m_staged_entry = Changes().StageNewEntry(
        ws.m_ptx, ws.m_base_fees, args.m_accept_time, tip->nHeight, sequence, SpendsCoinbase(tx, m_view),
        ConsensusTxSigOpCount(tx, m_view, STANDARD_VERIFY_FLAG_SET), *lock_points);
    // Read back from the entry, so that later checks use the same figures as the pool. If one of
    // them fails, the entry stays staged until the sub-package state is cleared.
    ws.m_modified_fees = ws.m_staged_entry->GetModifiedFee();
    ws.m_vsize = ws.m_staged_entry->GetTxSize();
    return true;
}

bool MemPoolAccept::CheckInputStandardness(Workspace& ws) const
{
    ws.m_state = AreInputsStandard(*ws.m_ptx, m_view);
    if (!ws.m_state.IsValid()) return false;
    if (ws.m_ptx->HasWitness() && !IsWitnessStandard(*ws.m_ptx, m_view)) {
        return ws.m_state.Invalid(TX_WITNESS_MUTATED, "bad-witness-nonstandard");
    }
    return true;
}

bool MemPoolAccept::CheckCostAndFee(const ATMPArgs& args, Workspace& ws) const
{
    if (m_pool.m_opts.standard_only &&
        !PreCheckEphemeralTx(*ws.m_ptx, m_pool.m_opts.dust_fee_rate, ws.m_base_fees, ws.m_modified_fees, ws.m_state)) {
        return false;
    }
    if (const int64_t sigop_cost{ws.m_staged_entry->GetSigOpCost()}; sigop_cost > MAX_STANDARD_TX_SIGOPS_COST) {
        return ws.m_state.Invalid(TX_NOT_STANDARD, "bad-txns-too-many-sigops", strprintf("%d", sigop_cost));
    }
    // With package fee rates a low fee is no failure yet, as the other members may make up for it.
    return args.m_bypass_limits || args.m_package_feerates || CheckFeeRate(ws.m_vsize, ws.m_modified_fees, ws.m_state);
}

bool MemPoolAccept::CheckTopology(const ATMPArgs& args, Workspace& ws) const
{
    AssertLockHeld(m_pool.cs);
    ws.m_pool_parents = m_pool.GetInPoolParents(*ws.m_staged_entry);
    if (!args.m_bypass_limits) {
        if (const auto violation{SingleTRUCChecks(m_pool, ws.m_ptx, ws.m_pool_parents, ws.m_conflicts, ws.m_vsize)}) {
            if (!args.m_allow_sibling_eviction || !violation->sibling) {
                return ws.m_state.Invalid(TX_MEMPOOL_POLICY, "TRUC-violation", violation->message);
            }
            // The sibling is treated as a conflict although it need not share an input, so its
            // eviction has to pass the replacement checks. It must be added before the entries are
            // looked up below.
            ws.m_conflicts.insert(violation->sibling->GetHash());
            ws.m_sibling_eviction = true;
        }
    }
    ws.m_conflicting_entries = m_pool.FindEntries(ws.m_conflicts);
    return true;
}

// Takes a plain size and fee, so it serves one transaction and a whole package alike. At 1000 per
// 1000 vbytes, a fee of 900 for 1000 vbytes fails with `900 < 1000`. Both failures are
// reconsiderable, which lets `AcceptPackage` try the transaction again with others.
bool MemPoolAccept::CheckFeeRate(int32_t vsize, CAmount fee, TxValidationState& state) const
{
    if (const CAmount required{m_pool.GetMinFee().GetFee(vsize)}; required > 0 && fee < required) {
        return state.Invalid(TX_RECONSIDERABLE, "mempool min fee not met", strprintf("%d < %d", fee, required));
    }
    if (const CAmount required{m_pool.m_opts.min_relay_fee_rate.GetFee(vsize)}; fee < required) {
        return state.Invalid(TX_RECONSIDERABLE, "min relay fee not met", strprintf("%d < %d", fee, required));
    }
    return true;
}

// Compares the transaction's own rate, not that of its package; a rate equal to the limit passes.
// The failure is not reconsiderable, so `AcceptPackage` treats it as final.
bool MemPoolAccept::CheckClientMaxFeeRate(const ATMPArgs& args, Workspace& ws)
{
    if (!args.m_client_maxfeerate || ws.FeeRate() <= *args.m_client_maxfeerate) return true;
    return ws.m_state.Invalid(TX_MEMPOOL_POLICY, "max feerate exceeded");
}
