// The operator's ways of overriding the choice of chain: invalidating, reconsidering and preferring blocks.

#include "mempool/disconnected_transactions.h"
#include "util/check.h"
#include "util/format.h"
#include "validation/chainstate.h"
#include "validation/chainstate_manager.h"
#include "validation/signals.h"

#include <limits>
#include <vector>

namespace {

/// Deeper down, keeping the mempool up to date would take long and be of no use.
constexpr int MAX_BLOCKS_RETURNED_TO_MEMPOOL{10};

/// The name under which an invalidation keeps the blocks that it has still to undo.
constexpr const char* REWIND_PRUNE_LOCK{"invalidateblock"};

/// A block descends from itself.
bool DescendsFrom(const CBlockIndex& entry, const CBlockIndex& ancestor)
{
    return entry.GetAncestor(ancestor.nHeight) == &ancestor;
}

} // namespace

Chainstate::BlocksByWork Chainstate::CollectRivals(const CBlockIndex& new_tip)
{
    BlocksByWork rivals;
    for (auto& [hash, entry] : m_blockman.m_block_index) {
        if (m_chain.Contains(&entry) || (entry.nStatus & BLOCK_FAILED_VALID)) continue;
        if (!node::CBlockIndexWorkComparator{}(&entry, &new_tip)) rivals.emplace(entry.nChainWork, &entry);
    }
    return rivals;
}

void Chainstate::NoteNewBlockIndex(CBlockIndex& entry)
{
    if (m_invalidation_rivals && !m_chain.Contains(&entry)) m_invalidation_rivals->emplace(entry.nChainWork, &entry);
}

bool Chainstate::InvalidateTip(BlockValidationState& state, bool add_to_mempool)
{
    LOCK(MempoolMutex());
    CBlockIndex& invalid{*m_chain.Tip()};
    DisconnectedBlockTransactions disconnected;
    const bool undone{DisconnectTip(state, &disconnected)};
    MaybeUpdateMempoolForReorg(disconnected, undone && add_to_mempool);
    if (!undone) return state.Error("Failed to disconnect block.");

    // The index must be consistent again before `cs_main` is released.
    CBlockIndex* const new_tip{m_chain.Tip()};
    Assert(invalid.pprev == new_tip);
    MarkFailed(invalid);
    setBlockIndexCandidates.insert(new_tip);
    CBlockIndex*& best_header{m_chainman.m_best_header};
    const bool best_header_lost{DescendsFrom(*best_header, invalid)};
    if (best_header_lost) best_header = new_tip;

    BlocksByWork& rivals{*Assert(m_invalidation_rivals)};
    for (auto position{rivals.lower_bound(new_tip->nChainWork)}; position != rivals.end();) {
        CBlockIndex& rival{*position->second};
        if (DescendsFrom(rival, invalid)) {
            MarkFailed(rival);
            position = rivals.erase(position);
            continue;
        }
        ReconsiderCandidate(rival);
        if (best_header_lost && rival.nChainWork > best_header->nChainWork) best_header = &rival;
        ++position;
    }
    return true;
}

bool Chainstate::InvalidateBlock(BlockValidationState& state, CBlockIndex* entry)
{
    if (Assert(entry)->nHeight == 0) return false;
    LOCK(m_chainstate_mutex);

    // A rewind that met such a block would end part-way down, on a chain that nobody asked for. So that no prune makes
    // one while `cs_main` is released between blocks, the blocks still to be undone are kept until the rewind is over.
    const CBlockIndex* obstacle{nullptr};
    {
        LOCK(cs_main);
        if (m_chain.Contains(entry)) obstacle = FindUndoObstacle(*entry->pprev);
        if (!obstacle) m_blockman.UpdatePruneLock(REWIND_PRUNE_LOCK, {.height_first = entry->nHeight});
    }
    if (obstacle) {
        return state.Error(strprintf("Cannot invalidate block %s: block %s at height %d of the active chain cannot be "
                                     "undone, since its block or undo data is not on disk",
                                     entry->GetBlockHash().GetHex(), obstacle->GetBlockHash().GetHex(),
                                     obstacle->nHeight));
    }
    WITH_LOCK(cs_main, m_invalidation_rivals = CollectRivals(*entry->pprev));
    CBlockIndex* lowest_failed{entry};
    int disconnected_count{0};
    bool undone{true};
    while (undone && !m_chainman.m_interrupt.IsSet()) {
        m_chainman.WaitForSlowListeners();
        LOCK(cs_main);
        if (!m_chain.Contains(entry)) break;
        lowest_failed = m_chain.Tip();
        undone = InvalidateTip(state, ++disconnected_count <= MAX_BLOCKS_RETURNED_TO_MEMPOOL);
    }
    {
        LOCK(cs_main);
        // The blocks disconnected are all marked, so a block arriving from now on is refused if it descends from one.
        m_invalidation_rivals.reset();
        m_blockman.DeletePruneLock(REWIND_PRUNE_LOCK);
    }
    if (!undone) return false;
    m_chainman.CheckBlockIndex();

    double progress{0};
    {
        LOCK(cs_main);
        if (m_chain.Contains(lowest_failed)) return false;
        MarkFailed(*lowest_failed);
        // Blocks may have arrived while `cs_main` was released.
        for (auto& [hash, other] : m_blockman.m_block_index)
            ReconsiderCandidate(other);
        InvalidChainFound(lowest_failed);
        if (disconnected_count == 0) return true;
        progress = m_chainman.GuessVerificationProgress(lowest_failed->pprev);
    }

    const bool initial_download{m_chainman.IsInitialBlockDownload()};
    (void)m_chainman.GetNotifications().blockTip(m_chainman.GetSynchronizationState(initial_download),
                                                 *lowest_failed->pprev, progress);
    LOCK(cs_main);
    if (ValidationSignals* signals = m_chainman.m_options.signals) {
        signals->ActiveTipChange(*Assert(m_chain.Tip()), initial_download);
    }
    // An interruption may have stopped the rewind short of the block that was asked for.
    return lowest_failed == entry;
}

bool Chainstate::ReconsiderBlock(BlockValidationState& state, CBlockIndex* entry)
{
    LOCK(m_chainstate_mutex);
    {
        LOCK(cs_main);
        ResetBlockFailureFlags(entry);
        m_chainman.RecomputeBestHeader();
    }
    return ActivateBestChainLocked(state, nullptr);
}

void Chainstate::ResetBlockFailureFlags(CBlockIndex* entry)
{
    for (auto& [hash, other] : m_blockman.m_block_index) {
        if (!(other.nStatus & BLOCK_FAILED_VALID)) continue;
        if (!DescendsFrom(other, *entry) && !DescendsFrom(*entry, other)) continue;

        other.nStatus &= ~BLOCK_FAILED_VALID;
        m_blockman.m_dirty_blockindex.insert(&other);
        ReconsiderCandidate(other);
        if (m_chainman.m_best_invalid == &other) m_chainman.m_best_invalid = nullptr;
    }
}

bool Chainstate::PreciousBlock(BlockValidationState& state, CBlockIndex* entry)
{
    LOCK(m_chainstate_mutex);
    {
        LOCK(cs_main);
        const arith_uint256& tip_work{m_chain.Tip()->nChainWork};
        if (entry->nChainWork < tip_work) return true;

        // Each preference outranks all earlier ones, at whatever work they were made (until the count runs out, after
        // two billion of them). So the count never starts again, not even once the chain has outgrown them: an
        // invalidation may bring the tip back to their work, where they still rank. A preference thus only ever
        // lowers an id, and no block that left the candidates for ranking below the tip comes to rank above it.
        int32_t& next_id{m_chainman.m_next_precious_sequence_id};

        // The candidate sets are ordered by the id, so the block leaves each before its id changes and returns to each
        // that held it, where it now ranks no lower. It need not qualify anew: the base of a snapshot is the tip, and a
        // candidate, before its own block has arrived.
        std::vector<Chainstate*> holders;
        for (const auto& chainstate : m_chainman.m_chainstates) {
            if (chainstate->setBlockIndexCandidates.erase(entry)) holders.push_back(chainstate.get());
        }
        entry->nSequenceId = next_id;
        if (next_id > std::numeric_limits<int32_t>::min()) --next_id;
        for (Chainstate* holder : holders)
            holder->setBlockIndexCandidates.insert(entry);
        ReconsiderCandidate(*entry);
        if (setBlockIndexCandidates.contains(entry)) PruneBlockIndexCandidates();
    }
    return ActivateBestChainLocked(state, nullptr);
}
