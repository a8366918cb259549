// When, and in which order, what is held in memory goes to disk and old block files go away.

#include "kernel/fatal_error.h"
#include "logging/log.h"
#include "logging/timer.h"
#include "storage/coins_db.h"
#include "storage/prune_target.h"
#include "util/check.h"
#include "util/format.h"
#include "util/fs_helpers.h"
#include "util/random.h"
#include "validation/chainstate.h"
#include "validation/chainstate_manager.h"
#include "validation/signals.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

/// The random part keeps the nodes of the network from all pausing at once.
constexpr std::chrono::nanoseconds MIN_WRITE_INTERVAL{50min};
constexpr std::chrono::nanoseconds WRITE_INTERVAL_SPREAD{20min};

/// A coin takes about 48 bytes, is written to the log and to a table, and gets as much again to be safe.
constexpr uint64_t DISK_BYTES_PER_DIRTY_COIN{192};
constexpr int FULL_FLUSHES_PER_COMPACTION{320};

constexpr std::array MODE_NAMES{"NONE", "IF_NEEDED", "PERIODIC", "FORCE_FLUSH", "FORCE_SYNC"};
/// Begins the log lines of a flush.
constexpr const char* LOG_NAME{"FlushStateToDisk"};

using Timer = QZLog::Timer<std::chrono::milliseconds>;

bool ReportDiskFull(const ChainstateManager& chainman, BlockValidationState& state)
{
    return ReportFatalError(chainman.GetNotifications(), state, Translate("Disk space is too low!"));
}

Timer TimeStep(const char* step)
{
    return {LOG_NAME, step, QZLog::BENCH};
}

bool IsPruningPassDue(const node::BlockManager& blockman, bool manual) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    return blockman.IsPruneMode() && blockman.m_blockfiles_indexed && (manual || blockman.m_check_for_pruning);
}

int CountPruningChainstates(const ChainstateManager& chainman) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    return chainman.HistoricalChainstate() ? 2 : 1;
}

/// After a crash, the blocks since the last flush are what brings the coins on disk up to date. So the coins must be
/// written before a pass that could delete any of those.
bool PruningWouldOvertakeCoins(const Chainstate& chainstate, bool manual) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    const node::BlockManager& blockman{chainstate.m_blockman};
    if (!IsPruningPassDue(blockman, manual)) return false;
    if (!manual && !node::IsNearPruneTarget(blockman, CountPruningChainstates(chainstate.m_chainman))) return false;

    const CBlockIndex* const flushed{chainstate.m_last_flushed_block};
    const CBlockIndex* const fork{flushed ? chainstate.m_chain.FindFork(flushed) : nullptr};
    return (fork ? fork->nHeight : 0) < chainstate.m_chain.Height() - MIN_BLOCKS_TO_KEEP;
}

} // namespace

struct Chainstate::FlushPlan {
    FlushStateMode mode;
    std::set<int> files_to_prune{};
    std::string prune_reason{};
    bool cache_large{false};
    bool cache_critical{false};
    bool write_due{false};

    bool EmptiesCache() const { return mode == FlushStateMode::FORCE_FLUSH || cache_large || cache_critical; }
    bool Writes() const
    {
        return mode == FlushStateMode::FORCE_SYNC || EmptiesCache() || write_due || !files_to_prune.empty();
    }
};

bool Chainstate::FlushStateToDisk(BlockValidationState& state, FlushStateMode mode, int manual_prune_height)
{
    LOCK(cs_main);
    Assert(CanFlushToDisk());
    const auto write{[&](const FlushPlan& plan) EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
        LogDebug(QZLog::COINDB,
                 "Writing chainstate to disk: flush mode=%s, prune=%d, large=%d, critical=%d, periodic=%d",
                 MODE_NAMES[static_cast<size_t>(plan.mode)], !plan.files_to_prune.empty(), plan.cache_large,
                 plan.cache_critical, plan.write_due);
        return WriteBlocksAndIndex(state, plan) && WriteCoins(state, plan);
    }};
    try {
        if (PruningWouldOvertakeCoins(*this, manual_prune_height > 0) && !write({.mode = FlushStateMode::FORCE_SYNC})) {
            return false;
        }
        const FlushPlan plan{PlanFlush(mode, manual_prune_height)};
        if (plan.Writes() && !write(plan)) return false;
        if (plan.Writes() || !m_next_periodic_write) {
            m_next_periodic_write =
                NodeClock::now() + MIN_WRITE_INTERVAL + FastRandomContext{}.UniformBelow(WRITE_INTERVAL_SPREAD);
        }
        return true;
    } catch (const std::runtime_error& error) {
        return ReportFatalError(m_chainman.GetNotifications(), state,
                                strprintf(Translate("System error while flushing: %s"), error.what()));
    }
}

Chainstate::FlushPlan Chainstate::PlanFlush(FlushStateMode mode, int manual_prune_height)
{
    const CoinsCacheSizeState pressure{GetCoinsCacheSizeState()};
    const bool periodic{mode == FlushStateMode::PERIODIC};
    std::string prune_reason;
    std::set<int> files_to_prune{SelectFilesToPrune(manual_prune_height, prune_reason)};
    return {.mode = mode,
            .files_to_prune = std::move(files_to_prune),
            .prune_reason = std::move(prune_reason),
            .cache_large = periodic && pressure >= CoinsCacheSizeState::LARGE,
            .cache_critical = mode == FlushStateMode::IF_NEEDED && pressure == CoinsCacheSizeState::CRITICAL,
            .write_due = periodic && m_next_periodic_write && NodeClock::now() >= *m_next_periodic_write};
}

std::set<int> Chainstate::SelectFilesToPrune(int manual_prune_height, std::string& reason)
{
    std::set<int> files;
    const bool manual{manual_prune_height > 0};
    if (!IsPruningPassDue(m_blockman, manual)) return files;

    const int unlocked{m_blockman.HighestPrunableHeight(m_chain.Height())};
    const auto [first, last]{GetPruneRange(manual ? std::min(unlocked, manual_prune_height) : unlocked)};
    UpdatePruneHold();
    const std::optional<int> held{PruneHoldHeight()};
    if (held && *held < last) {
        LogDebug(QZLog::PRUNE, "%s: pruning kept below height %d, where the better chain of %s leaves the active one\n",
                 ChainstateRoleName(GetRole()), *held + 1, m_chainman.m_best_header->GetBlockHash().ToString());
    }
    const node::PruneScope scope{ChainstateRoleName(GetRole()), m_chain.Height(), first,
                                 held ? std::min(last, *held) : last};
    if (manual) {
        const Timer timer{TimeStep("find files to prune (manual)")};
        m_blockman.FindFilesToPruneManual(files, scope);
        reason = strprintf("their blocks were pruned on request, up to height %d", scope.max_height);
    } else {
        const Timer timer{TimeStep("find files to prune")};
        const int chainstate_count{CountPruningChainstates(m_chainman)};
        node::PrunePressure pressure{.chainstate_count = chainstate_count};
        if (m_chainman.IsInitialBlockDownload() && m_chainman.m_best_header) {
            pressure.blocks_to_download = std::max(0, m_chainman.m_best_header->nHeight - m_chain.Height());
        }
        m_blockman.FindFilesToPrune(files, scope, pressure);
        m_blockman.m_check_for_pruning = false;
        reason = strprintf("their blocks were pruned to keep the block and undo files under the prune target of %d MiB",
                           node::SharedPruneTarget(m_blockman, chainstate_count) >> 20);
        SetPruneHoldWarning(PruneHoldKeepsFilesOverTarget(first, last));
    }
    if (files.empty()) return files;
    m_blockman.RecordPruning();
    // The pass may have taken blocks that switching to a better chain would undo.
    CheckUnfollowableChainWarning();
    UpdatePruneHold();
    return files;
}

bool Chainstate::PruneHoldKeepsFilesOverTarget(int first, int last) const
{
    // What an automatic pass left in the range that the hold took from it is what keeps the files over the target.
    const std::optional<int> held{PruneHoldHeight()};
    return held && *held < last && node::IsNearPruneTarget(m_blockman, CountPruningChainstates(m_chainman)) &&
           m_blockman.HasFileInScope({ChainstateRoleName(GetRole()), m_chain.Height(), first, last});
}

// Whatever a crash interrupts, the index names only data that is on disk, and the coins only a block in the index.
bool Chainstate::WriteBlocksAndIndex(BlockValidationState& state, const FlushPlan& plan)
{
    if (!HasEnoughDiskSpace(m_blockman.BlocksDir())) return ReportDiskFull(m_chainman, state);
    {
        const Timer timer{TimeStep("write block and undo data to disk")};
        if (!m_blockman.FlushChainstateBlockFile(m_chain.Height())) {
            LogWarning("%s: Failed to flush block file.\n", LOG_NAME);
        }
    }
    {
        const Timer timer{TimeStep("write block index to disk")};
        // New blocks are stored under `cs_main`, so none is pending from here on. After a failure the files stay as
        // at the last good flush, as after a kill at that moment. The failure was reported as fatal already, but a
        // caller that goes on from a flush must not take this one for done.
        if (!m_blockman.WriteBlockIndexDBIfBlocksStored()) return state.Error("a block could not be stored");
    }
    if (!plan.files_to_prune.empty()) {
        const Timer timer{TimeStep("unlink pruned files")};
        m_blockman.UnlinkPrunedFiles(plan.files_to_prune, plan.prune_reason);
    }
    return true;
}

bool Chainstate::WriteCoins(BlockValidationState& state, const FlushPlan& plan)
{
    CCoinsViewCache& coins{CoinsTip()};
    const uint256 best_block{coins.GetBestBlock()};
    if (best_block.IsNull()) return true;
    if (!HasEnoughDiskSpace(m_chainman.m_options.datadir, DISK_BYTES_PER_DIRTY_COIN * coins.GetDirtyCount())) {
        return ReportDiskFull(m_chainman, state);
    }

    if (plan.EmptiesCache()) {
        coins.Flush();
    } else {
        coins.Sync();
    }
    m_last_flushed_block = m_blockman.LookupBlockIndex(best_block);
    AfterFullFlush();
    return true;
}

void Chainstate::AfterFullFlush()
{
    if (ValidationSignals* signals = m_chainman.m_options.signals) {
        signals->ChainStateFlushed(GetRole(), GetLocator(m_last_flushed_block));
    }
    if (m_chainman.m_interrupt.IsSet() || m_chainman.IsInitialBlockDownload()) return;
    if (FastRandomContext{}.UniformBelow(FULL_FLUSHES_PER_COMPACTION) != 0) return;
    try {
        CoinsDB().CompactFullAsync();
    } catch (const std::exception& error) {
        LogWarning("Failed to start chainstate compaction (%s)", error.what());
    }
}

std::pair<int, int> Chainstate::GetPruneRange(int last_height) const
{
    if (m_chain.Height() <= 0) return {0, 0};
    // The blocks below an unconfirmed snapshot are for the historical chain state to prune.
    const bool unconfirmed{m_from_snapshot_blockhash && m_assumeutxo != Assumeutxo::VALIDATED};
    return {unconfirmed ? Assert(SnapshotBase())->nHeight + 1 : 0,
            std::min(last_height, std::max(0, m_chain.Height() - MIN_BLOCKS_TO_KEEP))};
}

void Chainstate::ForceFlushStateToDisk(bool wipe_cache)
{
    BlockValidationState state;
    if (!FlushStateToDisk(state, wipe_cache ? FlushStateMode::FORCE_FLUSH : FlushStateMode::FORCE_SYNC)) {
        LogWarning("Failed to force flush state (%s)", state.ToString());
    }
}

void Chainstate::PruneAndFlush()
{
    LOCK(cs_main);
    m_blockman.m_check_for_pruning = true;
    BlockValidationState state;
    if (!FlushStateToDisk(state, FlushStateMode::NONE)) LogWarning("Failed to flush state (%s)", state.ToString());
}

void PruneBlockFilesManual(Chainstate& chainstate, int height)
{
    BlockValidationState state;
    if (!chainstate.FlushStateToDisk(state, FlushStateMode::NONE, height)) {
        LogWarning("Failed to flush state after manual prune (%s)", state.ToString());
    }
}

void FlushSnapshotToDisk(CCoinsViewCache& coins_cache, bool snapshot_loaded)
{
    const Timer timer{__func__,
                      strprintf("%s (%.2f MB)", snapshot_loaded ? "saving snapshot chainstate" : "flushing coins cache",
                                coins_cache.DynamicMemoryUsage() / 1'000'000),
                      QZLog::ALL, /*repeat_operation_at_end=*/false};
    coins_cache.Flush();
}
