// How long pruning spares the blocks that switching to a better chain known by its headers would undo.

#include "kernel/notifications.h"
#include "logging/log.h"
#include "storage/block_tree_db.h"
#include "util/translation.h"
#include "validation/chainstate.h"
#include "validation/chainstate_manager.h"

#include <stdexcept>

namespace {

bool IsOnChainOf(const CBlockIndex& entry, const CBlockIndex& best)
{
    return best.GetAncestor(entry.nHeight) == &entry;
}

int EndHeight(const node::PruneHold& hold)
{
    return hold.since_height + MIN_BLOCKS_TO_KEEP;
}

} // namespace

const CBlockIndex* Chainstate::ForkOfFollowableBetterChain() const
{
    if (GetRole().historical) return nullptr;
    const CBlockIndex* const best{m_chainman.m_best_header};
    const CBlockIndex* const tip{m_chain.Tip()};
    if (!best || !tip || (best->nStatus & BLOCK_FAILED_VALID) || best->nChainWork < tip->nChainWork) return nullptr;
    if (best->nChainWork == tip->nChainWork) {
        // A block of the node's that ties the held chain leaves it one header from leading again, which is all that a
        // new better chain would cost; the hold goes on through the tie. A tie begins no hold of its own.
        const std::optional<node::PruneHold>& hold{m_blockman.m_prune_hold};
        const CBlockIndex* const held{hold ? m_blockman.LookupBlockIndex(hold->chain) : nullptr};
        if (!held || !IsOnChainOf(*held, *best)) return nullptr;
    }
    const CBlockIndex* const fork{m_chain.FindFork(best)};
    // A better chain that builds on the tip undoes nothing, and one that leaves below a pruned block cannot be
    // followed.
    if (!fork || fork == tip || FindUndoObstacle(*fork)) return nullptr;
    return fork;
}

// A kill can put the node back on the chain that it had left for a better one, deep below the tip; pruning the blocks
// above the fork before the node has switched again would leave it on the weaker chain for good. But a peer can send
// the headers of a better chain and never its blocks: the hold must then end, or pruning would stay off for good. Nor
// may headers begin it again: a chain one header longer than the held one, or than the node's own once that has caught
// up with it or passed it, costs its sender no more than the headers, so the count goes on through every chain that
// comes without blocks, from whichever peer, and through every moment without one; only a block that the node could
// connect on the way to the held chain begins it afresh.
void Chainstate::UpdatePruneHold(const CBlockIndex* arrived)
{
    if (GetRole().historical || !m_blockman.IsPruneMode()) return;
    std::optional<node::PruneHold>& hold{m_blockman.m_prune_hold};
    const CBlockIndex* const fork{ForkOfFollowableBetterChain()};
    if (!fork) {
        // Nothing holds the files now; those that the hold kept past the target go at the next flush, which clears
        // the warning with them. A start that connects again the blocks that the coins lacked after a kill, or a
        // reindex of the chain state, begins below the fork and leaves the record as it stands too.
        if (m_warned_prune_hold) m_blockman.m_check_for_pruning = true;
        return;
    }

    const CBlockIndex& best{*m_chainman.m_best_header};
    const CBlockIndex* const held{hold ? m_blockman.LookupBlockIndex(hold->chain) : nullptr};
    const bool same_chain{held && IsOnChainOf(*held, best)};
    // A block whose ancestors are not all there brings the switch no nearer than its header would.
    const bool came{arrived && arrived->nHeight > fork->nHeight && arrived->HaveNumChainTxs() &&
                    IsOnChainOf(*arrived, best)};
    if (same_chain && !came) {
        if (m_chain.Height() >= EndHeight(*hold) && !std::exchange(m_logged_prune_hold_end, true)) {
            LogInfo("Pruning no longer keeps the blocks above height %d for the chain of block %s: none of its blocks "
                    "came while the active chain grew from height %d to %d",
                    fork->nHeight, best.GetBlockHash().GetHex(), hold->since_height, m_chain.Height());
            SetPruneHoldWarning(false);
            // The files may be over the target already, and need not wait for the next block to grow them.
            m_blockman.m_check_for_pruning = true;
        }
        return;
    }

    const bool first{!hold};
    if (came || first) {
        hold = node::PruneHold{.chain = best.GetBlockHash(), .since_height = m_chain.Height()};
        m_logged_prune_hold_end = false;
    } else {
        hold->chain = best.GetBlockHash();
    }
    if (first) {
        // The headers may wait for the next flush, and a kill may take them: the better chain that comes next must
        // find the count where it stood, or each kill would begin it again. A count that a block began afresh can
        // wait for the flush: a kill that takes the record takes the block's entry too, and the count it leaves
        // ends sooner, not later.
        try {
            m_blockman.m_block_tree_db->WritePruneHold(*hold);
        } catch (const std::runtime_error& error) {
            m_chainman.GetNotifications().fatalError(
                strprintf(Translate("System error while writing the pruning hold: %s"), error.what()));
        }
    }
    // The warning names the chain, and the height at which the hold ends, which may have moved.
    RenewPruneHoldWarning();
    if (came && same_chain) {
        LogDebug(QZLog::PRUNE, "Block %s of the chain that holds pruning back came: the hold lasts up to height %d\n",
                 arrived->GetBlockHash().GetHex(), EndHeight(*hold));
        return;
    }
    if (m_chain.Height() >= EndHeight(*hold)) {
        LogDebug(QZLog::PRUNE,
                 "Pruning does not keep the blocks above height %d for the chain of block %s: better chains whose "
                 "blocks did not come held it back while the active chain grew from height %d to %d\n",
                 fork->nHeight, best.GetBlockHash().GetHex(), hold->since_height, EndHeight(*hold));
        return;
    }
    LogInfo("Pruning keeps the blocks above height %d, which switching to the chain of block %s, with more work than "
            "the active one, would undo, until that chain's blocks come or the active chain reaches height %d",
            fork->nHeight, best.GetBlockHash().GetHex(), EndHeight(*hold));
}

std::optional<int> Chainstate::PruneHoldHeight() const
{
    const std::optional<node::PruneHold>& hold{m_blockman.m_prune_hold};
    if (!hold || m_chain.Height() >= EndHeight(*hold)) return std::nullopt;
    const CBlockIndex* const fork{ForkOfFollowableBetterChain()};
    const CBlockIndex* const held{m_blockman.LookupBlockIndex(hold->chain)};
    if (!fork || !held || !IsOnChainOf(*held, *m_chainman.m_best_header)) return std::nullopt;
    return fork->nHeight;
}

void Chainstate::RenewPruneHoldWarning()
{
    if (!m_warned_prune_hold) return;
    // The files that kept the warning in force are still there; only what it says of the hold may have changed.
    const auto [first, last]{GetPruneRange(m_blockman.HighestPrunableHeight(m_chain.Height()))};
    const bool holds_back{PruneHoldKeepsFilesOverTarget(first, last)};
    SetPruneHoldWarning(false);
    SetPruneHoldWarning(holds_back);
}

void Chainstate::SetPruneHoldWarning(bool holds_back)
{
    kernel::Notifications& notifications{m_chainman.GetNotifications()};
    const std::optional<int> height{holds_back ? PruneHoldHeight() : std::nullopt};
    if (!height) {
        if (std::exchange(m_warned_prune_hold, false)) notifications.warningUnset(kernel::Warning::PruneHeldPastTarget);
        return;
    }
    if (std::exchange(m_warned_prune_hold, true)) return;
    const bilingual_str message{strprintf(
        Translate("Warning: The block files may grow past the -prune target: pruning keeps the blocks above height %d, "
                  "which switching to the chain of block %s would undo. That chain has more work than this node's "
                  "and its blocks have not come; pruning goes on once they come, or once this node's chain reaches "
                  "height %d."),
        *height, m_chainman.m_best_header->GetBlockHash().GetHex(), EndHeight(*m_blockman.m_prune_hold))};
    LogWarning("%s", message.untranslated);
    notifications.warningSet(kernel::Warning::PruneHeldPastTarget, message);
}
