// The phases that open the chain state and see that it has room.

#include "common/args.h"
#include "init/parameter_checks.h"
#include "init/phases.h"
#include "init/process.h"
#include "interfaces/ui_signals.h"
#include "kernel/index_defaults.h"
#include "logging/log.h"
#include "mempool/mempool.h"
#include "mempool/mempool_args.h"
#include "net/connman/connman.h"
#include "node/kernel_notifications.h"
#include "storage/block_manager.h"
#include "storage/block_tree_db.h"
#include "storage/db_wrapper.h"
#include "storage/storage_args.h"
#include "util/check.h"
#include "util/fs_helpers.h"
#include "validation/chainstate_load.h"
#include "validation/chainstate_manager.h"

#include <algorithm>
#include <exception>

using node::ChainstateLoadOptions;
using node::ChainstateLoadResult;
using node::ChainstateLoadStatus;

namespace init {
namespace {

// The division is done in floating point so that the fraction survives for the %.1f formats:
// 1572864 bytes over 1048576 gives 1.5, where integer division would give 1.
double InMiB(uint64_t bytes)
{
    return static_cast<double>(bytes) / (1 << 20);
}

// The first step of InitAndLoadChainstate. It comes before the loading step because
// MakeLoadOptions passes the pool's pointer on. An empty result, as returned at the end, counts as
// success.
ChainstateLoadResult CreateMempool(Startup& startup)
{
    auto& node{startup.node};
    // The ratio set here is only a starting value. The arguments are applied to the same struct
    // afterwards, so the order must stay.
    kernel::MemPoolOptions options{.sanity_check_ratio = Params().DefaultConsistencyChecks() ? 1 : 0,
                                   .signals = node.validation_signals.get()};
    Assert(node::ApplyArgsManOptions(startup.args, Params(), options));

    bilingual_str error;
    node.mempool = std::make_unique<CTxMemPool>(options, error);
    // The pool's constructor reports trouble through `error`. The status is the fatal one because
    // OpenChainstate offers a rebuild for plain FAILURE, and rebuilding databases would not mend a
    // pool that cannot be built.
    if (!error.empty()) return {ChainstateLoadStatus::FAILURE_FATAL, error};

    node.mining_args = *Assert(node::ApplyArgsManOptions(startup.args));
    LogInfo("* Using %.1f MiB for in-memory UTXO set (plus up to %.1f MiB of unused mempool space)",
            InMiB(startup.cache_sizes->kernel.coins), InMiB(options.size_limit_bytes));
    return {};
}

/// The node now has every block, which it lacked while the history behind its snapshot was being validated.
void OnSnapshotValidated(node::NodeContext& node)
{
    // A pruned node does not keep the whole history, so it must not announce that it serves it.
    // The indexes below are restarted in either mode.
    if (!node.chainman->m_blockman.IsPruneMode()) {
        LogInfo("[snapshot] re-enabling NODE_NETWORK services");
        node.connman->AddLocalServices(NODE_NETWORK);
    }
    RestartIndexesOnSnapshotChain(node);
}

/// A reindex that ended before it recorded a block may have wiped the block index but not yet the other databases.
bool IsReindexBarelyBegun(const node::BlockManager& blockman)
{
    LOCK(cs_main);
    // Starts as false so that the answer is no when the read leaves it alone.
    bool reindexing{false};
    blockman.m_block_tree_db->ReadReindexing(reindexing);
    CBlockFileInfo first_file;
    // Files are numbered from 0, so no record for file 0 is taken to mean that none was recorded
    // yet. With the flag set and file 0 recorded the result is false, and the reindex carries on
    // without another wipe.
    return reindexing && !blockman.m_block_tree_db->ReadBlockFileInfo(0, first_file);
}

// Opens the block index. The cache sizes, notifications and shutdown signal must already be set.
// Exceptions are sorted here into FAILURE, after which OpenChainstate may offer a rebuild, and
// FAILURE_FATAL, after which it only reports.
ChainstateLoadResult CreateChainstateManager(Startup& startup)
{
    auto& node{startup.node};
    const ArgsManager& args{startup.args};
    kernel::ChainstateManagerOptions chainman_options{.chainparams = Params(),
                                                      .datadir = args.GetDataDirNet(),
                                                      .notifications = *node.notifications,
                                                      .signals = node.validation_signals.get()};
    Assert(node::ApplyArgsManOptions(args, chainman_options));
    // With `reindex` set the block index is wiped as it is opened, so the flag has to be final
    // before the manager is built, except for the case caught just after construction.
    kernel::BlockManagerOptions blockman_options{
        .chainparams = Params(),
        .blocks_dir = args.GetBlocksDirPath(),
        .notifications = *node.notifications,
        .block_tree_db_params = {.path = args.GetDataDirNet() / "blocks" / "index",
                                 .cache_size = startup.cache_sizes->kernel.block_tree_db,
                                 .wipe_existing = startup.reindex}};
    Assert(node::ApplyArgsManOptions(args, blockman_options));

    try {
        node.chainman =
            std::make_unique<ChainstateManager>(*Assert(node.shutdown_signal), chainman_options, blockman_options);
        // Must happen before LoadAndVerify, whose options read this flag and then wipe the
        // chainstate database too. It also keeps OpenChainstate from offering a rebuild when one
        // is already under way.
        if (IsReindexBarelyBegun(node.chainman->m_blockman)) startup.reindex = true;
    } catch (const dbwrapper_error& error) {
        // The details go to the log, while the user sees the short text with the question whether
        // to rebuild.
        LogError("%s", error.what());
        return {ChainstateLoadStatus::FAILURE, Translate("Error opening block database")};
    } catch (const node::BlocksDirRefused& refusal) {
        // No rebuild is offered: it could read no more than this start.
        return {ChainstateLoadStatus::FAILURE_FATAL, refusal.Message()};
    } catch (const std::exception& error) {
        // The general handler has to stay last, since handlers are tried in order and it would
        // swallow the more specific errors above.
        return {ChainstateLoadStatus::FAILURE_FATAL,
                Untranslated(strprintf("Failed to initialize ChainstateManager: %s", error.what()))};
    }
    // A stop is not a failure: OpenChainstate returns true for INTERRUPTED and shows no error.
    if (ShutdownRequested(node)) return {ChainstateLoadStatus::INTERRUPTED};

    // The callback holds a reference to the node context, which owns the manager, so the context
    // must stay in place for as long as the manager lives.
    node.chainman->m_snapshot_download_completed = [&node] { OnSnapshotValidated(node); };
    return {};
}

// Passed to the loading code as the callback for failed coin reads. It only reports; nothing in it
// ends the process.
void AbortOnDatabaseReadError()
{
    InitError(Translate("Error reading from database, shutting down."));
}

// Reads the pool and dereferences the manager, so both must have been created.
ChainstateLoadOptions MakeLoadOptions(const Startup& startup)
{
    const ArgsManager& args{startup.args};
    // Either rebuild option wipes the chainstate database, whereas only -reindex wipes the block
    // index. Full verification depends on whether -checkblocks or -checklevel was given, not on
    // the value: naming the default number still asks for it.
    return {.mempool = startup.node.mempool.get(),
            .wipe_chainstate_db = startup.reindex || startup.reindex_chainstate,
            .prune = startup.node.chainman->m_blockman.IsPruneMode(),
            .require_full_verification = args.IsArgSet("-checkblocks") || args.IsArgSet("-checklevel"),
            .check_blocks = args.GetIntegerArg("-checkblocks", DEFAULT_CHECKBLOCKS),
            .check_level = args.GetIntegerArg("-checklevel", DEFAULT_CHECKLEVEL),
            .coins_error_cb = AbortOnDatabaseReadError};
}

// The handler belongs to the whole function, so an exception from building the options, loading or
// verifying becomes FAILURE, which leaves the rebuild open to the user.
ChainstateLoadResult LoadAndVerify(Startup& startup)
try {
    ChainstateManager& chainman{*startup.node.chainman};
    const ChainstateLoadOptions options{MakeLoadOptions(startup)};

    g_ui_signals.InitMessage(Translate("Loading block index…").Translation());
    const auto loaded{node::LoadChainstate(chainman, startup.cache_sizes->kernel, options)};
    // Handed on unchanged, so that the caller can still tell an interruption or a fatal failure
    // from one that a rebuild may cure.
    if (loaded.status != ChainstateLoadStatus::SUCCESS) return loaded;

    g_ui_signals.InitMessage(Translate("Verifying blocks…").Translation());
    // The lock is held just long enough to copy the flag, and is released before verification
    // starts.
    if (WITH_LOCK(cs_main, return bool{chainman.m_blockman.m_have_pruned}) &&
        options.check_blocks > MIN_BLOCKS_TO_KEEP) {
        LogWarning("pruned datadir may not have more than %d blocks; only checking available blocks\n",
                   MIN_BLOCKS_TO_KEEP);
    }
    return node::VerifyLoadedChainstate(chainman, options);
} catch (const std::exception& error) {
    LogError("%s\n", error.what());
    return {ChainstateLoadStatus::FAILURE, Translate("Error loading databases")};
}

/// It may run a second time after a failure, and so begins by dropping what the first run left.
ChainstateLoadResult InitAndLoadChainstate(Startup& startup)
{
    auto& node{startup.node};
    // The flag goes down before the objects it speaks of are destroyed.
    node.notifications->SetChainLoaded(false);
    node.mempool.reset();
    // The old manager must be gone before a new one is built. Assigning the new one over it would
    // construct the second while the first still had the databases open.
    node.chainman.reset();

    // The order is fixed: the last step uses what the first two leave in the node. The first
    // result other than SUCCESS ends the run, and the chain then stays marked as not loaded.
    for (const auto step : {CreateMempool, CreateChainstateManager, LoadAndVerify}) {
        if (const auto result{step(startup)}; result.status != ChainstateLoadStatus::SUCCESS) return result;
    }
    LogInfo("Block index and chainstate loaded");
    node.notifications->SetChainLoaded(true);
    return {};
}

/// Whether -reindex-chainstate cannot mend the start: a node started with -prune refuses it, and so does one whose
/// block files were pruned in an earlier run, with or without -prune now; and where a block file that the index holds
/// blocks in is missing, it would fail as this start did, since it reads those blocks again.
bool RefusesChainstateRebuild(const Startup& startup)
{
    if (startup.args.GetIntegerArg("-prune", 0) != 0) return true;
    // There is no manager when its construction failed. Nothing is then known about the block
    // files, so the lighter rebuild is not ruled out.
    const ChainstateManager* const chainman{startup.node.chainman.get()};
    if (!chainman) return false;
    LOCK(cs_main);
    return chainman->m_blockman.m_have_pruned || !chainman->m_blockman.AllBlockFilesPresent();
}

// Takes the error by value because it may add a full stop. The reason "Error opening block
// database" becomes "Error opening block database." before the question or the advice follows it.
bool UserAcceptsRebuild(const Startup& startup, bilingual_str error)
{
    const ArgsManager& args{startup.args};
    // Some reasons end their sentence themselves.
    if (!error.untranslated.ends_with('.')) error += Untranslated(".");
    // This advice goes into the second, untranslated text, which tells the user what to restart
    // with instead of asking. -reindex-chainstate is named only where it could work.
    const char* const advice{RefusesChainstateRebuild(startup)
                                 ? "\nPlease restart with -reindex to recover."
                                 : "\nPlease restart with -reindex or -reindex-chainstate to recover."};
    // The test option is looked at first, so that no question is raised when it is given.
    return HasTestOption(args, "reindex_after_failure_noninteractive_yes") ||
           g_ui_signals.ThreadSafeQuestion(
               error + Untranslated("\n\n") + Translate("Do you want to rebuild the databases now?"),
               error.untranslated + advice, NodeUiSignals::MSG_ERROR | NodeUiSignals::BTN_ABORT);
}

bool RequireFreeDiskSpace(const ArgsManager& args)
{
    // Both directories are checked because the blocks directory can be configured apart from the
    // data directory and may lie on another disk.
    for (const fs::path& directory : {args.GetDataDirNet(), args.GetBlocksDirPath()}) {
        if (!HasEnoughDiskSpace(directory)) {
            return InitError(
                strprintf(Translate("Error: Disk space is low for %s"), QuotePath(PathToUtf8String(directory))));
        }
    }
    return true;
}

void WarnIfChainWillNotFit(const fs::path& blocks_dir, const node::BlockManager& blockman)
{
    const uint64_t chain_gigabytes{Params().AssumedBlockchainSize()};
    // The shift turns gigabytes into bytes in 64 bits: 600 becomes 644245094400, which 32 bits
    // could not hold.
    uint64_t needed{chain_gigabytes << 30};
    // The smaller figure counts, so a prune target above the size of the chain does not raise the
    // need.
    if (blockman.IsPruneMode()) needed = std::min(needed, blockman.GetPruneTarget());
    if (!HasEnoughDiskSpace(blocks_dir, needed)) {
        InitWarning(strprintf(Translate("Disk space for %s may not accommodate the block files. Approximately %u GB of "
                                        "data will be stored in this directory."),
                              QuotePath(PathToUtf8String(blocks_dir)), chain_gigabytes));
    }
}

} // namespace

// Must run before OpenChainstate, whose steps dereference the cache sizes stored here.
bool ConfigureCaches(Startup& startup)
{
    const ArgsManager& args{startup.args};
    node::LogOversizedDbCache(args, InitWarning);
    // emplace returns a reference to the stored value, so both names refer to parts of
    // `startup.cache_sizes`. The number of block filters is passed because each has its own index.
    const auto& [index,
                 kernel]{startup.cache_sizes.emplace(node::CalculateCacheSizes(args, g_enabled_block_filters.size()))};

    LogInfo("Cache configuration:");
    LogInfo("* Using %.1f MiB for block index database", InMiB(kernel.block_tree_db));
    if (args.GetBoolArg("-txindex", DEFAULT_TXINDEX)) {
        LogInfo("* Using %.1f MiB for transaction index database", InMiB(index.tx_index));
    }
    if (args.GetBoolArg("-txospenderindex", DEFAULT_TXOSPENDERINDEX)) {
        LogInfo("* Using %.1f MiB for transaction output spender index database", InMiB(index.txospender_index));
    }
    for (const BlockFilterType type : g_enabled_block_filters) {
        LogInfo("* Using %.1f MiB for %s block filter index database", InMiB(index.filter_index),
                BlockFilterTypeName(type));
    }
    LogInfo("* Using %.1f MiB for chain state database", InMiB(kernel.coins_db));
    return true;
}

bool OpenChainstate(Startup& startup)
{
    auto& node{startup.node};
    assert(!node.mempool);
    assert(!node.chainman);
    // The options are read into the startup state once, since later steps may set `reindex`
    // themselves and both runs rely on it.
    startup.reindex = startup.args.GetBoolArg("-reindex", false);
    startup.reindex_chainstate = startup.args.GetBoolArg("-reindex-chainstate", false);

    auto result{InitAndLoadChainstate(startup)};
    // Only plain FAILURE leads to the question. When a reindex was already on, repeating it would
    // promise nothing new.
    if (result.status == ChainstateLoadStatus::FAILURE && !startup.reindex && !ShutdownRequested(node)) {
        // Opening a database writes to it, so on a full disk a sound one fails too.
        if (!RequireFreeDiskSpace(startup.args) || !UserAcceptsRebuild(startup, result.message)) return false;
        // The answer may come after a stop was asked for, by a signal or by the node, which nothing here may clear:
        // the start then ends as Abort ends it, whatever the answer.
        if (ShutdownRequested(node)) {
            LogInfo("Shutdown requested while the start asked to rebuild the databases: nothing is rebuilt. Exiting.");
            return false;
        }
        // This flag alone suffices, as it wipes both the block index and the chainstate.
        startup.reindex = true;
        result = InitAndLoadChainstate(startup);
    }
    // An interruption passes as true, so a true result does not prove that the chain is loaded.
    return result.status == ChainstateLoadStatus::SUCCESS || result.status == ChainstateLoadStatus::INTERRUPTED ||
           InitError(result.message);
}

bool PruneOrOfferAllBlocks(Startup& startup)
{
    ChainstateManager& chainman{*Assert(startup.node.chainman)};
    LOCK(cs_main);
    if (chainman.m_blockman.IsPruneMode()) {
        // Until the block files are indexed there is no complete record to prune by, so pruning
        // waits and the phase still succeeds.
        if (!chainman.m_blockman.m_blockfiles_indexed) return true;
        for (const auto& chainstate : chainman.m_chainstates) {
            g_ui_signals.InitMessage(Translate("Pruning blockstore…").Translation());
            chainstate->PruneAndFlush();
        }
    } else if (chainman.HistoricalChainstate()) {
        // The service is withheld for now; OnSnapshotValidated adds it once the history has been
        // validated.
        LogInfo("Running node in NODE_NETWORK_LIMITED mode until snapshot background sync completes");
    } else {
        LogInfo("Setting NODE_NETWORK in non-prune mode");
        AddLocalServiceFlags(NODE_NETWORK);
    }
    return true;
}

bool CheckDiskSpace(Startup& startup)
{
    if (!RequireFreeDiskSpace(startup.args)) return false;
    const ChainstateManager& chainman{*startup.node.chainman};
    // An empty chain or one holding just the genesis block, at height 0, counts as a first start.
    // Rebuilds are left out because their chain is short too, although the block files are already
    // on the disk.
    const bool first_start{!startup.reindex && !startup.reindex_chainstate &&
                           WITH_LOCK(cs_main, return chainman.ActiveHeight()) <= 1};
    if (first_start) WarnIfChainWillNotFit(startup.args.GetBlocksDirPath(), chainman.m_blockman);
    return true;
}

} // namespace init
