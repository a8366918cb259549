// How an index moves along the chain: the sync thread, and the steps that it shares with the validation events.

#include "coins/undo.h"
#include "index/base_index.h"
#include "logging/log.h"
#include "util/format.h"
#include "util/time.h"
#include "validation/chainstate.h"

namespace {

constexpr std::chrono::seconds SYNC_LOG_INTERVAL{30};
// Bounds the work that a crash can cost: what was appended since the last stored position is
// appended again after a restart.
constexpr std::chrono::seconds SYNC_COMMIT_INTERVAL{30};

/// Whether `interval` has passed since `last`, which then becomes now.
bool IsDue(NodeClock::time_point& last, std::chrono::seconds interval)
{
    // The interval restarts from now and not from when it ran out, so a step that took 70 seconds
    // leads to one report, not two.
    const auto now{NodeClock::now()};
    if (now - last < interval) return false;
    last = now;
    return true;
}

/// The first block of `chain` that an index lacks whose best block is `previous`; null if there is none.
const CBlockIndex* NextSyncBlock(const CBlockIndex* previous, const CChain& chain) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    if (!previous) return chain.Genesis();
    // For a `previous` on the chain the fork is `previous` itself. Otherwise it is the last block
    // that both branches share: if the index stands at 105 on a branch that left the chain after
    // 103, this gives block 104 of the chain, and `Advance` first takes the old 105 and 104 out.
    const CBlockIndex* const fork{chain.FindFork(previous)};
    return chain.Next(Assert(fork));
}

} // namespace

void BaseIndex::Sync()
{
    if (!m_synced && !CatchUp()) return;
    if (const CBlockIndex* const best{m_best_block_index}) {
        LogInfo("%s is enabled at height %d", m_name, best->nHeight);
    } else {
        LogInfo("%s is enabled", m_name);
    }
}

bool BaseIndex::CatchUp()
{
    const CBlockIndex* last{m_best_block_index};
    auto last_log{NodeClock::now()};
    auto last_commit{last_log};
    while (!m_interrupt.IsInterrupted()) {
        const CBlockIndex* const next{NextBlockOrFinish(last)};
        if (!next) return true;
        if (!Advance(last, *next, nullptr)) return false;
        // Moves on only after the append has succeeded, so that a commit does not name a block
        // that is half stored.
        last = next;

        if (IsDue(last_log, SYNC_LOG_INTERVAL))
            LogInfo("Syncing %s with block chain from height %d", m_name, last->nHeight);
        if (IsDue(last_commit, SYNC_COMMIT_INTERVAL)) {
            SetBestBlockIndex(last);
            Commit();
        }
    }
    LogInfo("%s: m_interrupt set; exiting ThreadSync", m_name);
    // `Commit` stores the best block, so `last` must be published first; otherwise the work since
    // the last interval would be repeated.
    SetBestBlockIndex(last);
    Commit();
    return false;
}

const CBlockIndex* BaseIndex::NextBlockOrFinish(const CBlockIndex* last)
{
    const CChain& chain{FollowedChainstate().m_chain};
    if (const CBlockIndex* const next{WITH_LOCK(cs_main, return NextSyncBlock(last, chain))}) return next;
    // This comes before the lock is taken. A block that is connected in the meantime is found by
    // the second look, and the sync thread goes on with it.
    SetBestBlockIndex(last);
    Commit();

    // Under the lock no block can be connected between the last look and the moment from which events count.
    LOCK(cs_main);
    const CBlockIndex* const next{NextSyncBlock(last, chain)};
    if (!next) m_synced = true;
    return next;
}

bool BaseIndex::Advance(const CBlockIndex* last, const CBlockIndex& entry, const CBlock* block)
{
    if (last != entry.pprev && !Rewind(last, entry.pprev)) {
        FatalError(strprintf("Failed to rewind %s to a previous chain tip", m_name));
        return false;
    }
    return ProcessBlock(entry, block);
}

bool BaseIndex::ProcessBlock(const CBlockIndex& entry, const CBlock* block)
{
    const node::BlockManager& blockman{FollowedChainstate().m_blockman};
    interfaces::BlockInfo info{kernel::MakeBlockInfo(&entry, block)};

    // Declared outside the branch because `info` points to it until `CustomAppend` has returned.
    CBlock stored_block;
    if (!block) {
        if (!blockman.ReadBlock(stored_block, entry)) {
            FatalError(strprintf("Failed to read block %s from disk", info.hash.GetHex()));
            return false;
        }
        info.data = &stored_block;
    }
    CBlockUndo undo;
    if (CustomOptions().connect_undo_data) {
        // The genesis block has no undo data on disk. Its `undo` stays empty but is still handed
        // over, so `CustomAppend` gets a non-null pointer at height 0 too.
        if (entry.nHeight > 0 && !blockman.ReadBlockUndo(undo, entry)) {
            FatalError(strprintf("Failed to read undo block data %s from disk", info.hash.GetHex()));
            return false;
        }
        info.undo_data = &undo;
    }
    if (Attempt([&] { return CustomAppend(info); })) return true;
    FatalError(strprintf("Failed to write block %s to index database", info.hash.GetHex()));
    return false;
}

bool BaseIndex::Rewind(const CBlockIndex* current_tip, const CBlockIndex* new_tip)
{
    // If the two were not on one branch, the walk over the parents would miss `new_tip` and run
    // into null.
    Assert(current_tip->GetAncestor(new_tip->nHeight) == new_tip);
    // Newest first, since `CustomRemove` takes out the best block: from 105 to 103 it removes 105,
    // then 104.
    for (const CBlockIndex* entry{current_tip}; entry != new_tip; entry = entry->pprev) {
        if (!RemoveBlock(*entry)) return false;
    }
    SetBestBlockIndex(new_tip);
    return true;
}

bool BaseIndex::RemoveBlock(const CBlockIndex& entry)
{
    const node::BlockManager& blockman{FollowedChainstate().m_blockman};
    const Options options{CustomOptions()};
    interfaces::BlockInfo info{kernel::MakeBlockInfo(&entry)};

    CBlock block;
    if (options.disconnect_data) {
        if (!blockman.ReadBlock(block, entry)) {
            // Only logged, because `Advance` reports the failed rewind as fatal.
            LogError("Failed to read block %s from disk", info.hash.GetHex());
            return false;
        }
        info.data = &block;
    }
    CBlockUndo undo;
    if (options.disconnect_undo_data && entry.nHeight > 0) {
        if (!blockman.ReadBlockUndo(undo, entry)) {
            LogError("Failed to read undo data of block %s from disk", info.hash.GetHex());
            return false;
        }
        info.undo_data = &undo;
    }
    return Attempt([&] { return CustomRemove(info); });
}
