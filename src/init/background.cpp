// The phases that hand work to other threads, or to later moments.

#include "common/args.h"
#include "common/text_arg.h"
#include "fees/estimator_manager.h"
#include "init/defaults.h"
#include "init/phases.h"
#include "init/process.h"
#include "interfaces/ui_signals.h"
#include "logging/log.h"
#include "mempool/mempool.h"
#include "mempool/mempool_args.h"
#include "mempool/persist.h"
#include "node/kernel_notifications.h"
#include "node/notify_command.h"
#include "util/check.h"
#include "util/fs_helpers.h"
#include "util/scheduler.h"
#include "util/text.h"
#include "util/thread.h"
#include "validation/block_import.h"
#include "validation/chainstate_manager.h"

#include <cstdlib>
#include <utility>
#include <vector>

namespace init {
namespace {

constexpr std::chrono::minutes DISK_SPACE_CHECK_INTERVAL{5};
/// On top of the reserve that `HasEnoughDiskSpace` keeps, so that the node stops while it can still flush.
constexpr uint64_t MIN_FREE_BLOCK_SPACE{50 << 20};

void StopIfDiskIsFull(node::NodeContext& node)
{
    if (HasEnoughDiskSpace(node.args->GetBlocksDirPath(), MIN_FREE_BLOCK_SPACE)) return;
    // Logs the reason and shows it to the user, who must not take this stop for one that they asked for.
    InitError(Untranslated("Shutting down due to lack of disk space!"));
    node.exit_status = EXIT_FAILURE;
    if (!Assert(node.shutdown_request)()) LogError("Failed to send shutdown signal after disk space check\n");
}

/// Ends the node as a start that is refused ends: the refusal's own words, and status 1.
void RefuseStart(node::NodeContext& node, const bilingual_str& refusal)
{
    InitError(refusal);
    node.start_refused = true;
    node.exit_status = EXIT_FAILURE;
    if (!Assert(node.shutdown_request)()) LogError("Failed to send shutdown signal after a refused import\n");
}

/// False if the node is to go no further: the import was interrupted, failed or was refused.
bool ImportPendingBlocks(node::NodeContext& node)
{
    const auto names{node.args->GetArgs("-loadblock")};
    const auto imported{
        node::ImportBlocks(*node.chainman, std::vector<fs::path>{names.begin(), names.end()}, InitWarning)};
    if (!imported) RefuseStart(node, imported.error());
    // An import that was interrupted may have announced no tip, and start-up is waiting for one.
    node.notifications->WakeTipWaiters();
    WITH_LOCK(cs_main, node.chainman->UpdateIBDStatus());
    return imported && *imported;
}

void RestoreMempool(node::NodeContext& node)
{
    Chainstate& chainstate{node.chainman->ActiveChainstate()};
    CTxMemPool* const pool{chainstate.GetMempool()};
    if (!pool) return;

    const fs::path path{node::ShouldPersistMempool(*node.args) ? node::MempoolPath(*node.args) : fs::path{}};
    const bool loaded{node::LoadMempool(*pool, path, chainstate).has_value()};
    if (!loaded && node.fee_estimator_man && !ShutdownRequested(node)) node.fee_estimator_man->MempoolLoadFailed();
    pool->SetLoadTried(!ShutdownRequested(node));
}

void InitLoad(node::NodeContext& node)
{
    // Neither the indexes nor the mempool may be written beside a chain that did not load.
    if (!ImportPendingBlocks(node)) return;
    if (node.args->GetBoolArg("-stopafterblockimport", DEFAULT_STOPAFTERBLOCKIMPORT)) {
        LogInfo("Stopping after block import");
        if (!Assert(node.shutdown_request)()) LogError("Failed to send shutdown signal after finishing block import\n");
        return;
    }
    if (!StartIndexBackgroundSync(node)) {
        node.notifications->fatalError(Translate("Failed to start indexes, shutting down…"));
        return;
    }
    RestoreMempool(node);
}

} // namespace

bool ScheduleDiskSpaceCheck(Startup& startup)
{
    startup.node.scheduler->scheduleEvery([&node = startup.node] { StopIfDiskIsFull(node); },
                                          DISK_SPACE_CHECK_INTERVAL);
    return true;
}

bool ConnectBlockNotifyCommand(Startup& startup)
{
    const std::string pattern{GetTextArg(startup.args, "-blocknotify")};
    if (pattern.empty()) return true;

    g_ui_signals.NotifyBlockTip.connect([pattern](SynchronizationState state, const CBlockIndex& tip, double) {
        if (state != SynchronizationState::PostInit) return;
        std::string command{pattern};
        ReplaceAllOccurrences(command, "%s", tip.GetBlockHash().GetHex());
        node::RunCommandInBackground(std::move(command));
    });
    return true;
}

bool StartInitLoadThread(Startup& startup)
{
    // The network may start before the thread runs: a block asked for in between would come while the import drops
    // what arrives, and its request would stand until the download timed out. The import lowers the flag at its end.
    startup.node.chainman->m_blockman.m_importing = true;
    startup.node.init_load_thread =
        std::thread{util::TraceThread, node::IMPORT_THREAD_NAME, [&node = startup.node] { InitLoad(node); }};
    return true;
}

bool WaitForTipBlock(Startup& startup)
{
    node::KernelNotifications& notifications{*startup.node.notifications};
    WAIT_LOCK(notifications.m_tip_mutex, lock);
    while (!notifications.TipBlock() && !ShutdownRequested(startup.node)) {
        notifications.m_tip_cv.wait(lock);
    }
    return true;
}

} // namespace init
