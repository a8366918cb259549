/*
 * Produces a UTXO snapshot as of an earlier block by working on a temporary copy of the coins.
 * CreateRolledBackUTXOSnapshot checks the target, copies the coins at the tip, disconnects blocks
 * from the copy until it stands at the target, and then computes statistics and writes the file
 * from it. On a pruning node a prune lock covers the whole run, since the blocks to undo must stay
 * readable. The guards clean up on failure too, and their order of declaration matters.
 */
#include "rpc/methods/blockchain/snapshot_rollback.h"

#include "logging/log.h"
#include "rpc/errors.h"
#include "rpc/methods/blockchain/utxo_access.h"
#include "storage/coins_db.h"
#include "storage/db_wrapper.h"
#include "storage/prune_height.h"
#include "util/format.h"
#include "validation/chainstate.h"

#include <optional>
#include <utility>

namespace {

// Bounds how many copied coins pile up in the cache before they are written to the database.
constexpr uint64_t COINS_PER_FLUSH{100'000};
constexpr uint64_t COINS_PER_LOG_LINE{10'000'000};
constexpr int PERCENT_PER_FLUSH{5};

/// Keeps the blocks from `height` on from being pruned.
class TemporaryPruneLock
{
public:
    TemporaryPruneLock(node::BlockManager& blockman, int height) : m_blockman{blockman}
    {
        LOCK(cs_main);
        m_blockman.UpdatePruneLock(NAME, {.height_first = height});
        LogDebug(QZLog::PRUNE, "dumptxoutset: registered prune lock at height %d", height);
    }

    TemporaryPruneLock(const TemporaryPruneLock&) = delete;
    TemporaryPruneLock& operator=(const TemporaryPruneLock&) = delete;

    ~TemporaryPruneLock()
    {
        LOCK(cs_main);
        // The lock is identified by its name alone, so two of these objects alive at once would
        // share one entry, and the first to go would remove it.
        m_blockman.DeletePruneLock(NAME);
        LogDebug(QZLog::PRUNE, "dumptxoutset: released prune lock");
    }

private:
    static constexpr const char* NAME{"dumptxoutset-rollback"};

    node::BlockManager& m_blockman;
};

/// The directory of a database, which it must outlive and then deletes.
class TemporaryUTXODatabase
{
public:
    explicit TemporaryUTXODatabase(fs::path path) : m_path{std::move(path)} { fs::create_directories(m_path); }

    TemporaryUTXODatabase(const TemporaryUTXODatabase&) = delete;
    TemporaryUTXODatabase& operator=(const TemporaryUTXODatabase&) = delete;

    ~TemporaryUTXODatabase()
    {
        // A failure is only logged, because a destructor should not throw and the snapshot itself
        // does not depend on the cleanup.
        if (!DestroyDatabaseFiles(PathToUtf8String(m_path))) {
            LogInfo("Failed to clean up temporary UTXO database at %s, please remove it manually.",
                    PathToUtf8String(m_path));
        }
    }

private:
    const fs::path m_path;
};

void EnsureCanRollBack(const Chainstate& chainstate, const CBlockIndex& target) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    if (!chainstate.m_chain.Contains(&target))
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Block is not in main chain");
    // With nothing pruned, -1 lies below every height and the test passes. With a prune height of
    // 500, a target at 500 is refused and one at 501 is accepted.
    if (chainstate.m_blockman.IsPruneMode() &&
        GetPruneHeight(chainstate.m_blockman, chainstate.m_chain).value_or(-1) >= target.nHeight) {
        throw JSONRPCErrorObject(
            RPC_GENERAL_ERROR, "Could not roll back to requested height since necessary block data is already pruned.");
    }
}

/// Copies the coins at the tip, which must descend from `target`, and returns that tip.
const CBlockIndex& CopyCoins(Chainstate& chainstate, const CBlockIndex& target, CCoinsViewDB& copy,
                             const std::function<void()>& interruption_point)
{
    LogInfo("Copying current UTXO set to temporary database.");
    std::unique_ptr<CCoinsViewCursor> cursor;
    const CBlockIndex* tip{nullptr};
    {
        // The cursor and the tip are taken under one lock so that they belong to the same block.
        // Otherwise RollBack would undo blocks that do not match the copied coins. The long copy
        // below runs without the lock.
        LOCK(cs_main);
        // The chain may have been reorganised while the copy was being opened.
        EnsureCanRollBack(chainstate, target);
        cursor = OpenCursorAtTip(chainstate);
        tip = chainstate.m_chain.Tip();
    }

    CCoinsViewCache cache{&copy};
    // A flush stores this hash along with the coins, so it must be set before the first one.
    cache.SetBestBlock(tip->GetBlockHash());
    uint64_t count{0};
    for (; cursor->Valid(); cursor->Next()) {
        interruption_point();
        COutPoint outpoint;
        Coin coin;
        ReadCoinOrThrow(*cursor, outpoint, coin);
        // The copy starts out empty and the cursor yields each outpoint once, so no coin should
        // ever replace another.
        cache.AddCoin(outpoint, std::move(coin), /*possible_overwrite=*/false);
        if (++count % COINS_PER_LOG_LINE == 0) LogInfo("Copying UTXO set: %uM coins copied.", count / 1'000'000);
        if (count % COINS_PER_FLUSH == 0) cache.Flush();
    }
    // Writes the remainder. For 250,000 coins the loop flushes at 100,000 and 200,000, and this
    // call stores the last 50,000.
    cache.Flush();
    LogInfo("UTXO set copy complete: %u coins total", count);
    return *tip;
}

void UndoBlock(Chainstate& chainstate, const CBlockIndex& entry, CCoinsViewCache& view)
{
    CBlock block;
    if (!chainstate.m_blockman.ReadBlock(block, entry)) {
        throw JSONRPCErrorObject(RPC_INTERNAL_ERROR, strprintf("Failed to read block at height %d", entry.nHeight));
    }
    // Taken only after the disk read, so that cs_main is not held during it and is free between
    // blocks.
    LOCK(cs_main);
    if (chainstate.DisconnectBlock(block, &entry, view) != DISCONNECT_OK) {
        throw JSONRPCErrorObject(RPC_INTERNAL_ERROR,
                                 strprintf("Failed to roll back block at height %d", entry.nHeight));
    }
}

void RollBack(Chainstate& chainstate, const CBlockIndex& tip, const CBlockIndex& target, CCoinsViewDB& copy,
              const std::function<void()>& interruption_point)
{
    LogInfo("Rolling back from height %d to %d", tip.nHeight, target.nHeight);
    CCoinsViewCache rollback_cache{&copy};
    rollback_cache.SetBestBlock(tip.GetBlockHash());

    const int64_t distance{tip.nHeight - target.nHeight};
    int64_t blocks_undone{0};
    int64_t reported_percent{0};
    // Undoes the tip first and stops before the target, whose own effects stay in. The walk ends
    // only because CopyCoins made sure that the target is an ancestor of the tip. If they are the
    // same block, the body never runs and the division by `distance` is not reached.
    for (const CBlockIndex* entry{&tip}; entry != &target; entry = entry->pprev) {
        interruption_point();
        UndoBlock(chainstate, *entry, rollback_cache);
        // Flushes each time at least five more percent are done. With 40 blocks, the first gives 2
        // and is passed over, the second gives 5 and flushes, and the next flush comes at the
        // fourth, with 10.
        if (const int64_t percent{++blocks_undone * 100 / distance}; percent >= reported_percent + PERCENT_PER_FLUSH) {
            LogInfo("Rolled back %d%% of blocks.", percent);
            reported_percent = percent;
            rollback_cache.Flush();
        }
    }
    // Disconnecting a block moves the view's best block to its parent, so after the last one it
    // must be the target.
    CheckNonFatal(rollback_cache.GetBestBlock() == target.GetBlockHash());
    rollback_cache.Flush();
}

} // namespace

JsonValue CreateRolledBackUTXOSnapshot(Chainstate& chainstate, const CBlockIndex& target,
                                       SnapshotDestination& destination, bool in_memory,
                                       const std::function<void()>& interruption_point)
{
    // Declared outside the locked scope so that it lasts until the snapshot is written. Checking
    // and locking under the same cs_main leaves no gap in which pruning could remove a needed
    // block.
    std::optional<TemporaryPruneLock> prune_lock;
    {
        LOCK(cs_main);
        EnsureCanRollBack(chainstate, target);
        if (chainstate.m_blockman.IsPruneMode()) prune_lock.emplace(chainstate.m_blockman, target.nHeight);
    }

    const fs::path copy_path{destination.temp_path.parent_path() / strprintf("temp_utxo_%d", target.nHeight)};
    // Declared before `copy` so that it is destroyed after it: the database must be closed before
    // its files are deleted.
    std::optional<TemporaryUTXODatabase> directory;
    if (in_memory) {
        LogInfo("Using in-memory database for UTXO-set rollback (this may require significant RAM).");
    } else {
        directory.emplace(copy_path);
    }
    // Wiping clears whatever an interrupted run for the same height left at this path, which would
    // otherwise mix with the new coins.
    CCoinsViewDB copy{{.path = copy_path, .memory_only = in_memory, .wipe_existing = true}, {}};

    const CBlockIndex& tip{CopyCoins(chainstate, target, copy, interruption_point)};
    RollBack(chainstate, tip, target, copy, interruption_point);

    LogInfo("Rollback complete. Computing UTXO statistics for created txoutset dump.");
    // Must follow RollBack, whose last flush brings the database itself to the target's state.
    // Both the statistics and the cursor below read from there.
    const auto stats{kernel::ComputeUTXOStats(kernel::CoinStatsHashType::HASH_SERIALIZED, copy, chainstate.m_blockman,
                                              interruption_point)};
    if (!stats) throw JSONRPCErrorObject(RPC_INTERNAL_ERROR, "Unable to compute UTXO statistics");

    LogInfo("Writing snapshot to disk.");
    return WriteUTXOSnapshot(chainstate, {copy.Cursor(), *stats, &target}, destination, interruption_point);
}
