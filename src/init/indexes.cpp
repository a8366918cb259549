// The life of the optional indexes, from start-up to shutdown.

#include "common/args.h"
#include "index/block_filter_index.h"
#include "index/coin_stats_index.h"
#include "index/tx_index.h"
#include "index/txo_spender_index.h"
#include "init/parameter_checks.h"
#include "init/phases.h"
#include "interfaces/chain.h"
#include "interfaces/ui_signals.h"
#include "kernel/index_defaults.h"
#include "logging/log.h"
#include "util/format.h"
#include "util/sync.h"
#include "validation/chainstate_manager.h"

#include <algorithm>
#include <memory>
#include <string>

namespace init {
namespace {

/// A snapshot may be confirmed, on any thread, before or while the import thread starts the indexes.
Mutex g_index_start_mutex;

/// The lowest block from which some index still has to read, and that index.
struct CatchUpStart {
    // Null as long as no index of the group has anything to read, and then the group needs no
    // check.
    const CBlockIndex* block{nullptr};
    std::string index_name;

    // On equal heights the index that came first keeps its place, so the error message names that
    // one.
    void Lower(const CBlockIndex& candidate, const std::string& name)
    {
        if (!block || candidate.nHeight < block->nHeight) *this = {&candidate, name};
    }
};

// The last block that the index and `chain` have in common. If the index stopped at block 98 of a
// branch that left the chain after block 95, the answer is block 95. An unknown best block, or one
// without a common ancestor, leads back to genesis, so `chain` must not be empty.
const CBlockIndex& ResumePoint(const ChainstateManager& chainman, const CChain& chain, const IndexSummary& summary)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    const CBlockIndex* const best{chainman.m_blockman.LookupBlockIndex(summary.best_block_hash)};
    if (!best) {
        LogWarning(
            "Failed to find block manager entry for best block %s from %s, falling back to genesis for index sync",
            summary.best_block_hash.GetHex(), summary.name);
    }
    const CBlockIndex* const fork{best ? chain.FindFork(best) : nullptr};
    return fork ? *fork : *chain.Genesis();
}

// Checks that the block files still hold what the unsynced indexes have to read, which pruning may
// have deleted. On failure the user is told which index is to blame.
bool CanIndexesCatchUp(const node::NodeContext& node)
{
    const ChainstateManager& chainman{*Assert(node.chainman)};
    LOCK(cs_main);
    const CChain& chain{ValidatedChainstate(chainman).m_chain};
    // With no block after genesis there is nothing to catch up on. Past this line the chain has
    // both a tip and a genesis block, which the code below dereferences.
    if (chain.Height() < 1) return true;

    // Kept apart so that missing undo data does not stop an index that reads blocks alone. Within
    // a group the lowest start is enough, as the range from there to the tip covers the others: of
    // starts at 300 and 500, only 300 is checked.
    CatchUpStart with_undo, blocks_only;
    for (BaseIndex* const index : node.indexes) {
        const IndexSummary summary{index->GetSummary()};
        if (summary.synced) continue;
        (index->CustomOptions().connect_undo_data ? with_undo : blocks_only)
            .Lower(ResumePoint(chainman, chain, summary), summary.name);
    }
    const auto lacks{[&](const CatchUpStart& start, uint32_t data) EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
        return start.block && !chainman.m_blockman.CheckBlockDataAvailability(*chain.Tip(), *start.block, data);
    }};
    if (lacks(with_undo, BLOCK_HAVE_MASK)) {
        return InitError(Untranslated(strprintf(
            "%s best block of the index goes beyond pruned data (including undo data). Please disable the index "
            "or reindex (which will download the whole blockchain again)",
            with_undo.index_name)));
    }
    if (lacks(blocks_only, BLOCK_HAVE_DATA)) {
        return InitError(Untranslated(
            strprintf("%s best block of the index goes beyond pruned data. Please disable the index or reindex (which "
                      "will download the whole blockchain again)",
                      blocks_only.index_name)));
    }
    return true;
}

} // namespace

// Creates the enabled indexes and then initializes them in the same order, stopping at the first
// failure. `node.indexes` holds plain pointers; the globals own the objects, so an entry must not
// outlive its global. With `startup.reindex` the indexes are told to start from an empty database.
bool OpenIndexes(Startup& startup)
{
    auto& node{startup.node};
    const ArgsManager& args{startup.args};
    const IndexCacheSizes& caches{startup.cache_sizes->index};
    const auto make_chain{[&node] { return interfaces::MakeChain(node); }};
    if (args.GetBoolArg("-txindex", DEFAULT_TXINDEX)) {
        g_txindex = std::make_unique<TxIndex>(make_chain(), caches.tx_index, /*in_memory=*/false, startup.reindex);
        node.indexes.push_back(g_txindex.get());
    }
    if (args.GetBoolArg("-txospenderindex", DEFAULT_TXOSPENDERINDEX)) {
        g_txospenderindex = std::make_unique<TxoSpenderIndex>(make_chain(), caches.txospender_index,
                                                              /*in_memory=*/false, startup.reindex);
        node.indexes.push_back(g_txospenderindex.get());
    }
    for (const BlockFilterType type : g_enabled_block_filters) {
        InitBlockFilterIndex(make_chain, type, caches.filter_index, /*in_memory=*/false, startup.reindex);
        node.indexes.push_back(GetBlockFilterIndex(type));
    }
    if (args.GetBoolArg("-coinstatsindex", DEFAULT_COINSTATSINDEX)) {
        g_coin_stats_index =
            std::make_unique<CoinStatsIndex>(make_chain(), /*cache_size=*/0, /*in_memory=*/false, startup.reindex);
        node.indexes.push_back(g_coin_stats_index.get());
    }
    return std::ranges::all_of(node.indexes, &BaseIndex::Init);
}

// Takes `g_index_start_mutex` before `cs_main`, which the check locks, so a caller must not
// already hold `cs_main`. Indexes start in order, and a failure leaves the later ones unstarted
// while the earlier ones go on until they are closed.
bool StartIndexBackgroundSync(node::NodeContext& node)
{
    LOCK(g_index_start_mutex);
    return CanIndexesCatchUp(node) && std::ranges::all_of(node.indexes, &BaseIndex::StartBackgroundSync);
}

void RestartIndexesOnSnapshotChain(node::NodeContext& node)
{
    LogInfo("[snapshot] restarting indexes");
    // Lets the indexes handle the notifications queued so far before they are stopped. This wait
    // comes before the mutex is taken, so it does not hold up a start on the import thread.
    Assert(node.validation_signals)->SyncWithValidationInterfaceQueue();
    LOCK(g_index_start_mutex);
    for (BaseIndex* const index : node.indexes) {
        index->Interrupt();
        index->Stop();
        // If `Init` fails, no sync is started for that index. The failure is only logged and the
        // loop goes on, so one broken index does not keep the others from restarting.
        if (!index->Init() || !index->StartBackgroundSync()) {
            LogWarning("[snapshot] Failed to restart index %s on snapshot chain", index->GetSummary().name);
        }
    }
}

// The indexes are all stopped before the first is destroyed. Indexes that were never enabled need
// no special case, since resetting an empty pointer does nothing.
void CloseIndexes(node::NodeContext& node)
{
    for (BaseIndex* const index : node.indexes) {
        // A restart on the snapshot's chain may have lifted the interruption that shutdown began with.
        index->Interrupt();
        index->Stop();
    }
    g_txindex.reset();
    g_txospenderindex.reset();
    g_coin_stats_index.reset();
    DestroyAllBlockFilterIndexes();
    // From the first reset up to here the list holds dangling pointers, so nothing may walk it in
    // between.
    node.indexes.clear();
}

} // namespace init
