// Keeping the tip on the valid chain with the most work.

#include "kernel/fatal_error.h"
#include "logging/log.h"
#include "mempool/disconnected_transactions.h"
#include "mempool/mempool.h"
#include "util/check.h"
#include "validation/chainstate.h"
#include "validation/chainstate_manager.h"
#include "validation/signals.h"

#include <algorithm>

namespace {

/// How far ahead the way to the best block is traced at a time. A step seldom gets further than one block.
constexpr int CONNECT_BATCH_SIZE{32};

} // namespace

// What one pass reports to the loop in ActivateBestChainLocked. `new_tip` and
// `left_initial_download` carry meaning only with Stepped; the other outcomes leave them at their
// defaults.
struct Chainstate::ActivationPass {
    enum class Outcome { Failed, NothingToDo, Interrupted, Stepped };

    Outcome outcome;
    const CBlockIndex* new_tip{nullptr};
    bool left_initial_download{false};
};

// Holds m_chainstate_mutex for the whole run. The passes let go of cs_main in between, and without
// this mutex a second activation could slip in there and move the tip.
bool Chainstate::ActivateBestChain(BlockValidationState& state, std::shared_ptr<const CBlock> block)
{
    LOCK(m_chainstate_mutex);
    return ActivateBestChainLocked(state, std::move(block));
}

// Repeats short passes until the target is the tip, giving other threads a chance at cs_main
// between them. True means that nothing failed, not that the best chain was reached: an interrupt
// or a reached target height also ends in true.
bool Chainstate::ActivateBestChainLocked(BlockValidationState& state, std::shared_ptr<const CBlock> block)
{
    using enum ActivationPass::Outcome;
    if (WITH_LOCK(cs_main, return m_target_utxohash.has_value())) {
        LogError("%s",
                 FormatInternalBugMessage("m_target_utxohash is set - this chainstate should not be in operation."));
        return false;
    }

    // Even a node that is stopping connects its genesis block. Beyond that, a node asked to stop connects nothing
    // more: a peer goes on sending blocks while it shuts down, and -stopatheight is to leave the chain at its height.
    for (CBlockIndex* most_work{nullptr};;) {
        if (m_chainman.m_interrupt.IsSet() && WITH_LOCK(cs_main, return m_chain.Tip() != nullptr)) break;
        // Waits without holding cs_main, as a listener that needs the lock to catch up could
        // otherwise never do so.
        m_chainman.WaitForSlowListeners();
        // `most_work` lives across passes, so the search is not repeated for every block. A pass
        // resets it to null when it finds an invalid block.
        const ActivationPass pass{WITH_LOCK(cs_main, return RunActivationPass(state, most_work, block))};
        if (pass.outcome == Failed) return false;
        if (pass.outcome == NothingToDo) return true;
        if (pass.outcome == Interrupted) break;

        bool reached_target{false};
        {
            LOCK(cs_main);
            if (pass.left_initial_download) m_chainman.MaybeRebalanceCaches();
            if (!FlushStateToDisk(state, FlushStateMode::PERIODIC)) return false;
            reached_target = ReachedTarget();
        }
        // Called after cs_main is released, so the callback does not run under that lock.
        if (reached_target && m_chainman.m_snapshot_download_completed) m_chainman.m_snapshot_download_completed();
        m_chainman.HoldImport(pass.new_tip->nHeight);
        // After an invalid block `most_work` is null and differs from the new tip, so the loop
        // goes round again and looks for another chain.
        if (reached_target || pass.new_tip == most_work) break;
    }
    m_chainman.CheckBlockIndex();
    return true;
}

// Needs cs_main, and takes the mempool lock for the steps and their announcements. It may take
// several steps, because a step that meets an invalid block can leave the tip with less work than
// before.
Chainstate::ActivationPass Chainstate::RunActivationPass(BlockValidationState& state, CBlockIndex*& most_work,
                                                         const std::shared_ptr<const CBlock>& block)
{
    using enum ActivationPass::Outcome;
    ValidationSignals* const signals{m_chainman.m_options.signals};
    const bool was_initial_download{m_chainman.IsInitialBlockDownload()};
    const CBlockIndex* const old_tip{m_chain.Tip()};
    {
        // Held until the events are queued, so that nobody sees the mempool and the chain out of step.
        LOCK(MempoolMutex());
        bool stepped{false};
        // Suppose the old tip has work 100, the fork 80, and the new branch fails after reaching
        // 90. The tip now ranks below the old one, so another step follows with a fresh search,
        // rather than showing other threads the weaker chain.
        do {
            if (!most_work) most_work = FindMostWorkChain();
            if (!most_work || most_work == m_chain.Tip()) break;

            // The step may confirm a snapshot and so change the role, but its blocks belong to the old one.
            const kernel::ChainstateRole role{GetRole()};
            // The caller's block is handed on only when it is the target itself; for any other
            // target the step gets null.
            const bool block_is_best{block && block->GetHash() == most_work->GetBlockHash()};
            bool invalid_found{false};
            std::vector<ConnectedBlock> connected;
            if (!ActivateBestChainStep(state, *most_work, block_is_best ? block : nullptr, invalid_found, connected)) {
                return {Failed};
            }
            stepped = true;
            for (ConnectedBlock& item : connected) {
                if (signals) signals->BlockConnected(role, std::move(item.block), item.entry);
            }
            // The failed chain must not be tried again, so the next round or pass searches anew.
            if (invalid_found) most_work = nullptr;
            if (ReachedTarget()) break;
        } while (!m_chain.Tip() || (old_tip && node::CBlockIndexWorkComparator{}(m_chain.Tip(), old_tip)));

        if (!stepped) return {NothingToDo};
        // An interrupt asked for by the notification ends the pass here, before ActiveTipChange
        // and the flush in the caller.
        if (!AnnounceNewTip(old_tip)) return {Interrupted};
    }

    // Asked again, since the blocks just connected may have ended the initial download. The
    // comparison with the earlier answer makes the caller rebalance the caches only on that
    // change.
    const bool initial_download{m_chainman.IsInitialBlockDownload()};
    if (signals && this == &m_chainman.CurrentChainstate()) {
        signals->ActiveTipChange(*Assert(m_chain.Tip()), initial_download);
    }
    return {Stepped, m_chain.Tip(), was_initial_download && !initial_download};
}

// Returns false only when the notification asks to stop. If the fork is the new tip itself, the
// chain was merely cut back or did not move: going from height 105 to 103 on the same branch finds
// the fork at 103, and nothing is announced.
bool Chainstate::AnnounceNewTip(const CBlockIndex* old_tip)
{
    const CBlockIndex* const new_tip{m_chain.Tip()};
    const CBlockIndex* const fork{old_tip ? m_chain.FindFork(old_tip) : nullptr};
    if (this != &m_chainman.CurrentChainstate() || fork == new_tip) return true;

    const bool initial_download{m_chainman.IsInitialBlockDownload()};
    if (ValidationSignals* signals = m_chainman.m_options.signals) {
        signals->UpdatedBlockTip(new_tip, fork, initial_download);
    }
    return m_chainman.GetNotifications().blockTip(m_chainman.GetSynchronizationState(initial_download), *new_tip,
                                                  m_chainman.GuessVerificationProgress(new_tip)) ==
           kernel::InterruptResult::Continue;
}

// Goes back to the fork, then forward towards `most_work`. An invalid block on the way does not
// count as a failure: it is reported through `invalid_found`, and blocks connected before it stay
// in `connected` for their events.
bool Chainstate::ActivateBestChainStep(BlockValidationState& state, CBlockIndex& most_work,
                                       const std::shared_ptr<const CBlock>& block, bool& invalid_found,
                                       std::vector<ConnectedBlock>& connected)
{
    const CBlockIndex* const old_tip{m_chain.Tip()};
    const CBlockIndex* const fork{m_chain.FindFork(&most_work)};
    // Gathers the transactions of disconnected blocks. Whichever way the step ends, they must go
    // through MaybeUpdateMempoolForReorg, or the mempool would not match the chain left behind.
    DisconnectedBlockTransactions disconnected;

    while (m_chain.Tip() != fork) {
        if (DisconnectTip(state, &disconnected)) continue;
        MaybeUpdateMempoolForReorg(disconnected, /*add_to_mempool=*/false);
        // Carrying on would mean staying on a chain that we know to have less work.
        return ReportFatalError(m_chainman.GetNotifications(), state, Translate("Failed to disconnect block."));
    }

    if (!ConnectTowards(state, most_work, old_tip, block, connected, disconnected)) {
        if (!state.IsInvalid()) {
            MaybeUpdateMempoolForReorg(disconnected, /*add_to_mempool=*/false);
            return false;
        }
        // Cleared because the fault belongs to the block; left in place, the caller would read it
        // as the outcome of the whole activation.
        state = {};
        invalid_found = true;
    }

    // When the old tip is the fork, nothing was disconnected and there is nothing to give back.
    if (old_tip != fork) MaybeUpdateMempoolForReorg(disconnected, /*add_to_mempool=*/true);
    if (m_mempool) m_mempool->check(CoinsTip(), m_chain.Height() + 1);
    CheckForkWarningConditions();
    return true;
}

bool Chainstate::ConnectTowards(BlockValidationState& state, CBlockIndex& most_work, const CBlockIndex* old_tip,
                                const std::shared_ptr<const CBlock>& block, std::vector<ConnectedBlock>& connected,
                                DisconnectedBlockTransactions& disconnected)
{
    while (m_chain.Height() < most_work.nHeight) {
        // From height 100 towards 1000 the first stretch ends at 132; from 990 it ends at 1000.
        // Looking up each next block from this nearby one keeps the walk back short.
        CBlockIndex* const last{
            most_work.GetAncestor(std::min(m_chain.Height() + CONNECT_BATCH_SIZE, most_work.nHeight))};
        while (m_chain.Tip() != last) {
            CBlockIndex* const next{last->GetAncestor(m_chain.Height() + 1)};
            if (!ConnectTip(state, next, next == &most_work ? block : nullptr, connected, disconnected)) {
                // A mutated block shows only that this copy is bad. Condemning the chain for it
                // would shut out the honest block with the same hash.
                if (state.IsInvalid() && state.GetResult() != BlockValidationResult::BLOCK_MUTATED) {
                    InvalidChainFound(last);
                }
                return false;
            }
            PruneBlockIndexCandidates();
            // Stops as soon as the tip beats the old one, so that the locks can be released. With
            // an old tip of work 100, a fork at 80 and blocks of 10 each, it connects 90, 100 and
            // 110, since a tie is not enough. A plain extension stops after one block.
            if (!old_tip || next->nChainWork > old_tip->nChainWork) return true;
        }
    }
    return true;
}
