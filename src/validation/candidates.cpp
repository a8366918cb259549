// The set of blocks that could become the tip, and how blocks leave it by failing.

#include "logging/log.h"
#include "util/check.h"
#include "validation/chainstate.h"
#include "validation/chainstate_manager.h"

#include <cmath>
#include <utility>

namespace {

constexpr node::CBlockIndexWorkComparator IS_WORSE;

/// An invalid chain that is further ahead than this many blocks suggests that the fault is ours.
constexpr uint32_t FORK_WARNING_BLOCKS{6};

} // namespace

void Chainstate::AddCandidateIfBetter(CBlockIndex* entry)
{
    if (m_assumeutxo == Assumeutxo::FAILED) return;
    // Without a tip every block is good enough. The tip is not worse than itself, so it can be a
    // candidate too, which PruneBlockIndexCandidates counts on.
    if (m_chain.Tip() && IS_WORSE(entry, m_chain.Tip())) return;
    if (LeadsToTarget(*entry)) setBlockIndexCandidates.insert(entry);
}

void Chainstate::FillCandidatesFromIndex()
{
    for (auto& [hash, entry] : m_blockman.m_block_index) {
        const bool connectable{entry.IsValid(BLOCK_VALID_TRANSACTIONS) && (entry.HaveNumChainTxs() || !entry.pprev)};
        // The snapshot's base skips the test, since blocks below it may still be absent. Without a
        // snapshot SnapshotBase is null and matches no entry.
        if (connectable || &entry == SnapshotBase()) AddCandidateIfBetter(&entry);
    }
}

void Chainstate::ReconsiderCandidate(CBlockIndex& entry)
{
    if (entry.IsValid(BLOCK_VALID_TRANSACTIONS) && entry.HaveNumChainTxs()) AddCandidateIfBetter(&entry);
}

// The set runs from worst to best, so the cut removes what sorts before the tip: with work 90, 100
// for the tip and 105, only 90 goes.
void Chainstate::PruneBlockIndexCandidates()
{
    // The tip itself stays, to return to if a better branch proves invalid.
    setBlockIndexCandidates.erase(setBlockIndexCandidates.begin(), setBlockIndexCandidates.lower_bound(m_chain.Tip()));
    Assert(!setBlockIndexCandidates.empty());
}

// Walks from the best candidate down to the active chain and returns it if no block on the way is
// failed or absent and those above the fork can be undone. Otherwise it drops that branch and
// tries the next best, so a call may change the set even when it returns null.
CBlockIndex* Chainstate::FindMostWorkChain()
{
    while (!setBlockIndexCandidates.empty()) {
        CBlockIndex* const candidate{*setBlockIndexCandidates.rbegin()};
        CBlockIndex* entry{candidate};
        for (; entry && !m_chain.Contains(entry); entry = entry->pprev) {
            Assert(entry->HaveNumChainTxs() || entry->nHeight == 0);
            if ((entry->nStatus & BLOCK_FAILED_VALID) || !(entry->nStatus & BLOCK_HAVE_DATA)) break;
        }
        // Still off the chain, the walk broke off at a failed or absent block. A null entry means
        // that the two chains share no block, as when the active one is empty, and then there is
        // nothing to undo.
        if (entry && !m_chain.Contains(entry)) {
            DropCandidateBranch(*candidate, *entry);
            continue;
        }
        const CBlockIndex* const obstacle{entry ? FindUndoObstacle(*entry) : nullptr};
        if (!obstacle) return candidate;
        DropUnreachableBranch(*candidate, *entry, *obstacle);
    }
    return nullptr;
}

const CBlockIndex* Chainstate::FindUndoObstacle(const CBlockIndex& fork) const
{
    const CBlockIndex* const tip{m_chain.Tip()};
    Assert(m_chain.Contains(&fork));
    if (tip == &fork) return nullptr;
    // The run sought below starts at the tip, so a tip without its block or undo data is the
    // obstacle itself.
    if ((tip->nStatus & BLOCK_HAVE_MASK) != BLOCK_HAVE_MASK) return tip;
    // Follows the unbroken run of complete blocks down from the tip, at most to the one above the
    // fork. With the fork at 100, the tip at 110 and undo data absent at 104, the run ends at 105
    // and 104 is returned; if it reaches 101, nothing is in the way.
    const CBlockIndex& lowest{m_blockman.GetFirstBlock(*tip, BLOCK_HAVE_MASK, tip->GetAncestor(fork.nHeight + 1))};
    return lowest.pprev == &fork ? nullptr : lowest.pprev;
}

bool Chainstate::CanSwitchTo(const CBlockIndex& entry) const
{
    const CBlockIndex* const fork{m_chain.FindFork(&entry)};
    return !fork || !FindUndoObstacle(*fork);
}

bool Chainstate::IsUnderUnvalidatedSnapshot(const CBlockIndex& obstacle) const
{
    const CBlockIndex* const base{SnapshotBase()};
    // The base counts as its own ancestor. With the base at 800, block 750 of its chain matches
    // and block 820 does not.
    return m_assumeutxo != Assumeutxo::VALIDATED && base && base->GetAncestor(obstacle.nHeight) == &obstacle;
}

void Chainstate::DropUnreachableBranch(CBlockIndex& candidate, const CBlockIndex& fork, const CBlockIndex& obstacle)
{
    const bool under_snapshot{IsUnderUnvalidatedSnapshot(obstacle)};
    LogWarning("Not switching to the chain of block %s at height %d: it forks off at height %d, and block %s at height "
               "%d of the active chain cannot be undone, %s",
               candidate.GetBlockHash().GetHex(), candidate.nHeight, fork.nHeight, obstacle.GetBlockHash().GetHex(),
               obstacle.nHeight,
               under_snapshot ? "since the blocks under the snapshot have not been validated yet. The switch is tried "
                                "again once they have been."
                              : "since its block or undo data is not on disk. Restart with -reindex to download what "
                                "following that chain needs.");
    // Unlike a branch behind a pruned block, this one waits for nothing that a download brings back: undo data is
    // written only when a block is connected. A later block of the branch comes as a candidate of its own.
    for (CBlockIndex* entry{&candidate}; entry != &fork; entry = entry->pprev)
        setBlockIndexCandidates.erase(entry);
    CheckUnfollowableChainWarning();
}

// The obstacle must be the candidate or an ancestor of it, or the walk would run past the genesis
// block. With the candidate at 105 and the obstacle at 102, blocks 105 to 103 leave in the loop
// and 102 after it. The obstacle is never queued: it is the block that the others wait for.
void Chainstate::DropCandidateBranch(CBlockIndex& candidate, CBlockIndex& obstacle)
{
    const bool failed{(obstacle.nStatus & BLOCK_FAILED_VALID) != 0};
    if (failed) m_chainman.NoteInvalidChain(candidate);
    for (CBlockIndex* entry{&candidate}; entry != &obstacle; entry = entry->pprev) {
        // Behind a pruned block the branch waits, and comes back when that block is downloaded again.
        if (!failed) m_blockman.AddUnlinkedBlock(*entry);
        setBlockIndexCandidates.erase(entry);
    }
    setBlockIndexCandidates.erase(&obstacle);
}

void Chainstate::MarkFailed(CBlockIndex& entry)
{
    entry.nStatus |= BLOCK_FAILED_VALID;
    m_blockman.m_dirty_blockindex.insert(&entry);
    setBlockIndexCandidates.erase(&entry);
}

void Chainstate::RecordInvalidBlock(CBlockIndex* entry, const BlockValidationState& state)
{
    // The block's hash covers only its header, so an intact copy may still arrive under the same
    // hash, and a failure mark would shut that out too.
    if (state.GetResult() == BlockValidationResult::BLOCK_MUTATED) return;
    MarkFailed(*entry);
    InvalidChainFound(entry);
}

void Chainstate::SetBlockFailureFlags(const CBlockIndex* entry)
{
    for (auto& [hash, other] : m_blockman.m_block_index) {
        // Testing the height first spares an ancestor lookup and leaves the entry itself out.
        // Descendants are not taken out of the candidates here; FindMostWorkChain drops them when
        // it comes upon them.
        if (other.nHeight <= entry->nHeight || other.GetAncestor(entry->nHeight) != entry) continue;
        other.nStatus |= BLOCK_FAILED_VALID;
        m_blockman.m_dirty_blockindex.insert(&other);
    }
}

void Chainstate::InvalidChainFound(CBlockIndex* entry)
{
    m_chainman.NoteInvalidChain(*entry);
    SetBlockFailureFlags(entry);
    // The best header is chosen anew only if it is the entry or descends from it, and after the
    // flags are set, so that the choice can heed them.
    if (m_chainman.m_best_header && m_chainman.m_best_header->GetAncestor(entry->nHeight) == entry) {
        m_chainman.RecomputeBestHeader();
    }

    LogInfo("%s: invalid block=%s height=%d log2_work=%f date=%s", __func__, entry->GetBlockHash().GetHex(),
            entry->nHeight, std::log2(entry->nChainWork.getdouble()), FormatIsoDateTime(entry->GetBlockTime()));
    const CBlockIndex* tip{Assert(m_chain.Tip())};
    LogInfo("%s: current best=%s height=%d log2_work=%f date=%s", __func__, tip->GetBlockHash().GetHex(), tip->nHeight,
            std::log2(tip->nChainWork.getdouble()), FormatIsoDateTime(tip->GetBlockTime()));
    CheckForkWarningConditions();
}

void Chainstate::CheckForkWarningConditions()
{
    if (GetRole().historical) return;
    CheckUnfollowableChainWarning();
    UpdatePruneHold();

    kernel::Notifications& notifications{m_chainman.GetNotifications()};
    const CBlockIndex* best_invalid{m_chainman.m_best_invalid};
    const CBlockIndex* tip{m_chain.Tip()};
    // The lead is measured in work, not height: with a tip of work 1000 whose own block adds 10,
    // an invalid chain of 1060 is still tolerated and one of 1061 warns.
    if (!best_invalid || best_invalid->nChainWork <= tip->nChainWork + GetBlockProof(*tip) * FORK_WARNING_BLOCKS) {
        notifications.warningUnset(kernel::Warning::LargeInvalidChain);
        return;
    }
    // Both texts spell out the 6, which has to follow FORK_WARNING_BLOCKS.
    LogWarning("Found invalid chain more than 6 blocks longer than our best chain. This could be due to database "
               "corruption or consensus incompatibility with peers.");
    notifications.warningSet(kernel::Warning::LargeInvalidChain,
                             Translate("Warning: Found invalid chain more than 6 blocks longer than our best chain. "
                                       "This could be due to database corruption or consensus incompatibility with "
                                       "peers."));
}

void Chainstate::CheckUnfollowableChainWarning()
{
    if (GetRole().historical) return;
    kernel::Notifications& notifications{m_chainman.GetNotifications()};
    const CBlockIndex* const best{m_chainman.m_best_header};
    const CBlockIndex* const tip{m_chain.Tip()};
    // The walk down from the tip stops at the first block without its data, which only pruning leaves on this chain.
    const CBlockIndex* const fork{best && tip && best->nChainWork > tip->nChainWork && m_blockman.m_have_pruned
                                      ? m_chain.FindFork(best)
                                      : nullptr};
    const CBlockIndex* const obstacle{fork ? FindUndoObstacle(*fork) : nullptr};
    if (!obstacle || IsUnderUnvalidatedSnapshot(*obstacle)) {
        if (std::exchange(m_warned_unfollowable, false)) notifications.warningUnset(kernel::Warning::UnfollowableChain);
        return;
    }
    // While the warning is in force it keeps the block and height that it first named, even if the
    // best header moves on.
    if (std::exchange(m_warned_unfollowable, true)) return;
    const bilingual_str message{
        strprintf(Translate("Warning: The chain of block %s has more work than this node's, but it forks off at height "
                            "%d, below the blocks that this pruned node keeps, so the node does not switch to it. "
                            "Restart with -reindex to download what following that chain needs."),
                  best->GetBlockHash().GetHex(), fork->nHeight)};
    LogWarning("%s", message.untranslated);
    notifications.warningSet(kernel::Warning::UnfollowableChain, message);
}
