/*
 * Brings the block index and the chain states up from disk, and afterwards checks their newest
 * blocks. A load runs in a fixed order: the block index, the coins and tip of each chain state,
 * the candidates for the next tip, and last the division of the caches. The first step whose
 * status is not `SUCCESS` ends it and hands its result to the caller. When a snapshot turns out to
 * be confirmed, its files replace the old chain state and the same initialization runs a second
 * time over a single chain state. Verification is a separate call that needs the chain states of a
 * successful load and the same options.
 */
#include "validation/chainstate_load.h"

#include "consensus/limits.h"
#include "logging/log.h"
#include "storage/coins_db.h"
#include "storage/db_wrapper.h"
#include "util/check.h"
#include "validation/chainstate_manager.h"

namespace node {
namespace {

using enum ChainstateLoadStatus;

/// What each of two chain states opens with, until their tips are known and the caches can be divided properly.
constexpr double INITIAL_CACHE_SHARE{0.2};

// Runs before `LoadChainstate` takes `cs_main`, so it must not read anything that the lock guards.
void LogValidationSettings(const ChainstateManager& chainman)
{
    // The network's default fills this in only when the option was absent, so a null hash given
    // explicitly reaches this point and turns the assumption off.
    if (chainman.AssumedValidBlock().IsNull()) {
        LogInfo("Validating signatures for all blocks.");
    } else {
        LogInfo("Assuming ancestors of block %s have valid signatures.", chainman.AssumedValidBlock().GetHex());
    }

    LogInfo("Setting nMinimumChainWork=%s", chainman.MinimumChainWork().GetHex());
    const uint256& default_work{chainman.GetConsensus().nMinimumChainWork};
    // `uint256` is a plain string of bytes, so the default is converted before the two are
    // compared as numbers. A lower value is accepted and only warned of.
    if (chainman.MinimumChainWork() < UintToArith256(default_work)) {
        LogWarning("nMinimumChainWork set below default value of %s", default_work.GetHex());
    }

    const uint64_t prune_target{chainman.m_blockman.GetPruneTarget()};
    // This value is a mode and not a size, so it must be ruled out before the target is treated as
    // bytes.
    if (prune_target == PRUNE_TARGET_MANUAL) {
        LogInfo("Block pruning enabled. Use RPC call pruneblockchain(height) to manually prune block and undo files.");
    } else if (prune_target != 0) {
        // The shift divides by 1,048,576, so a target of 576,716,800 bytes is shown as 550 MiB.
        LogInfo("Prune configured to target %u MiB on disk for block and undo files.", prune_target >> 20);
    }
}

// Tells whether there is no tip to load or verify. The option is tested first; without it the
// coins cache is read, so `InitCoinsCache` must have run for this chain state.
bool StartsEmpty(Chainstate& chainstate, const ChainstateLoadOptions& options) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    return options.wipe_chainstate_db || chainstate.CoinsTip().GetBestBlock().IsNull();
}

// With a reindex pending, `LoadBlockIndexEntries` succeeds without reading anything, and the
// genesis block is not stored here either.
ChainstateLoadResult LoadBlockIndex(ChainstateManager& chainman, const ChainstateLoadOptions& options)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    if (chainman.m_interrupt.IsSet()) return {INTERRUPTED};
    if (!chainman.LoadBlockIndexEntries()) {
        // The call returns false both for a damaged index and for an interruption, so the
        // interrupt is looked at again to avoid telling the user to repair a sound database.
        if (chainman.m_interrupt.IsSet()) return {INTERRUPTED};
        return {FAILURE, Translate("Error loading block database")};
    }

    const BlockManager& blockman{chainman.m_blockman};
    // An empty index is normal for a new data directory. Only an index that has entries but lacks
    // this network's genesis block is refused.
    if (!blockman.m_block_index.empty() && !blockman.LookupBlockIndex(chainman.GetConsensus().hashGenesisBlock)) {
        return {FAILURE_INCOMPATIBLE_DB, Translate("Incorrect or no genesis block found. Wrong datadir for network?")};
    }
    // Pruned blocks are gone from disk, so a node that has deleted any cannot simply return to
    // keeping them all. The opposite change, from unpruned to pruned, passes.
    if (blockman.m_have_pruned && !options.prune) {
        return {FAILURE, Translate("You need to rebuild the database using -reindex to go back to unpruned mode.  This "
                                   "will redownload the entire blockchain")};
    }
    // A reindex finds the genesis block in the files.
    if (blockman.m_blockfiles_indexed && !chainman.LoadGenesisBlock()) {
        return {FAILURE, Translate("Error initializing block database")};
    }
    return {};
}

// Leaves the chain state either empty, with a null tip, or with its tip loaded. The steps depend
// on each other: the format is checked before `ReplayBlocks` works on the coins, and the cache is
// laid over them only after that.
ChainstateLoadResult LoadCoins(Chainstate& chainstate, double cache_share, const ChainstateLoadOptions& options)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    const ChainstateManager& chainman{chainstate.m_chainman};
    const auto share_of = [&](size_t total) { return static_cast<size_t>(static_cast<double>(total) * cache_share); };

    LogInfo("Initializing chainstate %s", chainstate.ToString());
    // Only `dbwrapper_error` is turned into a result here. The same exception from the block index
    // is not caught and reaches the caller of `LoadChainstate`.
    try {
        chainstate.OpenCoinsDB(share_of(chainman.m_total_coinsdb_cache), options.coins_db_in_memory,
                               options.wipe_chainstate_db);
    } catch (const dbwrapper_error& error) {
        LogError("%s\n", error.what());
        return {FAILURE, Translate("Error opening coins database")};
    }
    // An empty `std::function` throws when it is called, so it is not registered.
    if (options.coins_error_cb) chainstate.CoinsErrorCatcher().AddReadErrorCallback(options.coins_error_cb);

    // A pruned node refuses -reindex-chainstate, which would need the blocks that it has deleted.
    if (chainstate.CoinsDB().HasLegacyCoinRecords()) {
        return {FAILURE_INCOMPATIBLE_DB,
                options.prune ? Translate("Unsupported chainstate database format found. Please restart with -reindex. "
                                          "This will rebuild the block and chainstate databases, and may download the "
                                          "entire blockchain again.")
                              : Translate("Unsupported chainstate database format found. Please restart with "
                                          "-reindex-chainstate. This will rebuild the chainstate database.")};
    }
    // A flush that was cut short can leave the coins between two tips. This brings them to a
    // consistent state before a tip is read from them.
    if (!chainstate.ReplayBlocks()) {
        return {FAILURE,
                options.prune
                    ? Translate("Unable to replay blocks. You will need to rebuild the database using -reindex.")
                    : Translate("Unable to replay blocks. You will need to rebuild the database using "
                                "-reindex-chainstate.")};
    }

    chainstate.InitCoinsCache(share_of(chainman.m_total_coinstip_cache));
    Assert(chainstate.CanFlushToDisk());
    // Without a best block there is nothing for `LoadChainTip` to find, and that counts as
    // success.
    if (StartsEmpty(chainstate, options)) return {};
    if (!chainstate.LoadChainTip()) return {FAILURE, Translate("Error initializing block database")};
    Assert(chainstate.m_chain.Tip());
    return {};
}

ChainstateLoadResult CompleteChainstateInitialization(ChainstateManager& chainman, const ChainstateLoadOptions& options)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    if (auto result{LoadBlockIndex(chainman, options)}; result.status != SUCCESS) return result;

    // Both totals start at 0, so this stops a caller that has not set them before any database is
    // opened.
    Assert(chainman.m_total_coinstip_cache > 0 && chainman.m_total_coinsdb_cache > 0);
    // A historical chain state exists only beside a snapshot. With a total of 500 MiB, each of the
    // two then opens with 100 MiB, and the other 300 MiB stay unused until `MaybeRebalanceCaches`;
    // a lone chain state gets all 500 at once.
    const double cache_share{chainman.HistoricalChainstate() ? INITIAL_CACHE_SHARE : 1.0};
    // Writing a missing genesis block has made it a candidate. Loading a tip ranks its ancestors afresh, so the
    // candidates are collected again once every tip is loaded.
    for (const auto& chainstate : chainman.m_chainstates)
        chainstate->ClearCandidates();
    for (const auto& chainstate : chainman.m_chainstates) {
        if (auto result{LoadCoins(*chainstate, cache_share, options)}; result.status != SUCCESS) return result;
    }
    // Loading a tip changes how its ancestors rank, so no candidate may be sorted before all tips are loaded.
    for (const auto& chainstate : chainman.m_chainstates)
        chainstate->FillCandidatesFromIndex();

    for (const auto& chainstate : chainman.m_chainstates) {
        // A load writes these marks after the snapshot's base block file, and may be stopped before they reach the
        // disk; the file is written only once the coins have passed their hash, so the load is finished here.
        if (const CBlockIndex * base{chainstate->SnapshotBase()}) {
            // `base` is const, so the entry is looked up again by its hash to get one that can be
            // changed. This comes before `NeedsWitnessRevalidation`, which could otherwise object
            // to blocks that lack these marks.
            chainman.AssumeSnapshotHistory(*chainman.m_blockman.LookupBlockIndex(base->GetBlockHash()));
        }
        if (!chainstate->NeedsWitnessRevalidation()) continue;
        return {FAILURE, strprintf(Translate("Witness data for blocks after height %d requires validation. Please "
                                             "restart with -reindex."),
                                   chainman.GetConsensus().nSegwitHeight)};
    }
    chainman.MaybeRebalanceCaches();
    return {};
}

/// Makes a snapshot the only chain state if an earlier run has validated the chain up to its base.
ChainstateLoadResult SettleSnapshot(ChainstateManager& chainman, Chainstate& validated, Chainstate& snapshot,
                                    const ChainstateLoadOptions& options) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    // `NOT_READY` is the ordinary case: the chain states just loaded stay as they are, and the
    // historical one goes on validating.
    const SnapshotCompletionResult completion{chainman.MaybeValidateSnapshot(validated, snapshot)};
    if (completion == SnapshotCompletionResult::NOT_READY) return {};
    // A comparison that was only interrupted has found nothing wrong.
    if (snapshot.m_assumeutxo == Assumeutxo::ASSUMED) return {INTERRUPTED};
    // What gets here is no longer `ASSUMED`, so the failure is final for this snapshot. Rebuilding
    // the databases would not help, hence `FAILURE_FATAL`.
    if (completion != SnapshotCompletionResult::COMPLETED) {
        return {FAILURE_FATAL, Translate("UTXO snapshot failed to validate. Restart to resume normal initial block "
                                         "download, or try loading a different snapshot.")};
    }

    LogInfo("[snapshot] cleaning up unneeded background chainstate, then reinitializing");
    // Success destroys both chain states, so neither `validated` nor `snapshot` may be used after
    // this call.
    if (!chainman.ValidatedSnapshotCleanup(validated, snapshot)) {
        return {FAILURE_FATAL, Untranslated("Background chainstate cleanup failed unexpectedly.")};
    }
    // `CreateFirstChainstate` asserts that no chain state exists, which holds because the clean-up
    // has destroyed them all. The second pass does not come back to this function, so it cannot
    // repeat.
    chainman.CreateFirstChainstate(options.mempool);
    return CompleteChainstateInitialization(chainman, options);
}

ChainstateLoadResult VerifyChainstate(Chainstate& chainstate, const ChainstateLoadOptions& options)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    const CBlockIndex* tip{chainstate.m_chain.Tip()};
    // The comparison is strict: were the limit 7200 seconds, a tip 7200 seconds ahead would pass
    // and one 7201 ahead would fail. A clock that was set back looks the same as a bad block.
    if (tip && tip->GetBlockTime() > GetTimeSeconds() + MAX_FUTURE_BLOCK_TIME) {
        return {FAILURE, Translate("The block database contains a block which appears to be from the future. This may "
                                   "be due to your computer's date and time being set incorrectly. Only rebuild the "
                                   "block database if you are sure that your computer's date and time are correct")};
    }

    const ChainstateManager& chainman{chainstate.m_chainman};
    CVerifyDB verifier{chainman.GetNotifications()};
    // The options hold 64-bit numbers that are narrowed here, so they must fit in an `int`.
    switch (verifier.VerifyDB(chainstate, chainman.GetConsensus(), chainstate.CoinsDB(),
                              static_cast<int>(options.check_level), static_cast<int>(options.check_blocks))) {
    case VerifyDBResult::SUCCESS:
    case VerifyDBResult::SKIPPED_NO_DATA: break;
    case VerifyDBResult::INTERRUPTED: return {INTERRUPTED, Translate("Block verification was interrupted")};
    case VerifyDBResult::CORRUPTED: return {FAILURE, Translate("Corrupted block database detected")};
    case VerifyDBResult::SKIPPED_LEVEL3:
        // Skipping the level is a failure by default; a caller that can live with a shallower
        // check clears the option.
        if (!options.require_full_verification) break;
        return {FAILURE_INSUFFICIENT_DBCACHE, Translate("Insufficient dbcache for block verification")};
    }
    return {};
}

} // namespace

ChainstateLoadResult LoadChainstate(ChainstateManager& chainman, const kernel::CacheSizes& cache_sizes,
                                    const ChainstateLoadOptions& options)
{
    LogValidationSettings(chainman);

    LOCK(cs_main);
    chainman.m_total_coinstip_cache = cache_sizes.coins;
    chainman.m_total_coinsdb_cache = cache_sizes.coins_db;
    // The order of these three calls matters. `RemoveSetAsideChainstateDir` expects the first
    // chain state alone, and may put a directory back in place before the snapshot is loaded
    // beside it.
    Chainstate& validated{chainman.CreateFirstChainstate(options.mempool)};
    chainman.RemoveSetAsideChainstateDir();
    Chainstate* snapshot{chainman.LoadAssumeutxoChainstate()};

    if (snapshot && options.wipe_chainstate_db) {
        // A chain state with a target is not the current one. If the target stayed once the
        // snapshot was gone, `CurrentChainstate` would find none and abort the process.
        validated.SetTargetBlock(nullptr);
        LogInfo("[snapshot] deleting snapshot chainstate due to reindexing");
        // The database must be closed for this, and it is: coins databases are opened only later,
        // in `LoadCoins`.
        if (!chainman.DeleteChainstate(*snapshot)) {
            return {FAILURE_FATAL, Untranslated("Couldn't remove snapshot chainstate.")};
        }
        // The object is destroyed, and the null pointer keeps `SettleSnapshot` from being reached
        // with it.
        snapshot = nullptr;
    }

    ChainstateLoadResult result{CompleteChainstateInitialization(chainman, options)};
    if (result.status != SUCCESS || !snapshot) return result;
    return SettleSnapshot(chainman, validated, *snapshot, options);
}

ChainstateLoadResult VerifyLoadedChainstate(ChainstateManager& chainman, const ChainstateLoadOptions& options)
{
    LOCK(cs_main);
    for (const auto& chainstate : chainman.m_chainstates) {
        // With `wipe_chainstate_db` set, every chain state is skipped and the result is `SUCCESS`.
        if (StartsEmpty(*chainstate, options)) continue;
        if (auto result{VerifyChainstate(*chainstate, options)}; result.status != SUCCESS) return result;
    }
    return {};
}

} // namespace node
